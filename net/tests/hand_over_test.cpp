// A connection's reads handed over to its lane's I/O thread, against a Python peer: the reader
// answers on that thread, pending bytes first; what it gives back reaches the owner in order
// before anything read later; the owner's close, the peer's close and the idle check work on a
// handed-over connection as on any other.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/errors.h"
#include "net/layer.h"
#include "net/options.h"
#include "net/send_lane.h"
#include "net_test_util.h"

namespace {

using nettest::Peer;
using nettest::Seen;

// Answers "echo:LINE\n" to each line, until a line "BACK" (left in the buffer, with all after it).
class Echo : public net::LaneReader {
 public:
  explicit Echo(std::shared_ptr<std::atomic<int>> lines) : lines_(std::move(lines)) {}
  bool Take(net::SendLane& lane, std::string& in) override {
    for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
      const std::string line = in.substr(0, nl);
      if (line == "BACK") return false;
      net::LanePush(lane, "echo:" + line + "\n");
      in.erase(0, nl + 1);
      ++*lines_;
    }
    return true;
  }

 private:
  std::shared_ptr<std::atomic<int>> lines_;
};

// A listening object whose connections send through lanes (idle limit in hundredths), one peer
// connection "s" to it, and the reader its reads are handed to.
struct Handed {
  // `direct`: the lanes' writes are made by the thread that queues them once it has left the
  // lock (DirectWrites), as the SMTP server's are.
  explicit Handed(int32_t idleHs = 0, bool direct = false) {
    const uint16_t port =
        host.Listen("127.0.0.1", 0, [&](nettest::Recorder& r) { r.INACTIVETIMEOUT = idleHs; });
    EXPECT_EQ(host.On([&] {
      return direct ? host.r.SendOutsideLock(true) : host.r.SendOnIoThreads(true);
    }),
              0);
    EXPECT_EQ(peer.Cmd("connect s " + std::to_string(port)), "connected");
    EXPECT_TRUE(host.r.WaitCount("process", net::NET_SimpleNewConnection, 1));
    conn = host.First(net::NET_SimpleNewConnection);
  }
  int32_t Give(std::string pending) {
    auto echo = std::make_shared<Echo>(lines);
    reader = echo;
    return host.On(
        [&] { return host.r.HandOver(conn.socket, conn.sockid, std::move(echo), pending); });
  }
  bool ReaderGone() {
    return nettest::Eventually([&] { return reader.expired(); });
  }

  Peer peer;
  nettest::Hosted host{net::NET_SimplrIzavud};
  Seen conn;
  std::shared_ptr<std::atomic<int>> lines = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<Echo> reader;
};

using HandOver = nettest::LayerTest;

std::string Data(const std::string& bytes) {
  return "data " + nettest::Hex(bytes);
}

// The pending bytes and then the socket's are the reader's, in order; from "BACK" on, the
// owner receives them, those the reader did not take first, and the reactor reads again.
TEST_F(HandOver, TheReaderAnswersInOrderAndWhatItGivesBackReachesTheOwnerBeforeLaterData) {
  Handed k;
  const int64_t before = net::NetGetDLLStats().ALLBYTESRECEIVED;
  ASSERT_EQ(k.Give("one\ntw"), 0);
  EXPECT_EQ(k.peer.Cmd("send s o\\nthree\\n"), "sent 8");
  const std::string answers = "echo:one\necho:two\necho:three\n";
  EXPECT_EQ(k.peer.Cmd("recvn s " + std::to_string(answers.size())), Data(answers));
  EXPECT_EQ(k.peer.Cmd("send s BACK\\nfour\\n"), "sent 10");
  ASSERT_TRUE(k.host.r.WaitData(10));
  EXPECT_TRUE(k.ReaderGone());
  EXPECT_EQ(k.peer.Cmd("send s five\\n"), "sent 5");
  ASSERT_TRUE(k.host.r.WaitData(15));
  EXPECT_EQ(k.host.r.Data(), "BACK\nfour\nfive\n");
  EXPECT_EQ(*k.lines, 3);
  EXPECT_EQ(net::NetGetDLLStats().ALLBYTESRECEIVED - before, 8 + 10 + 5);
  // Given back, the connection may be handed over again; a second hand-over at once is refused.
  ASSERT_EQ(k.Give(""), 0);
  EXPECT_EQ(k.host.On([&] {
    return k.host.r.HandOver(k.conn.socket, k.conn.sockid, std::make_shared<Echo>(k.lines), "");
  }),
            net::NETERR_QueueAccess);
  EXPECT_EQ(k.peer.Cmd("send s six\\n"), "sent 4");
  EXPECT_EQ(k.peer.Cmd("recvn s 9"), Data("echo:six\n"));
}

