// A few threads that run a server's blocking jobs (file reads and writes, fsyncs, index updates)
// off its owner's thread and post each finished job back to it: the owner keeps the event flow
// and takes the finished jobs from the pool when the event comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rt/thread.h"

namespace server {

template <class Job>
class WorkPool {
 public:
  using Run = std::function<void(Job&)>;

  WorkPool(int32_t threads, const std::string& name, Run run) : run_(std::move(run)) {
    for (int32_t i = 0; i < threads; ++i) {
      const rt::ThreadNo t = rt::Start([this] { Work(); }, name);
      if (t != 0) threads_.push_back(t);
    }
  }

  ~WorkPool() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (rt::ThreadNo t : threads_) rt::Join(t, 600000);
  }

  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues a job; when it is done, `event` is posted to `owner`.
  void Submit(std::unique_ptr<Job> job, rt::ThreadNo owner, int32_t event) {
    if (threads_.empty()) {  // no thread could be started: run it here
      run_(*job);
      std::lock_guard<std::mutex> g(m_);
      done_.push_back(std::move(job));
      rt::Post(owner, event);
      return;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      todo_.push_back({std::move(job), owner, event});
    }
    cv_.notify_one();
  }

  // A finished job, or null when none is waiting.
  std::unique_ptr<Job> TakeDone() {
    std::lock_guard<std::mutex> g(m_);
    if (done_.empty()) return nullptr;
    std::unique_ptr<Job> job = std::move(done_.front());
    done_.pop_front();
    return job;
  }

  // Waits until every queued job has finished (they stay to be taken).
  void Drain() {
    std::unique_lock<std::mutex> g(m_);
    ++draining_;
    idle_.wait(g, [&] { return todo_.empty() && running_ == 0; });
    --draining_;
  }

 private:
  struct Entry {
    std::unique_ptr<Job> job;
    rt::ThreadNo owner = 0;
    int32_t event = 0;
  };

  void Work() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [&] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) return;  // stopping, nothing left
      Entry e = std::move(todo_.front());
      todo_.pop_front();
      ++running_;
      g.unlock();
      run_(*e.job);
      g.lock();
      --running_;
      done_.push_back(std::move(e.job));
      rt::Post(e.owner, e.event);
      // Only a Drain waits for the pool to go idle: the idle workers are not woken for it.
      if (draining_ > 0 && todo_.empty() && running_ == 0) idle_.notify_all();
    }
  }

  Run run_;
  std::mutex m_;
  std::condition_variable cv_;    // a job is queued, or the pool stops
  std::condition_variable idle_;  // nothing is queued or running (only while draining_)
  std::deque<Entry> todo_;
  std::deque<std::unique_ptr<Job>> done_;
  int32_t running_ = 0;
  int32_t draining_ = 0;
  bool stop_ = false;
  std::vector<rt::ThreadNo> threads_;
};

}  // namespace server
