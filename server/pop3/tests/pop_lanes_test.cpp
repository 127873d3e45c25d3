// Logged-in sessions answered on their connections' I/O threads: the hand-over after the
// login's reply takes the commands pipelined behind PASS along, QUIT and everything the I/O
// thread does not answer come back to the server's thread in order, and every way a session
// ends there (the client leaves, the bad-command limit, an over-long line, the server's stop)
// deletes nothing that QUIT did not.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/callback.h"
#include "net/state.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/net_test_util.h"
#include "rt/lock.h"
#include "server/pop3/tests/pop_test_host.h"
#include "server/tests/send_queue.h"

namespace {

using poptest::PopClient;

class PopLanes : public poptest::PopHost {
 protected:
  void SetUp() override {
    PopHost::SetUp();
    for (const char* box : {"alpha", "beta", "gamma"}) {
      SetPassword(box, "pw");
      for (int i = 1; i <= 3; ++i)
        Store(box, "Subject: " + std::string(box) + " " + std::to_string(i) + "\r\n\r\nbody " +
                       std::to_string(i));
    }
  }
  // Connections whose reads are with an I/O thread now.
  static size_t HandedOver() {
    rt::LockGuard lock;
    size_t n = 0;
    for (const auto& [id, c] : net::State().conns) n += c.handedOver;
    return n;
  }
  static bool WaitHandedOver(size_t n) {
    return nettest::Eventually([&] { return HandedOver() == n; });
  }
};

// PASS, RETR and DELE in one packet: the login's reply comes from the server's thread, the rest
// from the I/O thread, in order. DELEs and QUIT in one packet: QUIT goes back to the server's
// thread, which deletes, then answers. Alpha's login measures the sizes on a worker (the
// hand-over follows that job); beta's are known from an earlier login (it follows PASS at once).
TEST_F(PopLanes, CommandsPipelinedAcrossTheHandOverAndBackAreAnsweredInOrder) {
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("beta", "pw"));
    EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  }
  for (const char* box : {"alpha", "beta"}) {
    SCOPED_TRACE(box);
    PopClient c(port_);
    ASSERT_TRUE(c.Line().starts_with("+OK"));
    const std::string b = box;
    c.Send("USER " + b + "\r\nPASS pw\r\nRETR 1\r\nDELE 1\r\nSTAT\r\nXYZZY\r\nNOOP\r\n");
    EXPECT_EQ(c.Line(), "+OK User Accepted, PASSword required");
    EXPECT_EQ(c.Line(), "+OK " + b + " [" + b + "]  has 3 message(s) (" +
                            std::to_string(3 * (b.size() + 23)) + " octets)");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_EQ(c.Multi(), "Subject: " + b + " 1\r\n\r\nbody 1\r\n.\r\n");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_EQ(c.Line(), "+OK 2 " + std::to_string(2 * (b.size() + 23)));
    EXPECT_EQ(c.Line(), "-ERR Unrecognised command [XYZZ]");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_TRUE(WaitHandedOver(1));
    c.Send("DELE 2\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_TRUE(Files(box).empty()) << "QUIT answered before its deletions";
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(Files("gamma").size(), 3u);
}

// However a handed-over session ends without QUIT, nothing is deleted: the client leaves, the
// bad-command limit is reached, a line is too long, the server stops (the program's stop, the
// object's close of its port, the networking core's close-down).
TEST_F(PopLanes, ASessionEndedAnyOtherWayOnTheIoThreadDeletesNothing) {
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw"));
    EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
    EXPECT_EQ(c.Cmd("DELE 2"), "+OK");
    EXPECT_TRUE(WaitHandedOver(1));
  }
  EXPECT_TRUE(WaitLog("Client Closing the connection. Address = 127.0.0.1"));
  EXPECT_TRUE(nettest::Eventually([&] { return ServerConnections() == 0; }));
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw"));
    EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
    EXPECT_TRUE(WaitHandedOver(1));
    for (int i = 1; i < server::kPOPBadCommandLimit; ++i)
      EXPECT_EQ(c.Cmd("HELO"), "-ERR Unrecognised command [HELO]");
    c.Send("HELO\r\n");
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(
        WaitLog("Error. There have been 20 commands. Aborting POP3 connection from "
                "127.0.0.1"));
  }
  for (const char* end : {"", "\r\n"}) {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw"));
    EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
    EXPECT_TRUE(WaitHandedOver(1));
    c.Send("NOOP " + std::string(server::kPOPMaxLine, 'x') + end);
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_TRUE(WaitLog("Error. Buffer too small to hold data in transit (A)", 2));
  EXPECT_TRUE(nettest::Eventually([&] { return ServerConnections() == 0; }));
  EXPECT_EQ(Files("alpha").size(), 3u);
}

