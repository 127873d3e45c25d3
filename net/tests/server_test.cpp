// Listening ports: refused listens, connection limits, replies to the wrong connection, two
// owners side by side, and records of a closed connection whose socket number comes back.
#include <gtest/gtest.h>

#include "net/errors.h"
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

TEST_F(ServerPort, ARepliesMustNameALiveConnectionOfThisPortExactly) {
  Listener l, other;
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(l.port)), "connected");
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(other.port)), "connected");
  ASSERT_TRUE(l.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  ASSERT_TRUE(other.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  const Seen a = l.r.Events().front();
  const Seen b = other.r.Events().front();
  Seen wrongId = a;
  wrongId.sockid = a.sockid + 1000;
  EXPECT_EQ(l.Reply(a, "127.0.0.2", "x"), net::NETERR_CouldNotSend) << "other address";
  EXPECT_EQ(l.Reply(wrongId, "127.0.0.1", "x"), net::NETERR_CouldNotSend) << "other SockID";
  EXPECT_EQ(l.Reply(b, "127.0.0.1", "x"), net::NETERR_CouldNotSend) << "another port's connection";
  Seen noSocket = a;
  noSocket.socket = 0;
  EXPECT_EQ(l.Reply(noSocket, "127.0.0.1", "x"), net::NETERR_HostNotSpecified);
  EXPECT_EQ(l.Reply(a, "127.0.0.1", "ok"), 0);
  EXPECT_EQ(peer.Cmd("recvn a 2"), "data " + nettest::Hex("ok"));
}

TEST_F(ServerPort, TwoOwnersOnTwoThreadsEachGetOnlyTheirOwnPacketsInOrder) {
  Listener one, two;
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(one.port)), "connected");
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(two.port)), "connected");
  std::string forOne, forTwo;
  for (int i = 0; i < 40; ++i) {
    const std::string x = "one-" + std::to_string(i) + ";", y = "two-" + std::to_string(i) + ";";
    forOne += x;
    forTwo += y;
    ASSERT_EQ(peer.Cmd("send a " + x).rfind("sent", 0), 0u);
    ASSERT_EQ(peer.Cmd("send b " + y).rfind("sent", 0), 0u);
  }
  ASSERT_TRUE(one.r.WaitData(forOne.size()));
  ASSERT_TRUE(two.r.WaitData(forTwo.size()));
  EXPECT_EQ(one.r.Data(), forOne);
  EXPECT_EQ(two.r.Data(), forTwo);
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
