#include "access/login_guard.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/bounded_map.h"
#include "rt/clock.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace security {
namespace {

struct NameEntry {
  FailureCount count;
  bool checking = false;  // a check of the name runs
};

struct Names {
  rt::Mutex m{rt::LockRank::kLeaf, "the login checks by name"};
  int waiting = 0;  // checks waiting for another of their name
  rt::CondVar checked{rt::LockRank::kLoginName, "a login check of the same name"};  // ended
  uint64_t ended = 0;  // checks ended so far
  std::map<std::string, NameEntry, std::less<>> counts;
  LoginLog log;
};

Names& N() {
  static Names* n = new Names;
  return *n;
}

std::string NameKey(std::string_view login) {
  return rt::Upper(rt::Clip(login));
}

}  // namespace

int64_t LoginNowMs() {
  return rt::GetClock().MonoMs();
}

namespace {

int64_t Now() {
  return LoginNowMs();
}

// Room for one more name (n.m held): the counts that are over go; a full table then forgets a
// name still within its free failures, the fewest failures and the oldest last attempt first. A
// name past them (it has waited or waits) and a check that runs are never forgotten.
bool RoomForName(Names& n, int64_t now) {
  return rt::MakeRoom(
      n.counts, kMaxLoginNames,
      [now](const NameEntry& e) { return !e.checking && e.count.Over(now); },
      [](const NameEntry& e) -> std::optional<std::pair<int, int64_t>> {
        if (e.checking || e.count.failures > kFreeFailures) return std::nullopt;
        return std::pair(e.count.failures, e.count.last_ms);
      });
}

// Until a table full of names that are kept has room (n.m held): the first of their counts to
// be over; a check that runs ends within a second or so.
int64_t FirstRoomMs(const Names& n, int64_t now) {
  int64_t first = 0;
  for (const auto& [name, e] : n.counts) {
    const int64_t ms = e.checking ? 1000 : e.count.OverAtMs() - now;
    if (ms > 0 && (first == 0 || ms < first)) first = ms;
  }
  return first > 0 ? first : 1000;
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

int64_t FailureCount::OverAtMs() const {
  return std::max(last_ms, until_ms) + kMaxDelayMs;
}

bool FailureCount::Over(int64_t now) const {
  return now >= OverAtMs();
}

int64_t FailureCount::Fail(int64_t now) {
  if (failures > 0 && Over(now)) failures = 0;
  ++failures;
  last_ms = now;
  const int64_t wait = LoginDelayMs(failures);
  until_ms = wait ? now + wait : 0;
  return wait;
}

int64_t NameWaitMs(std::string_view login) {
  Names& n = N();
  rt::MutexGuard g(n.m);
  auto it = n.counts.find(NameKey(login));
  return it == n.counts.end() ? 0 : it->second.count.WaitMs(Now());
}

namespace {
constexpr const char* kNameCheckLock = "a console login's name check";
}  // namespace

NameCheck::NameCheck(std::string_view login, int64_t patience_ms) : name_(NameKey(login)) {
#if MS_LOCKCHECK
  rt::LockChecked(this, rt::LockRank::kLoginName, kNameCheckLock, false,
                  std::source_location::current());
#endif
  Names& n = N();
  rt::UniqueGuard g(n.m);
  auto free = [&] {
    auto it = n.counts.find(name_);
    return it == n.counts.end() || !it->second.checking;
  };
  // The patience runs from the last check that ended: checks queued behind each other go on
  // while they move, however slow each is.
  uint64_t ended = n.ended;
  const bool waited = !free();
  if (waited) ++n.waiting;
  while (!free()) {
    n.checked.wait_for(g, std::chrono::milliseconds(patience_ms),
                       [&] { return free() || n.ended != ended; });
    if (free() || n.ended != ended) {
      ended = n.ended;
      continue;
    }
    break;
  }
  if (waited) --n.waiting;
  if (!free()) {
    // The other check of the name is stuck: this one is turned away, not kept waiting.
    wait_ms_ = 1000;
    return;
  }
  const int64_t now = Now();
  auto it = n.counts.find(name_);
  if (it == n.counts.end()) {
    // The name's entry is made now, so that its failure has a place to be counted.
    if (!RoomForName(n, now)) {
      wait_ms_ = FirstRoomMs(n, now);
      return;
    }
    it = n.counts.emplace(name_, NameEntry{}).first;
  }
  if ((wait_ms_ = it->second.count.WaitMs(now)) > 0) return;
  it->second.checking = held_ = true;
#if MS_LOCKCHECK
  rt::LockHeld(this, rt::LockRank::kLoginName, kNameCheckLock, std::source_location::current());
#endif
}

void NameCheck::Ends() {
  held_ = false;
  ++N().ended;  // n.m held
#if MS_LOCKCHECK
  rt::LockLeft(this);
#endif
}

NameCheck::~NameCheck() {
  if (!held_) return;
  // Ended without a result (the operators could not be read): nothing is counted.
  Names& n = N();
  {
    rt::MutexGuard g(n.m);
    auto it = n.counts.find(name_);
    if (it != n.counts.end()) {
      if (it->second.count.failures == 0)
        n.counts.erase(it);
      else
        it->second.checking = false;
    }
    Ends();
  }
  n.checked.notify_all();
}

FailureCount NameCheck::Failed() {
  assert(held_);
  Names& n = N();
  FailureCount c;
  {
    rt::MutexGuard g(n.m);
    NameEntry& e = n.counts[name_];
    e.count.Fail(Now());
    e.checking = false;
    Ends();
    c = e.count;
  }
  n.checked.notify_all();
  return c;
}

void NameCheck::Succeeded() {
  assert(held_);
  Names& n = N();
  {
    rt::MutexGuard g(n.m);
    n.counts.erase(name_);
    Ends();
  }
  n.checked.notify_all();
}

void ForgetLoginFailuresForTests() {
  Names& n = N();
  rt::MutexGuard g(n.m);
  std::erase_if(n.counts, [](const auto& kv) { return !kv.second.checking; });
}

int WaitingNameChecksForTests() {
  Names& n = N();
  rt::MutexGuard g(n.m);
  return n.waiting;
}

void SetLoginLog(LoginLog log) {
  Names& n = N();
  rt::MutexGuard g(n.m);
  n.log = std::move(log);
}

void WriteLoginLog(const std::string& line) {
  rt::Trace("Keyvane", line);
  LoginLog log;
  {
    Names& n = N();
    rt::MutexGuard g(n.m);
    log = n.log;
  }
  if (log) log(line);
}

namespace {

// The name as typed, cut short and without control characters: it came from anyone.
std::string LoggedName(std::string_view login) {
  std::string name;
  for (char c : rt::Clip(login.substr(0, 40)))
    name += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
  return name;
}

std::string WaitText(const std::string& who, int failures, int64_t wait_ms) {
  return "Warning: " + std::to_string(failures) + " failed console logins " + who +
         ": the next attempt waits " + DurationText(wait_ms) + ".";
}

}  // namespace

std::string LoginFailedText(std::string_view login) {
  return "Warning:***** Console Login Failed: [" + LoggedName(login) + "]";
}

std::string NameWaitText(std::string_view login, int failures, int64_t wait_ms) {
  const int desk = rt::CurrentDesk();
  return WaitText("for [" + LoggedName(login) + "]" +
                      (desk ? ", the last in " + rt::DeskName(desk) : std::string()),
                  failures, wait_ms);
}

std::string SessionWaitText(int failures, int64_t wait_ms) {
  const int desk = rt::CurrentDesk();
  return WaitText(desk ? "in " + rt::DeskName(desk) : std::string("in one console session"),
                  failures, wait_ms);
}

std::string LoginWaitMessage(int64_t wait_ms) {
  return "Too many failed logins. Try again in " + DurationText(wait_ms) + ".";
}

}  // namespace security
