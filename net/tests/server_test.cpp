// Listening ports: refused listens, connection limits, replies to the wrong connection, two
// owners side by side, an owner whose thread ended, and records of a closed connection whose
// socket number comes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "net/errors.h"
#include "net/events.h"
#include "net/layer.h"
#include "net/options.h"
#include "net_test_util.h"

namespace {

using ServerPort = nettest::LayerTest;
using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;
using nettest::Seen;

struct Listener : nettest::Hosted {
  uint16_t port = 0;
  explicit Listener(const std::string& address = "127.0.0.1", uint16_t at = 0,
                    int32_t maxConnections = 0)
      : Hosted(net::NET_SimplrIzavud) {
    port = Listen(address, at,
                  [&](Recorder& o) { o._CONNECTION.MAXSERVERCONNECTIONS = maxConnections; });
  }
  int32_t Reply(Seen to, const std::string& toIp, const std::string& data) {
    to.fromIp = toIp;
    return Send(data, &to);
  }
};

TEST_F(ServerPort, ListensThatCannotBeAreReportedAndNeverWidenedToAllAddresses) {
  Listener first;
  ASSERT_NE(first.port, 0);
  struct Case {
    const char* address;
    int32_t error;
  } cases[] = {
      {"127.0.0.1", net::WSAEADDRINUSE},        // the port is taken
      {"mail.example", net::WSAEADDRNOTAVAIL},  // not an address: refused, not "all addresses"
      {"10.0.0.300", net::WSAEADDRNOTAVAIL},
  };
  for (const Case& k : cases) {
    Listener second(k.address, first.port);
    EXPECT_EQ(second.port, 0) << k.address;
    const Seen e = second.r.Events().back();
    EXPECT_EQ(e.text, "Unable to Listen on TCP Port") << k.address;
    EXPECT_EQ(e.error, k.error) << k.address;
  }
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLRIZAVUDLISTENINGPORTS_SIZE, 1);
}

TEST_F(ServerPort, ConnectionsOverTheLimitAreResetUnheardAndTheLimitFreesAgain) {
  Listener l("127.0.0.1", 0, 2);
  Peer peer;
  for (const char* n : {"a", "b"})
    ASSERT_EQ(peer.Cmd(std::string("connect ") + n + " " + std::to_string(l.port)), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 2));
  // Over the limit: accepted by the system, then reset at once; the object hears nothing.
  for (const char* n : {"c", "d", "e"}) {
    const std::string answer = peer.Cmd(std::string("connect ") + n + " " + std::to_string(l.port));
    if (answer == "connected") {
      EXPECT_EQ(peer.Cmd(std::string("recv ") + n), "reset") << n;
    } else {
      EXPECT_EQ(answer, "error ConnectionResetError") << n;  // the reset came first
    }
  }
  EXPECT_EQ(l.r.Count("process", net::NET_SimpleNewConnection), 2u);
  // One leaves: the port takes a new connection again.
  ASSERT_EQ(peer.Cmd("close a"), "ok");
  ASSERT_TRUE(l.r.WaitCount("closed", -1, 1));
  ASSERT_EQ(peer.Cmd("connect f " + std::to_string(l.port)), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 3));
  EXPECT_EQ(peer.Cmd("send f hi"), "sent 2");
  ASSERT_TRUE(l.r.WaitData(2));
}

