// The work pool's end: a thread that has not ended by then keeps what it still touches.
#include "server/work_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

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
