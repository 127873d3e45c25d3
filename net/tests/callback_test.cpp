// The callback window: its life cycle, concurrent loaders, session end, shut-down, and the
// order and cadence of the timer's work.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "net/callback.h"
#include "net/errors.h"
#include "net/handlers.h"
#include "net/options.h"
#include "net/reactor.h"
#include "net/startup.h"
#include "net/state.h"
#include "net_test_util.h"
#include "rt/date.h"
#include "rt/lock.h"
#include "rt/switches.h"
#include "rt/trace.h"

namespace {

using CallBackWindow = nettest::LayerTest;
using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;

int CallbackThreads() {
  int n = 0;
  for (rt::ThreadNo t : rt::LiveThreads()) n += rt::ThreadName(t) == "NetCallBack";
  return n;
}

TEST_F(CallBackWindow, LoadsOnceClosesOnceAndRefusesToLoadBeforeTheLibraryStarts) {
  EXPECT_EQ(net::LoadCallBackWindow(), 0);
  EXPECT_EQ(net::LoadCallBackWindow(), 0);
  EXPECT_EQ(CallbackThreads(), 1);
  EXPECT_TRUE(net::NetActive());
  EXPECT_EQ(net::NetCloseCallBackWindow(), 0);
  ASSERT_TRUE(net::NetJoinCallBackWindow(nettest::kWaitMs));
  EXPECT_EQ(net::NetCloseCallBackWindow(), net::NETERR_WindowClosed);
  EXPECT_EQ(CallbackThreads(), 0);
  EXPECT_FALSE(net::NetActive());
  {
    rt::LockGuard lock(1);
    net::State().layerStarted = 0;
  }
  EXPECT_EQ(net::LoadCallBackWindow(), net::NETERR_CouldNotLoad);
  {
    rt::LockGuard lock(1);
    net::State().layerStarted = 1;
  }
  EXPECT_EQ(net::LoadCallBackWindow(), 0);
}

// Runs `call` on 8 threads at once, thread i holding the process lock i % 3 times around it,
// and returns their results; `started` runs once every thread is let go. Callers stuck on each
// other's locks cannot be freed, so the program ends there with a failure instead of hanging.
std::vector<int32_t> AtOnce(const std::function<int32_t()>& call,
                            const std::function<void()>& started = nullptr) {
  constexpr int kThreads = 8;
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int32_t> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      const int levels = i % 3;
      for (int k = 0; k < levels; ++k) rt::ProcessLock().Wait(100 + i);
      results[size_t(i)] = call();
      for (int k = 0; k < levels; ++k) rt::ProcessLock().Release(100 + i);
      std::lock_guard<std::mutex> g(m);
      ++done;
      cv.notify_all();
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  if (started) started();
  std::unique_lock<std::mutex> g(m);
  if (!cv.wait_for(g, std::chrono::milliseconds(nettest::kWaitMs),
                   [&] { return done == kThreads; })) {
    ADD_FAILURE() << kThreads - done << " callers still blocked: they wait on each other's locks";
    std::fflush(stdout);
    std::_Exit(1);
  }
  g.unlock();
  for (auto& t : threads) t.join();
  return results;
}

TEST_F(CallBackWindow, ManyThreadsLoadingAtOnceStartOneCallbackThread) {
  EXPECT_EQ(AtOnce(net::LoadCallBackWindow), std::vector<int32_t>(8, 0));
  EXPECT_EQ(CallbackThreads(), 1);
}

// A callback thread that ended without being joined is joined by whoever comes next: callers
// holding the process lock and callers waiting for the join must not wait on each other.
TEST_F(CallBackWindow, CallersOfAnUnjoinedEndWithAndWithoutTheLockAllGetThrough) {
  ASSERT_EQ(net::LoadCallBackWindow(), 0);
  // The callback thread stands between two rounds while its close is asked, so every joiner
  // is in before it ends.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool parked = false, open = false;
    void Open() {
      std::lock_guard<std::mutex> g(m);
      open = true;
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  net::SetReactorObserver([gate] {
    std::unique_lock<std::mutex> g(gate->m);
    gate->parked = true;
    gate->cv.notify_all();
    gate->cv.wait(g, [&] { return gate->open; });
  });
  bool parked;
  {
    std::unique_lock<std::mutex> g(gate->m);
    parked = gate->cv.wait_for(g, std::chrono::milliseconds(nettest::kWaitMs),
                               [&] { return gate->parked; });
  }
  net::NetSessionEnding(true);
  const auto joined = AtOnce([] { return net::NetJoinCallBackWindow(nettest::kWaitMs) ? 0 : -1; },
                             [&] { gate->Open(); });
  net::SetReactorObserver(nullptr);
  ASSERT_TRUE(parked);
  EXPECT_EQ(joined, std::vector<int32_t>(8, 0));
  EXPECT_EQ(CallbackThreads(), 0);

  // Ended and not joined: the loaders join it and exactly one of them starts a new thread.
  ASSERT_EQ(net::LoadCallBackWindow(), 0);
  net::NetSessionEnding(true);
  for (int i = 0; i < 1000000 && net::NetActive(); ++i) std::this_thread::yield();
  ASSERT_FALSE(net::NetActive());
  EXPECT_EQ(AtOnce(net::LoadCallBackWindow), std::vector<int32_t>(8, 0));
  EXPECT_EQ(CallbackThreads(), 1);
}

TEST_F(CallBackWindow, OnlyAConfirmedSessionEndOnTheDesktopClosesTheSockets) {
  ASSERT_EQ(net::LoadCallBackWindow(), 0);
  std::string v(8, ' ');
  ASSERT_EQ(net::NetOptions(50, v), 0);  // service mode
  net::NetSessionEnding(true);
  EXPECT_FALSE(net::NetJoinCallBackWindow(0));
  EXPECT_TRUE(net::NetActive());
  {
    rt::LockGuard lock(1);
    net::State().serviceMode = 0;
  }
  net::NetSessionEnding(false);  // asked, or called off
  EXPECT_TRUE(net::NetActive());
  net::NetSessionEnding(true);
  ASSERT_TRUE(net::NetJoinCallBackWindow(nettest::kWaitMs));
  EXPECT_FALSE(net::NetActive());
}

TEST_F(CallBackWindow, CloseAllEmptiesEveryList) {
  Peer peer;
  OwnerThread t;
  Recorder server, client;
  t.Add(&server);
  t.Add(&client);
  const uint16_t port = t.Get([&] {
    server.Init(net::NET_SimplrIzavud);
    server.Open("127.0.0.1", 0);
    client.Init(net::NET_SimpleClient);
    client.Open("127.0.0.1", server.BoundPort());
    return server.BoundPort();
  });
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(port)), "connected");
  ASSERT_TRUE(server.WaitCount("process", net::NET_SimpleNewConnection, 2));
  ASSERT_TRUE(client.WaitCount("process", net::NET_SimpleOpenDone, 1));
  t.Remove(&server);  // its records stay queued
  EXPECT_EQ(peer.Cmd("send a waiting"), "sent 7");
  ASSERT_TRUE(nettest::Eventually([] { return net::NetGetDLLStats().QSIMPLEINDATA_SIZE > 0; }));
  net::CloseAll();
  const net::Net_DLLStatsType st = net::NetGetDLLStats();
  EXPECT_EQ(st.QSIMPLECLIENTSOCKETS_SIZE, 0);
  EXPECT_EQ(st.QSIMPLRIZAVUDLISTENINGPORTS_SIZE, 0);
  EXPECT_EQ(st.QSIMPLRIZAVUDCONNECTIONS_SIZE, 0);
  EXPECT_EQ(st.QSIMPLEOUTDATA_SIZE, 0);
  EXPECT_EQ(st.QSIMPLEINDATA_SIZE, 0);
  EXPECT_EQ(peer.Cmd("recv a"), "eof");
  t.Run([&] {
    server.Kill();
    client.Kill();
  });
  t.Remove(&client);
}

