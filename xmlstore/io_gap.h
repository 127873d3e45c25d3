// Runs a store's file I/O outside the process lock.
#pragma once

#include <mutex>

#include "rt/lock.h"
#include "rt/lock_io.h"
#include "rt/mutex.h"
#include "xmlstore/quire_base.h"

namespace xmlstore {

// Entered with the lock held by the store operation: when every level the thread holds was
// taken by the library itself (QuireLock), gives them up, then takes the store's file mutex; on
// leaving, drops the file mutex before taking the levels back, so the file mutex is never held
// while waiting for the lock. A caller must not hold the process lock itself across a load or a
// save (nothing blocks on I/O under it): the levels it holds are its own, and giving them up
// would break the span it keeps atomic, so the test build ends the process when one does.
class IoGap {
 public:
#if MS_LOCKCHECK
  IoGap(rt::RecursiveLock& lock, rt::Mutex& file,
        const std::source_location& where = std::source_location::current())
      : lock_(lock), file_(file), where_(where) {
#else
  IoGap(rt::RecursiveLock& lock, rt::Mutex& file) : lock_(lock), file_(file) {
#endif
    const int depth = lock_.Depth();
    if (depth > 0 && depth == detail::library_levels) levels_ = lock_.ReleaseAll(kReleaseTag);
#if MS_LOCKCHECK
    rt::NoIoUnder(&lock_, "an XML store's file I/O", where_);
    file_.lock(where_);
#else
    file_.lock();
#endif
  }
  ~IoGap() {
    file_.unlock();
#if MS_LOCKCHECK
    if (levels_) lock_.Restore(levels_, kWaitTag, where_);
#else
    if (levels_) lock_.Restore(levels_, kWaitTag);
#endif
  }
  IoGap(const IoGap&) = delete;
  IoGap& operator=(const IoGap&) = delete;

 private:
  rt::RecursiveLock& lock_;
  rt::Mutex& file_;
  int levels_ = 0;
#if MS_LOCKCHECK
  std::source_location where_;
#endif
};

}  // namespace xmlstore
