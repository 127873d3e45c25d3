// Drives the reactor's timer with a manual clock for tests: each Advance moves the clock and
// waits until the reactor has run the tick that follows. The networking tests and the servers'
// test hosts share it (header only, like owner_thread.h). The library must be started first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/callback.h"
#include "rt/clock.h"

namespace nettest {

class ManualTicks {
 public:
  explicit ManualTicks(int64_t waitMs = 15000) : waitMs_(waitMs) {
    net::LoadCallBackWindow();
    net::SetTimerJobRecorder([this](std::string_view job) {
      std::lock_guard<std::mutex> g(m_);
      jobs_.emplace_back(job);
      // Only ticks on the new clock count: one on the old clock may still be under way.
      if (job == "ClockChanged") newClock_ = true;
      if (job == "DialUpCheck" && newClock_) ++started_;
      if (job == "TickDone" && newClock_) ++ticks_;
      cv_.notify_all();
    });
    clock_.emplace();
    // The reactor ticks at once on a new clock: from then on only Advance moves it.
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::milliseconds(waitMs_),
                 [&] { return started_ > 0 && ticks_ >= started_; });
    jobs_.clear();
  }
  ~ManualTicks() {
    net::SetTimerJobRecorder(nullptr);
    clock_.reset();
  }
  ManualTicks(const ManualTicks&) = delete;
  ManualTicks& operator=(const ManualTicks&) = delete;

  // Moves the clock by `ms` and waits for one tick of the timer to end after it.
  bool Advance(int64_t ms) {
    int64_t before;
    {
      std::lock_guard<std::mutex> g(m_);
      before = started_;
    }
    (*clock_)->Advance(ms);
    // A tick that started after the move, and every tick started so far, has ended.
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(waitMs_),
                        [&] { return started_ > before && ticks_ >= started_; });
  }
  rt::ManualClock& Clock() { return **clock_; }
  // Jobs of the timer work seen so far.
  std::vector<std::string> Jobs() {
    std::lock_guard<std::mutex> g(m_);
    return jobs_;
  }

 private:
  const int64_t waitMs_;
  std::optional<rt::ScopedManualClock> clock_;
  std::mutex m_;
  std::condition_variable cv_;
  bool newClock_ = false;
  int64_t started_ = 0;
  int64_t ticks_ = 0;
  std::vector<std::string> jobs_;
};

// A test's manual clock, or its ticks, kept by the fixture: the reactor and the servers' threads
// read the clock until they end, so a clock destroyed with the test body would still be read.
// The fixture calls End() once those threads have ended.
class FixtureClock {
 public:
  rt::ScopedManualClock& Manual(int64_t unix_ms = 1767225600000, int32_t utc_offset_s = 0) {
    return manual_.emplace(unix_ms, utc_offset_s);
  }
  ManualTicks& Ticks(int64_t waitMs = 15000) { return ticks_.emplace(waitMs); }
  void End() {
    ticks_.reset();
    manual_.reset();
  }

 private:
  std::optional<rt::ScopedManualClock> manual_;
  std::optional<ManualTicks> ticks_;
};

}  // namespace nettest
