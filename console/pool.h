// The console's request threads: a fixed number of threads and a bounded queue of accepted
// connections. When the queue is full, accepting waits (the kernel's backlog holds the rest),
// so no number of connections a client opens grows our memory.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rt/mutex.h"

namespace console {

class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t max_queued);
  ~BoundedPool() override;
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  void enqueue(std::function<void()> job) override;
  // Queues a job unless the queue is full; never waits.
  bool TryEnqueue(std::function<void()> job);
  // Runs what is queued, then ends the threads.
  void shutdown() override;

 private:
  void Work();

  const size_t max_queued_;
  rt::Mutex mu_{rt::LockRank::kLeaf, "the console's request pool"};
  rt::CondVar work_{rt::LockRank::kAnyLock, "the console pool's next request"};
  rt::CondVar room_{rt::LockRank::kAnyLock, "room in the console pool"};
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace console
