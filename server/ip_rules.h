// The SMTP server's address rules: what a caller may do, by its IPv4 address, and the automatic
// blocking of callers that keep trying to relay or to mail refused recipients.
//
// The rules are qIpRulesSMTP in list order; the last row whose range holds the address decides,
// and an address no row holds gets the option IPRulesSMTPDefault. Auto-block rows (kind 3) are
// made here, aged at every look and deleted once their block ended long enough ago.
//
// The list is kept in evaluation order (SortSMTPRules, at every load): by start address, then
// wider ranges before narrower ones with the same start, then by kind. So the last match is
//  - the innermost range, when ranges nest: a Blocked range inside an allowed one blocks, and a
//    single address allowed inside a Blocked range is allowed, whether or not they share their
//    first address;
//  - the one that starts later, where ranges overlap without nesting;
//  - the highest kind, for the same range given twice (Blocked over Incoming Only over Allow
//    Relaying).
// An auto-block row names one address, the innermost range there can be: it decides for its
// address while it lasts, before and after a reload alike (new ones are appended at the end).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/config_records.h"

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

// Sorts qIpRulesSMTP into evaluation order (above). Takes the global lock.
void SortSMTPRules();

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

// The rule file belongs to the administrator, the auto-block rows to the server: the file may
// be edited while the server runs, so a save first reads the file, and the auto-block rows the
// server added or counted since the file was last read or written are merged into what it holds
// now, never the other way round.

// Takes note of the auto-block rows as the file now holds them (after a load or a save). Takes
// the global lock.
void NoteSMTPAutoBlocks();

// The auto-block rows added or counted since the last note. Takes the global lock.
std::vector<core::IpRuleSMTPRecord> SMTPAutoBlocksSinceNote();

// Merges auto-block rows into qIpRulesSMTP: a row of the list that blocks the same address
// takes the later offence's time and count; an address not blocked there gets the row appended.
// Takes the global lock.
void MergeSMTPAutoBlocks(const std::vector<core::IpRuleSMTPRecord>& rows);

// Saves the SMTP rules in their stored order when they changed since loaded: when the file
// changed since, its rows with this run's auto-block rows merged in; a file that cannot be read
// whole is never saved over. 0, or the store's error. Not under the global lock: it reads the
// file.
int SaveSMTPRulesMerged();

}  // namespace server
