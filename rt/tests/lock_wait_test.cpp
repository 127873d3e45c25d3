// The test build's check of waits, lock gaps and I/O under the process lock: a wait whose waker
// may need a lock its thread holds ends the process naming both, and a lock taken back after a
// wait or a gap is reported where its caller waited, not inside the standard library.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "rt/durable.h"
#include "rt/lock.h"
#include "rt/lock_io.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/tests/temp_folder.h"
#include "rt/thread.h"

namespace {

#if MS_LOCKCHECK

rt::Mutex g_server{rt::LockRank::kServer, "the test's server lock"};
rt::Mutex g_lane{rt::LockRank::kLane, "the test's lane"};
rt::Mutex g_list{rt::LockRank::kLaneList, "the test's lane list"};
rt::Mutex g_queue{rt::LockRank::kCommitQueue, "the test's commit queue"};
rt::Mutex g_leaf{rt::LockRank::kLeaf, "the test's leaf"};

// A bound this short is still a wait (a zero bound is a look, and is not checked).
constexpr auto kShort = std::chrono::milliseconds(1);

TEST(LockWait, WaitsTheOrderAllowsPass) {
  rt::CondVar reader(rt::LockRank::kLane, "the test's reader");
  rt::CondVar anyone{rt::LockRank::kAnyLock, "the test's worker"};
  {
    // A recall: the process lock and a server's lock are held, the lane's mutex is given up.
    rt::MutexGuard server(g_server);
    rt::LockGuard process;
    rt::UniqueGuard lane(g_lane);
    reader.wait_for(lane, kShort);  // nobody notifies
    EXPECT_FALSE(reader.wait_for(lane, kShort, [] { return false; }));
  }
  // A waker that may take any lock: only the wait's own mutex is held.
  rt::UniqueGuard leaf(g_leaf);
  anyone.wait_for(leaf, kShort);
  leaf.unlock();
  EXPECT_TRUE(rt::Join(rt::ThreadNo(1) << 30, 1));  // no such thread: nothing to wait for
}

TEST(LockWaitDeathTest, AWaitUnderALockItsWakerMayTakeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The reader takes a lane's mutex on its way to the notify: a lane list held meanwhile.
  EXPECT_DEATH(
      {
        rt::CondVar reader(rt::LockRank::kLane, "the test's reader");
        rt::UniqueGuard lane(g_lane);
        rt::MutexGuard list(g_list);
        reader.wait_for(lane, kShort);
      },
      "Lock order broken \\(its rank is not after the held one's\\): waiting for \"the test's "
      "reader\" \\(rank 400\\) at .*lock_wait_test.cpp:[0-9]+.*\n.*while holding \"the test's lane "
      "list\" \\(rank 410\\)");
  // The commit queue's leader is waited for under the process lock, which it is kept apart from,
  // even when the wait is not needed at that moment.
  EXPECT_DEATH(
      {
        rt::CondVar leader(rt::LockRank::kCommitQueue, "the test's leader");
        rt::LockGuard process;
        rt::UniqueGuard leaf(g_leaf);
        leader.wait(leaf, [] { return true; });
      },
      "held apart from the process lock\\): waiting for \"the test's leader\".*\n.*while "
      "holding \"the process lock\"");
  // A thread's end, under the process lock.
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        rt::Join(rt::ThreadNo(1) << 30, 1);
      },
      "its waker may take any lock\\): waiting for \"a thread's end\" \\(rank 0\\) at "
      ".*lock_wait_test.cpp");
}

TEST(LockWaitDeathTest, OnlyLeavesAreTakenInsideTheCommitQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        rt::MutexGuard queue(g_queue);
        rt::MutexGuard lane(g_lane);
      },
      "only leaves are taken inside it\\): taking \"the test's lane\".*\n.*while holding \"the "
      "test's commit queue\"");
  rt::MutexGuard queue(g_queue);
  rt::MutexGuard leaf(g_leaf);
}

