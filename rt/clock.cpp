#include "rt/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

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
std::mutex& ManualMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

int64_t ManualClock::MonoMs() {
  std::lock_guard<std::mutex> g(ManualMutex());
  return mono_;
}
int64_t ManualClock::UnixMs() {
  std::lock_guard<std::mutex> g(ManualMutex());
  return unix_;
}
int32_t ManualClock::UtcOffsetSeconds(int64_t) {
  std::lock_guard<std::mutex> g(ManualMutex());
  return offset_;
}
void ManualClock::Advance(int64_t ms) {
  {
    std::lock_guard<std::mutex> g(ManualMutex());
    mono_ += ms;
    unix_ += ms;
  }
  NotifyClockChanged();
}
void ManualClock::SetUnixMs(int64_t unix_ms) {
  {
    std::lock_guard<std::mutex> g(ManualMutex());
    unix_ = unix_ms;
  }
  NotifyClockChanged();
}
void ManualClock::SetUtcOffset(int32_t seconds) {
  std::lock_guard<std::mutex> g(ManualMutex());
  offset_ = seconds;
}

namespace {
RealClock& Real() {
  static RealClock* c = new RealClock;
  return *c;
}
std::atomic<Clock*> g_clock{nullptr};

struct Listeners {
  std::mutex m;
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
  std::lock_guard<std::mutex> g(L().m);
  int id = L().next++;
  L().fns[id] = std::move(f);
  return id;
}

void RemoveClockListener(int id) {
  std::lock_guard<std::mutex> g(L().m);
  L().fns.erase(id);
}

void NotifyClockChanged() {
  std::map<int, std::function<void()>> copy;
  {
    std::lock_guard<std::mutex> g(L().m);
    copy = L().fns;
  }
  for (auto& [id, f] : copy) f();
}

}  // namespace rt
