// The server check window against peers on loopback: driven as the console drives it (its own
// runtime thread, input left on its controls), its result text read back from its model. The
// reactor's clock is a manual one, so a server that never greets is timed out without waiting.
#include "ui/check_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "net/tests/net_test_util.h"
#include "rt/tests/ui_wait.h"
#include "ui/tests/window_driver.h"
#include "ui/ui.h"

namespace {

using rt_test::Eventually;

TEST(CheckServerTexts, ShownKeepsTextAndEscapesEveryOtherByte) {
  struct Case {
    std::string data, shown;
  } cases[] = {
      {"220 mx.example.org ESMTP\r\n", "220 mx.example.org ESMTP\r\n"},
      {"+OK\tready\n", "+OK\tready\n"},
      {std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1B[31m\\x7F"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xab",
       "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xab"},
      // Not UTF-8: a stray continuation byte, an overlong form, a surrogate, a cut sequence.
      {"\x80", "\\x80"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"ok \xe2\x82", "ok \\xE2\\x82"},
      {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::CheckServerShown(c.data, 1000), c.shown) << c.shown;
  // The limit never cuts an escape or a character in two.
  EXPECT_EQ(ui::CheckServerShown("ab\x01\xc3\xbc", 5), "ab");
  EXPECT_EQ(ui::CheckServerShown("ab\x01\xc3\xbc", 6), "ab\\x01");
  EXPECT_EQ(ui::CheckServerShown("ab\x01\xc3\xbc", 7), "ab\\x01");
  EXPECT_EQ(ui::CheckServerShown("ab\x01\xc3\xbc", 8), "ab\\x01\xc3\xbc");
}

TEST(CheckServerTexts, AppendBoundedDropsTheOldestWholeLines) {
  struct Case {
    std::string text, add;
    size_t max;
    std::string result;
  } cases[] = {
      {"one\r\n", "two\r\n", 100, "one\r\ntwo\r\n"},
      {"one\r\ntwo\r\n", "three\r\n", 14, "two\r\nthree\r\n"},
      {"one\r\ntwo\r\n", "three\r\n", 11, "three\r\n"},
      // No line begins within the bound, or the next is too far: the line is cut.
      {"", "0123456789", 4, "6789"},
      {"ab\r\n", "0123456789", 6, "456789"},
      {"ab\r\n", "0123456789\r\n", 8, "456789\r\n"},
  };
  for (Case& c : cases) {
    ui::AppendBounded(c.text, c.add, c.max);
    EXPECT_EQ(c.text, c.result) << c.add << " " << c.max;
  }
}

class CheckServerTest : public nettest::LayerTest {
 protected:
  void SetUp() override {
    nettest::LayerTest::SetUp();
    rt::Attach("test");
    {
      core::GlobalLock g;
      saved_ = {core::GlobalOptions.SMTPServerPort, core::GlobalOptions.POPServerPort};
      core::GlobalOptions.SMTPServerPort = 2525;
      core::GlobalOptions.POPServerPort = 1110;
    }
  }
  void TearDown() override {
    Stop();
    {
      core::GlobalLock g;
      core::GlobalOptions.SMTPServerPort = saved_.first;
      core::GlobalOptions.POPServerPort = saved_.second;
    }
    rt::Detach();
    nettest::LayerTest::TearDown();
  }

  void Start() {
    window_.Start("CheckServer", [] { return std::make_unique<ui::CheckServerWindow>(); });
  }
  void Stop() { window_.Stop(); }
  rt::Control C(const std::string& use) const { return window_.C(use); }
  void Input(const std::string& use, const std::string& value) {
    window_.Input(use, rt::EVENT_Accepted, value, true);
  }
  void Press(const std::string& use) { window_.Press(use); }
  std::string Result() const { return C("?ResultText").value; }
  // Waits until the result text has grown by text that ends with `end`; returns what it grew by.
  std::string Added(size_t before, const std::string& end) {
    std::string added;
    EXPECT_TRUE(Eventually([&] {
      const std::string r = Result();
      added = r.size() >= before ? r.substr(before) : r;
      return added.size() >= end.size() && added.ends_with(end);
    })) << "grew by: "
        << added;
    return added;
  }

  ui_test::WindowDriver window_;
  std::pair<int32_t, int32_t> saved_;
};

// The ports the servers listen on in this run (a start switch may have set them), else the
// options' ports.
TEST_F(CheckServerTest, OpensWithLocalhostAndTheServersPortsAndIsCountedWhileOpen) {
  struct Case {
    int smtp_listening, pop3_listening;
    const char *smtp_shown, *pop3_shown;
  };
  const Case cases[] = {
      {0, 0, "2525", "1110"},
      {2626, 2110, "2626", "2110"},
      {2626, 0, "2626", "1110"},
  };
  for (const Case& c : cases) {
    core::NoteListeningPort(core::ServerKind::SMTP, c.smtp_listening);
    core::NoteListeningPort(core::ServerKind::POP3, c.pop3_listening);
    Start();
    EXPECT_EQ(ui::OpenWindows(), window_.opened_before() + 1);
    ASSERT_TRUE(Eventually([&] { return C("?Server").value == "localhost"; }));
    EXPECT_EQ(C("?SMTPPort").value, c.smtp_shown);
    EXPECT_EQ(C("?POP3Port").value, c.pop3_shown);
    EXPECT_TRUE(C("?ResultText").readonly);
    EXPECT_EQ(Result(), "");
    Stop();
    EXPECT_EQ(ui::OpenWindows(), window_.opened_before());
  }
  core::NoteListeningPort(core::ServerKind::SMTP, 0);
  core::NoteListeningPort(core::ServerKind::POP3, 0);
}

// One check per way a server can answer, in one window: each adds its lines to the result text.
TEST_F(CheckServerTest, EachWayOfAnsweringAddsItsLines) {
  nettest::ManualTicks ticks;
  nettest::Peer peer;
  const uint16_t port = peer.Port("listen l");
  const std::string big(20000, '\x01');
  const std::string to = "About to try and open connection to ";
  const std::string opened = "Connection Opened Successfully\r\n";
  struct Case {
    const char* what;
    const char* server;
    std::function<void()> peer;  // what the peer does once it has accepted
    std::string end;             // the lines the check adds after its first
  } cases[] = {
      {"greeting", "127.0.0.1", [&] { peer.Cmd("send c 220 mx.example.org ESMTP\\r\\n"); },
       opened + "Data Received: 220 mx.example.org ESMTP\r\n\r\n\r\n"},
      {"by name", "localhost", [&] { peer.Cmd("send c +OK POP3 ready\\r\\n"); },
       opened + "Data Received: +OK POP3 ready\r\n\r\n\r\n"},
      {"closed at once", "127.0.0.1", [&] { peer.Cmd("close c"); },
       opened + "Connection Closed by the Server\r\n\r\n"},
      {"never greets", "127.0.0.1",
       [&] {
         // The open is reported before the idle time starts to count.
         ASSERT_TRUE(Eventually([&] { return Result().ends_with(opened); }));
         ASSERT_TRUE(ticks.Advance(int64_t(ui::kCheckServerIdleTimeout) * 10 - 1000));
         EXPECT_TRUE(Result().ends_with(opened));
         ASSERT_TRUE(ticks.Advance(2000));
       },
       opened + "Connection Was Idle - so we closed it\r\n\r\n"},
  };
  Start();
  Input("?SMTPPort", std::to_string(port));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input("?Server", c.server);
    const size_t before = Result().size();
    Press("?ButtonCheckSMTP");
    ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
    c.peer();
    EXPECT_EQ(Added(before, c.end), to + c.server + ":" + std::to_string(port) + "\r\n" + c.end);
    // The check closed the connection (or the server did).
    EXPECT_NE(peer.Cmd("recv c"), "timeout");
  }

  // A greeting of binary bytes longer than one packet: one packet shown, escaped, and the whole
  // result text stays within its bound however often it comes.
  for (int i = 0; i < 3; ++i) {
    Press("?ButtonCheckSMTP");
    ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
    peer.Cmd("sendhex c " + nettest::Hex(big));
    // The check shows the packet before it aborts the connection.
    ASSERT_NE(peer.Cmd("recv c"), "timeout");
    ASSERT_TRUE(Result().ends_with("\\x01\r\n\r\n")) << Result().size();
  }
  const std::string r = Result();
  EXPECT_LE(r.size(), ui::kCheckServerResultMax);
  const size_t at = r.rfind("Data Received: ");
  ASSERT_NE(at, std::string::npos);
  const std::string shown = r.substr(at + 15, r.size() - at - 15 - 4);
  EXPECT_GT(shown.size(), 0u);
  EXPECT_LE(shown.size(), size_t(net::Net_MaxBinData) * 4);
  EXPECT_EQ(shown.find_first_not_of("\\x01"), std::string::npos);
}

TEST_F(CheckServerTest, NothingListeningGivesOneErrorLine) {
  nettest::Peer peer;
  const uint16_t port = peer.Port("listen l");
  peer.Cmd("close l");  // the port is free now: connects to it are refused
  Start();
  Input("?Server", "127.0.0.1");
  Input("?POP3Port", std::to_string(port));
  Press("?ButtonPOP3");
  const std::string head =
      "About to try and open connection to 127.0.0.1:" + std::to_string(port) + "\r\nError: ";
  ASSERT_TRUE(Eventually([&] { return Result().ends_with("\r\n\r\n"); })) << Result();
  const std::string r = Result();
  EXPECT_TRUE(r.starts_with(head)) << r;
  EXPECT_EQ(r.find("Error: ", head.size()), std::string::npos) << r;
  EXPECT_EQ(r.find("Connection Opened"), std::string::npos) << r;
}

// A second check while the first still waits for its greeting aborts the first connection.
TEST_F(CheckServerTest, SecondCheckAbortsTheFirst) {
  nettest::Peer peer;
  const uint16_t port = peer.Port("listen l");
  Start();
  Input("?Server", "127.0.0.1");
  Input("?SMTPPort", std::to_string(port));
  Press("?ButtonCheckSMTP");
  ASSERT_EQ(peer.Cmd("accept first l").rfind("accepted", 0), 0u);
  ASSERT_TRUE(Eventually([&] { return Result().ends_with("Successfully\r\n"); }));
  Press("?ButtonCheckSMTP");
  ASSERT_EQ(peer.Cmd("accept second l").rfind("accepted", 0), 0u);
  EXPECT_EQ(peer.Cmd("recv first"), "reset");
  peer.Cmd("send second 220 second\\r\\n");
  const std::string line = "About to try and open connection to 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection Opened Successfully\r\n";
  ASSERT_TRUE(Eventually([&] { return Result().ends_with("220 second\r\n\r\n\r\n"); }));
  EXPECT_EQ(Result(), line + line + "Data Received: 220 second\r\n\r\n\r\n");
}

}  // namespace