// The owner's abort and graceful close take the reads back and end the connection at once;
// nothing reaches the owner as data. The peer's close reaches the owner as its close notice.
TEST_F(HandOver, TheOwnersCloseAndThePeersCloseEndAHandedOverConnection) {
  for (const char* how : {"abort", "graceful", "peer"}) {
    SCOPED_TRACE(how);
    Handed k;
    ASSERT_EQ(k.Give("x"), 0);
    EXPECT_EQ(k.peer.Cmd("send s y\\n"), "sent 2");
    EXPECT_EQ(k.peer.Cmd("recvn s 8"), Data("echo:xy\n"));
    const std::string h = how;
    if (h == "peer") {
      EXPECT_EQ(k.peer.Cmd("close s"), "ok");
      EXPECT_TRUE(k.host.r.WaitCount("closed", -1, 1));
    } else {
      k.host.On([&] {
        if (h == "abort")
          k.host.r.AbortServerConnection(k.conn.socket, k.conn.sockid);
        else
          k.host.r.ClosrIzavudConnection(k.conn.socket, k.conn.sockid);
        return 0;
      });
      const std::string end = k.peer.Cmd("recv s");
      EXPECT_TRUE(end == "eof" || end == "reset") << end;
    }
    EXPECT_TRUE(k.ReaderGone());
    EXPECT_EQ(k.host.r.Data(), "");
  }
}

// The peer closes (or shuts down its sending side) right after the rest of a line the reader
// holds part of, and a further line: whether the I/O thread reads the bytes before the close
// notice or gives the connection back at once, each line is taken once, in order, by the reader
// or else by the owner (the part the reader held first), and the owner then gets the close.
TEST_F(HandOver, APeersCloseRightAfterTheRestOfALineLosesAndReordersNothing) {
  for (const char* how : {"shut_wr", "close"}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(how) + " " + std::to_string(round));
      Handed k;
      ASSERT_EQ(k.Give(""), 0);
      EXPECT_EQ(k.peer.Cmd("send s one\\npar"), "sent 7");
      EXPECT_EQ(k.peer.Cmd("recvn s 9"), Data("echo:one\n"));
      EXPECT_EQ(k.peer.Cmd("send s tial\\ntwo\\n"), "sent 9");
      EXPECT_EQ(k.peer.Cmd(std::string(how) + " s"), "ok");
      ASSERT_TRUE(k.host.r.WaitCount("closed", -1, 1));
      // What the reader took, then what the owner got: the two lines, each whole and once.
      const std::vector<std::string> lines = {"partial\n", "two\n"};
      const int taken = *k.lines - 1;
      ASSERT_GE(taken, 0);
      ASSERT_LE(taken, 2);
      std::string rest;
      for (size_t i = size_t(taken); i < lines.size(); ++i) rest += lines[i];
      EXPECT_EQ(k.host.r.Data(), rest);
      EXPECT_TRUE(k.ReaderGone());
    }
  }
}

// A record waiting for the owner was read before anything the I/O thread would read: no
// hand-over then.
TEST_F(HandOver, IsRefusedWhileARecordWaitsForTheOwner) {
  Handed k;
  k.host.thread.Remove(&k.host.r);
  EXPECT_EQ(k.peer.Cmd("send s a\\n"), "sent 2");
  ASSERT_TRUE(nettest::Eventually([] { return net::NetGetDLLStats().QSIMPLEINDATA_SIZE > 0; }));
  EXPECT_EQ(net::NetSimpleHandOver(k.host.r._CONNECTION, k.conn.socket, k.conn.sockid,
                                   std::make_shared<Echo>(k.lines), ""),
            net::NETERR_QueueAccess);
  EXPECT_EQ(net::NetSimpleHandOver(k.host.r._CONNECTION, k.conn.socket, k.conn.sockid + 1000,
                                   std::make_shared<Echo>(k.lines), ""),
            net::NETERR_ConnectionGone);
  k.host.thread.Add(&k.host.r);
}

