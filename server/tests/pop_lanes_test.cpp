// Logged-in sessions answered on their connections' I/O threads: the hand-over after the
// login's reply takes the commands pipelined behind PASS along, QUIT and everything the I/O
// thread does not answer come back to the server's thread in order, and every way a session
// ends there (the client leaves, the bad-command limit, an over-long line, the server's stop)
// deletes nothing that QUIT did not.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/callback.h"
#include "net/state.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/net_test_util.h"
#include "pop_test_host.h"
#include "rt/lock.h"
#include "send_queue.h"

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
  nettest::ManualTicks ticks(poptest::kWaitMs);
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

class PopLanesStop : public PopLanes, public ::testing::WithParamInterface<int> {};
const char* const kStops[] = {"ObjectsClose", "ProgramsStop", "CloseDown"};
INSTANTIATE_TEST_SUITE_P(Stops, PopLanesStop, ::testing::Range(0, 3),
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
  switch (GetParam()) {
    case 0:  // the object's close of its port: every connection closes gracefully
      OnServer([](server::POPServer& s) { s.Close(); });
      break;
    case 1:  // the program's stop
      OnServer([](server::POPServer& s) { s.Kill(); });
      break;
    default:  // the networking core's close-down
      net::NetCloseCallBackWindow();
      break;
  }
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(HandedOver(), 0u);
  for (const char* box : {"alpha", "beta", "gamma"}) EXPECT_EQ(Files(box).size(), 3u) << box;
}

}  // namespace
