// The SMTP dialogue over a real socket, as transcripts (smtp_dialogue/*.txt, each file run by
// itself, or made by a test) in the format of server/tests/support/transcript.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/options.h"
#include "net/tests/net_test_util.h"
#include "rt/date.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/tests/smtp_test_host.h"
#include "server/tests/support/transcript.h"

namespace {

using smtptest::Client;
using smtptest::Visible;

class Dialogue : public smtptest::SMTPTest {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    AddDomain("example.com");
    SetPassword("alpha", "secret");
    StartServer();
  }

  // Runs a transcript (the format of server/tests/support/transcript.h) on a new connection.
  void Transcript(const std::string& text, const std::string& where = "inline") {
    for (const auto& [name, value] : servertest::TranscriptSettings(text)) {
      core::GlobalLock lock;  // the server's thread reads them
      if (name == "SMTPAuth")
        core::GlobalOptions.SMTPAuth = std::stoi(value);
      else if (name == "SMTPSERVERALLOWEMTPYFROM")
        core::GlobalOptions.SMTPSERVERALLOWEMTPYFROM = std::stoi(value);
      else
        FAIL() << where << ": no option " << name;
    }
    Client c(port);
    ASSERT_TRUE(c.Connected());
    std::vector<std::string> lines;  // of the last reply, not yet taken
    servertest::TranscriptPeer peer;
    peer.send = [&](std::string_view bytes) { c.Send(bytes); };
    peer.line = [&]() -> std::string {
      if (lines.empty()) {
        const std::string reply = c.Reply();
        if (reply.empty()) return c.ClosedByServer(0) ? "<closed>" : "<timeout>";
        for (size_t at = 0; at < reply.size();) {
          const size_t eol = reply.find("\r\n", at);
          lines.push_back(reply.substr(at, eol - at));
          at = eol + 2;
        }
      }
      std::string first = lines.front();
      lines.erase(lines.begin());
      return first;
    };
    peer.closed = [&](std::string& rest) {
      const bool closed = c.ClosedByServer();
      rest.clear();
      for (const std::string& l : lines) rest += l + "\r\n";
      lines.clear();
      rest += c.Unread();
      return closed;
    };
    peer.endInput = [&] { c.ShutdownSending(); };
    peer.logged = [&](std::string_view t) { return Logged(t); };
    servertest::RunTranscript(text, where, peer);
  }
};

// Every transcript of smtp_dialogue/.
class DialogueTranscript : public Dialogue, public ::testing::WithParamInterface<std::string> {};

std::string TranscriptFolder() {
  return std::string(MS_SOURCE_DIR) + "/server/smtp/tests/smtp_dialogue";
}

TEST_P(DialogueTranscript, Runs) {
  Transcript(servertest::ReadTranscript(TranscriptFolder(), GetParam()), GetParam() + ".txt");
}

INSTANTIATE_TEST_SUITE_P(Files, DialogueTranscript,
                         ::testing::ValuesIn(servertest::TranscriptNames(TranscriptFolder())),
                         [](const auto& info) { return info.param; });