// The idle check sees the reads and writes of the I/O thread: a connection busy there is not
// idle; one silent for the limit gets its notice.
TEST_F(HandOver, TheIdleCheckCountsTheIoThreadsTrafficAndStillReportsASilentConnection) {
  nettest::ManualTicks& ticks = Ticks();
  Handed k(6000);  // 60 s
  ASSERT_EQ(k.Give(""), 0);
  ASSERT_TRUE(ticks.Advance(50000));
  EXPECT_EQ(k.peer.Cmd("send s ping\\n"), "sent 5");
  EXPECT_EQ(k.peer.Cmd("recvn s 10"), Data("echo:ping\n"));
  ASSERT_TRUE(ticks.Advance(50000));
  EXPECT_EQ(k.host.r.Count("process", net::NET_SimpleIdleTimeout), 0u);
  ASSERT_TRUE(ticks.Advance(10000));
  ASSERT_TRUE(k.host.r.WaitCount("process", net::NET_SimpleIdleTimeout, 1));
}

// A reader that answers under a lock of its owner: "LOCK" takes it through LaneLock (and notes
// whether it got it), "CLOSE" aborts the connection from the I/O thread itself, inside that lock.
class Locking : public net::LaneReader {
 public:
  Locking(rt::RecursiveMutex& m, nettest::Recorder& r, Seen conn) : m_(m), r_(r), conn_(conn) {}
  bool Take(net::SendLane& lane, std::string& in) override {
    const size_t nl = in.find('\n');
    if (nl == std::string::npos) return true;
    const std::string line = in.substr(0, nl);
    in.erase(0, nl + 1);
    if (line == "CLOSE") {
      // As a server's reader does: its own close is made inside its owner's lock.
      if (!net::LaneLock(lane, m_)) return false;
      r_.AbortServerConnection(conn_.socket, conn_.sockid);
      m_.unlock();
      return false;
    }
    waiting = true;
    if (!net::LaneLock(lane, m_)) {
      got = 0;
      return false;
    }
    got = 1;
    net::LanePush(lane, "locked\n");
    m_.unlock();
    return true;
  }
  std::atomic<bool> waiting{false};
  std::atomic<int> got{-1};

 private:
  rt::RecursiveMutex& m_;
  nettest::Recorder& r_;
  Seen conn_;
};

// The owner closes a connection, holding its own lock, while the reader waits for that lock: the
// close does not wait for the reader, which then gets nothing and lets the connection go. A
// reader that closes its own connection does not wait for itself. Both end at once.
TEST_F(HandOver, ClosesWhileTheReaderWaitsForTheOwnersLockOrByTheReaderItselfEndAtOnce) {
  for (const bool owner : {false, true}) {
    SCOPED_TRACE(owner ? "owner closes" : "reader closes");
    Handed k;
    rt::RecursiveMutex m{rt::LockRank::kServer, "the test owner's lock"};
    auto reader = std::make_shared<Locking>(m, k.host.r, k.conn);
    std::weak_ptr<Locking> gone = reader;
    ASSERT_EQ(k.host.On([&] {
      return k.host.r.HandOver(k.conn.socket, k.conn.sockid, reader, "");
    }),
              0);
    EXPECT_EQ(k.peer.Cmd("send s LOCK\\n"), "sent 5");
    EXPECT_EQ(k.peer.Cmd("recvn s 7"), Data("locked\n"));
    if (owner) {
      k.host.On([&] {
        rt::RecursiveGuard held(m);
        reader->got = -1;
        reader->waiting = false;
        EXPECT_EQ(k.peer.Cmd("send s LOCK\\n"), "sent 5");
        EXPECT_TRUE(nettest::Eventually([&] { return reader->waiting.load(); }));
        k.host.r.AbortServerConnection(k.conn.socket, k.conn.sockid);
        return 0;
      });
      EXPECT_TRUE(nettest::Eventually([&] { return reader->got.load() == 0; }));
    } else {
      EXPECT_EQ(k.peer.Cmd("send s CLOSE\\n"), "sent 6");
    }
    const std::string end = k.peer.Cmd("recv s");
    EXPECT_TRUE(end == "eof" || end == "reset") << end;
    reader.reset();
    EXPECT_TRUE(nettest::Eventually([&] { return gone.expired(); }));
    EXPECT_EQ(k.host.r.Data(), "");
  }
}

