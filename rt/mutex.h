// The program's mutexes: each has a rank in the lock order (rt/lock_rank.h, core/lock.h).
//
// Use them as std::mutex, with the guards below instead of std::lock_guard and std::unique_lock
// and rt::CondVar instead of std::condition_variable: in the test build (MS_LOCKCHECK) the guards
// note where each lock was taken and every taking is checked against the order; otherwise a
// Mutex is a std::mutex, the guards are the standard ones and nothing is paid.
#pragma once

#include <condition_variable>
#include <mutex>

#include "rt/lock_rank.h"

namespace rt {

#if MS_LOCKCHECK

class Mutex {
 public:
  constexpr Mutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock(const std::source_location& where = std::source_location::current()) {
    LockChecked(this, rank_, name_, false, where);
    m_.lock();
    LockHeld(this, rank_, name_, where);
  }
  bool try_lock(const std::source_location& where = std::source_location::current()) {
    if (!m_.try_lock()) return false;
    LockHeld(this, rank_, name_, where);
    return true;
  }
  void unlock() {
    LockLeft(this);
    m_.unlock();
  }

 private:
  std::mutex m_;
  LockRank rank_;
  const char* name_;
};

// A mutex its holder may take again (each lock needs its unlock).
class RecursiveMutex {
 public:
  RecursiveMutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock(const std::source_location& where = std::source_location::current()) {
    LockChecked(this, rank_, name_, true, where);
    m_.lock();
    if (++depth_ == 1) LockHeld(this, rank_, name_, where);
  }
  bool try_lock(const std::source_location& where = std::source_location::current()) {
    if (!m_.try_lock()) return false;
    if (++depth_ == 1) LockHeld(this, rank_, name_, where);
    return true;
  }
  void unlock() {
    if (--depth_ == 0) LockLeft(this);
    m_.unlock();
  }

 private:
  std::recursive_mutex m_;
  int depth_ = 0;  // touched only by the holder
  LockRank rank_;
  const char* name_;
};

// std::lock_guard, noting where the lock was taken.
template <class M>
class BasicGuard {
 public:
  explicit BasicGuard(M& m, const std::source_location& where = std::source_location::current())
      : m_(m) {
    m_.lock(where);
  }
  BasicGuard(M& m, std::adopt_lock_t) : m_(m) {}
  ~BasicGuard() { m_.unlock(); }
  BasicGuard(const BasicGuard&) = delete;
  BasicGuard& operator=(const BasicGuard&) = delete;

 private:
  M& m_;
};
using MutexGuard = BasicGuard<Mutex>;
using RecursiveGuard = BasicGuard<RecursiveMutex>;

// std::unique_lock, noting where the lock was first taken.
class UniqueGuard : public std::unique_lock<Mutex> {
 public:
  explicit UniqueGuard(Mutex& m, const std::source_location& where = std::source_location::current())
      : std::unique_lock<Mutex>((m.lock(where), m), std::adopt_lock) {}
  UniqueGuard(Mutex& m, std::defer_lock_t) : std::unique_lock<Mutex>(m, std::defer_lock) {}
};

// Waits release and take the mutex again through its checked lock.
using CondVar = std::condition_variable_any;

#else

// A std::mutex with its rank written at its declaration.
class Mutex : public std::mutex {
 public:
  constexpr Mutex(LockRank, const char*) {}
};
class RecursiveMutex : public std::recursive_mutex {
 public:
  RecursiveMutex(LockRank, const char*) {}
};
using MutexGuard = std::lock_guard<std::mutex>;
using RecursiveGuard = std::lock_guard<std::recursive_mutex>;
using UniqueGuard = std::unique_lock<std::mutex>;
using CondVar = std::condition_variable;

#endif

}  // namespace rt