// The idle limit counts the commands the I/O thread answers: a session busy there stays, one
// silent for the limit is closed with the notice, deleting nothing.
TEST_F(PopLanes, TheIdleLimitCountsTheIoThreadsCommandsAndEndsASilentSession) {
  nettest::ManualTicks& ticks = clocks_.Ticks(poptest::kWaitMs);
  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw"));
  EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
  EXPECT_TRUE(WaitHandedOver(1));
  ASSERT_TRUE(ticks.Advance(599 * 1000));  // the host's idle limit is 600 s
  EXPECT_EQ(c.Cmd("NOOP"), "+OK");
  ASSERT_TRUE(ticks.Advance(599 * 1000));
  OnServer([](server::POPServer&) {});  // whatever the tick posted has been handled
  EXPECT_EQ(ServerConnections(), 1u);
  EXPECT_EQ(c.Cmd("STAT"), "+OK 2 56");
  ASSERT_TRUE(ticks.Advance(600 * 1000));
  EXPECT_TRUE(WaitLog("Connection Idle. Closing it."));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(Files("alpha").size(), 3u);
}

class PopLanesStop : public PopLanes, public ::testing::WithParamInterface<int> {
 protected:
  // Stops the server the test's way.
  void Stop() {
    switch (GetParam()) {
      case 0:  // the object's close of its port: every connection closes gracefully
        OnServer([](server::POPServer& s) { s.Close(); });
        break;
      case 1:  // the program's stop
        OnServer([](server::POPServer& s) { s.Kill(); });
        break;
      case 2:  // the networking core's close-down
        net::NetCloseCallBackWindow();
        break;
      default:  // a stop signal: the sessions that wait for a command end
        OnServer([](server::POPServer& s) { s.EndWaitingSessions(); });
        break;
    }
  }
};
const char* const kStops[] = {"ObjectsClose", "ProgramsStop", "CloseDown", "WaitingSessionsEnd"};
INSTANTIATE_TEST_SUITE_P(Stops, PopLanesStop, ::testing::Range(0, 4),
                         [](const auto& info) { return std::string(kStops[info.param]); });

// The server stops while sessions are handed over: they end at once, deleting nothing.
TEST_P(PopLanesStop, HandedOverSessionsEndAtOnceAndDeleteNothing) {
  std::vector<std::unique_ptr<PopClient>> clients;
  for (const char* box : {"alpha", "beta", "gamma"}) {
    clients.push_back(std::make_unique<PopClient>(port_));
    ASSERT_TRUE(clients.back()->Login(box, "pw"));
    EXPECT_EQ(clients.back()->Cmd("DELE 1"), "+OK");
  }
  EXPECT_TRUE(WaitHandedOver(3));
  Stop();
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(HandedOver(), 0u);
  for (const char* box : {"alpha", "beta", "gamma"}) EXPECT_EQ(Files(box).size(), 3u) << box;
}

// The server stops while the I/O threads are in the middle of answering pipelined commands
// nobody reads yet (reading, answering, giving back at the full send window): every session
// ends, deleting nothing.
TEST_P(PopLanesStop, SessionsBusyOnTheIoThreadsEndAtOnceAndDeleteNothing) {
  std::string batch;
  while (batch.size() < 48 * 1024) batch += "NOOP\r\nLIST\r\nRETR 2\r\nSTAT\r\n";
  std::vector<std::unique_ptr<PopClient>> clients;
  for (const char* box : {"alpha", "beta", "gamma"}) {
    clients.push_back(std::make_unique<PopClient>(port_));
    ASSERT_TRUE(clients.back()->Login(box, "pw"));
    EXPECT_EQ(clients.back()->Cmd("DELE 1"), "+OK");
  }
  for (auto& c : clients) c->Send(batch);
  Stop();
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(HandedOver(), 0u);
  for (const char* box : {"alpha", "beta", "gamma"}) EXPECT_EQ(Files(box).size(), 3u) << box;
}