// A reader that answers "QUIT" as a server does on its I/O thread: inside its owner's lock it
// queues its last reply, written by this thread once the lock is left (DirectWrites), and closes
// the connection, which waits for that reply to drain. The reply drains during the turn.
class Quitting : public net::LaneReader {
 public:
  Quitting(rt::RecursiveMutex& m, nettest::Recorder& r, Seen conn, bool refused)
      : m_(m), r_(r), conn_(conn), refused_(refused) {}
  bool Take(net::SendLane& lane, std::string& in) override {
    net::DirectWrites writes;
    if (in.find('\n') == std::string::npos) return true;
    in.clear();
    if (!net::LaneLock(lane, m_)) return false;
    net::LanePush(lane, "bye\n");
    if (refused_)
      r_.CloseRefusedConnection(conn_.socket, conn_.sockid);
    else
      r_.ClosrIzavudConnection(conn_.socket, conn_.sockid);
    m_.unlock();
    return false;
  }

 private:
  rt::RecursiveMutex& m_;
  nettest::Recorder& r_;
  Seen conn_;
  bool refused_;
};

// A close made by the reader during its turn, whose last reply drains before the turn is over:
// once the reply has gone the connection ends (the close's first phase), for
// the graceful close and for the close of a refusal. Were the drain not told after the turn, the
// client would get the reply and then wait for ever for the end of the stream (and a stop for
// the connection).
TEST_F(HandOver, AReplyThatDrainsDuringTheReadersTurnStillEndsTheConnectionClosedInIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "graceful");
    Handed k(0, true);
    rt::RecursiveMutex m{rt::LockRank::kServer, "the test owner's lock"};
    auto reader = std::make_shared<Quitting>(m, k.host.r, k.conn, refused);
    std::weak_ptr<Quitting> gone = reader;
    ASSERT_EQ(k.host.On([&] {
      return k.host.r.HandOver(k.conn.socket, k.conn.sockid, std::move(reader), "");
    }),
              0);
    EXPECT_EQ(k.peer.Cmd("send s QUIT\\n"), "sent 5");
    EXPECT_EQ(k.peer.Cmd("recvn s 4"), Data("bye\n"));
    EXPECT_EQ(k.peer.Cmd("recv s"), "eof") << "the reply went, the connection stayed open";
    EXPECT_TRUE(nettest::Eventually([&] { return gone.expired(); }));
    EXPECT_EQ(k.host.r.Data(), "");
  }
}

}  // namespace

namespace {

// A lane's states move only along the steps their tables list; any other move ends the program,
// in a release build as much as in this one.
TEST(SendLaneMoves, AMoveNoTableListsEndsTheProgram) {
  EXPECT_DEATH(
      {
        net::SendLane lane(-1, 0);
        lane.Move(net::LaneWrite::Writing);  // from Idle: a batch taken without a schedule
      },
      "a lane's writing moved along no listed step \\(0 to 2\\)");
  EXPECT_DEATH(
      {
        net::SendLane lane(-1, 0);
        lane.Move(net::LaneReads::Serving);  // from Layer: a turn on reads never handed over
      },
      "a lane's reads moved along no listed step \\(0 to 2\\)");
  net::SendLane lane(-1, 0);
  lane.Move(net::LaneWrite::Scheduled);
  lane.Move(net::LaneWrite::Writing);
  lane.Move(net::LaneReads::HandedOver);
  EXPECT_EQ(lane.writes, net::LaneWrite::Writing);
  EXPECT_EQ(lane.reads, net::LaneReads::HandedOver);
}

}  // namespace
