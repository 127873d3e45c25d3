// Limits guessing at the operator login. Failures are counted per login name (across every
// console session and login window) and per login window (one console session): the first
// kFreeFailures cost nothing, each further one makes the next attempt wait, twice as long each
// time from kFirstDelayMs up to kMaxDelayMs. A name's count ends at its next successful login
// or once its wait has ended and kMaxDelayMs more have passed without a failure: a guesser who
// comes back as each wait ends meets longer and longer ones. While a wait runs the password is
// not looked at.
//
// Each failure and each wait that begins is written to the login log (the program puts it in
// the SMTP server's log), the wait's line with the console session that guessed. No line and no
// answer says whether the name or the password was wrong. The counts are kept in memory only: a
// restart of the program forgets every one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace security {

constexpr int kFreeFailures = 5;
constexpr int64_t kFirstDelayMs = 15 * 1000;
constexpr int64_t kMaxDelayMs = 15 * 60 * 1000;
constexpr size_t kMaxLoginNames = 1024;  // names counted at once

// The clock of the counts (the process clock's monotonic milliseconds).
int64_t LoginNowMs();
// A time as the lines and messages say it: "N seconds" below two minutes, else "N minutes".
std::string DurationText(int64_t ms);
// The wait after `failures` failures in a row (0 while within the free ones).
int64_t LoginDelayMs(int failures);

// One counter: a login window's, or a name's inside the name guard.
struct FailureCount {
  int failures = 0;
  int64_t last_ms = 0;   // monotonic ms of the last failure
  int64_t until_ms = 0;  // no attempt before this
  // Milliseconds still to wait at `now`.
  int64_t WaitMs(int64_t now) const { return until_ms > now ? until_ms - now : 0; }
  // Whether the count is over at `now`: its wait ended kMaxDelayMs ago and so did its last
  // failure.
  bool Over(int64_t now) const;
  int64_t OverAtMs() const;
  // Counts a failure at `now`; returns the wait it begins (0: none).
  int64_t Fail(int64_t now);
};

// The process-wide counts per login name (case ignored). The table holds kMaxLoginNames: a full
// one first forgets the counts that are over, then names within their free failures, the fewest
// failures and then the oldest last attempt first. A name whose count has made it wait (past
// the free failures) is kept until its count is over, however many other names fail meanwhile;
// when the table holds only such names (or checks that run), a name it does not hold is refused
// unseen, as if it waited, until the first of them is over.
int64_t NameWaitMs(std::string_view login);
void ForgetLoginFailuresForTests();
// Checks waiting for an earlier check of their name to be recorded.
int WaitingNameChecksForTests();

// One check of a name's password and its record, as one step: while a check of a name runs,
// another of the same name waits for it (it takes about a tenth of a second), so guesses made at
// once meet the wait the earlier ones began, as guesses made one after another do.
constexpr int64_t kNameCheckPatienceMs = 10000;
class NameCheck {
 public:
  // Waits while another check of the name runs; when no check has ended for `patience_ms`,
  // gives up (WaitMs() then says how long to wait before trying again): never to be made while holding a lock that check may need
  // (the access library's). A check is a lock of the lock order (core/lock.h): it is ended on
  // the thread that made it.
  explicit NameCheck(std::string_view login, int64_t patience_ms = kNameCheckPatienceMs);
  ~NameCheck();
  NameCheck(const NameCheck&) = delete;
  NameCheck& operator=(const NameCheck&) = delete;
  // Above 0: the password must not be looked at; this long is left to wait.
  int64_t WaitMs() const { return wait_ms_; }
  // The password was wrong: counts the failure and returns the name's count afterwards.
  FailureCount Failed();
  // The password was right: the name's count ends.
  void Succeeded();

 private:
  std::string name_;
  int64_t wait_ms_ = 0;
  bool held_ = false;  // this check runs: others of the name wait until it is recorded
  void Ends();         // held_ goes false
};

// Where the lines go; nullptr: only the trace.
using LoginLog = std::function<void(const std::string& line)>;
void SetLoginLog(LoginLog log);
void WriteLoginLog(const std::string& line);
// The lines. A typed name is written cut short and without control characters: anyone typed it.
std::string LoginFailedText(std::string_view login);
// A wait begins: of a name (its count), or of the calling thread's console session (its own
// count). Each line names the console session that guessed (rt::CurrentDesk).
std::string NameWaitText(std::string_view login, int failures, int64_t wait_ms);
std::string SessionWaitText(int failures, int64_t wait_ms);
// What the operator is told while a wait runs.
std::string LoginWaitMessage(int64_t wait_ms);

}  // namespace security