// A connection over its address's limit is its owner's to refuse with one line; such refusals
// have a bound of their own. One whose line has gone and whose socket is closed no longer
// counts, though its owner has yet to take the close's notice: the next connection over the
// limit gets its line too, not a reset.
TEST_F(ServerPort, ARefusalWhoseLineHasGoneLeavesTheNextOneOverTheLimitItsLine) {
  nettest::Hosted l(net::NET_SimplrIzavud);
  const std::string port = std::to_string(l.Listen("127.0.0.1", 0, [](Recorder& o) {
    o._CONNECTION.MAXSERVERCONNECTIONS = 1;
    o._CONNECTION.max_connections_per_address = 1;
  }));
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + port), "connected");
  ASSERT_EQ(peer.Cmd("connect b " + port), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 2));
  const Seen b = l.r.Events().back();
  // The owner refuses b and is then held until c has come, so that b's record waits for it.
  const std::string line = "-ERR too many\r\n";
  std::mutex m;
  std::condition_variable cv;
  bool refused = false, go = false;
  // Each wait below is a hang guard, within the bound of the owner thread's Run.
  std::thread owner([&] {
    l.thread.Run([&] {
      l.r.PACKET.SetData(line);
      l.r.PACKET.TOIP = b.fromIp;
      l.r.PACKET.ONSOCKET = b.socket;
      l.r.PACKET.SOCKID = b.sockid;
      l.r.Send();
      l.r.CloseRefusedConnection(b.socket, b.sockid);
      std::unique_lock<std::mutex> g(m);
      refused = true;
      cv.notify_all();
      cv.wait_for(g, std::chrono::milliseconds(nettest::kWaitMs / 2), [&] { return go; });
    });
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::milliseconds(nettest::kWaitMs / 3), [&] { return refused; });
  }
  EXPECT_EQ(peer.Cmd("recvn b " + std::to_string(line.size() + 1)), "eof " + nettest::Hex(line));
  EXPECT_EQ(peer.Cmd("connect c " + port), "connected");
  const bool taken =
      nettest::Eventually([] { return net::NetGetDLLStats().QSIMPLRIZAVUDCONNECTIONS_SIZE == 3; },
                          nettest::kWaitMs / 3);
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  owner.join();
  EXPECT_TRUE(taken) << "c was not taken as a connection to refuse";
  EXPECT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 3));
}

TEST_F(ServerPort, ARepliesMustNameALiveConnectionOfThisPortExactly) {
  Listener l, other;
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(l.port)), "connected");
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(other.port)), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  ASSERT_TRUE(other.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  const Seen a = l.r.Events().front();
  const Seen b = other.r.Events().front();
  Seen wrong_id = a;
  wrong_id.sockid = a.sockid + 1000;
  EXPECT_EQ(l.Reply(a, "127.0.0.2", "x"), net::NETERR_CouldNotSend) << "other address";
  EXPECT_EQ(l.Reply(wrong_id, "127.0.0.1", "x"), net::NETERR_CouldNotSend) << "other SockID";
  EXPECT_EQ(l.Reply(b, "127.0.0.1", "x"), net::NETERR_CouldNotSend) << "another port's connection";
  Seen no_socket = a;
  no_socket.socket = 0;
  EXPECT_EQ(l.Reply(no_socket, "127.0.0.1", "x"), net::NETERR_HostNotSpecified);
  EXPECT_EQ(l.Reply(a, "127.0.0.1", "ok"), 0);
  EXPECT_EQ(peer.Cmd("recvn a 2"), "data " + nettest::Hex("ok"));
}

TEST_F(ServerPort, TwoOwnersOnTwoThreadsEachGetOnlyTheirOwnPacketsInOrder) {
  Listener one, two;
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(one.port)), "connected");
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(two.port)), "connected");
  std::string for_one, for_two;
  for (int i = 0; i < 40; ++i) {
    const std::string x = "one-" + std::to_string(i) + ";", y = "two-" + std::to_string(i) + ";";
    for_one += x;
    for_two += y;
    ASSERT_EQ(peer.Cmd("send a " + x).rfind("sent", 0), 0u);
    ASSERT_EQ(peer.Cmd("send b " + y).rfind("sent", 0), 0u);
  }
  ASSERT_TRUE(one.r.WaitData(for_one.size()));
  ASSERT_TRUE(two.r.WaitData(for_two.size()));
  EXPECT_EQ(one.r.Data(), for_one);
  EXPECT_EQ(two.r.Data(), for_two);
}

// A port whose owner's thread has ended: its records are dropped as they come, and a dropped
// read does not count against the connection, so the layer goes on reading it and nothing
// piles up in the queue.
TEST_F(ServerPort, RecordsForAnOwnerThreadThatEndedAreDroppedAndReadingGoesOn) {
  Recorder r;
  uint16_t port = 0;
  {
    OwnerThread t;
    t.Run([&] {
      r.Init(net::NET_SimplrIzavud);
      r.Open("127.0.0.1", 0);
      port = r.BoundPort();
    });
  }
  ASSERT_NE(port, 0);
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect s " + std::to_string(port)), "connected");
  const int64_t before = net::NetGetDLLStats().ALLBYTESRECEIVED;
  int64_t sent = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string part = "part-" + std::to_string(i) + ";";
    ASSERT_EQ(peer.Cmd("send s " + part), "sent " + std::to_string(part.size()));
    sent += int64_t(part.size());
    // One at a time: each arrival is a read of its own.
    ASSERT_TRUE(nettest::Eventually(
        [&] { return net::NetGetDLLStats().ALLBYTESRECEIVED - before == sent; }));
  }
  // A record is counted when read and dropped once its post failed, just after.
  EXPECT_TRUE(nettest::Eventually([] { return net::NetGetDLLStats().QSIMPLEINDATA_SIZE == 0; }))
      << net::NetGetDLLStats().QSIMPLEINDATA_SIZE;
  r.Kill();
}