TEST_F(CallBackWindow, ShutDownClosesEverythingJoinsTheThreadAndKeepsTheIdentity) {
  Peer peer;
  nettest::Hosted host(net::NET_SimplrIzavud);
  const uint16_t port = host.Listen();
  const net::NetIdentity before = net::NetMachineIdentity();
  nettest::TraceLines lines;
  const rt::Switches saved = rt::ProgramSwitches();
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/netdebugtrace"}));
  net::_DLLShutDownEntry();
  rt::SetProgramSwitches(saved);
  EXPECT_EQ(CallbackThreads(), 0);
  EXPECT_EQ(peer.Cmd("connect a " + std::to_string(port)), "error ConnectionRefusedError");
  EXPECT_EQ(net::LoadCallBackWindow(), net::NETERR_CouldNotLoad);
  auto has = [&](const std::string& text) { return lines.Find(text) >= 0; };
  EXPECT_TRUE(has("] DLLShutDown(). About to try and unload NetDLL."));
  EXPECT_TRUE(has("[NetDLL] Unloaded Wirelace DLL."));
  EXPECT_TRUE(has("[NetDLL] ===== [WIRELACE] ====="));
  net::_DLLStartUpEntry();
  EXPECT_EQ(net::LoadCallBackWindow(), 0);
  const net::NetIdentity after = net::NetMachineIdentity();
  EXPECT_EQ(after.GUID1, before.GUID1);
  EXPECT_EQ(after.GUID2, before.GUID2);
  EXPECT_EQ(after.RUNID, before.RUNID + 1);
}

