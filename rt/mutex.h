// The program's mutexes: each has a rank in the lock order (rt/lock_rank.h, core/lock.h).
//
// Use them as std::mutex, with the guards below instead of std::lock_guard and std::unique_lock
// and rt::CondVar instead of std::condition_variable: in the test build (MS_LOCKCHECK) the guards
// note where each lock was taken and every taking and every wait is checked against the order;
// otherwise a Mutex is a std::mutex, the guards are the standard ones and nothing is paid.
#pragma once

#include <chrono>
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
  explicit UniqueGuard(Mutex& m,
                       const std::source_location& where = std::source_location::current())
      : std::unique_lock<Mutex>((m.lock(where), m), std::adopt_lock) {}
  UniqueGuard(Mutex& m, std::defer_lock_t) : std::unique_lock<Mutex>(m, std::defer_lock) {}
};

// std::condition_variable_any over the guards above, with the rank its waker may take: each wait
// is checked against what its thread holds besides the mutex it waits with, and the mutex taken
// back is noted at the wait's caller.
class CondVar {
 public:
  // `waker`: the first rank the thread ending a wait may take on its way to the notify (before
  // it takes this wait's mutex); `what` names the wait in the report.
  CondVar(LockRank waker, const char* what) : waker_(waker), what_(what) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  template <class L>
  void wait(L& l, const std::source_location& where = std::source_location::current()) {
    WaitChecked(waker_, what_, l.mutex(), where);
    cv_.wait(l);
    LockRetaken(l.mutex(), where);
  }
  template <class L, class P>
  void wait(L& l, P pred, const std::source_location& where = std::source_location::current()) {
    WaitChecked(waker_, what_, l.mutex(), where);  // checked even when it need not wait now
    while (!pred()) wait(l, where);
  }
  template <class L, class R, class D>
  std::cv_status wait_for(L& l, const std::chrono::duration<R, D>& d,
                          const std::source_location& where = std::source_location::current()) {
    WaitChecked(waker_, what_, l.mutex(), where);
    const std::cv_status s = cv_.wait_for(l, d);
    LockRetaken(l.mutex(), where);
    return s;
  }
  template <class L, class R, class D, class P>
  bool wait_for(L& l, const std::chrono::duration<R, D>& d, P pred,
                const std::source_location& where = std::source_location::current()) {
    WaitChecked(waker_, what_, l.mutex(), where);
    const auto until = std::chrono::steady_clock::now() + d;
    while (!pred())
      if (wait_until(l, until, where) == std::cv_status::timeout) return pred();
    return true;
  }
  template <class L, class C, class D>
  std::cv_status wait_until(L& l, const std::chrono::time_point<C, D>& t,
                            const std::source_location& where = std::source_location::current()) {
    WaitChecked(waker_, what_, l.mutex(), where);
    const std::cv_status s = cv_.wait_until(l, t);
    LockRetaken(l.mutex(), where);
    return s;
  }

 private:
  std::condition_variable_any cv_;
  LockRank waker_;
  const char* what_;
};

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
class CondVar : public std::condition_variable {
 public:
  CondVar(LockRank, const char*) {}
};

#endif

}  // namespace rt
