// The test build's lock-order check: an order kept passes, an order broken ends the process
// with both locks' names and where each was taken.
#include <gtest/gtest.h>

#include "rt/lock.h"
#include "rt/lock_io.h"
#include "rt/mutex.h"

namespace {

#if MS_LOCKCHECK

rt::Mutex g_leaf{rt::LockRank::kLeaf, "the test's leaf"};
rt::Mutex g_lane{rt::LockRank::kLane, "the test's lane"};
rt::Mutex g_apart{rt::LockRank::kCommitQueue, "the test's commit queue"};

TEST(LockOrder, TakingInOrderAndAgainPasses) {
  rt::LockGuard process;
  {
    rt::LockGuard again;  // the process lock is entered again
    rt::MutexGuard lane(g_lane);
    rt::MutexGuard leaf(g_leaf);
  }
  rt::UniqueGuard lane(g_lane);
  lane.unlock();
  rt::MutexGuard leaf(g_leaf);
  EXPECT_TRUE(g_lane.try_lock());  // a try does not wait: it is not checked
  g_lane.unlock();
}

TEST(LockOrderDeathTest, BrokenOrdersEndTheProcessNamingBothLocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process lock taken inside a lane's mutex: both names, both places.
  EXPECT_DEATH(
      {
        rt::MutexGuard lane(g_lane);
        rt::LockGuard process;
      },
      "Lock order broken \\(its rank is not after the held one's\\): taking \"the process "
      "lock\" \\(rank 200\\) at .*\n.*while holding \"the test's lane\" \\(rank 400\\) "
      "taken at .*lock_rank_test.cpp:[0-9]+");
  // Anything inside a leaf.
  EXPECT_DEATH(
      {
        rt::MutexGuard leaf(g_leaf);
        rt::MutexGuard lane(g_lane);
      },
      "nothing is taken inside a leaf.*\"the test's lane\".*\"the test's leaf\"");
  // A mutex taken again by its holder.
  EXPECT_DEATH(
      {
        rt::MutexGuard lane(g_lane);
        rt::MutexGuard again(g_lane);
      },
      "taken again by its holder");
  // The process lock with a lock kept apart from it.
  EXPECT_DEATH(
      {
        rt::MutexGuard queue(g_apart);
        rt::LockGuard process;
      },
      "held apart from the process lock");
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        rt::MutexGuard queue(g_apart);
      },
      "held apart from the process lock");
  // Blocking file I/O under the process lock.
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        rt::NoIoUnder(&rt::ProcessLock(), "a file");
      },
      "no I/O under the process lock.*\"a file\".*\"the process lock\"");
}

#else

TEST(LockOrder, CheckedOnlyInTheTestBuild) {
  GTEST_SKIP() << "built without MS_LOCKCHECK";
}

#endif

}  // namespace