// The timer work itself, tick by tick, without the reactor.
struct TimerRun {
  std::vector<std::vector<std::string>> ticks;  // jobs of each tick, from tick 1
  std::vector<std::string> current;
  explicit TimerRun(int n) {
    net::SetTimerJobRecorder([&](std::string_view job) { current.emplace_back(job); });
    rt::LockGuard lock(1);
    net::LoadCountdowns();
    for (int i = 0; i < n; ++i) {
      current.clear();
      net::TimerWork();
      ticks.push_back(current);
    }
    net::SetTimerJobRecorder(nullptr);
  }
  std::vector<int> TicksWith(const std::string& job) const {
    std::vector<int> at;
    for (size_t i = 0; i < ticks.size(); ++i)
      for (auto& j : ticks[i])
        if (j == job) at.push_back(int(i) + 1);
    return at;
  }
};

TEST_F(CallBackWindow, TimerWorkRunsInItsOrderAndItsCountdownsFire) {
  const TimerRun run(1201);
  const std::vector<std::string> every_tick = {"DialUpCheck", "AsyncOpens", "IdleConnections",
                                               "TimedEvents", "FirewallWorkaround"};
  EXPECT_EQ(run.ticks[0], every_tick);
  // Tick 22: the inactive-services and the short work follow the every-tick jobs.
  std::vector<std::string> tick22 = every_tick;
  for (const char* j : {"SendICanDoToInactiveNetAutoServices", "CloseInActiveNetAutoConnections",
                        "SendNetAutoAcknowledges", "CheckForNetAutoResends"})
    tick22.emplace_back(j);
  EXPECT_EQ(run.ticks[21], tick22);
  const auto closing = run.TicksWith("CheckToCloseNetSimpleSockets");
  ASSERT_GE(closing.size(), 3u);
  EXPECT_EQ(std::vector<int>(closing.begin(), closing.begin() + 3), (std::vector<int>{21, 41, 61}));
  EXPECT_EQ(closing.size(), 60u);
  EXPECT_EQ(run.TicksWith("ReSendCanDoPackets"), std::vector<int>{1201});
  const auto short_work = run.TicksWith("SendNetAutoAcknowledges");
  EXPECT_EQ(std::vector<int>(short_work.begin(), short_work.begin() + 2),
            (std::vector<int>{11, 22}));
  EXPECT_EQ(run.TicksWith("SendICanDoToInactiveNetAutoServices").front(), 2);
  EXPECT_EQ(run.ticks[1200].back(), "ReSendCanDoPackets");
}

TEST_F(CallBackWindow, TimedEventsAllGoOutWhenTheClockPassesMidnight) {
  rt::ScopedManualClock clock(1767225600000 + 86398000);  // 2026-01-01 23:59:58 UTC
  const rt::ThreadNo me = rt::Attach("test");
  const int32_t late = rt::TimeFromHms(23, 59, 59, 90);
  net::AddTimedEvent(late, rt::EVENT_User + 1, me);
  net::AddTimedEvent(late + 5, rt::EVENT_User + 2, me);
  TimerRun before(1);
  rt::Event ev;
  EXPECT_FALSE(rt::NextEvent(ev, 0)) << "nothing is due yet";
  clock->Advance(2500);  // 00:00:00.50 of the next day
  TimerRun after(1);
  ASSERT_TRUE(rt::NextEvent(ev, 0));
  EXPECT_EQ(ev.number, rt::EVENT_User + 1);
  ASSERT_TRUE(rt::NextEvent(ev, 0));
  EXPECT_EQ(ev.number, rt::EVENT_User + 2);
  rt::Detach();
}

}  // namespace