TEST_F(ServerPort, RecordsOfAClosedConnectionNeverReachTheNextOneOnTheSameSocket) {
  Listener l;
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(l.port)), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  const Seen first = l.r.Events().front();
  // The owner looks away: the old connection's data and close wait in the queue while its
  // socket number is closed and handed to the next connection.
  l.thread.Remove(&l.r);
  const int64_t taken = l.thread.EventsTaken();
  ASSERT_EQ(peer.Cmd("send a old data"), "sent 8");
  ASSERT_EQ(peer.Cmd("close a"), "ok");
  ASSERT_TRUE(nettest::Eventually([] { return net::NetGetDLLStats().QSIMPLEINDATA_SIZE >= 2; }));
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(l.port)), "connected");
  ASSERT_TRUE(l.thread.WaitEventsTaken(taken + 2));
  const int32_t event = l.thread.Get([&] { return l.r._CONNECTION.NOTIFYEVENT; });
  l.thread.Add(&l.r);
  for (int i = 0; i < 3; ++i) l.thread.Run([&] { l.r.TakeEvent(event); });
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 2));
  const auto events = l.r.Events();
  Seen data, closed, second;
  for (auto& e : events) {
    if (e.type == net::NET_SimpleDataPacket) data = e;
    if (e.what == "closed") closed = e;
    if (e.type == net::NET_SimpleNewConnection && e.sockid != first.sockid) second = e;
  }
  EXPECT_EQ(data.sockid, first.sockid);
  EXPECT_EQ(closed.sockid, first.sockid);
  EXPECT_NE(second.sockid, first.sockid);
  EXPECT_EQ(l.Reply(first, "127.0.0.1", "to the old one"), net::NETERR_CouldNotSend);
  EXPECT_EQ(l.Reply(second, "127.0.0.1", "new"), 0);
  EXPECT_EQ(peer.Cmd("recvn b 3"), "data " + nettest::Hex("new"));
}

// Kill frees the object's event block while its port's second close phase is still to come:
// that late event reaches the next object given the block and must leave its port alone.
TEST_F(ServerPort, AKilledPortsLateCloseEventLeavesTheNextPortOnItsEventBlockOpen) {
  Peer peer;
  OwnerThread t;
  Recorder old, next;
  t.Add(&old);
  t.Add(&next);
  net::NetResetUniqueEventsForTest();
  const uint16_t old_port = t.Get([&] {
    old.Init(net::NET_SimplrIzavud);
    old.Open("127.0.0.1", 0);
    return old.BoundPort();
  });
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(old_port)), "connected");
  ASSERT_TRUE(old.WaitCount("process", net::NET_SimpleNewConnection, 1));
  // With every fresh block taken, the next object gets the block the killed one frees.
  std::vector<int32_t> held;
  for (int i = 1; i < 205; ++i) held.push_back(net::NetGetUniqueEvent());
  const int64_t taken = t.EventsTaken();
  // All in one job, so the killed port's event is still queued when the next port is open.
  const uint16_t next_port = t.Get([&] {
    const int32_t event = old._CONNECTION.NOTIFYEVENT;
    old.Kill();
    next.Init(net::NET_SimplrIzavud);
    next.Open("127.0.0.1", 0);
    return next._CONNECTION.NOTIFYEVENT == event ? next.BoundPort() : uint16_t(0);
  });
  ASSERT_NE(next_port, 0) << "the block was not reused";
  ASSERT_TRUE(t.WaitEventsTaken(taken));
  EXPECT_EQ(peer.Cmd("recv a"), "eof");
  EXPECT_EQ(t.Get([&] { return next.BoundPort(); }), next_port);
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(next_port)), "connected");
  ASSERT_EQ(peer.Cmd("send b still here"), "sent 10");
  ASSERT_TRUE(next.WaitData(10));
  EXPECT_EQ(next.Data(), "still here");
  EXPECT_EQ(next.Count("process", net::NET_SimpleNewConnection), 1u);
  t.Run([&] { next.Kill(); });
  t.Remove(&old);
  t.Remove(&next);
  for (int32_t e : held) net::NetFreeUniqueEvent(e);
  net::NetResetUniqueEventsForTest();
}

