// Where a collected message goes: the addresses its header names, tried in a fixed order
// (envelope traces first, then the visible To and Cc), each resolved by the recipient
// resolution to local mailboxes or, through forwarding only, to external addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/find_types.h"
#include "rt/record.h"

namespace server {

// An account's rules for FindRecipientsInHeaders.
struct CollectRules {
  int32_t noRules = 0;  // every message goes to noRulesSendTo (when not blank)
  std::string noRulesSendTo;
  int32_t tryUseSecondDeliveredTo = 0;
  int32_t ignoreDeliveredTo = 0;
  int32_t firstUseDeliveredTo = 0;
};

// The header block of a message or of a header alone (a TOP reply): up to and with the first
// empty line, or the whole text with one added.
std::string HeaderBlock(std::string_view message);
// The address after the word "for" in a Received header's value ("for <a@b>" or "for a@b"),
// "" when there is none with an "@". Linear in the value's bytes.
std::string ReceivedForAddress(std::string_view value);
// The bytes every ReceivedForAddress of the process has looked at so far: a test bounds a
// header's cost by it.
uint64_t ReceivedForBytesLooked();

// The part of a header the recipient search reads: a header is written by strangers, and the
// addresses that matter come in its first lines.
constexpr size_t kMaxHeaderRead = 1 << 20;

// Fills `result` and `responses` from the message's header (`toList` and `ccList` are its
// parsed To and Cc); reject, type and done as the recipient resolution sets them. Returns the
// last address tried ("" when none, or when only the postmaster was). Only the first
// kMaxHeaderRead bytes of the header and of each list are read (whole lines and entries);
// `cut` (when given) tells whether anything was left unread.
std::string FindRecipientsInHeaders(std::string_view message, std::string_view toList,
                                    std::string_view ccList, const CollectRules& rules,
                                    int32_t& reject, int32_t& type, int32_t& done,
                                    rt::Queue<core::FindQueueType>& result,
                                    rt::Queue<core::AutoResponseQueueType>& responses,
                                    bool* cut = nullptr);

}  // namespace server
