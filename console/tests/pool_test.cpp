#include "console/pool.h"

#include <gtest/gtest.h>

#include <future>

#include "rt/signal_stack.h"

namespace {

TEST(BoundedPool, AFullQueueHoldsBackTheAcceptorUntilAThreadIsFree) {
  console::BoundedPool pool(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> done{0};
  pool.enqueue([&] {
    started.set_value();
    released.wait();
    ++done;
  });
  started.get_future().wait();  // the one thread is busy
  pool.enqueue([&] { ++done; });
  pool.enqueue([&] { ++done; });  // the queue is full now
  auto third = std::async(std::launch::async, [&] { pool.enqueue([&] { ++done; }); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  pool.shutdown();  // runs what is queued first
  EXPECT_EQ(done.load(), 4);
}

// A stack overflow while serving a request is reported like one on any other thread.
TEST(BoundedPool, ItsThreadsHaveASignalStack) {
  console::BoundedPool pool(2, 2);
  std::promise<bool> has;
  pool.enqueue([&] { has.set_value(rt::HasSignalStack()); });
  EXPECT_TRUE(has.get_future().get());
  pool.shutdown();
}

}  // namespace
