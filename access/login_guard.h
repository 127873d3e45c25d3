// Limits guessing at the operator login. Failures are counted per login name (across every
// console session and login window) and per login window (one console session): the first
// kFreeFailures cost nothing, each further one makes the next attempt wait, twice as long each
// time from kFirstDelayMs up to kMaxDelayMs. A name's count ends at its next successful login
// or when it has been quiet for kMaxDelayMs. While a wait runs the password is not looked at.
//
// Each failure and each wait that begins is written to the login log (the program puts it in
// the SMTP server's log). No line and no answer says whether the name or the password was wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace security {

constexpr int kFreeFailures = 5;
constexpr int64_t kFirstDelayMs = 15 * 1000;
constexpr int64_t kMaxDelayMs = 15 * 60 * 1000;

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
  // Counts a failure at `now`; returns the wait it begins (0: none).
  int64_t Fail(int64_t now);
};

// The process-wide counts per login name (case ignored; bounded: the quietest go first).
int64_t NameWaitMs(std::string_view login);
// Counts a failure of the name; returns its count afterwards.
FailureCount NameFailed(std::string_view login);
void NameSucceeded(std::string_view login);
void ForgetLoginFailuresForTests();

// Where the lines go; nullptr: only the trace.
using LoginLog = std::function<void(const std::string& line)>;
void SetLoginLog(LoginLog log);
void WriteLoginLog(const std::string& line);
// The lines.
std::string LoginFailedText(std::string_view login);
std::string LoginWaitText(std::string_view who, int failures, int64_t wait_ms);
// What the operator is told while a wait runs.
std::string LoginWaitMessage(int64_t wait_ms);

}  // namespace security
