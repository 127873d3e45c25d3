// Address lists as users and headers write them: entries separated by "," or ";" outside double
// quotes, each a bare address or a display name followed by "<address>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mailclient {

// Longest address the client sends (RFC 5321's path limit).
constexpr size_t kMaxAddress = 256;

enum class AddressEntry {
  Found,  // name and address filled ("<>" is found with a blank address: the null path)
  Blank,  // the entry exists but holds nothing
  End,    // there is no n-th entry
};

// The n-th entry (from 1). With "<" and a ">" after it, the address is the text between them
// and the name the text before "<" (both trimmed, double quotes removed from the name);
// otherwise name and address are both the trimmed entry.
AddressEntry SplitAddressEntry(std::string_view list, int32_t n, std::string& name,
                               std::string& address);

// One entry of a list as SplitAddressEntry reads it.
struct AddressParts {
  AddressEntry kind = AddressEntry::End;
  std::string name, address;
};

// The first `max` entries of a list in one pass (Found or Blank each), by SplitAddressEntry's
// rule: a list of many entries is read once, not once per entry.
std::vector<AddressParts> SplitAddressEntries(std::string_view list, size_t max);

// Number of entries, blank ones included (separators outside quotes + 1; 0 for a blank list).
int32_t CountAddressEntries(std::string_view list);

// The entries every walk of a list above has looked at, over the process's life (for the tests
// that bound the work of a long recipient list).
uint64_t AddressEntriesVisited();

// Whether an address may be sent in MAIL FROM or RCPT TO: at most kMaxAddress bytes, no CR,
// LF, NUL, "<" or ">".
bool SendableAddress(std::string_view address);

}  // namespace mailclient