// At a stop signal, every session that waits for a command is told so and closed at once,
// whoever answers it (its I/O thread or the server's) and whether or not it has logged in; a
// deletion it marked is not made. A message still being sent goes out whole first. Each
// session's close waits for nothing from its client.
class PopStopSignal : public PopLanes, public ::testing::WithParamInterface<bool> {
 protected:
  void ConfigureServer(server::POPServer& s) override { s.send_on_io_threads = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Threads, PopStopSignal, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "IoThreads" : "ServersThread");
});

// Larger than what the sockets buffer: its sending is under way when the stop comes.
std::string BigMessage() {
  std::string big = "Subject: big\r\n\r\n";
  for (int i = 0; big.size() < (8u << 20); ++i) big += "line " + std::to_string(i) + " of many\r\n";
  return big + "the end";
}

TEST_P(PopStopSignal, WaitingSessionsAreToldAndClosedAndAMessageBeingSentGoesOutWholeFirst) {
  const std::string big = BigMessage();
  SetPassword("delta", "pw");
  Store("delta", big);
  PopClient fresh(port_);
  ASSERT_TRUE(fresh.Line().starts_with("+OK"));
  PopClient idle(port_);
  ASSERT_TRUE(idle.Login("alpha", "pw"));
  EXPECT_EQ(idle.Cmd("DELE 1"), "+OK");
  PopClient busy(port_);
  ASSERT_TRUE(busy.Login("delta", "pw"));
  busy.Send("RETR 1\r\n");
  EXPECT_EQ(busy.Some(3), "+OK");  // the sending has begun; nothing more is read meanwhile
  if (GetParam()) {
    EXPECT_TRUE(WaitHandedOver(2));
  }

  OnServer([](server::POPServer& s) { s.EndWaitingSessions(); });
  for (PopClient* c : {&fresh, &idle}) {
    EXPECT_EQ(c->Line(), "-ERR Server shutting down, closing connection");
    EXPECT_TRUE(c->WaitClosed());
  }
  EXPECT_EQ(busy.Line(), "");  // the rest of "+OK\r\n"
  EXPECT_EQ(busy.Multi(), big + "\r\n.\r\n");
  EXPECT_EQ(busy.Line(), "-ERR Server shutting down, closing connection");
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_TRUE(WaitLog("The server is stopping. Closing it.", 3));
  EXPECT_EQ(Files("alpha").size(), 3u);
  EXPECT_EQ(Files("delta").size(), 1u);
  EXPECT_EQ(HandedOver(), 0u);
}

// A QUIT the client sent behind a message being sent when the stop came is carried out once the
// message is out: its deletions are made and it is answered as ever.
TEST_P(PopStopSignal, AQuitQueuedBehindAMessageBeingSentIsCarriedOut) {
  const std::string big = BigMessage();
  SetPassword("delta", "pw");
  Store("delta", big);
  Store("delta", "Subject: small\r\n\r\nsmall");
  PopClient busy(port_);
  ASSERT_TRUE(busy.Login("delta", "pw"));
  busy.Send("DELE 2\r\nRETR 1\r\nQUIT\r\n");
  EXPECT_EQ(busy.Line(), "+OK");
  EXPECT_EQ(busy.Some(3), "+OK");  // the sending has begun; nothing more is read meanwhile

  OnServer([](server::POPServer& s) { s.EndWaitingSessions(); });
  EXPECT_EQ(busy.Line(), "");  // the rest of "+OK\r\n"
  EXPECT_EQ(busy.Multi(), big + "\r\n.\r\n");
  EXPECT_EQ(busy.Line(), "+OK");
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_EQ(Files("delta").size(), 1u) << "the deletion QUIT asked for was not made";
  EXPECT_EQ(HandedOver(), 0u);
}

// A client whose every send leaves at once, however small.
class PieceClient : public PopClient {
 public:
  explicit PieceClient(uint16_t port) : PopClient(port) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // Ends the connection with a reset: nothing waiting in our buffers is read.
  void Reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
};