// A waker's span (a lane's reader serving a turn a close may wait for under the process lock):
// nothing ranked before its floor, save its door and what is taken inside that.
TEST(LockWaitDeathTest, AWakerTakesNothingItsWaitersMayHold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    rt::WakerSpan turn(rt::LockRank::kLane, rt::LockRank::kServer, "the test's turn");
    { rt::MutexGuard lane(g_lane); }
    rt::MutexGuard server(g_server);
    rt::LockGuard process;  // inside the door
  }
  { rt::LockGuard process; }  // the span is over
  EXPECT_DEATH(
      {
        rt::WakerSpan turn(rt::LockRank::kLane, rt::LockRank::kServer, "the test's turn");
        rt::LockGuard process;
      },
      "its waiters may hold it\\): taking \"the process lock\" \\(rank 200\\).*\n.*while "
      "holding \"the test's turn\" \\(rank 400\\) taken at [^\n]*lock_wait_test.cpp");
}

// After a wait or a gap the lock held is named where the caller waited: a broken order that
// follows points at this file, not at <condition_variable> or rt/lock.cpp.
TEST(LockWaitDeathTest, ALockTakenBackIsReportedAtItsCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        rt::CondVar reader(rt::LockRank::kLane, "the test's reader");
        rt::UniqueGuard lane(g_lane);
        reader.wait_for(lane, kShort);
        rt::MutexGuard server(g_server);
      },
      "while holding \"the test's lane\" \\(rank 400\\) taken at [^\n]*lock_wait_test.cpp:[0-9]+ "
      "in [^\n]*ALockTakenBack");
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        { rt::LockGap gap; }
        rt::MutexGuard server(g_server);
      },
      "while holding \"the process lock\" \\(rank 200\\) taken at [^\n]*lock_wait_test.cpp:[0-9]+ "
      "in [^\n]*ALockTakenBack");
}

// File I/O under the process lock passes only inside a scope that says why.
TEST(LockWaitDeathTest, IoUnderTheProcessLockNeedsAStatedReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rt_test::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  {
    rt::LockGuard process;
    rt::IoUnderLock io("the test says so");
    EXPECT_EQ(rt::SyncFolder(folder.Path()), 0);
  }
  EXPECT_EQ(rt::SyncFolder(folder.Path()), 0);  // without the lock
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        rt::SyncFolder(folder.Path());
      },
      "no I/O under the process lock\\): blocking on \"a folder's fsync\" .*\n.*while holding "
      "\"the process lock\"");
  EXPECT_DEATH(
      {
        rt::LockGuard process;
        { rt::IoUnderLock io("only for this scope"); }
        rt::WriteFileDurable(folder / "f", "x");
      },
      "blocking on \"a file's fsync\"");
}

// Every call that syncs a file is checked alike, also a write in place and a copy.
TEST(LockWaitDeathTest, EveryCallThatSyncsIsChecked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rt_test::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string from = folder / "from";
  ASSERT_EQ(rt::WriteFileDurable(from, "x"), 0);
  const struct {
    const char* name;
    std::function<int()> sync;
  } calls[] = {
      {"written in place",
       [&] { return rt::WriteInPlace(folder / "log", "x", rt::WriteOpen::Append, 0600, true); }},
      {"copied", [&] { return rt::CopyFileSynced(from, folder / "copy"); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sync(), 0);  // without the lock
    EXPECT_DEATH(
        {
          rt::LockGuard process;
          c.sync();
        },
        "no I/O under the process lock\\): blocking on \"a file's fsync\"");
  }
}

// A wait for a std::thread's end is checked as rt::Join's is: the thread may take any lock.
TEST(LockWaitDeathTest, AThreadIsNotJoinedUnderALock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::thread free([] {});
  rt::Join(free);  // no lock held
  {
    // A thread that takes only leaves may be waited for under the process lock.
    std::thread leaf([] {});
    rt::LockGuard process;
    rt::Join(leaf, rt::LockRank::kLeaf);
  }
  EXPECT_DEATH(
      {
        std::thread t([] {});
        rt::LockGuard process;
        rt::Join(t);
      },
      "a thread's end");
}

#else

TEST(LockWait, CheckedOnlyInTheTestBuild) {
  GTEST_SKIP() << "built without MS_LOCKCHECK";
}

#endif

}  // namespace
