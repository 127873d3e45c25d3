#include "rt/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "rt/trace.h"

namespace {

std::atomic<int64_t> g_rounds_done{0};

TEST(RecursiveLock, SecondThreadWaitsForTheLastLevel) {
  rt::RecursiveLock lock(rt::LockRank::kProcess, "a test lock");
  lock.Wait(1);
  lock.Wait(2);
  EXPECT_EQ(lock.Depth(), 2);

  std::atomic<bool> entered{false};
  std::promise<void> started;
  std::thread other([&] {
    started.set_value();
    lock.Wait(3);
    entered = true;
    lock.Release(3);
  });
  started.get_future().wait();
  lock.Release(2);
  // Still held once: the other thread must not get in.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  EXPECT_FALSE(lock.TryWait() == false);  // we still own it, so TryWait succeeds for us
  lock.Release();
  lock.Release(1);
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(lock.Depth(), 0);
}

TEST(RecursiveLock, ReleasingAnUnheldLockChangesNothing) {
  rt::RecursiveLock lock(rt::LockRank::kProcess, "a test lock");
  EXPECT_FALSE(lock.Release());
  lock.Wait();
  std::thread other([&] { EXPECT_FALSE(lock.Release()); });
  other.join();
  EXPECT_EQ(lock.Depth(), 1);
  EXPECT_TRUE(lock.Release());
  EXPECT_FALSE(lock.Release());
}

TEST(RecursiveLock, ReleaseAllAndRestoreGiveBackEveryLevel) {
  rt::RecursiveLock lock(rt::LockRank::kProcess, "a test lock");
  lock.Wait();
  lock.Wait();
  lock.Wait();
  const int levels = lock.ReleaseAll();
  EXPECT_EQ(levels, 3);
  EXPECT_EQ(lock.Depth(), 0);
  std::thread other([&] {
    ASSERT_TRUE(lock.TryWait());
    lock.Release();
  });
  other.join();
  lock.Restore(levels);
  EXPECT_EQ(lock.Depth(), 3);
  for (int i = 0; i < 3; ++i) lock.Release();
  EXPECT_EQ(lock.Depth(), 0);
}

// Threads that take the lock (nested, tried, all levels given up and taken back) far more
// often than they could without waiting: no two are ever inside at once and no update is lost.
TEST(RecursiveLock, ManyThreadsContendingNeverOverlap) {
  rt::RecursiveLock lock(rt::LockRank::kProcess, "a test lock");
  constexpr int kThreads = 8, kRounds = 20000;
  int64_t counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 7 == 0) {
          if (!lock.TryWait()) continue;
        } else {
          lock.Wait();
        }
        if (inside.fetch_add(1) != 0) overlap = true;
        lock.Wait();  // nested
        ++counter;
        if (i % 101 == 0) {
          inside.fetch_sub(1);
          const int levels = lock.ReleaseAll();
          lock.Restore(levels);
          if (inside.fetch_add(1) != 0) overlap = true;
        }
        lock.Release();
        inside.fetch_sub(1);
        lock.Release();
        ++g_rounds_done;
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(lock.Depth(), 0);
  EXPECT_EQ(counter, int64_t(g_rounds_done.load()));
}

TEST(RecursiveLock, ProcessLockIsOneInstance) {
  EXPECT_EQ(&rt::ProcessLock(), &rt::ProcessLock());
  rt::LockGuard g(5);
  EXPECT_TRUE(rt::ProcessLock().HeldByMe());
  {
    rt::LockGap gap;
    EXPECT_FALSE(rt::ProcessLock().HeldByMe());
  }
  EXPECT_EQ(rt::ProcessLock().Depth(), 1);
}

TEST(RecursiveLock, TracesCallerTags) {
  rt::RecursiveLock lock(rt::LockRank::kProcess, "a test lock");
  std::vector<std::string> lines;
  int id = rt::AddTraceCapture([&](std::string_view l) { lines.emplace_back(l); });
  lock.SetTracing(true);
  lock.Wait(-13);
  lock.Release(-13);
  rt::RemoveTraceCapture(id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Wait(-13)"), std::string::npos);
  EXPECT_NE(lines[1].find("Release(-13)"), std::string::npos);
}

}  // namespace