// What a session owes one mailbox's client, command by command: the replies of a model of the
// session and its marks, for a script whose bytes reach the server in pieces.
class SessionModel {
 public:
  SessionModel(std::string box, std::vector<std::string> texts)
      : box_(std::move(box)), texts_(std::move(texts)), marked_(texts_.size(), false) {}

  // The reply to one command line, CR LF included.
  std::string Reply(const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
    const int n =
        arg.empty() || !std::isdigit(static_cast<unsigned char>(arg[0])) ? -1 : std::stoi(arg);
    auto visible = [&](int k) { return k >= 1 && k <= int(texts_.size()) && !marked_[k - 1]; };
    if (word == "NOOP") return "+OK\r\n";
    if (word == "STAT")
      return "+OK " + std::to_string(Count()) + " " + std::to_string(Bytes()) + "\r\n";
    if (word == "LIST" && n < 0) {
      std::string r = "+OK " + std::to_string(Count()) + " messages (" + std::to_string(Bytes()) +
                      " octets)\r\n";
      for (int k = 1; k <= int(texts_.size()); ++k)
        if (visible(k)) r += std::to_string(k) + " " + std::to_string(Size(k)) + "\r\n";
      return r + ".\r\n";
    }
    if (word == "LIST")
      return visible(n) ? "+OK " + std::to_string(n) + " " + std::to_string(Size(n)) + "\r\n"
                        : "-ERR Invalid number for LIST command\r\n";
    if (word == "RETR")
      return visible(n) ? "+OK\r\n" + texts_[size_t(n - 1)] + "\r\n.\r\n"
                        : "-ERR Invalid number (RETR)\r\n";
    if (word == "DELE") {
      if (!visible(n)) return "-ERR Invalid number (DELE)\r\n";
      marked_[size_t(n - 1)] = true;
      return "+OK\r\n";
    }
    if (word == "RSET") {
      marked_.assign(texts_.size(), false);
      return "+OK\r\n";
    }
    if (word == "USER") {  // a new login drops the marks
      marked_.assign(texts_.size(), false);
      return "+OK User Accepted, PASSword required\r\n";
    }
    if (word == "PASS")
      return "+OK " + box_ + " [" + box_ + "]  has " + std::to_string(texts_.size()) +
             " message(s) (" + std::to_string(Bytes()) + " octets)\r\n";
    if (word == "QUIT") return "+OK\r\n";
    return "-ERR Unrecognised command [" + line.substr(0, 4) + "]\r\n";
  }

 private:
  int64_t Size(int k) const { return int64_t(texts_[size_t(k - 1)].size()) + 2; }
  int Count() const {
    int c = 0;
    for (size_t k = 0; k < texts_.size(); ++k) c += !marked_[k];
    return c;
  }
  int64_t Bytes() const {
    int64_t b = 0;
    for (size_t k = 0; k < texts_.size(); ++k)
      if (!marked_[k]) b += Size(int(k) + 1);
    return b;
  }

  std::string box_;
  std::vector<std::string> texts_;
  std::vector<bool> marked_;
};

