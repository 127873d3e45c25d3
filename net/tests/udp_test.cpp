// UDP ports and the datagram sender against a Python UDP socket.
#include <gtest/gtest.h>

#include <mutex>

#include "net/errors.h"
#include "net/options.h"
#include "net/peer_hooks.h"
#include "net/text.h"
#include "net_test_util.h"
#include "rt/trace.h"

namespace {

using Udp = nettest::LayerTest;
using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;

uint32_t Loopback() {
  return *net::ParseDotted("127.0.0.1");
}

TEST_F(Udp, PortZeroTakesADatagramWithItsSenderAndRepliesToIt) {
  Peer peer;
  const uint16_t py_port = peer.Port("udp u");
  nettest::Hosted host(net::NET_SimplrIzavud);
  Recorder& server = host.r;
  // Any free port, all addresses.
  const uint16_t port = host.Listen("", 0, [](Recorder& r) { r._CONNECTION.UDPMODE = 1; });
  ASSERT_NE(port, 0);
  EXPECT_EQ(peer.Cmd("udpsend u " + std::to_string(port) + " " + nettest::Hex("query")), "sent 5");
  ASSERT_TRUE(server.WaitData(5));
  const nettest::Seen got = server.Events().back();
  EXPECT_EQ(got.type, net::NET_SimpleDataPacket);
  EXPECT_EQ(got.data, "query");
  EXPECT_EQ(got.fromIp, "127.0.0.1");
  EXPECT_EQ(got.fromPort, py_port);
  const int32_t err = host.On([&] {
    server.PACKET.TOIP = "localhost";  // a name is looked up (without the lock), then sent to
    server.PACKET.UDPTOPORT = py_port;
    server.PACKET.SetData("answer");
    server.Send();
    return server.ERROR;
  });
  EXPECT_EQ(err, 0);
  EXPECT_EQ(peer.Cmd("udprecv u"),
            "data 127.0.0.1 " + std::to_string(port) + " " + nettest::Hex("answer"));
}

// Both ports are "port 0" to the layer: each must still be found as itself.
TEST_F(Udp, TwoPortsOpenedOnPortZeroStayApartAndAbortingOneLeavesTheOtherReceiving) {
  Peer peer;
  const uint16_t py_port = peer.Port("udp u");
  nettest::Hosted a(net::NET_SimplrIzavud), b(net::NET_SimplrIzavud);
  auto udp = [](Recorder& r) { r._CONNECTION.UDPMODE = 1; };
  // The one to abort is opened last, so a search by port number would find the other first.
  const uint16_t port_b = b.Listen("127.0.0.1", 0, udp), port_a = a.Listen("127.0.0.1", 0, udp);
  ASSERT_NE(port_a, 0);
  ASSERT_NE(port_b, 0);
  auto send = [&](uint16_t to, const std::string& text) {
    return peer.Cmd("udpsend u " + std::to_string(to) + " " + nettest::Hex(text));
  };
  // b's owner looks away: its datagram waits in the queue while a is aborted.
  b.thread.Remove(&b.r);
  const int64_t taken = b.thread.EventsTaken();
  ASSERT_EQ(send(port_b, "b-1;"), "sent 4");
  ASSERT_EQ(send(port_a, "a-1;"), "sent 4");
  ASSERT_TRUE(a.r.WaitData(4));
  ASSERT_TRUE(b.thread.WaitEventsTaken(taken));
  EXPECT_EQ(a.On([&] {
    a.r.Abort();
    return a.r.ERROR;
  }),
            0);
  EXPECT_EQ(a.On([&] { return a.r.BoundPort(); }), 0);
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLRIZAVUDLISTENINGPORTS_SIZE, 1);
  const int32_t event = b.On([&] { return b.r._CONNECTION.NOTIFYEVENT; });
  b.thread.Add(&b.r);
  b.thread.Run([&] { b.r.TakeEvent(event); });
  ASSERT_EQ(send(port_b, "b-2;"), "sent 4");
  ASSERT_TRUE(b.r.WaitData(8));
  EXPECT_EQ(b.r.Data(), "b-1;b-2;");
  EXPECT_EQ(a.r.Data(), "a-1;");
  const int32_t err = b.On([&] {
    b.r.PACKET.TOIP = "127.0.0.1";
    b.r.PACKET.UDPTOPORT = py_port;
    b.r.PACKET.SetData("from b");
    b.r.Send();
    return b.r.ERROR;
  });
  EXPECT_EQ(err, 0);
  EXPECT_EQ(peer.Cmd("udprecv u"),
            "data 127.0.0.1 " + std::to_string(port_b) + " " + nettest::Hex("from b"));
}

TEST_F(Udp, DatagramSenderCountsBytesWarnsAboveFiveHundredTwelveAndUsesATemporarySocket) {
  Peer peer;
  const uint16_t py_port = peer.Port("udp u");
  nettest::TraceLines lines;
  nettest::TraceAll(true);
  const int64_t before = net::NetGetDLLStats().ALLBYTESSENT;
  const std::string big(600, 'x');
  EXPECT_EQ(net::SendNetAutoUDPMsg(0, Loopback(), py_port, "hello", 5), 0);
  EXPECT_EQ(net::SendNetAutoUDPMsg(0, Loopback(), py_port, big.data(), int32_t(big.size())), 0);
  nettest::TraceAll(false);
  EXPECT_EQ(net::NetGetDLLStats().ALLBYTESSENT - before, 605);
  const std::string first = peer.Cmd("udprecv u");
  EXPECT_NE(first.find(nettest::Hex("hello")), std::string::npos) << first;
  EXPECT_NE(peer.Cmd("udprecv u").find(nettest::Hex(big)), std::string::npos);
  size_t warnings = 0;
  for (auto& l : lines.Take())
    warnings += l.find(
                    "Warning. DataGram Packet size = 600. This is larger than recommended size of "
                    "512. Fragmentation may occur.") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
  EXPECT_NE(net::SendNetAutoUDPMsg(0, 0xFFFFFFFFu, py_port, "x", 1), 0) << "broadcast is refused";
}

}  // namespace
