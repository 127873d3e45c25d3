// The application's program lock: the one process-wide lock under the names the application's
// code uses for it.
#pragma once

#include <atomic>

#include "rt/lock.h"

namespace core {

// Caller numbers handed to the process lock; they only name the caller in lock traces.
enum : int {
  kLockGlobals = -13,      // GlobalCriticalSection
  kLockEmailCommon = -12,  // EmailCommon._Wait
  kLockSendManager = -11,  // EmailSendManager
  kLockTimeManager = -10,  // TimeManager
};

// Guards every shared global of the application: the stores' lists and records, the outbox
// list, the mail store, the status and log texts, the data path and the table-file names. It is
// the process lock itself, so it nests freely with the stores' and the networking core's own
// uses of that lock on one thread.
class ESCriticalSection {
 public:
  virtual ~ESCriticalSection() = default;
  virtual void Wait(int number = kLockGlobals);
  // Leaves one level. A thread that does not hold the lock changes nothing; that is a fault of
  // the caller and is written to the trace.
  virtual void Release(int number = kLockGlobals);
  // Wait calls not yet released, over all threads.
  int Counter() const { return counter_; }

 private:
  std::atomic<int> counter_{0};  // changed only while the lock is held
};

extern ESCriticalSection GlobalCriticalSection;

// Holds GlobalCriticalSection for a scope.
class GlobalLock {
 public:
  explicit GlobalLock(int number = kLockGlobals) : number_(number) {
    GlobalCriticalSection.Wait(number_);
  }
  ~GlobalLock() { GlobalCriticalSection.Release(number_); }
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;

 private:
  int number_;
};

}  // namespace core
