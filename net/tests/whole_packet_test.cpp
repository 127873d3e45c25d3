// Whole-packet framing: how BigSend cuts messages, and reassembly of length-prefixed
// messages from a Python peer that splits them anywhere.
#include <gtest/gtest.h>

#include <random>

#include "net/errors.h"
#include "net_test_util.h"

namespace {

using WholePacket = nettest::LayerTest;
using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;

// Keeps what would be sent instead of sending it.
class SendSpy : public net::NetSimple {
 public:
  std::vector<std::string> sent;
  void Send() override { sent.emplace_back(PACKET.Data()); }
};

std::string Prefix(int32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((uint32_t(n) >> (8 * i)) & 0xFF);
  return s;
}

TEST_F(WholePacket, BigSendCutsMessagesIntoPacketsWithOrWithoutTheLengthPrefix) {
  struct Case {
    int32_t length;
    bool framed;
    std::vector<size_t> packets;
  } cases[] = {
      {0, true, {4}},
      {16380, true, {16384}},
      {16381, true, {16384, 1}},
      {40000, true, {16384, 16384, 7236}},
      {16384, false, {16384}},
      {40000, false, {16384, 16384, 7232}},
  };
  const std::string data = nettest::RandomBytes(40000, 1);
  for (const Case& k : cases) {
    SendSpy spy;
    spy.SUPPRESSERRORMSG = 1;
    spy.WHOLEPACKETUSELENGTHFIELD = k.framed ? 1 : 0;
    spy.BigSend(data, k.length);
    std::vector<size_t> sizes;
    std::string joined;
    for (auto& p : spy.sent) {
      sizes.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(sizes, k.packets) << k.length << (k.framed ? " framed" : "");
    const std::string body = data.substr(0, size_t(k.length));
    EXPECT_EQ(joined, k.framed ? Prefix(k.length) + body : body) << k.length;
  }
  SendSpy spy;
  spy.SUPPRESSERRORMSG = 1;
  spy.BigSend("abc", 4);
  EXPECT_EQ(spy.ERROR, net::NETERR_InvalidStringSize);
  spy.BigSend("abc", -1);
  EXPECT_EQ(spy.ERROR, net::NETERR_InvalidStringSize);
  EXPECT_TRUE(spy.sent.empty());
}

struct Reassembler {
  Peer peer;
  nettest::Hosted host{net::NET_SimplrIzavud};
  OwnerThread& thread = host.thread;
  Recorder& server = host.r;
  Reassembler() {
    const uint16_t port =
        host.Listen("127.0.0.1", 0, [](Recorder& r) { r.WHOLEPACKETUSELENGTHFIELD = 1; });
    EXPECT_EQ(peer.Cmd("connect s " + std::to_string(port)), "connected");
    EXPECT_TRUE(server.WaitCount("process", net::NET_SimpleNewConnection, 1));
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> m;
    for (auto& e : server.Events())
      if (e.type == net::NET_SimpleWholePacket) m.push_back(e.data);
    return m;
  }
  size_t Rows() {
    return thread.Get([&] { return server.WHOLEPACKETQUEUE->size(); });
  }
};

TEST_F(WholePacket, MessagesSplitAnywhereArriveOnceEachAndInOrder) {
  Reassembler k;
  std::mt19937 g(42);
  std::vector<std::string> messages;
  std::string stream;
  for (int i = 0; i < 30; ++i) {
    std::string m(g() % 3000, '\0');
    for (auto& c : m) c = char(g());
    if (i == 7) m.clear();              // an empty message is a message too
    if (i == 20) m.assign(70000, 'z');  // longer than one packet
    messages.push_back(m);
    stream += Prefix(int32_t(m.size())) + m;
  }
  for (size_t off = 0; off < stream.size();) {
    const size_t n = std::min<size_t>(1 + g() % 5000, stream.size() - off);
    ASSERT_EQ(k.peer.Cmd("sendhex s " + nettest::Hex(stream.substr(off, n))),
              "sent " + std::to_string(n));
    off += n;
  }
  ASSERT_TRUE(k.server.WaitCount("process", net::NET_SimpleWholePacket, messages.size()));
  EXPECT_EQ(k.Messages(), messages);
  EXPECT_EQ(k.server.Data(), stream) << "every type-3 packet still reaches Process";
}

TEST_F(WholePacket, APartialMessageWaitsForItsRestAndACloseDropsIt) {
  Reassembler k;
  const std::string m = "twelve bytes";
  const std::string full = Prefix(int32_t(m.size())) + m;
  ASSERT_EQ(k.peer.Cmd("sendhex s " + nettest::Hex(full.substr(0, full.size() - 2))), "sent 14");
  ASSERT_TRUE(k.server.WaitData(14));
  EXPECT_TRUE(k.Messages().empty()) << "two bytes short: nothing yet";
  ASSERT_EQ(k.peer.Cmd("sendhex s " + nettest::Hex(full.substr(full.size() - 2)) +
                       nettest::Hex(Prefix(100) + "part")),
            "sent 10");
  ASSERT_TRUE(k.server.WaitCount("process", net::NET_SimpleWholePacket, 1));
  EXPECT_EQ(k.Messages(), std::vector<std::string>{m});
  EXPECT_EQ(k.Rows(), 1u) << "the start of the next message is held";
  ASSERT_EQ(k.peer.Cmd("close s"), "ok");
  ASSERT_TRUE(k.server.WaitCount("closed", -1, 1));
  EXPECT_EQ(k.Rows(), 0u);
  EXPECT_EQ(k.Messages().size(), 1u);
}

TEST_F(WholePacket, LengthsNoSenderWritesAreRefusedAndTheConnectionAborted) {
  for (int32_t bad : {-1, INT32_MIN, net::Net_MaxWholePacket + 1, INT32_MAX}) {
    SCOPED_TRACE(bad);
    Reassembler k;
    ASSERT_EQ(k.peer.Cmd("sendhex s " + nettest::Hex(Prefix(bad) + "data")), "sent 8");
    ASSERT_TRUE(k.server.WaitCount("error", -1, 1));
    EXPECT_EQ(k.server.Events().back().error, net::NETERR_CorruptPacket);
    EXPECT_EQ(k.peer.Cmd("recv s"), "reset");
    EXPECT_EQ(k.Rows(), 0u);
    EXPECT_TRUE(k.Messages().empty());
  }
}

}  // namespace
