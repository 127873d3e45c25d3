// Closing connections and ports from either side, half-closes, time-outs of the closing
// phases, idle reports and partial closes, against Python peers.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/errors.h"
#include "net/layer.h"
#include "net/options.h"
#include "net/state.h"
#include "net_test_util.h"
#include "rt/lock.h"

namespace {

using Close = nettest::LayerTest;

using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;
using nettest::Seen;

int32_t Clients() {
  return net::NetGetDLLStats().QSIMPLECLIENTSOCKETS_SIZE;
}
int32_t Accepted() {
  return net::NetGetDLLStats().QSIMPLRIZAVUDCONNECTIONS_SIZE;
}
int32_t Ports() {
  return net::NetGetDLLStats().QSIMPLRIZAVUDLISTENINGPORTS_SIZE;
}

using Obj = nettest::Hosted;

// A client connected to a peer's listener, the peer side accepted as "s".
struct Connected {
  Peer peer;
  Obj c{net::NET_SimpleClient};
  explicit Connected() {
    const uint16_t port = peer.Port("listen l");
    c.On([&] {
      c.r.Open("127.0.0.1", port);
      return 0;
    });
    EXPECT_EQ(peer.Cmd("accept s l").rfind("accepted", 0), 0u);
    EXPECT_TRUE(c.r.WaitCount("process", net::NET_SimpleOpenDone, 1));
  }
};

// A listening object with one peer connection "s", accepted.
struct Served {
  Peer peer;
  Obj s{net::NET_SimplrIzavud};
  uint16_t port = 0;
  explicit Served(int32_t idleHs = 0) {
    port = s.Listen("127.0.0.1", 0, [&](Recorder& r) { r.INACTIVETIMEOUT = idleHs; });
    EXPECT_EQ(peer.Cmd("connect s " + std::to_string(port)), "connected");
    EXPECT_TRUE(s.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  }
};

// A delivery worker closes and its thread ends at once: it never sees the end of its first
// phase, yet the record goes at the peer's close, not a closing interval later (the closing
// check does not run here: the tick is the test's).
TEST_F(Close, AnOwnerKilledRightAfterItsCloseLeavesNoRecordOnceThePeerCloses) {
  Connected k;
  k.c.On([&] {
    k.c.r.Close();
    k.c.r.Kill();
    k.c.thread.RemoveHere(&k.c.r);
    return 0;
  });
  EXPECT_EQ(k.peer.Cmd("recv s"), "eof");
  EXPECT_EQ(Clients(), 1);
  EXPECT_EQ(k.peer.Cmd("close s"), "ok");
  EXPECT_TRUE(nettest::Eventually([] { return Clients() == 0; }));
}

TEST_F(Close, OurGracefulCloseHalfClosesAndStillDeliversWhatThePeerSendsAfter) {
  Connected k;
  k.c.On([&] {
    k.c.r.Close();
    return 0;
  });
  // The peer sees the end of our data, and may still send before it closes.
  EXPECT_EQ(k.peer.Cmd("recv s"), "eof");
  EXPECT_EQ(k.peer.Cmd("send s bye\\r\\n"), "sent 5");
  ASSERT_TRUE(k.c.r.WaitData(5));
  EXPECT_EQ(k.c.r.Data(), "bye\r\n");
  EXPECT_EQ(k.c.r.Count("closed"), 0u) << "our own close is no remote close";
  EXPECT_EQ(k.peer.Cmd("close s"), "ok");
  // Its close notice ends the record (the second phase was asked for at type 6).
  ASSERT_TRUE(nettest::Eventually([] { return Clients() == 0; }));
  EXPECT_EQ(k.c.On([&] { return k.c.r.OPENFLAG; }), 0);
}

TEST_F(Close, RemoteCloseDeliversTheRestThenOneClosedNotice) {
  struct Case {
    const char* how;
    int32_t clientWinsock;
  } cases[] = {{"close", 0}, {"rst", net::WSAECONNRESET}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    const bool graceful = std::string(k.how) == "close";
    {
      Connected c;
      // A reset may overtake data on its way; only a graceful close promises the rest.
      if (graceful) {
        EXPECT_EQ(c.peer.Cmd("send s last words"), "sent 10");
      }
      EXPECT_EQ(c.peer.Cmd(std::string(k.how) + " s"), "ok");
      ASSERT_TRUE(c.c.r.WaitCount("closed", -1, 1));
      const Seen closed = c.c.First(net::NET_SimpleClosedByRemote);
      EXPECT_EQ(closed.winsock, k.clientWinsock);
      EXPECT_EQ(closed.error, k.clientWinsock ? net::NETERR_WinSock : 0);
      if (graceful) {
        EXPECT_EQ(c.c.r.Data(), "last words");
      }
      EXPECT_EQ(c.c.On([&] { return c.c.r.OPENFLAG; }), 0);
      EXPECT_EQ(c.c.r.Count("closed"), 1u);
      EXPECT_EQ(Clients(), 0) << "the owner's second phase removed the record";
    }
    {
      Served sv;
      const Seen conn = sv.s.First(net::NET_SimpleNewConnection);
      EXPECT_EQ(sv.peer.Cmd(std::string(k.how) + " s"), "ok");
      ASSERT_TRUE(sv.s.r.WaitCount("closed", -1, 1));
      const Seen closed = sv.s.First(net::NET_SimpleClosedByRemote);
      EXPECT_EQ(closed.sockid, conn.sockid);
      EXPECT_EQ(closed.winsock, 0) << "accepted connections report no close error";
      EXPECT_EQ(sv.s.Send("late", &conn), net::NETERR_CouldNotSend) << "no such connection now";
      EXPECT_EQ(Accepted(), 0);
    }
  }
}

// The owner does not take its events for a while: the layer knows of the peer's close, it not.
// A peer that only shut down its sending side still reads; one that reset does not.
TEST_F(Close, SendBeforeTheOwnerHasSeenTheRemoteCloseGoesOnlyToAPeerThatStillReads) {
  struct Case {
    std::string how;
    int32_t result;
  } cases[] = {{"shut_wr", 0}, {"rst", net::NETERR_ConnectionGone}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    const bool reads = k.result == 0;
    auto check = [&](Obj& o, Peer& peer, const Seen* to) {
      o.thread.Remove(&o.r);
      const int64_t taken = o.thread.EventsTaken();
      ASSERT_EQ(peer.Cmd(k.how + " s"), "ok");
      ASSERT_TRUE(o.thread.WaitEventsTaken(taken));  // the type-5 notice has been posted
      EXPECT_EQ(o.Send("late reply", to), k.result);
      if (reads) {
        EXPECT_EQ(peer.Cmd("recvn s 10"), "data " + nettest::Hex("late reply"));
      }
      o.thread.Add(&o.r);
      o.On([&] {
        o.r.TakeEvent(o.r._CONNECTION.NOTIFYEVENT);
        return 0;
      });
      ASSERT_TRUE(o.r.WaitCount("closed", -1, 1));
      if (reads) {
        EXPECT_EQ(peer.Cmd("recv s"), "eof") << "our side closes once the owner has seen it";
      }
      EXPECT_EQ(o.r.Count("error"), 0u) << "DONTERRORTRAPINSENDIFCONNECTIONCLOSED keeps it quiet";
    };
    {
      Connected c;
      check(c.c, c.peer, nullptr);
      EXPECT_EQ(c.c.On([&] { return c.c.r.OPENFLAG; }), 0);
      EXPECT_EQ(Clients(), 0);
    }
    {
      Served sv;
      const Seen conn = sv.s.First(net::NET_SimpleNewConnection);
      check(sv.s, sv.peer, &conn);
      EXPECT_EQ(Accepted(), 0);
    }
  }
}

TEST_F(Close, AbortResetsThePeerFromEitherEnd) {
  {
    Connected c;
    c.c.On([&] {
      c.c.r.Abort();
      return 0;
    });
    EXPECT_EQ(c.peer.Cmd("recv s"), "reset");
    EXPECT_EQ(Clients(), 0);
  }
  {
    Served sv;
    const Seen conn = sv.s.First(net::NET_SimpleNewConnection);
    sv.s.On([&] {
      sv.s.r.AbortServerConnection(conn.socket, conn.sockid);
      return 0;
    });
    EXPECT_EQ(sv.peer.Cmd("recv s"), "reset");
    EXPECT_EQ(sv.s.On([&] { return sv.s.r.SERVERCONNECTIONSCOUNT; }), 0);
    EXPECT_EQ(Accepted(), 0);
  }
}

TEST_F(Close, ServerClosesOneConnectionGracefully) {
  Served sv;
  const Seen conn = sv.s.First(net::NET_SimpleNewConnection);
  EXPECT_EQ(sv.s.Send("221 bye\r\n", &conn), 0);
  sv.s.On([&] {
    sv.s.r.ClosrIzavudConnection(conn.socket, conn.sockid);
    return 0;
  });
  EXPECT_EQ(sv.peer.Cmd("drain s").substr(0, 5), "eof 9");
  EXPECT_EQ(sv.peer.Cmd("close s"), "ok");
  ASSERT_TRUE(nettest::Eventually([] { return Accepted() == 0; }));
  EXPECT_EQ(sv.s.r.Count("closed"), 0u);
}

TEST_F(Close, APeerThatNeverAnswersOurCloseIsDroppedAtTheFirstCheckTwentySecondsOn) {
  nettest::ManualTicks& ticks = Ticks();
  net::Net_RecoveryOptionsType r = net::NetGetRecoveryOptions();
  r.SIMPLECLOSINGSOCKETSINTERVAL = 2000;        // as the program sets it
  ASSERT_EQ(net::NetSetRecoveryOptions(r), 0);  // also restarts the closing countdown: tick 21
  Connected k;
  k.c.On([&] {
    k.c.r.Close();
    return 0;
  });
  EXPECT_EQ(k.peer.Cmd("recv s"), "eof");
  for (int t = 1; t <= 20; ++t) {
    ASSERT_TRUE(ticks.Advance(1000));
    ASSERT_EQ(Clients(), 1) << "tick " << t;
  }
  ASSERT_TRUE(ticks.Advance(1000));
  EXPECT_EQ(Clients(), 0);
  EXPECT_EQ(k.c.r.Count("error"), 0u);
  net::NetSetRecoveryOptions(net::Net_RecoveryOptionsType{});
}

TEST_F(Close, SilentConnectionGetsAnIdleNoticeOncePerLimitAndStaysOpen) {
  nettest::ManualTicks& ticks = Ticks();
  Served sv(6000);  // 60 s
  ASSERT_TRUE(ticks.Advance(59000));
  EXPECT_EQ(sv.s.r.Count("process", net::NET_SimpleIdleTimeout), 0u);
  ASSERT_TRUE(ticks.Advance(1000));
  ASSERT_TRUE(sv.s.r.WaitCount("process", net::NET_SimpleIdleTimeout, 1));
  ASSERT_TRUE(ticks.Advance(30000));
  // Traffic restarts the count.
  EXPECT_EQ(sv.peer.Cmd("send s x"), "sent 1");
  ASSERT_TRUE(sv.s.r.WaitData(1));
  ASSERT_TRUE(ticks.Advance(59000));
  EXPECT_EQ(sv.s.r.Count("process", net::NET_SimpleIdleTimeout), 1u);
  ASSERT_TRUE(ticks.Advance(1000));
  ASSERT_TRUE(sv.s.r.WaitCount("process", net::NET_SimpleIdleTimeout, 2));
  EXPECT_EQ(Accepted(), 1);
  const Seen idle = sv.s.First(net::NET_SimpleIdleTimeout);
  EXPECT_EQ(idle.sockid, sv.s.First(net::NET_SimpleNewConnection).sockid);
}

TEST_F(Close, PortAbortResetsEveryConnection) {
  Peer peer;
  Obj s(net::NET_SimplrIzavud);
  const uint16_t port = s.Listen();
  for (const char* n : {"a", "b", "c"})
    ASSERT_EQ(peer.Cmd(std::string("connect ") + n + " " + std::to_string(port)), "connected");
  ASSERT_TRUE(s.r.WaitCount("process", net::NET_SimpleNewConnection, 3));
  s.On([&] {
    s.r.Abort();
    return 0;
  });
  for (const char* n : {"a", "b", "c"}) EXPECT_EQ(peer.Cmd(std::string("recv ") + n), "reset") << n;
  EXPECT_EQ(Ports(), 0);
  EXPECT_EQ(Accepted(), 0);
  EXPECT_EQ(peer.Cmd("connect d " + std::to_string(port)), "error ConnectionRefusedError");
}

TEST_F(Close, PartialCloseStopsAcceptingAndTheLaterCloseLeavesOthersDescriptorsAlone) {
  Served sv;
  const Seen conn = sv.s.First(net::NET_SimpleNewConnection);
  sv.s.On([&] {
    sv.s.r.PartiallyClosrIzavud();
    return 0;
  });
  EXPECT_EQ(sv.peer.Cmd("connect late " + std::to_string(sv.port)), "error ConnectionRefusedError");
  // The listener's number is free now; a file is likely to get it.
  const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(sv.peer.Cmd("send s still here"), "sent 10");
  ASSERT_TRUE(sv.s.r.WaitData(10));
  EXPECT_EQ(sv.s.Send("ok\r\n", &conn), 0);
  EXPECT_EQ(sv.peer.Cmd("recvn s 4"), "data " + nettest::Hex("ok\r\n"));
  sv.s.On([&] {
    sv.s.r.Close();
    return 0;
  });
  EXPECT_EQ(sv.peer.Cmd("recv s"), "eof");
  EXPECT_EQ(sv.peer.Cmd("close s"), "ok");
  ASSERT_TRUE(nettest::Eventually([] { return Ports() == 0 && Accepted() == 0; }));
  char b;
  EXPECT_EQ(::read(file, &b, 1), 1)
      << "the port's close must not close a descriptor it no longer owns";
  ::close(file);
}

// socat sends its input, shuts down its sending side at the end of it, and prints what comes
// back until our side closes. The owner answers each line only once the layer has seen the
// close, as a server does with commands that came just before it: every answer must arrive.
TEST_F(Close, APeerThatShutsDownItsSendingSideThroughSocatGetsEveryAnswerThenOurClose) {
  Obj s(net::NET_SimplrIzavud);
  const uint16_t port = s.Listen();
  s.r.onProcess = [](Recorder& r) {
    if (r.PACKET.PACKETTYPE != net::NET_SimpleDataPacket) return;
    std::string answer;
    for (char ch : r.PACKET.Data()) answer += ch == '\n' ? "ok\n" : "";
    r.PACKET.TOIP = r.PACKET.FROMIP.Str();
    r.PACKET.SetData(answer);
    if (!answer.empty()) r.Send();
  };
  s.thread.Remove(&s.r);
  nettest::Child socat({"socat", "-t", "10", "-", "TCP:127.0.0.1:" + std::to_string(port)});
  socat.Write("HELO\nMAIL\nQUIT\n");
  socat.CloseInput();
  ASSERT_TRUE(nettest::Eventually([] {
    rt::LockGuard lock(1);
    for (auto& [id, c] : net::State().conns)
      if (c.FD_CLOSE_RECEIVED) return true;
    return false;
  }));
  s.thread.Add(&s.r);
  for (int i = 0; i < 100 && s.r.Count("closed") == 0; ++i)
    s.thread.Run([&] { s.r.TakeEvent(s.r._CONNECTION.NOTIFYEVENT); });
  std::string answers;
  for (std::string line; socat.ReadLine(line);) answers += line + ";";
  EXPECT_EQ(answers, "ok;ok;ok;");
  EXPECT_EQ(socat.Wait(), 0);
  EXPECT_EQ(s.r.Data(), "HELO\nMAIL\nQUIT\n");
  EXPECT_EQ(s.r.Count("closed"), 1u);
  EXPECT_TRUE(nettest::Eventually([] { return Accepted() == 0; }));
}

}  // namespace
