#include "rt/lock.h"

#include "rt/thread.h"
#include "rt/trace.h"

namespace rt {

void RecursiveLock::Wait(int tag) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(m_);
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
  } else {
    cv_.wait(g, [&] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
  }
  if (tracing_) Trace("Lock", "Wait(" + std::to_string(tag) + ") depth " + std::to_string(depth_));
}

bool RecursiveLock::TryWait(int tag) {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> g(m_);
  if (depth_ > 0 && owner_ != me) return false;
  owner_ = me;
  ++depth_;
  return true;
}

bool RecursiveLock::Release(int tag) {
  const auto me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> g(m_);
    if (depth_ == 0 || owner_ != me) return false;
    if (--depth_ > 0) {
      if (tracing_) Trace("Lock", "Release(" + std::to_string(tag) + ") depth " + std::to_string(depth_));
      return true;
    }
    owner_ = {};
  }
  cv_.notify_one();
  if (tracing_) Trace("Lock", "Release(" + std::to_string(tag) + ") free");
  return true;
}

int RecursiveLock::Depth() const {
  std::lock_guard<std::mutex> g(m_);
  return (depth_ > 0 && owner_ == std::this_thread::get_id()) ? depth_ : 0;
}

int RecursiveLock::ReleaseAll(int tag) {
  int levels;
  {
    std::lock_guard<std::mutex> g(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    levels = depth_;
    depth_ = 0;
    owner_ = {};
  }
  cv_.notify_one();
  return levels;
}

void RecursiveLock::Restore(int levels, int tag) {
  if (levels <= 0) return;
  Wait(tag);
  std::lock_guard<std::mutex> g(m_);
  depth_ += levels - 1;
}

RecursiveLock& ProcessLock() {
  static RecursiveLock* lock = new RecursiveLock;  // never destroyed: used until the last thread ends
  return *lock;
}

}  // namespace rt
