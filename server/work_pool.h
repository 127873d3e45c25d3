// A few threads that run a server's blocking jobs (file reads and writes, fsyncs, index updates)
// off its owner's thread and post each finished job back to it: the owner keeps the event flow
// and takes the finished jobs from the pool when the event comes.
//
// A job may also leave its thread unfinished (Park) while it waits for work that another thread
// completes (the mail store's shared commit): that thread then Resumes it (it runs again, ahead
// of new jobs) or Finishes it (posted to its owner), and the worker takes the next job meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/thread.h"
#include "rt/trace.h"

namespace server {

template <class Job>
class WorkPool {
 public:
  using Run = std::function<void(Job&)>;

  // `join_ms`: how long the pool's end waits for each thread, once nothing is queued, running
  // or parked.
  WorkPool(int32_t threads, const std::string& name, Run run, int64_t join_ms = 600000)
      : core_(std::make_shared<Core>(std::move(run))), join_ms_(join_ms) {
    for (int32_t i = 0; i < threads; ++i) {
      // Each thread keeps the pool's lists alive until it ends: a thread still returning from
      // a job another thread finished (Park) may touch them after the pool is gone.
      const rt::ThreadNo t = rt::Start([core = core_] { core->Work(); }, name);
      if (t != 0) threads_.push_back(t);
    }
  }

  ~WorkPool() {
    Drain();  // a parked job would come back to a pool that is gone
    core_->Stop();
    for (rt::ThreadNo t : threads_)
      if (!rt::Join(t, join_ms_))
        rt::Trace("WorkPool", "a thread of the pool (" + rt::ThreadName(t) +
                                  ") has not ended: it keeps the pool's lists until it does");
  }

  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues a job; when it is done, `event` is posted to `owner`.
  void Submit(std::unique_ptr<Job> job, rt::ThreadNo owner, int32_t event) {
    Entry e{std::move(job), owner, event};
    if (threads_.empty())  // no thread could be started: run it here
      core_->Execute(std::move(e));
    else
      core_->Queue(std::move(e));
  }

  // A finished job, or null when none is waiting.
  std::unique_ptr<Job> TakeDone() { return core_->TakeDone(); }

  // Waits until every queued job has finished, parked ones included (they stay to be taken).
  void Drain() { core_->Drain(); }

  // True when a running job may Park: only worker threads run jobs that can wait elsewhere.
  bool CanPark() const { return !threads_.empty(); }

  // Called by a running job (on its worker, CanPark): the job leaves the worker unfinished, and
  // whoever continues it calls Resume or Finish, from any thread. The run must not touch the job
  // once it has handed it on.
  void Park(Job& job) { core_->Park(job); }
  // A parked job runs again on a worker, before the jobs queued meanwhile.
  void Resume(Job& job) { core_->Resume(job); }
  // A parked job is done: it is posted to its owner.
  void Finish(Job& job) { core_->Finish(job); }

 private:
  struct Entry {
    std::unique_ptr<Job> job;
    rt::ThreadNo owner = 0;
    int32_t event = 0;
    uint64_t run = 0;  // which run of the job (a resumed job may run again before its last
                       // worker has returned from it)
  };

  // The lists and the threads' loop, shared by the pool and each of its threads.
  class Core {
   public:
    explicit Core(Run run) : run_(std::move(run)) {}

    void Queue(Entry e) {
      {
        rt::MutexGuard g(m_);
        todo_.push_back(std::move(e));
      }
      work_.notify_one();
    }

    std::unique_ptr<Job> TakeDone() {
      rt::MutexGuard g(m_);
      if (done_.empty()) return nullptr;
      std::unique_ptr<Job> job = std::move(done_.front());
      done_.pop_front();
      return job;
    }

    void Drain() {
      rt::UniqueGuard g(m_);
      ++draining_;
      idle_.wait(g, [&] { return Idle(); });
      --draining_;
    }

    void Stop() {
      {
        rt::MutexGuard g(m_);
        stop_ = true;
      }
      work_.notify_all();
    }

    void Park(Job& job) {
      rt::MutexGuard g(m_);
      auto it = running_.find(&job);
      parked_.emplace(&job, std::move(it->second));
      running_.erase(it);
    }
    void Resume(Job& job) {
      {
        rt::MutexGuard g(m_);
        auto it = parked_.find(&job);
        todo_.push_front(std::move(it->second));
        parked_.erase(it);
      }
      work_.notify_one();
    }
    void Finish(Job& job) {
      rt::MutexGuard g(m_);
      auto it = parked_.find(&job);
      Entry e = std::move(it->second);
      parked_.erase(it);
      Done(std::move(e));
    }

    // Runs one job on this thread; called without m_.
    void Execute(Entry e) {
      rt::UniqueGuard g(m_);
      RunHeld(std::move(e), g);
    }

    void Work() {
      rt::UniqueGuard g(m_);
      for (;;) {
        work_.wait(g, [&] { return stop_ || !todo_.empty(); });
        if (todo_.empty()) return;  // stopping, nothing left
        Entry e = std::move(todo_.front());
        todo_.pop_front();
        RunHeld(std::move(e), g);
      }
    }

   private:
    // Runs a job; `g` holds m_, lets go of it while the job runs and holds it again on return.
    // A job goes from the queue to the running ones in one hold of m_: a drain never finds it
    // in neither list before it is done.
    void RunHeld(Entry e, rt::UniqueGuard& g) {
      Job* job = e.job.get();
      const uint64_t run = e.run = ++runs_;
      running_.emplace(job, std::move(e));
      g.unlock();
      run_(*job);
      g.lock();
      auto it = running_.find(job);
      if (it == running_.end() || it->second.run != run) return;  // parked: not ours any more
      Entry finished = std::move(it->second);
      running_.erase(it);
      Done(std::move(finished));
    }

    bool Idle() const { return todo_.empty() && running_.empty() && parked_.empty(); }

    // Under m_.
    void Done(Entry e) {
      done_.push_back(std::move(e.job));
      rt::Post(e.owner, e.event);
      if (draining_ > 0 && Idle()) idle_.notify_all();
    }

    Run run_;
    rt::Mutex m_{rt::rank::kWorkPool, "a work pool's lists"};
    rt::CondVar work_{rt::LockRank::kAnyLock, "a work pool's next job"};  // or its stop
    // Nothing is queued, running or parked (only with draining_); a job may take any lock.
    rt::CondVar idle_{rt::LockRank::kAnyLock, "a work pool's jobs"};
    std::deque<Entry> todo_;
    std::map<Job*, Entry> running_;
    std::map<Job*, Entry> parked_;
    std::deque<std::unique_ptr<Job>> done_;
    int32_t draining_ = 0;
    uint64_t runs_ = 0;
    bool stop_ = false;
  };

  std::shared_ptr<Core> core_;
  int64_t join_ms_;
  std::vector<rt::ThreadNo> threads_;
};

}  // namespace server
