#include "rt/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "rt/trace.h"

namespace {

TEST(RecursiveLock, SecondThreadWaitsForTheLastLevel) {
  rt::RecursiveLock lock;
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
  rt::RecursiveLock lock;
  EXPECT_FALSE(lock.Release());
  lock.Wait();
  std::thread other([&] { EXPECT_FALSE(lock.Release()); });
  other.join();
  EXPECT_EQ(lock.Depth(), 1);
  EXPECT_TRUE(lock.Release());
  EXPECT_FALSE(lock.Release());
}

TEST(RecursiveLock, ReleaseAllAndRestoreGiveBackEveryLevel) {
  rt::RecursiveLock lock;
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
  rt::RecursiveLock lock;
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
