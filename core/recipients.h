// Recipient resolution: one address to the local mailboxes and external addresses a message for
// it must go to, through the aliases (exact, "*" and "#" wildcards), the local domains, the
// mailboxes' forwarding and reject flags and the postmaster fallback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/find_types.h"
#include "rt/record.h"

namespace core {

// dontUsePostMaster: whether an unknown non-local recipient falls back to the postmaster.
enum : int32_t { TRQ_CanUsePostMaster = 0, TRQ_DontUsePostMaster = 1 };
// onlyLocal: what happens to a recipient nothing local matches.
enum : int32_t {
  TRQ_LocalOrRemote = 0,          // sent on through the outbox
  TRQ_LocalOnly = 1,              // never sent on
  TRQ_LocalOrSpecificRemote = 2,  // sent on only when reached through forwarding
};
// type: set to TRQ_TypeLocal when a local mailbox is among the results; callers start with
// TRQ_TypeRemote.
enum : int32_t { TRQ_TypeLocal = 100, TRQ_TypeRemote = 101 };

// Appends the places for `alias` (with or without angle brackets) to `result`; reject := 1 when
// a resolved mailbox refuses mail, done := 1 when there are rows or a mailbox row was removed by
// its flags; mailboxes found by name that answer automatically go to `responses`. Callers pass
// depth 0 (forwarding is followed one level). Takes GlobalCriticalSection itself and leaves it
// before a postmaster it made is saved and told (file I/O); never waits for an operator (what
// needs one becomes a notice).
void FindMailBoxesQueue(std::string_view alias, int32_t dont_use_postmaster, int32_t only_local,
                        rt::Queue<FindQueueType>& result, int32_t& reject, int32_t& type,
                        int32_t& done, int32_t depth, rt::Queue<AutoResponseQueueType>& responses);

// The addresses of one list of a message (a header's To and Cc, its X-Recipient...) resolved
// one after another into `result`, as FindMailBoxesQueue would resolve each into that same
// queue in turn (depth 0): once it holds rows, a later address's "*" rows and postmaster
// fallback are left out, and a row one address's forwarding added has its own forwarding
// followed by the next address's walk. The cost is linear in the addresses: each address's
// rows are tidied and walked on their own, a mailbox is found by name in the logarithm of their
// number, a mailbox's forwarding is followed once for the list, and `result` and `responses`
// hold each mailbox, each address sent on and each answering mailbox once. The process lock is
// taken for a bounded number of addresses at a time.
void FindMailBoxesForList(const std::vector<std::string>& addresses, int32_t dont_use_postmaster,
                          int32_t only_local, rt::Queue<FindQueueType>& result, int32_t& reject,
                          int32_t& type, int32_t& done,
                          rt::Queue<AutoResponseQueueType>& responses);

// The rows of the aliases, the mailboxes and the results that recipient resolution has looked
// at, over the process's life (for the tests that bound its work).
uint64_t RecipientRowsVisited();

}  // namespace core
