#include "rt/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "rt/clock.h"

namespace {

struct Attached : ::testing::Test {
  void SetUp() override { me = rt::Attach("test"); }
  void TearDown() override { rt::Detach(); }
  rt::ThreadNo me = 0;
};

TEST_F(Attached, EventsFromEightThreadsKeepEachSendersOrderAndAreNeverMerged) {
  constexpr int kSenders = 8, kEach = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(rt::Post(me, rt::EVENT_User + s, i));
    });
  std::map<int, int> next;
  for (int n = 0; n < kSenders * kEach; ++n) {
    rt::Event ev;
    ASSERT_TRUE(rt::NextEvent(ev, 10000)) << "event " << n << " missing";
    const int s = ev.number - rt::EVENT_User;
    EXPECT_EQ(ev.control, next[s]) << "sender " << s;
    next[s] = ev.control + 1;
  }
  for (auto& t : senders) t.join();
  rt::Event ev;
  EXPECT_FALSE(rt::NextEvent(ev, 0));
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEach);
}

TEST_F(Attached, EventsForAnEndedThreadAreDropped) {
  std::promise<void> ready;
  std::promise<void> go;
  auto go_f = go.get_future().share();
  rt::ThreadNo t = rt::Start([&, go_f] {
    ready.set_value();
    go_f.wait();
  });
  ASSERT_GT(t, 0);
  ready.get_future().wait();
  EXPECT_TRUE(rt::IsAlive(t));
  EXPECT_TRUE(rt::Post(t, rt::EVENT_User));
  go.set_value();
  ASSERT_TRUE(rt::Join(t, 5000));
  EXPECT_FALSE(rt::IsAlive(t));
  EXPECT_FALSE(rt::Post(t, rt::EVENT_User));
}

TEST_F(Attached, ThreadNumbersAreSmallAndReused) {
  std::promise<rt::ThreadNo> seen;
  rt::ThreadNo t = rt::Start([&] { seen.set_value(rt::Current()); });
  EXPECT_EQ(seen.get_future().get(), t);
  ASSERT_TRUE(rt::Join(t, 5000));
  rt::ThreadNo t2 = rt::Start([] {});
  EXPECT_EQ(t2, t);  // the lowest free number again
  ASSERT_TRUE(rt::Join(t2, 5000));
}

TEST_F(Attached, AStartedThreadRunsItsOwnLoopUntilClosed) {
  std::atomic<int> seen{0};
  rt::ThreadNo t = rt::Start([&] {
    for (;;) {
      rt::Event ev = rt::NextEvent();
      if (ev.number == rt::EVENT_CloseWindow) break;
      seen += ev.control;
    }
  });
  for (int i = 1; i <= 10; ++i) rt::Post(t, rt::EVENT_User, i);
  rt::PostCloseWindow(t);
  ASSERT_TRUE(rt::Join(t, 5000));
  EXPECT_EQ(seen, 55);
}

// Pooled starts are threads of the runtime like any other (own number, own event loop, joined
// at their end), carried by system threads that are used again; several at once each get one.
TEST_F(Attached, PooledStartsRunOnSystemThreadsUsedAgain) {
  std::mutex m;
  std::set<std::thread::id> systems;
  for (int i = 0; i < 20; ++i) {
    std::promise<rt::ThreadNo> seen;
    const rt::ThreadNo t = rt::StartPooled([&] {
      {
        std::lock_guard<std::mutex> g(m);
        systems.insert(std::this_thread::get_id());
      }
      rt::Event ev = rt::NextEvent();  // its own loop
      seen.set_value(ev.number == rt::EVENT_User ? rt::Current() : 0);
    });
    ASSERT_GT(t, 0);
    ASSERT_TRUE(rt::Post(t, rt::EVENT_User));
    EXPECT_EQ(seen.get_future().get(), t);
    ASSERT_TRUE(rt::Join(t, 5000));
  }
  EXPECT_LT(systems.size(), 20u) << "no system thread was used again";

  constexpr int kAtOnce = 6;
  std::promise<void> go;
  std::shared_future<void> go_f = go.get_future().share();
  std::atomic<int> ran{0};
  std::vector<rt::ThreadNo> ts;
  for (int i = 0; i < kAtOnce; ++i)
    ts.push_back(rt::StartPooled([&, go_f] {
      go_f.wait();
      ++ran;
    }));
  go.set_value();
  for (rt::ThreadNo t : ts) ASSERT_TRUE(rt::Join(t, 5000));
  EXPECT_EQ(ran, kAtOnce);
}

TEST_F(Attached, EventsForAnotherWindowWaitUntilItTakesEvents) {
  const int outer = rt::NewWindowId(), inner = rt::NewWindowId();
  rt::Post(me, rt::EVENT_User + 1, 0, 0, outer);
  rt::Post(me, rt::EVENT_User + 2, 0, 0, inner);
  rt::Post(me, rt::EVENT_User + 3);  // for whichever window is taking events
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 1000, inner));
  EXPECT_EQ(ev.number, rt::EVENT_User + 2);
  ASSERT_TRUE(rt::NextEvent(ev, 1000, inner));
  EXPECT_EQ(ev.number, rt::EVENT_User + 3);
  EXPECT_FALSE(rt::NextEvent(ev, 0, inner));
  ASSERT_TRUE(rt::NextEvent(ev, 1000, outer));
  EXPECT_EQ(ev.number, rt::EVENT_User + 1);
}

TEST_F(Attached, TimersFireOnTheInjectedClock) {
  rt::ScopedManualClock clock;
  const int w = rt::NewWindowId();
  rt::SetTimer(w, 100);  // one second
  rt::Event ev;
  EXPECT_FALSE(rt::NextEvent(ev, 30, w));
  clock->Advance(999);
  EXPECT_FALSE(rt::NextEvent(ev, 30, w));
  clock->Advance(1);
  ASSERT_TRUE(rt::NextEvent(ev, 1000, w));
  EXPECT_EQ(ev.number, rt::EVENT_Timer);
  EXPECT_EQ(ev.param, w);
  // A late loop gets one timer event, not one per missed period.
  clock->Advance(5000);
  ASSERT_TRUE(rt::NextEvent(ev, 1000, w));
  EXPECT_FALSE(rt::NextEvent(ev, 30, w));
  rt::SetTimer(w, 0);
  clock->Advance(5000);
  EXPECT_FALSE(rt::NextEvent(ev, 30, w));
}

TEST_F(Attached, AdvancingTheClockWakesAWaitingLoop) {
  rt::ScopedManualClock clock;
  std::promise<void> armed;
  std::promise<int> fired;
  rt::ThreadNo t = rt::Start([&] {
    const int w = rt::NewWindowId();
    rt::SetTimer(w, 50);
    armed.set_value();
    rt::Event ev = rt::NextEvent(w);
    fired.set_value(ev.number);
  });
  armed.get_future().wait();
  clock->Advance(500);
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), rt::EVENT_Timer);
  rt::Join(t, 5000);
}

}  // namespace
