// The send queue against a slow Python reader: Send never blocks, everything arrives in
// order, a graceful close waits for the last byte, an abort drops what is queued. Each test
// runs with the owner's thread writing and with the I/O threads writing (send lanes).
#include <gtest/gtest.h>

#include <random>

#include "net/errors.h"
#include "net/send_lane.h"
#include "net/options.h"
#include "net/state.h"
#include "net_test_util.h"
#include "rt/lock.h"

namespace {

class SendQueue : public nettest::LayerTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Writers, SendQueue, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IoThreads" : "OwnerThread"; });
using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;
using nettest::Seen;

using nettest::RandomBytes;

// A listening object and one Python connection "s" that reads nothing until told, through a
// small receive buffer.
struct SlowPeer {
  Peer peer;
  nettest::Hosted host{net::NET_SimplrIzavud};
  OwnerThread& thread = host.thread;
  Recorder& server = host.r;
  Seen conn;
  size_t sentExtra = 0;
  explicit SlowPeer(bool lanes) {
    const uint16_t port = host.Listen();
    if (lanes) {
      EXPECT_EQ(host.On([&] { return server.SendOnIoThreads(true); }), 0);
    }
    EXPECT_EQ(peer.Cmd("connect s " + std::to_string(port) + " 4096"), "connected");
    EXPECT_TRUE(server.WaitCount("process", net::NET_SimpleNewConnection, 1));
    for (auto& e : server.Events())
      if (e.type == net::NET_SimpleNewConnection) conn = e;
  }
  // Packets still queued for the connection.
  int32_t Queued() {
    return thread.Get([&] {
      server.GetOutgoingDLLPackets(1, conn.socket, conn.sockid);
      return server.OUTGOINGDLLPACKETS;
    });
  }
  // Whether the connection waits for its socket to take more (the write notice is armed).
  bool Full() {
    rt::LockGuard lock;
    const net::Conn* c = net::FindConn(conn.sockid);
    return c && c->WAITINGFORFD_WRITE;
  }
  // Sends megabytes until the socket is full and packets wait in the queue (the kernel's
  // buffers grow on their own, so how much that takes varies). False when 64 MB did not. An
  // I/O thread writes after Send has returned: its queue counts only once it found the
  // socket full.
  bool FillUntilQueued() {
    const std::string mb(1 << 20, 'q');
    for (int i = 0; i < 64; ++i) {
      if (SendAll(mb) != 0) return false;
      sentExtra += mb.size();
      if (!nettest::Eventually([&] { return Queued() == 0 || Full(); })) return false;
      if (Queued() > 0) return true;
    }
    return false;
  }
  // Sends `data` in packets of at most 16384 bytes; returns how many Sends failed.
  int SendAll(const std::string& data) {
    return thread.Get([&] {
      int failed = 0;
      for (size_t off = 0; off < data.size(); off += net::Net_MaxBinData) {
        server.PACKET.SetData(std::string_view(data).substr(off, net::Net_MaxBinData));
        server.PACKET.TOIP = conn.fromIp;
        server.PACKET.ONSOCKET = conn.socket;
        server.PACKET.SOCKID = conn.sockid;
        server.Send();
        failed += server.ERROR != 0;
      }
      return failed;
    });
  }
};

TEST_P(SendQueue, FiveMegabytesReachASlowReaderWholeInOrderAndTheCloseWaitsForTheLastByte) {
  SlowPeer k(GetParam());
  const std::string data = RandomBytes(5 << 20, 7);
  // The peer reads nothing while we send: every Send returns though the socket is full.
  ASSERT_EQ(k.SendAll(data), 0);
  ASSERT_TRUE(k.FillUntilQueued());
  const std::string all = data + std::string(k.sentExtra, 'q');
  // Close now: the first phase (and the peer's end of data) must come after the last byte.
  k.thread.Run([&] { k.server.ClosrIzavudConnection(k.conn.socket, k.conn.sockid); });
  EXPECT_EQ(k.thread.Get([&] { return k.server.ERROR; }), 0);
  const std::string result = k.peer.Cmd("slowdrain s 65536 2", 60000);
  EXPECT_EQ(result, "eof " + std::to_string(all.size()) + " " + nettest::Sha256Hex(all));
}

TEST_P(SendQueue, AbortDropsWhatIsQueuedAndResetsThePeer) {
  SlowPeer k(GetParam());
  const std::string data = RandomBytes(2 << 20, 11);
  ASSERT_EQ(k.SendAll(data), 0);
  ASSERT_TRUE(k.FillUntilQueued());
  k.thread.Run([&] { k.server.AbortServerConnection(k.conn.socket, k.conn.sockid); });
  const std::string result = k.peer.Cmd("drain s");
  ASSERT_EQ(result.rfind("reset ", 0), 0u) << result;
  EXPECT_LT(std::stoul(result.substr(6)), data.size() + k.sentExtra);
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLEOUTDATA_SIZE, 0);
}

