#include "rt/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"

namespace rt {

int64_t RealClock::MonoMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t RealClock::UnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int32_t RealClock::UtcOffsetSeconds(int64_t unix_s) {
  time_t t = static_cast<time_t>(unix_s);
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return static_cast<int32_t>(lt.tm_gmtoff);
}

ManualClock::ManualClock(int64_t unix_ms, int32_t utc_offset_s)
    : unix_(unix_ms), offset_(utc_offset_s) {}

namespace {
rt::Mutex& ManualMutex() {
  static rt::Mutex m{rt::rank::kClock, "the manual clock"};
  return m;
}
}  // namespace

int64_t ManualClock::MonoMs() {
  rt::MutexGuard g(ManualMutex());
  return mono_;
}
int64_t ManualClock::UnixMs() {
  rt::MutexGuard g(ManualMutex());
  return unix_;
}
int32_t ManualClock::UtcOffsetSeconds(int64_t) {
  rt::MutexGuard g(ManualMutex());
  return offset_;
}
void ManualClock::Advance(int64_t ms) {
  {
    rt::MutexGuard g(ManualMutex());
    mono_ += ms;
    unix_ += ms;
  }
  NotifyClockChanged();
}
void ManualClock::SetUnixMs(int64_t unix_ms) {
  {
    rt::MutexGuard g(ManualMutex());
    unix_ = unix_ms;
  }
  NotifyClockChanged();
}
void ManualClock::SetUtcOffset(int32_t seconds) {
  rt::MutexGuard g(ManualMutex());
  offset_ = seconds;
}

namespace {
RealClock& Real() {
  static RealClock* c = new RealClock;
  return *c;
}
std::atomic<Clock*> g_clock{nullptr};

struct Listeners {
  rt::Mutex m{rt::LockRank::kLeaf, "the clock's listeners"};
  std::map<int, std::function<void()>> fns;
  int next = 1;
};
Listeners& L() {
  static Listeners* l = new Listeners;
  return *l;
}
}  // namespace

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : Real();
}

void SetClock(Clock* c) {
  g_clock.store(c, std::memory_order_release);
  NotifyClockChanged();
}

int AddClockListener(std::function<void()> f) {
  rt::MutexGuard g(L().m);
  int id = L().next++;
  L().fns[id] = std::move(f);
  return id;
}

void RemoveClockListener(int id) {
  rt::MutexGuard g(L().m);
  L().fns.erase(id);
}

void NotifyClockChanged() {
  std::map<int, std::function<void()>> copy;
  {
    rt::MutexGuard g(L().m);
    copy = L().fns;
  }
  for (auto& [id, f] : copy) f();
}

}  // namespace rt
