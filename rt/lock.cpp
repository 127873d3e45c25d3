#include "rt/lock.h"

#include "rt/thread.h"
#include "rt/trace.h"

namespace rt {
namespace {

// Spins before a thread parks: most spans under the lock are a few microseconds, and parking and
// waking a thread costs far more than that (a wake-up is a system call, and on a virtual machine
// an expensive one).
constexpr int kSpins = 200;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

// state_: 0 free, 1 held, 2 held and a thread may be parked on it. owner_ and depth_ are written
// only by the holder; another thread reads owner_ only to learn that it is not the holder.
void RecursiveLock::Acquire() {
  uint32_t expected = 0;
  if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
  for (int i = 0; i < kSpins; ++i) {
    Pause();
    expected = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(expected, 1, std::memory_order_acquire))
      return;
  }
  // Parked: marked 2 so that the holder's release wakes one waiter.
  while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2);
}

void RecursiveLock::Unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
}

#if MS_LOCKCHECK
void RecursiveLock::Wait(int tag, const Where& where) {
#else
void RecursiveLock::Wait(int tag) {
#endif
  const auto me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
  } else {
#if MS_LOCKCHECK
    LockChecked(this, rank_, name_, true, where);
#endif
    Acquire();
#if MS_LOCKCHECK
    LockHeld(this, rank_, name_, where);
#endif
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  if (tracing_) Trace("Lock", "Wait(" + std::to_string(tag) + ") depth " + std::to_string(depth_));
}

#if MS_LOCKCHECK
bool RecursiveLock::TryWait(int tag, const Where& where) {
#else
bool RecursiveLock::TryWait(int tag) {
#endif
  const auto me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  uint32_t expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
#if MS_LOCKCHECK
  LockHeld(this, rank_, name_, where);
#endif
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

bool RecursiveLock::Release(int tag) {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  if (--depth_ > 0) {
    if (tracing_)
      Trace("Lock", "Release(" + std::to_string(tag) + ") depth " + std::to_string(depth_));
    return true;
  }
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
#if MS_LOCKCHECK
  LockLeft(this);
#endif
  Unlock();
  if (tracing_) Trace("Lock", "Release(" + std::to_string(tag) + ") free");
  return true;
}

int RecursiveLock::Depth() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? depth_ : 0;
}

int RecursiveLock::ReleaseAll(int tag) {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
  const int levels = depth_;
  depth_ = 0;
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
#if MS_LOCKCHECK
  LockLeft(this);
#endif
  Unlock();
  return levels;
}

#if MS_LOCKCHECK
void RecursiveLock::Restore(int levels, int tag, const Where& where) {
  if (levels <= 0) return;
  Wait(tag, where);
#else
void RecursiveLock::Restore(int levels, int tag) {
  if (levels <= 0) return;
  Wait(tag);
#endif
  depth_ += levels - 1;
}

RecursiveLock& ProcessLock() {
  // never destroyed: used until the last thread ends
  static RecursiveLock* lock = new RecursiveLock(LockRank::kProcess, "the process lock");
  return *lock;
}

}  // namespace rt