TEST_P(SendQueue, QueuedCountsComeThroughTheOptionsCallAsBinaryRecords) {
  SlowPeer k(GetParam());
  ASSERT_TRUE(k.FillUntilQueued());
  char rec[8];
  std::memcpy(rec, &k.conn.socket, 4);
  std::memcpy(rec + 4, &k.conn.sockid, 4);
  ASSERT_EQ(net::NetOptions(37, rec, sizeof rec), 0);

  int32_t bytes, packets;
  std::memcpy(&bytes, rec, 4);
  std::memcpy(&packets, rec + 4, 4);
  EXPECT_GT(packets, 0);
  EXPECT_GT(bytes, 0);
  char short_rec[4] = {};
  EXPECT_EQ(net::NetOptions(36, short_rec, sizeof short_rec), net::NETERR_InvalidStructureSize);
}

TEST_P(SendQueue, AnOwnerThatDoesNotPullStopsTheReadingAndItResumesWhenItDoes) {
  Peer peer;
  nettest::Hosted host(net::NET_SimplrIzavud);
  const uint16_t port = host.Listen();
  if (GetParam()) {
    ASSERT_EQ(host.On([&] { return host.r.SendOnIoThreads(true); }), 0);
  }
  ASSERT_EQ(peer.Cmd("connect s " + std::to_string(port)), "connected");
  ASSERT_TRUE(host.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
  const int32_t event = host.On([&] { return host.r._CONNECTION.NOTIFYEVENT; });
  host.thread.Remove(&host.r);
  const int64_t before = net::NetGetDLLStats().ALLBYTESRECEIVED;
  // The peer sends until it can send no more: the layer has stopped taking its data.
  ASSERT_EQ(peer.Cmd("sendbg s 67108864 2"), "started");
  const std::string state = peer.Cmd("sendbg_wait s", 70000);
  ASSERT_EQ(state.rfind("blocked ", 0), 0u) << state;
  const size_t sent = std::stoul(state.substr(8));
  const int64_t taken = net::NetGetDLLStats().ALLBYTESRECEIVED - before;
  EXPECT_LE(taken, int64_t(net::kConnWaitingReads + 1) * net::Net_MaxBinData)
      << "the queue stays bounded";
  EXPECT_GT(int64_t(sent), taken) << "the rest waits in the kernel's buffers";
  // The owner pulls again (its missed events first): everything arrives, in order.
  host.thread.Add(&host.r);
  host.thread.Run([&] {
    for (int i = 0; i < 100000 && net::NetGetDLLStats().QSIMPLEINDATA_SIZE > 0; ++i)
      host.r.TakeEvent(event);
  });
  ASSERT_TRUE(host.r.WaitData(sent, 60000));
  std::string expected(sent, '\0');
  for (size_t i = 0; i < sent; ++i) expected[i] = char(i % 251);
  EXPECT_TRUE(host.r.Data() == expected);
}

// The peer shuts down its sending side before the owner has answered: every answer queued goes
// before our side closes; a peer that never reads is reset once the closing interval is over.
// An owner that closes too, after its last answer (a refused login), before it sees the
// peer's close, leaves no record behind once the answers have gone: a record left until the
// closing interval held a graceful stop of the program for as long.
TEST_P(SendQueue, AnswersToAPeerThatClosedFirstAllGoBeforeOurCloseWithinTheClosingInterval) {
  nettest::ManualTicks& ticks = Ticks();
  net::Net_RecoveryOptionsType r;
  r.SIMPLECLOSINGSOCKETSINTERVAL = 2000;
  ASSERT_EQ(net::NetSetRecoveryOptions(r), 0);  // the closing check runs at tick 21
  auto accepted = [] { return net::NetGetDLLStats().QSIMPLRIZAVUDCONNECTIONS_SIZE; };
  struct Case {
    const char* name;
    bool reads, ownerCloses;
  };
  for (const Case& c : {Case{"never reads", false, false}, Case{"reads", true, false},
                        Case{"reads, the owner closes too", true, true}}) {
    SCOPED_TRACE(c.name);
    const bool reads = c.reads;
    SlowPeer k(GetParam());
    const int32_t event = k.thread.Get([&] { return k.server._CONNECTION.NOTIFYEVENT; });
    k.thread.Remove(&k.server);
    const int64_t taken = k.thread.EventsTaken();
    ASSERT_EQ(k.peer.Cmd("shut_wr s"), "ok");
    ASSERT_TRUE(k.thread.WaitEventsTaken(taken));  // the layer has posted the close
    const std::string data = RandomBytes(1 << 20, 5);
    ASSERT_EQ(k.SendAll(data), 0);
    ASSERT_TRUE(k.FillUntilQueued());
    const std::string all = data + std::string(k.sentExtra, 'q');
    if (c.ownerCloses)
      k.thread.Run([&] { k.server.ClosrIzavudConnection(k.conn.socket, k.conn.sockid); });
    // The owner sees the close now: its second phase waits for the queue.
    k.thread.Add(&k.server);
    k.thread.Run([&] { k.server.TakeEvent(event); });
    ASSERT_EQ(k.server.Count("closed"), 1u);
    EXPECT_EQ(accepted(), 1);
    if (reads) {
      EXPECT_EQ(k.peer.Cmd("drain s", 60000),
                "eof " + std::to_string(all.size()) + " " + nettest::Sha256Hex(all));
      EXPECT_TRUE(nettest::Eventually([&] { return accepted() == 0; }));
    } else {
      for (int t = 1; t <= 20; ++t) ASSERT_TRUE(ticks.Advance(1000));
      EXPECT_EQ(accepted(), 1) << "still waiting to send";
      ASSERT_TRUE(ticks.Advance(1000));
      EXPECT_EQ(accepted(), 0);
      const std::string result = k.peer.Cmd("drain s");
      EXPECT_EQ(result.rfind("reset ", 0), 0u) << result;
    }
    EXPECT_EQ(net::NetGetDLLStats().QSIMPLEOUTDATA_SIZE, 0);
  }
  net::NetSetRecoveryOptions(net::Net_RecoveryOptionsType{});
}

TEST_P(SendQueue, ACloseWaitingForAPeerThatNeverReadsEndsInAnAbortAfterTheClosingInterval) {
  nettest::ManualTicks& ticks = Ticks();
  net::Net_RecoveryOptionsType r;
  r.SIMPLECLOSINGSOCKETSINTERVAL = 2000;
  ASSERT_EQ(net::NetSetRecoveryOptions(r), 0);  // the closing check runs at tick 21
  SlowPeer k(GetParam());
  ASSERT_TRUE(k.FillUntilQueued());
  k.thread.Run([&] { k.server.ClosrIzavudConnection(k.conn.socket, k.conn.sockid); });
  for (int t = 1; t <= 20; ++t) ASSERT_TRUE(ticks.Advance(1000));
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLRIZAVUDCONNECTIONS_SIZE, 1) << "still waiting to send";
  ASSERT_TRUE(ticks.Advance(1000));
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLRIZAVUDCONNECTIONS_SIZE, 0);
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLEOUTDATA_SIZE, 0);
  const std::string result = k.peer.Cmd("drain s");
  EXPECT_EQ(result.rfind("reset ", 0), 0u) << result;
  net::NetSetRecoveryOptions(net::Net_RecoveryOptionsType{});
}

