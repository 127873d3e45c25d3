// The process-wide recursive lock and its primitive.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "rt/lock_rank.h"

namespace rt {

// A lock the owning thread may enter again; each Wait needs its own Release. Unlike
// std::recursive_mutex it can tell its depth, give up every level a thread holds and take them
// back (the callback-window loader needs that), and trace callers by tag.
class RecursiveLock {
 public:
#if MS_LOCKCHECK
  using Where = std::source_location;
  RecursiveLock(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  // Enters the lock, blocking while another thread holds it. `tag` names the caller in traces.
  void Wait(int tag = 0, const Where& where = Where::current());
  // Enters only when free or already ours; returns false otherwise.
  bool TryWait(int tag = 0, const Where& where = Where::current());
#else
  RecursiveLock(LockRank, const char*) {}
  void Wait(int tag = 0);
  bool TryWait(int tag = 0);
#endif
  // Leaves one level. A thread that does not hold the lock changes nothing (returns false).
  bool Release(int tag = 0);
  // Levels the calling thread holds (0 when it does not own the lock).
  int Depth() const;
  bool HeldByMe() const {
    return Depth() > 0;
  }
  // Drops every level the calling thread holds and returns how many; Restore takes them back
  // (in the test build noted at `where`, the caller of the gap).
  int ReleaseAll(int tag = 0);
#if MS_LOCKCHECK
  void Restore(int levels, int tag = 0, const Where& where = Where::current());
#else
  void Restore(int levels, int tag = 0);
#endif
  // Traces every Wait and Release with its tag through rt::Trace when on.
  void SetTracing(bool on) {
    tracing_ = on;
  }

 private:
  void Acquire();
  void Unlock();

  std::atomic<uint32_t> state_{0};
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched only by the holder
  bool tracing_ = false;
#if MS_LOCKCHECK
  LockRank rank_;
  const char* name_;
#endif
};

// The one lock that orders the process; created on first use, never destroyed.
RecursiveLock& ProcessLock();

// Holds the process lock for a scope.
class LockGuard {
 public:
#if MS_LOCKCHECK
  explicit LockGuard(int tag = 0, RecursiveLock& l = ProcessLock(),
                     const std::source_location& where = std::source_location::current())
      : l_(l), tag_(tag) {
    l_.Wait(tag_, where);
  }
#else
  explicit LockGuard(int tag = 0, RecursiveLock& l = ProcessLock()) : l_(l), tag_(tag) {
    l_.Wait(tag_);
  }
#endif
  ~LockGuard() {
    l_.Release(tag_);
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  // The tag the release is traced with (the way out the scope takes).
  void ReleaseTag(int tag) {
    tag_ = tag;
  }

 private:
  RecursiveLock& l_;
  int tag_;
};

// Gives up every level the calling thread holds for a scope (to block on I/O or a peer), then
// takes them back.
class LockGap {
 public:
#if MS_LOCKCHECK
  explicit LockGap(RecursiveLock& l = ProcessLock(),
                   const std::source_location& where = std::source_location::current())
      : l_(l), levels_(l.ReleaseAll()), where_(where) {}
  ~LockGap() {
    l_.Restore(levels_, 0, where_);
  }
#else
  explicit LockGap(RecursiveLock& l = ProcessLock()) : l_(l), levels_(l.ReleaseAll()) {}
  ~LockGap() {
    l_.Restore(levels_);
  }
#endif
  LockGap(const LockGap&) = delete;
  LockGap& operator=(const LockGap&) = delete;

 private:
  RecursiveLock& l_;
  int levels_;
#if MS_LOCKCHECK
  std::source_location where_;
#endif
};

}  // namespace rt
