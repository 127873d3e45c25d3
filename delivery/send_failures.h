// How delivery treats the outcome of a try, apart from the worker that makes it: which errors
// keep a message for another try, which server replies stay recorded as the delivery's worst
// error, the delay before the next try, and a message's age in the outbox. The worker's own
// steps on them (EmailSendWorker::RecordWorstError, TemporaryError, AgeHours) are defined
// beside them, in send_failures.cpp.
//
// The worker's ERROR and E_WorstError hold numbers of several origins in one space; the rules
// take them as a SendFailure (origin and code), told apart once, in SendFailure::Of. A failure
// neither temporary nor the "sending is off" error is final: the message is reported to its
// sender and deleted.
#pragma once

#include <cstdint>

namespace delivery {

// Where a failure number comes from.
enum class FailureOrigin : uint8_t {
  None,     // 0: no failure
  Network,  // the networking core's numbers, the SMTP client's among them (net::NETERR_*)
  Sockets,  // the socket numbers the core reports them in (net::WSAE*, net::WSAHOST_NOT_FOUND)
  Worker,   // the delivery worker's and its look-up's own (ES_Error*, -2000 and below)
  Reply,    // an SMTP server's reply code (3 digits)
  Other,    // none of these: final
};

struct SendFailure {
  FailureOrigin origin = FailureOrigin::None;
  int32_t code = 0;
  // The failure of a worker's number.
  static SendFailure Of(int32_t value);
  bool operator==(const SendFailure&) const = default;
};

// A failure to reach a server at all (logged as "Could not connect to ..."): the Windows Sockets
// connect failures, the core's failed or timed-out open, and the exchanger being this server
// (ES_ErrorConnectedToSelf): the next exchanger is tried.
bool ConnectError(SendFailure f);
inline bool ConnectError(int32_t e) {
  return ConnectError(SendFailure::Of(e));
}

// The message stays in the outbox and is tried again later (until the give-up age): no
// connection could be made or it ended early (the address not found, the core's call timed out,
// the connection idle or gone, a failed open, the socket connect failures; not when the
// exchanger is this server, where the message would loop), no mail exchanger was found, or the
// server said "not now": every 4xx reply (RFC 5321 4.2.1), and 220 (the session failed right
// after the greeting, so the server said nothing about this message).
bool TemporaryCode(SendFailure f);
inline bool TemporaryCode(int32_t e) {
  return TemporaryCode(SendFailure::Of(e));
}

// Replies that stay recorded as the delivery's worst error once seen (a later failure does not
// replace them) and after which direct delivery may try the relay: 550, 551, 553, 554, 591 and
// 500, the refusals of the message itself, and 451, which is also temporary: the message is
// retried, but the reason a server gave for it is the one reported in the end.
bool PermanentReply(SendFailure f);
inline bool PermanentReply(int32_t e) {
  return PermanentReply(SendFailure::Of(e));
}

// Seconds before the next try after the `failures`-th failed try (1 = the first): 20 minutes a
// failure, at most 3 hours, taken at `percent` (80..120, RandomPercent) so that messages failed
// together do not come back together.
int64_t RetryDelaySeconds(int32_t failures, int32_t percent);
int32_t RandomPercent();

// Whole hours from the day `date` at `time` (hundredths since midnight) to `now_date` at
// `now_time`.
int64_t AgeHours(int32_t date, int32_t time, int32_t now_date, int32_t now_time);

}  // namespace delivery
