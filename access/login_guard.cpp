#include "access/login_guard.h"

#include <map>
#include <mutex>

#include "rt/clock.h"
#include "rt/fixed.h"
#include "rt/trace.h"

namespace security {
namespace {

constexpr size_t kMaxNames = 1024;

struct Names {
  std::mutex m;
  std::map<std::string, FailureCount, std::less<>> counts;
  LoginLog log;
};

Names& N() {
  static Names* n = new Names;
  return *n;
}

}  // namespace

int64_t LoginNowMs() {
  return rt::GetClock().MonoMs();
}

namespace {

int64_t Now() {
  return LoginNowMs();
}

// A name quiet for the longest wait starts again from nothing.
void ForgetQuiet(Names& n, int64_t now) {
  std::erase_if(n.counts, [now](const auto& kv) {
    return kv.second.WaitMs(now) == 0 && now - kv.second.last_ms >= kMaxDelayMs;
  });
  while (n.counts.size() >= kMaxNames) {
    auto quietest = n.counts.begin();
    for (auto it = n.counts.begin(); it != n.counts.end(); ++it)
      if (it->second.last_ms < quietest->second.last_ms) quietest = it;
    n.counts.erase(quietest);
  }
}

}  // namespace

std::string DurationText(int64_t ms) {
  const int64_t s = (ms + 999) / 1000;
  if (s < 120) return std::to_string(s) + " seconds";
  return std::to_string((s + 59) / 60) + " minutes";
}

int64_t LoginDelayMs(int failures) {
  if (failures <= kFreeFailures) return 0;
  int64_t d = kFirstDelayMs;
  for (int i = kFreeFailures + 1; i < failures && d < kMaxDelayMs; ++i) d *= 2;
  return std::min(d, kMaxDelayMs);
}

int64_t FailureCount::Fail(int64_t now) {
  if (failures > 0 && WaitMs(now) == 0 && now - last_ms >= kMaxDelayMs) failures = 0;
  ++failures;
  last_ms = now;
  const int64_t wait = LoginDelayMs(failures);
  until_ms = wait ? now + wait : 0;
  return wait;
}

int64_t NameWaitMs(std::string_view login) {
  Names& n = N();
  std::lock_guard<std::mutex> g(n.m);
  auto it = n.counts.find(rt::Upper(rt::Clip(login)));
  return it == n.counts.end() ? 0 : it->second.WaitMs(Now());
}

FailureCount NameFailed(std::string_view login) {
  Names& n = N();
  std::lock_guard<std::mutex> g(n.m);
  const int64_t now = Now();
  ForgetQuiet(n, now);
  FailureCount& c = n.counts[rt::Upper(rt::Clip(login))];
  c.Fail(now);
  return c;
}

void NameSucceeded(std::string_view login) {
  Names& n = N();
  std::lock_guard<std::mutex> g(n.m);
  n.counts.erase(rt::Upper(rt::Clip(login)));
}

void ForgetLoginFailuresForTests() {
  Names& n = N();
  std::lock_guard<std::mutex> g(n.m);
  n.counts.clear();
}

void SetLoginLog(LoginLog log) {
  Names& n = N();
  std::lock_guard<std::mutex> g(n.m);
  n.log = std::move(log);
}

void WriteLoginLog(const std::string& line) {
  rt::Trace("Keyvane", line);
  LoginLog log;
  {
    Names& n = N();
    std::lock_guard<std::mutex> g(n.m);
    log = n.log;
  }
  if (log) log(line);
}

std::string LoginFailedText(std::string_view login) {
  // The name as typed, cut short and without control characters: it came from anyone.
  std::string name;
  for (char c : rt::Clip(login.substr(0, 40)))
    name += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
  return "Warning:***** Console Login Failed: [" + name + "]";
}

std::string LoginWaitText(std::string_view who, int failures, int64_t wait_ms) {
  return "Warning: " + std::to_string(failures) + " failed console logins " + std::string(who) +
         ": the next attempt waits " + DurationText(wait_ms) + ".";
}

std::string LoginWaitMessage(int64_t wait_ms) {
  return "Too many failed logins. Try again in " + DurationText(wait_ms) + ".";
}

}  // namespace security
