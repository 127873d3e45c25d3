// A stop signal's end of the sessions: those waiting for a command are told so and closed at
// once, answered on their I/O threads or on the server's; a message under way is received,
// stored and acknowledged first, then its session is told and closed in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/smtp/tests/smtp_test_host.h"

namespace {

class Stop : public smtptest::SMTPTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    AddDomain("example.com");
    const bool lanes = GetParam();
    StartServer(2, [lanes](server::SMTPServer& s) { s.answer_on_io_threads = lanes; });
  }
};
INSTANTIATE_TEST_SUITE_P(Threads, Stop, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "IoThreads" : "ServersThread");
});

TEST_P(Stop, WaitingSessionsAreToldAndClosedAndAMessageUnderWayIsAcknowledgedFirst) {
  const std::string shutting = "421 Server shutting down, closing connection\r\n";
  smtptest::Client greeted(port);
  ASSERT_EQ(greeted.Reply().substr(0, 3), "220");
  smtptest::Client hello(port);
  ASSERT_EQ(hello.Reply().substr(0, 3), "220");
  ASSERT_EQ(hello.Cmd("HELO client.test").substr(0, 3), "250");
  ASSERT_EQ(hello.Cmd("MAIL FROM:<bob@client.test>").substr(0, 3), "250");
  smtptest::Client sending(port);
  ASSERT_EQ(sending.Reply().substr(0, 3), "220");
  for (const char* line : {"HELO client.test", "MAIL FROM:<bob@client.test>",
                           "RCPT TO:<alpha@example.com>"})
    ASSERT_EQ(sending.Cmd(line).substr(0, 3), "250") << line;
  ASSERT_EQ(sending.Cmd("DATA").substr(0, 3), "354");
  sending.Send("Subject: under way\r\n\r\nThe first line.\r\n");

  thread->Run([&] { smtp->EndWaitingSessions(); });
  for (smtptest::Client* c : {&greeted, &hello}) {
    EXPECT_EQ(c->Reply(), shutting);
    EXPECT_TRUE(c->ClosedByServer());
    EXPECT_FALSE(c->WasReset());
  }
  // Its message goes on to its end, is stored and acknowledged; then the session ends.
  sending.Send("The last line.\r\n.\r\n");
  EXPECT_EQ(sending.Reply().substr(0, 3), "250");
  EXPECT_EQ(sending.Reply(), shutting);
  EXPECT_TRUE(sending.ClosedByServer());
  const std::vector<std::string> stored = Messages("alpha");
  ASSERT_EQ(stored.size(), 1u);
  const size_t first = stored[0].find("The first line.");
  EXPECT_NE(first, std::string::npos) << stored[0];
  EXPECT_NE(stored[0].find("The last line.", first), std::string::npos) << stored[0];
  EXPECT_TRUE(WaitIdle());
  EXPECT_TRUE(Logged("The server is stopping - will be closed."));
}

}  // namespace