// Bytes made as the writer asks for them: the given pieces in turn, then the end, or a failure.
class PieceSource : public net::OutSource {
 public:
  PieceSource(std::vector<std::string> pieces, bool fail) : pieces_(std::move(pieces)), fail_(fail) {}
  Step Fill(std::string& out, size_t) override {
    if (next_ == pieces_.size()) return Step::Fail;  // asked again after the last: a failure
    out += pieces_[next_++];
    if (next_ < pieces_.size() || fail_) return Step::More;
    return Step::Done;
  }
  int64_t Weight() const override { return 16; }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  bool fail_;
};

class SendSources : public nettest::LayerTest {};

// Sources queued one behind the other, with packets between them, may be read ahead of their
// turn: what reaches the peer is still the bytes in order, up to the source that fails at most,
// and then the connection's reset, with nothing queued behind it.
TEST_F(SendSources, BytesComeInOrderUpToASourceThatFailsAndNothingAfterIt) {
  {
    // Without a failure: every byte, in order, then the graceful close.
    SlowPeer k(true);
    std::string all;
    k.thread.Run([&] {
      for (int i = 0; i < 40; ++i) {
        const std::string a = "reply " + std::to_string(i) + "\r\n";
        const std::string b(1000 + 37 * i, char('a' + i % 26));
        all += a + b + "." + std::to_string(i);
        std::unique_ptr<net::OutSource> source = std::make_unique<PieceSource>(
            std::vector<std::string>{a, b, "." + std::to_string(i)}, false);
        EXPECT_EQ(k.server.SendSource(k.conn.socket, k.conn.sockid, source), 0);
      }
      k.server.ClosrIzavudConnection(k.conn.socket, k.conn.sockid);
    });
    EXPECT_EQ(k.peer.Cmd("drain s"), "eof " + std::to_string(all.size()) + " " +
                                         nettest::Sha256Hex(all));
  }
  SlowPeer k(true);
  const std::string expected = "A1B1B2C1D1D2E1";
  k.thread.Run([&] {
    auto push = [&](std::vector<std::string> pieces, bool fail) {
      std::unique_ptr<net::OutSource> source = std::make_unique<PieceSource>(pieces, fail);
      EXPECT_EQ(k.server.SendSource(k.conn.socket, k.conn.sockid, source), 0);
    };
    auto send = [&](std::string_view text) {
      k.server.PACKET.SetData(text);
      k.server.PACKET.TOIP = k.conn.fromIp;
      k.server.PACKET.ONSOCKET = k.conn.socket;
      k.server.PACKET.SOCKID = k.conn.sockid;
      k.server.Send();
    };
    send("A1");
    push({"B1", "B2"}, false);
    push({"C1"}, false);
    push({"D1", "D2"}, false);
    push({"E1"}, true);  // gives E1, then fails
    // Queued behind the failure (unless the failure came first and refuses them).
    send("never");
    std::unique_ptr<net::OutSource> last = std::make_unique<PieceSource>(
        std::vector<std::string>{"never"}, false);
    k.server.SendSource(k.conn.socket, k.conn.sockid, last);
  });
  // The failure resets the connection, which may cost the peer what it had not read yet: what
  // it got is a beginning of the stream.
  const std::string result = k.peer.Cmd("drain s");
  ASSERT_TRUE(result.starts_with("reset ")) << result;
  const size_t got = std::stoul(result.substr(6));
  ASSERT_LE(got, expected.size()) << result;
  EXPECT_EQ(result, "reset " + std::to_string(got) + " " + nettest::Sha256Hex(expected.substr(0, got)));
}

}  // namespace
