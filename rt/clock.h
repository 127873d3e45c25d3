// The clock every time-dependent part of the program reads; tests inject their own.
#pragma once

#include <cstdint>
#include <functional>

namespace rt {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds: timers, time-outs and idle checks.
  virtual int64_t MonoMs() = 0;
  // Wall time in milliseconds since 1970-01-01 UTC.
  virtual int64_t UnixMs() = 0;
  // Local time's offset east of UTC, in seconds, at the given wall time.
  virtual int32_t UtcOffsetSeconds(int64_t unix_s) = 0;
};

class RealClock : public Clock {
 public:
  int64_t MonoMs() override;
  int64_t UnixMs() override;
  int32_t UtcOffsetSeconds(int64_t unix_s) override;  // from the TZ rules of the machine
};

// A clock that moves only when told to. Advancing it wakes every event loop and every other
// listener so that due timers fire at once.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t unix_ms = 1767225600000 /* 2026-01-01 00:00 UTC */,
                       int32_t utc_offset_s = 0);
  int64_t MonoMs() override;
  int64_t UnixMs() override;
  int32_t UtcOffsetSeconds(int64_t unix_s) override;
  void Advance(int64_t ms);
  void SetUnixMs(int64_t unix_ms);  // moves wall time only (a clock change), not the monotonic
  void SetUtcOffset(int32_t seconds);

 private:
  int64_t mono_ = 1000000;
  int64_t unix_;
  int32_t offset_;
};

Clock& GetClock();
// Installs a clock for the whole process (nullptr restores the real one). The caller keeps it
// alive until it is replaced.
void SetClock(Clock* c);
// Listeners told when a manual clock moves; returns an id for RemoveClockListener.
int AddClockListener(std::function<void()> f);
void RemoveClockListener(int id);
void NotifyClockChanged();

// Installs a manual clock for a scope (tests).
class ScopedManualClock {
 public:
  explicit ScopedManualClock(int64_t unix_ms = 1767225600000, int32_t utc_offset_s = 0)
      : clock_(unix_ms, utc_offset_s) {
    SetClock(&clock_);
  }
  ~ScopedManualClock() { SetClock(nullptr); }
  ManualClock* operator->() { return &clock_; }
  ManualClock& operator*() { return clock_; }

 private:
  ManualClock clock_;
};

}  // namespace rt
