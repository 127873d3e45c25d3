#include "console/pool.h"
#include "rt/mutex.h"
#include "rt/signal_stack.h"
#include "rt/thread.h"

namespace console {

BoundedPool::BoundedPool(size_t threads, size_t max_queued) : max_queued_(max_queued) {
  for (size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      rt::SignalStackScope stack;
      Work();
    });
}

BoundedPool::~BoundedPool() {
  shutdown();
}

void BoundedPool::enqueue(std::function<void()> job) {
  rt::UniqueGuard g(mu_);
  // Each job ends within the server's read and write time-outs, so the wait is bounded.
  room_.wait(g, [&] { return jobs_.size() < max_queued_ || ending_; });
  jobs_.push_back(std::move(job));
  work_.notify_one();
}

bool BoundedPool::TryEnqueue(std::function<void()> job) {
  rt::MutexGuard g(mu_);
  if (jobs_.size() >= max_queued_ || ending_) return false;
  jobs_.push_back(std::move(job));
  work_.notify_one();
  return true;
}

void BoundedPool::shutdown() {
  {
    rt::MutexGuard g(mu_);
    if (ending_ && threads_.empty()) return;
    ending_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  for (auto& t : threads_) rt::Join(t);
  threads_.clear();
}

void BoundedPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      rt::UniqueGuard g(mu_);
      work_.wait(g, [&] { return !jobs_.empty() || ending_; });
      if (jobs_.empty()) return;  // ending, and nothing left to serve
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    room_.notify_one();
    job();
  }
}

}  // namespace console