TEST_F(Dialogue, BlockedCallersAreRefusedAtConnectAndAtRcpt) {
  auto rule = [](int32_t kind) {
    core::GlobalLock g;
    core::qIpRulesSMTP.Free();
    core::qIpRulesSMTP.rec = {};
    core::qIpRulesSMTP.rec.STARTIP = core::qIpRulesSMTP.rec.ENDIP = 0x7F000001;
    core::qIpRulesSMTP.rec.DISALLOW = kind;
    core::qIpRulesSMTP.rec.AUTOBLOCKCOUNT = 1;
    core::qIpRulesSMTP.rec.AUTOBLOCKSS2000 =
        core::GlobalEmailCommon().CalcSecondsSince2000(rt::Today(), rt::ClockTime());
    core::qIpRulesSMTP.Add();
  };
  rule(2);
  Transcript(R"(S: 554 Email Rejected. Your IP Address (127.0.0.1) was rejected.
= closed
)");
  {
    core::GlobalLock lock;
    core::GlobalOptions.IPAutoBlock = 1;
  }
  rule(3);
  Transcript(
      R"(S: 554 Email Rejected. Your IP Address (127.0.0.1) was temporarily rejected. Please try again later if you are sending legitimate email.
= closed
)");
  EXPECT_TRUE(Logged("554 Auto Blocked IP"));
  // Blocked between connect and RCPT: refused and closed at the RCPT.
  {
    core::GlobalLock lock;
    core::GlobalOptions.IPAutoBlock = 0;
  }
  Client c(port);
  ASSERT_NE(c.Reply().find("220 "), std::string::npos);
  EXPECT_EQ(c.Cmd("MAIL FROM:<a@b.example>"), "250 <a@b.example>... Sender okay\r\n");
  rule(2);
  EXPECT_EQ(c.Cmd("RCPT TO:<alpha@example.com>"),
            "554 Email Rejected. Your IP Address (127.0.0.1) was rejected.\r\n");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(Dialogue, TwentyCountedCommandsEndTheConnectionAndAChangeOfStateStartsAgain) {
  std::string t = "S~ 220 .*\n";
  for (int i = 0; i < 19; ++i) t += "C: XYZZY\nS: 500 syntax error, command unrecognized\n";
  t += "C: HELO x\nS: 250 Tarnbeck Devev Udizev SMTP Server - Hello.\n";
  for (int i = 0; i < 18; ++i) t += "C: XYZZY\nS: 500 syntax error, command unrecognized\n";
  t += "C: NOOP\nS: 250 Cool.\n";  // 18 counted: still open
  Transcript(t);
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  for (int i = 0; i < 19; ++i)
    EXPECT_EQ(c.Cmd("XYZZY"), "500 syntax error, command unrecognized\r\n");
  c.Send("XYZZY\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(Logged("Warning. There have been 20 commands. Aborting connection"));
}

TEST_F(Dialogue, PipelinedCommandsInOneWriteAreAnsweredInOrderAndSplitLinesWait) {
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  c.Send("NOOP\r\nNOOP\r\nHELO a\r\nMAIL FROM:<x@y.example>\r\nRCPT TO:<alpha@example.com>\r\n");
  EXPECT_EQ(c.Reply(), "250 Cool.\r\n");
  EXPECT_EQ(c.Reply(), "250 Cool.\r\n");
  EXPECT_EQ(c.Reply(), "250 Tarnbeck Devev Udizev SMTP Server - Hello.\r\n");
  EXPECT_EQ(c.Reply(), "250 <x@y.example>... Sender okay\r\n");
  EXPECT_EQ(c.Reply(), "250 <alpha@example.com>... Recipient okay\r\n");
  // One command byte by byte: answered once, when its CR LF has come.
  for (char ch : std::string("NOOP\r")) {
    c.Send(std::string(1, ch));
    EXPECT_EQ(c.Reply(100), "");
  }
  c.Send("\n");
  EXPECT_EQ(c.Reply(), "250 Cool.\r\n");
  // Pending bytes plus a burst past 16384 lose nothing (60 commands in one write).
  std::string burst;
  for (int i = 0; i < 60; ++i) burst += "NOOP " + std::string(300, 'x') + "\r\n";
  c.Send(burst);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(c.Reply(), "250 Cool.\r\n") << i;
}

TEST_F(Dialogue, OverlongLinesAndAddressesAreRefused) {
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  // An address is bounded for the sender as for a recipient: 256 bytes are taken, 257 are not.
  const std::string sender256 = std::string(256 - 10, 's') + "@y.example";
  EXPECT_EQ(c.Cmd("MAIL FROM:<s" + sender256 + ">"), "501 Address too long\r\n");
  EXPECT_EQ(c.Cmd("MAIL FROM:<" + std::string(291, 's') + "@y.example>"),
            "501 Address too long\r\n");
  EXPECT_EQ(c.Cmd("MAIL FROM:<" + sender256 + ">"), "250 <" + sender256 + ">... Sender okay\r\n");
  EXPECT_EQ(c.Cmd("RSET").substr(0, 4), "250 ");
  EXPECT_EQ(c.Cmd("MAIL FROM:<x@y.example>"), "250 <x@y.example>... Sender okay\r\n");
  const std::string long_addr = std::string(300, 'a') + "@example.com";
  EXPECT_EQ(c.Cmd("RCPT TO:<" + long_addr + ">"), "501 Address too long\r\n");
  const std::string addr81 = std::string(81, 'b') + "@example.com";  // a valid long address
  EXPECT_EQ(c.Cmd("RCPT TO:<" + addr81 + ">"), "250 <" + addr81 + ">... Recipient okay\r\n");
  // A line of 1 MB ends the connection at the line limit.
  c.Send(std::string(1 << 20, 'A'));
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(Logged("Error. Buffer too small to hold data in transit (A)"));
  EXPECT_TRUE(WaitIdle());
}

}  // namespace

namespace server {
// Calls the host the way the server does, from whichever thread calls it.
struct SMTPServerTestProbe {
  static void HostCall(SMTPServer& s) {
    s.HostCall([] {});
  }
};
}  // namespace server

namespace {

// The host (the main window) hears only from the server's own thread: a connection that its
// I/O thread closes has its count shown by the server's thread, and a call of the host from
// any other thread stops a debug build.
TEST_F(Dialogue, TheHostHearsOnlyFromTheServersThread) {
  {
    Client c(port);
    ASSERT_FALSE(c.Reply().empty());
    for (int i = 0; i < server::kBadCommandLimit; ++i) c.Send("XYZZY\r\n");
    EXPECT_TRUE(c.ClosedByServer());
  }
  EXPECT_TRUE(nettest::Eventually([&] {
    const std::vector<std::string> calls = host.Calls();
    return !calls.empty() && calls.back().starts_with("label SMTP Server Connections: 0 /");
  }));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(server::SMTPServerTestProbe::HostCall(*smtp), "OnOwnerThread");
}

}  // namespace
