#include "mailclient/address_list.h"

#include <atomic>

#include <algorithm>

namespace mailclient {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Name and address of one entry's text.
AddressEntry ParseEntry(std::string_view e, std::string& name, std::string& address) {
  const size_t lt = e.find('<');
  const size_t gt = lt == std::string_view::npos ? lt : e.find('>', lt + 1);
  if (gt != std::string_view::npos) {
    address = std::string(TrimBlanks(e.substr(lt + 1, gt - lt - 1)));
    std::string_view n0 = TrimBlanks(e.substr(0, lt));
    for (const char c : n0)
      if (c != '"') name += c;
    name = std::string(TrimBlanks(name));
    return AddressEntry::Found;
  }
  const std::string_view t = TrimBlanks(e);
  if (t.empty()) return AddressEntry::Blank;
  name = address = std::string(t);
  return AddressEntry::Found;
}

// Hands each entry's text to `take` in order, until it returns false; entries are separated by
// "," or ";" outside double quotes.
std::atomic<uint64_t> g_entries_visited{0};

template <class Take>
void EachEntry(std::string_view list, Take take) {
  bool quoted = false;
  size_t begin = 0;
  uint64_t visited = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    const bool end = i == list.size();
    if (!end && list[i] == '"') quoted = !quoted;
    if (end || (!quoted && (list[i] == ',' || list[i] == ';'))) {
      ++visited;
      if (!take(list.substr(begin, i - begin))) break;
      begin = i + 1;
    }
  }
  g_entries_visited.fetch_add(visited, std::memory_order_relaxed);
}

}  // namespace

AddressEntry SplitAddressEntry(std::string_view list, int32_t n, std::string& name,
                               std::string& address) {
  name.clear();
  address.clear();
  if (n < 1 || TrimBlanks(list).empty()) return AddressEntry::End;
  AddressEntry kind = AddressEntry::End;
  int32_t index = 0;
  EachEntry(list, [&](std::string_view e) {
    if (++index < n) return true;
    kind = ParseEntry(e, name, address);
    return false;
  });
  return kind;
}

std::vector<AddressParts> SplitAddressEntries(std::string_view list, size_t max) {
  std::vector<AddressParts> out;
  if (max == 0 || TrimBlanks(list).empty()) return out;
  EachEntry(list, [&](std::string_view e) {
    AddressParts p;
    p.kind = ParseEntry(e, p.name, p.address);
    out.push_back(std::move(p));
    return out.size() < max;
  });
  return out;
}

uint64_t AddressEntriesVisited() {
  return g_entries_visited.load(std::memory_order_relaxed);
}

int32_t CountAddressEntries(std::string_view list) {
  if (TrimBlanks(list).empty()) return 0;
  int32_t n = 0;
  EachEntry(list, [&](std::string_view) { return ++n > 0; });
  return n;
}

bool SendableAddress(std::string_view address) {
  if (address.size() > kMaxAddress) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    return c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>';
  });
}

}  // namespace mailclient