// Sessions of three mailboxes at once, each a script of transaction commands with logins in the
// middle (each gives the connection back to the server's thread and is handed over again after
// it), sent in pieces of a few bytes: commands split across reads, pipelined behind PASS and
// behind the commands given back, or sent only once the replies before them have come. Every
// reply comes, whole and in order, and the session's marks follow its commands.
TEST_F(PopLanes, ScriptsSentInPiecesAcrossHandOversAndGiveBacksGetEveryReplyInOrder) {
  constexpr int kSessions = 8;
  constexpr int kCommands = 60;
  std::vector<std::thread> threads;
  for (const char* name : {"alpha", "beta", "gamma"}) {
    threads.emplace_back([this, box = std::string(name)] {
      std::vector<std::string> texts;
      for (int i = 1; i <= 3; ++i)
        texts.push_back("Subject: " + box + " " + std::to_string(i) + "\r\n\r\nbody " +
                        std::to_string(i));
      std::mt19937 rng(uint32_t(std::hash<std::string>()(box)));
      auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
      for (int s = 0; s < kSessions; ++s) {
        SCOPED_TRACE(box + " session " + std::to_string(s));
        SessionModel model(box, texts);
        PieceClient c(port_);
        ASSERT_TRUE(c.Line().starts_with("+OK"));
        std::vector<std::string> lines = {"USER " + box, "PASS pw"};
        int bad = 0;
        for (int k = 0; k < kCommands; ++k) {
          const int n = pick(5);  // 0 and 4 name no message
          switch (pick(11)) {
            case 0:
              lines.push_back("NOOP");
              break;
            case 1:
              lines.push_back("STAT");
              break;
            case 2:
              lines.push_back("LIST");
              break;
            case 3:
              lines.push_back("LIST " + std::to_string(n));
              break;
            case 4:
            case 5:
              lines.push_back("RETR " + std::to_string(n));
              break;
            case 6:
              lines.push_back("DELE " + std::to_string(n));
              break;
            case 7:
              lines.push_back("RSET");
              break;
            case 8:
              if (bad < 5) {
                lines.push_back("XYZZY");
                ++bad;
              }
              break;
            default:  // a login of its own: back to the server's thread and handed over again
              lines.push_back("USER " + box);
              lines.push_back("PASS pw");
              bad = 0;
              break;
          }
        }
        lines.push_back("RSET");
        lines.push_back("QUIT");
        std::string owed;  // replies not yet read
        for (const std::string& line : lines) {
          owed += model.Reply(line);
          const std::string bytes = line + "\r\n";
          for (size_t at = 0; at < bytes.size();) {
            const size_t piece = std::min(bytes.size() - at, size_t(1 + pick(12)));
            c.Send(std::string_view(bytes).substr(at, piece));
            at += piece;
          }
          if (pick(4) != 0 && &line != &lines.back()) continue;
          std::string got;
          while (got.size() < owed.size()) {
            const std::string some = c.Some(owed.size() - got.size());
            if (some.empty()) break;
            got += some;
          }
          ASSERT_EQ(got, owed) << "after " << line;
          owed.clear();
        }
        EXPECT_TRUE(c.WaitClosed());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const char* box : {"alpha", "beta", "gamma"}) EXPECT_EQ(Files(box).size(), 3u) << box;
}

// Clients that leave in the middle of their pipelined commands, with a reset or a plain close,
// while the I/O thread reads and answers them: every session ends, nothing is deleted, and the
// mailboxes are free for the next login. (Each round has a mailbox of its own: the server may
// not have seen the last one leave when the next one logs in.)
TEST_F(PopLanes, ClientsThatLeaveInTheMiddleOfTheirCommandsLeaveNothingBehind) {
  constexpr int kRounds = 12;
  const std::vector<std::string> names = {"alpha", "beta", "gamma"};
  std::vector<std::string> boxes;
  for (const std::string& name : names) {
    for (int round = 0; round < kRounds; ++round) {
      boxes.push_back(name + std::to_string(round));
      SetPassword(boxes.back(), "pw");
      for (int i = 1; i <= 3; ++i)
        Store(boxes.back(), "Subject: " + std::to_string(i) + "\r\n\r\nbody");
    }
  }
  std::vector<std::thread> threads;
  for (const std::string& name : names) {
    threads.emplace_back([this, name] {
      std::mt19937 rng(uint32_t(std::hash<std::string>()(name)) + 7);
      for (int round = 0; round < kRounds; ++round) {
        const std::string box = name + std::to_string(round);
        SCOPED_TRACE(box);
        PieceClient c(port_);
        ASSERT_TRUE(c.Login(box, "pw"));
        std::string script;
        for (int k = int(rng() % 400); k > 0; --k) script += k % 7 == 0 ? "RETR 1\r\n" : "NOOP\r\n";
        script += "DELE 2\r\nLIS";
        const size_t cut = rng() % script.size();
        c.Send(script.substr(0, cut));
        if (rng() % 2) c.Some(1 + rng() % 4096);
        c.Send(script.substr(cut));
        if (round % 2 == 0)
          c.Reset();
        else
          c.Close();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(nettest::Eventually([&] { return ServerConnections() == 0; }));
  EXPECT_EQ(HandedOver(), 0u);
  for (const std::string& box : boxes) {
    EXPECT_EQ(Files(box).size(), 3u) << box;
    PopClient c(port_);
    EXPECT_TRUE(c.Login(box, "pw")) << box;
    EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  }
}
}  // namespace
