// An echo server and an echo client, each a NetSimple on a thread of its own, over loopback;
// then the server against real Python clients.
#include <gtest/gtest.h>

#include "net/callback.h"
#include "net/errors.h"
#include "net_test_util.h"

namespace {

using EchoPair = nettest::LayerTest;

using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;
using nettest::Seen;

// Replies to every data packet with the same bytes on the same connection.
void Echo(Recorder& r) {
  if (r.PACKET.PACKETTYPE != net::NET_SimpleDataPacket) return;
  r.PACKET.TOIP = r.PACKET.FROMIP.Str();
  r.Send();
}

struct EchoServer {
  OwnerThread thread;
  Recorder server;
  uint16_t port = 0;

  explicit EchoServer(int32_t maxConnections = 0) {
    nettest::EnsureStarted();
    server.onProcess = Echo;
    thread.Add(&server);
    thread.Run([&] {
      server.Init(net::NET_SimplrIzavud);
      server._CONNECTION.MAXSERVERCONNECTIONS = maxConnections;
      server.Open("127.0.0.1", 0);
      port = server.BoundPort();
    });
  }
  ~EchoServer() {
    thread.Run([&] { server.Kill(); });
    thread.Remove(&server);
  }
};

TEST_F(EchoPair, ServerAndClientOnTheirOwnThreadsExchangeMessagesInOrder) {
  EchoServer es;
  ASSERT_EQ(es.server.OPENFLAG, 1);
  ASSERT_NE(es.port, 0);

  OwnerThread ct;
  Recorder client;
  ct.Add(&client);
  ct.Run([&] {
    client.Init(net::NET_SimpleClient);
    client.Open("127.0.0.1", es.port);
  });
  ASSERT_TRUE(client.WaitCount("process", net::NET_SimpleOpenDone, 1));
  ct.Run([&] {
    EXPECT_EQ(client.OPENFLAG, 1);
    EXPECT_EQ(client.ASYNCOPENBUSY, 0);
    EXPECT_NE(client._CONNECTION.SOCKET, 0);
    EXPECT_EQ(client._CONNECTION.LOCALIP.Str(), "127.0.0.1");
  });

  std::string sent;
  for (int i = 0; i < 50; ++i) {
    const std::string msg = "message " + std::to_string(i) + "\r\n";
    sent += msg;
    ct.Run([&] {
      client.PACKET.SetData(msg);
      client.Send();
      EXPECT_EQ(client.ERROR, 0);
    });
  }
  ASSERT_TRUE(client.WaitData(sent.size()));
  EXPECT_EQ(client.Data(), sent);
  EXPECT_EQ(es.server.Count("process", net::NET_SimpleNewConnection), 1u);
  EXPECT_EQ(es.thread.Get([&] { return es.server.SERVERCONNECTIONSCOUNT; }), 1);

  // The client closes: its type 6 finishes its side, the server sees the remote close.
  ct.Run([&] { client.Close(); });
  ASSERT_TRUE(es.server.WaitCount("closed", -1, 1));
  EXPECT_EQ(es.thread.Get([&] { return es.server.SERVERCONNECTIONSCOUNT; }), 0);
  ct.Run([&] { client.Kill(); });
  ct.Remove(&client);
}

TEST_F(EchoPair, ServerWithTwoPythonClientsSeesOneCloseForTheOneThatLeaves) {
  EchoServer es;
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect a " + std::to_string(es.port)), "connected");
  ASSERT_EQ(peer.Cmd("connect b " + std::to_string(es.port)), "connected");
  ASSERT_TRUE(es.server.WaitCount("process", net::NET_SimpleNewConnection, 2));
  es.thread.Run([&] {
    EXPECT_EQ(es.server.SERVERCONNECTIONSCOUNT, 2);
    EXPECT_EQ(es.server.QSERVERCONNECTIONS->Records(), 2u);
  });

  EXPECT_EQ(peer.Cmd("send a hello from a"), "sent 12");
  EXPECT_EQ(peer.Cmd("recvn a 12"), "data " + nettest::Hex("hello from a"));
  EXPECT_EQ(peer.Cmd("send b bee"), "sent 3");
  EXPECT_EQ(peer.Cmd("recvn b 3"), "data " + nettest::Hex("bee"));

  EXPECT_EQ(peer.Cmd("close a"), "ok");
  ASSERT_TRUE(es.server.WaitCount("closed", -1, 1));
  const auto events = es.server.Events();
  Seen new_a;
  for (auto& e : events)
    if (e.type == net::NET_SimpleNewConnection) {
      new_a = e;
      break;
    }
  Seen closed;
  for (auto& e : events)
    if (e.what == "closed") closed = e;
  EXPECT_EQ(closed.socket, new_a.socket);
  EXPECT_EQ(closed.sockid, new_a.sockid);
  EXPECT_EQ(es.thread.Get([&] { return es.server.SERVERCONNECTIONSCOUNT; }), 1);
  EXPECT_EQ(es.server.Count("closed"), 1u);

  // The other connection still works.
  EXPECT_EQ(peer.Cmd("send b still"), "sent 5");
  EXPECT_EQ(peer.Cmd("recvn b 5"), "data " + nettest::Hex("still"));
}

}  // namespace