constexpr const char* kDescriptorChild = "NET_TEST_DESCRIPTOR_CHILD";

// Run by the test below in a process of its own, which it leaves without a free descriptor.
TEST_F(ServerPort, OutOfDescriptorsChild) {
  if (!std::getenv(kDescriptorChild)) GTEST_SKIP() << "run by ServerPort.AcceptOutOfDescriptors";
  nettest::ManualTicks& ticks = Ticks();
  Listener l;
  Peer peer;
  ASSERT_NE(l.port, 0);
  nettest::TraceLines lines;
  nettest::TraceAll(true);
  auto accept_errors = [&] {
    int n = 0;
    for (const std::string& line : lines.Take())
      n += line.find("Accept Error") != std::string::npos;
    return n;
  };
  // The sanitizer's type checks probe memory through a pipe, which they cannot open without a
  // free descriptor: every path taken below runs once first, so its checks are settled.
  ASSERT_EQ(peer.Cmd("connect w " + std::to_string(l.port)), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  int rounds = 0;
  auto quiet_rounds = [&] {
    rounds = 0;
    return nettest::Eventually([&] {
      ticks.Clock().Advance(1);  // wakes the reactor without a tick falling due
      return ++rounds > 5;
    });
  };
  ASSERT_TRUE(quiet_rounds());
  accept_errors();
  // Every descriptor number below a lowered limit in use.
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = rlim_t(highest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::fcntl(2, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
  const bool exhausted = errno == EMFILE;
  // No report while no descriptor is free (the reporting itself would need one).
  const bool connected = peer.Cmd("connect a " + std::to_string(l.port)) == "connected";
  int errors = 0;
  const bool failed =
      connected && nettest::Eventually([&] { return (errors += accept_errors()) > 0; });
  // Reactor rounds with the connection still queued and no tick: no further attempt.
  const bool waited = failed && quiet_rounds();
  errors += accept_errors();
  const size_t accepted = l.r.Count("process", net::NET_SimpleNewConnection);
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(exhausted);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(waited);
  EXPECT_EQ(errors, 1) << "one attempt until the next tick";
  EXPECT_EQ(accepted, 1u);
  // Descriptors free again: the next tick takes the connection.
  ASSERT_TRUE(ticks.Advance(1000));
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 2));
  ASSERT_EQ(peer.Cmd("send a hi"), "sent 2");
  ASSERT_TRUE(l.r.WaitData(2));
  nettest::TraceAll(false);
}

TEST_F(ServerPort, AcceptOutOfDescriptorsPausesWithoutSpinningAndResumesAtTheNextTick) {
  if (std::getenv(kDescriptorChild)) GTEST_SKIP();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  nettest::Child child({"env", std::string(kDescriptorChild) + "=1", self,
                        "--gtest_filter=ServerPort.OutOfDescriptorsChild"});
  std::string out, line;
  while (child.ReadLine(line)) out += line + "\n";
  EXPECT_EQ(child.Wait(), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

TEST_F(ServerPort, ReceivingWithNothingQueuedGivesNoRequestAndAClearedPacket) {
  net::Net_SimpleConnectionType conn;
  conn.MODE = net::NET_SimpleClient;
  conn.SOCKID = 999999;
  net::Net_SimplePacketType packet;
  packet.SetData("left over");
  packet.TOIP = "1.2.3.4";
  packet.PACKETTYPE = 3;
  EXPECT_EQ(net::NetSimpleReceive(conn, packet), net::NETERR_NoRequest);
  EXPECT_EQ(packet.BINDATALEN, 0);
  EXPECT_EQ(packet.PACKETTYPE, 0);
  EXPECT_TRUE(packet.TOIP.empty());
  EXPECT_EQ(std::string(packet.BINDATA, 9), std::string(9, ' '));
}

}  // namespace
