// Runs a store's file I/O outside the process lock when the caller does not hold it.
#pragma once

#include <mutex>

#include "rt/lock.h"
#include "xmlstore/quire_base.h"

namespace xmlstore {

// Entered with the lock held by the store operation: when every level the thread holds was
// taken by the library itself (QuireLock), gives them up, then takes the store's file mutex; on
// leaving, drops the file mutex before taking the levels back, so the file mutex is never held
// while waiting for the lock. A caller that holds the lock itself keeps it through the I/O (its
// choice).
class IoGap {
 public:
  IoGap(rt::RecursiveLock& lock, std::mutex& file) : lock_(lock), file_(file) {
    const int depth = lock_.Depth();
    if (depth > 0 && depth == detail::library_levels) levels_ = lock_.ReleaseAll(kReleaseTag);
    file_.lock();
  }
  ~IoGap() {
    file_.unlock();
    if (levels_) lock_.Restore(levels_, kWaitTag);
  }
  IoGap(const IoGap&) = delete;
  IoGap& operator=(const IoGap&) = delete;

 private:
  rt::RecursiveLock& lock_;
  std::mutex& file_;
  int levels_ = 0;
};

}  // namespace xmlstore
