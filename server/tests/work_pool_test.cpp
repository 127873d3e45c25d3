// The work pool's end: a thread that has not ended by then keeps what it still touches.
#include "server/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rt/lock.h"
#include "rt/thread.h"

namespace {

struct Job {
  rt::ThreadNo worker = 0;
};

// A job parks and is finished on its own worker, which then stays in the run until the test
// lets it go: the pool sees nothing queued, running or parked and ends, its join times out, and
// the worker, let go afterwards, takes the pool's lists as it leaves the run.
TEST(WorkPool, AThreadThatOutlivesThePoolsEndStillHasItsLists) {
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  std::promise<rt::ThreadNo> worker;
  std::unique_ptr<server::WorkPool<Job>> pool;
  pool = std::make_unique<server::WorkPool<Job>>(
      1, "work pool test",
      [&, released](Job& job) {
        job.worker = rt::Current();
        pool->Park(job);
        pool->Finish(job);
        worker.set_value(job.worker);
        released.wait();
      },
      /*join_ms=*/0);
  pool->Submit(std::make_unique<Job>(), 0, 0);
  const rt::ThreadNo t = worker.get_future().get();
  pool.reset();  // the join times out: the worker is still in its run
  ASSERT_TRUE(rt::IsAlive(t));
  let_go.set_value();
  EXPECT_TRUE(rt::Join(t, 60000));  // under AddressSanitizer a freed list would end the test
}

// A drain returns only once every job it was given has finished: a job a worker has taken from
// the queue but not yet begun is waited for as well. The moment between the two is short; the
// rounds give it many chances to be seen.
TEST(WorkPool, ADrainWaitsForEveryJobAlreadyGiven) {
  constexpr int kThreads = 4, kRounds = 300;
  server::WorkPool<Job> pool(kThreads, "work pool test", [](Job&) {}, /*join_ms=*/15000);
  int short_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kThreads; ++i) pool.Submit(std::make_unique<Job>(), 0, 0);
    pool.Drain();
    int done = 0;
    while (pool.TakeDone()) ++done;
    if (done < kThreads) ++short_rounds;
    pool.Drain();  // what came late, before the next round
    while (pool.TakeDone()) {
    }
  }
  EXPECT_EQ(short_rounds, 0) << "rounds whose drain returned before all its jobs were done";
}

// A drain waits for a parked job too (a store waiting for its shared commit): it returns only
// once the job is finished elsewhere. The finisher gives a drain that would not wait a moment to
// return first; a drain that waits returns after the finish however long that moment is.
TEST(WorkPool, ADrainWaitsForAParkedJobUntilItIsFinished) {
  std::unique_ptr<server::WorkPool<Job>> pool;
  std::promise<Job*> parked;
  pool = std::make_unique<server::WorkPool<Job>>(
      1, "work pool test",
      [&](Job& job) {
        pool->Park(job);
        parked.set_value(&job);
      },
      /*join_ms=*/15000);
  pool->Submit(std::make_unique<Job>(), 0, 0);
  Job* job = parked.get_future().get();
  std::promise<void> drained;
  std::future<void> drain_returned = drained.get_future();
  std::atomic<bool> finished{false};
  std::thread finisher([&] {
    // Returns at once when the drain did not wait.
    drain_returned.wait_for(std::chrono::milliseconds(500));
    finished = true;
    pool->Finish(*job);
  });
  pool->Drain();
  const bool waited = finished;
  drained.set_value();
  finisher.join();
  EXPECT_TRUE(waited) << "the drain returned while a job was parked";
  EXPECT_NE(pool->TakeDone(), nullptr);
}

// The pool's end stops every one of its threads, whether it ran jobs, a job parked and was
// finished by another thread, or it never had work. Each thread gets a bound far past any stop
// (a thread obeys the stop at once); one still alive after it is named.
TEST(WorkPool, TheEndStopsEveryThreadWhateverItDid) {
  constexpr int64_t kJoinMs = 15000;
  struct Case {
    const char* what;
    int32_t threads;
    int jobs;
    bool park;  // the first job parks; the test finishes it
  };
  const Case cases[] = {
      {"one thread that never had work", 1, 0, false},
      {"four threads that never had work", 4, 0, false},
      {"four threads after more jobs than threads", 4, 16, false},
      {"two threads after a job parked and finished elsewhere", 2, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "pool end " + std::to_string(&c - cases);
    std::vector<rt::ThreadNo> threads;
    {
      std::unique_ptr<server::WorkPool<Job>> pool;
      std::promise<Job*> parked;
      std::atomic<bool> first{c.park};
      pool = std::make_unique<server::WorkPool<Job>>(
          c.threads, name,
          [&](Job& job) {
            job.worker = rt::Current();
            // Only the first job: the others are queued once it has parked.
            if (!first.exchange(false)) return;
            pool->Park(job);
            parked.set_value(&job);
          },
          kJoinMs);
      for (rt::ThreadNo t : rt::LiveThreads())
        if (rt::ThreadName(t) == name) threads.push_back(t);
      ASSERT_EQ(threads.size(), size_t(c.threads));
      if (c.park) {
        pool->Submit(std::make_unique<Job>(), 0, 0);
        pool->Finish(*parked.get_future().get());
      }
      for (int i = c.park ? 1 : 0; i < c.jobs; ++i) pool->Submit(std::make_unique<Job>(), 0, 0);
      pool->Drain();
      int done = 0;
      while (pool->TakeDone()) ++done;
      EXPECT_EQ(done, c.jobs);
    }
    for (rt::ThreadNo t : threads)
      ASSERT_FALSE(rt::IsAlive(t)) << "thread " << t << " (\"" << name
                                   << "\") did not stop at the pool's end";
  }
}

#if MS_LOCKCHECK
// A drain waits for jobs that may take any lock: the process lock held meanwhile is stopped.
TEST(WorkPoolDeathTest, DrainingUnderALockEndsTheCheckBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server::WorkPool<Job> pool(1, "work pool test", [](Job&) {});
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        pool.Drain();
      },
      "waiting for \"a work pool's jobs\" .*work_pool.h:[0-9]+.*\n.*while holding \"the "
      "process lock\" \\(rank 200\\) taken at [^\n]*work_pool_test.cpp");
}
#endif

}  // namespace
