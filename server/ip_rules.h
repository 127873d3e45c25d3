// The SMTP server's address rules: what a caller may do, by its IPv4 address, and the automatic
// blocking of callers that keep trying to relay or to mail refused recipients.
//
// The rules are qIpRulesSMTP in list order; the last row whose range holds the address decides,
// and an address no row holds gets the option IPRulesSMTPDefault. Auto-block rows (kind 3) are
// made here, aged at every look and deleted once their block ended long enough ago.
#pragma once

#include <cstdint>
#include <string_view>

namespace server {

// SMTP rule kinds.
enum : int32_t {
  kSMTPAllowRelaying = 0,
  kSMTPIncomingOnly = 1,
  kSMTPBlocked = 2,
  kSMTPAutoBlocked = 3,
};

// The kind for a dotted address (0 to 3). Ages every auto-block row on the way and deletes
// the expired ones, whatever the address; auto-block rows decide only while IPAutoBlock is
// set. Takes the global lock.
int32_t GetSMTPRuleKind(std::string_view address);

// Counts one offence of a dotted address: the first auto-block row for exactly that address
// gets one more offence and the time now, else a new row is appended. In memory only: the
// rule store saves it with the list. Takes the global lock.
void RecordAutoBlock(std::string_view address);

// An address as the rules compare it: dotted order (a.b.c.d = a*2^24 + ... + d). Text that is
// not a dotted IPv4 address gives 255.255.255.255, as the classic conversion did.
uint32_t RuleAddressOf(std::string_view address);

// Seconds an auto-block row blocks after its last offence, and the most it may block from the
// moment it is looked at.
int64_t AutoBlockSpan(int32_t count);
constexpr int64_t kAutoBlockCapSeconds = 10800;
// An auto-block row is deleted once its block ended more than this long ago.
constexpr int64_t kAutoBlockForgetSeconds = 3000;

}  // namespace server
