// The program set up while it runs, as an administrator does it: sending configured after the
// start sends a stored message at once, and the Status tab's connection counters come back to
// 0 / 0 however the connections ended.
#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "mailclient/tests/dovecot_peer.h"
#include "server/smtp/tests/smtp_test_host.h"
#include "server/window/tests/main_window_fixture.h"

namespace main_test {
namespace {

// 127.0.0.1 may relay; saved before the window loads its rules.
void AllowLoopbackToRelay() {
  {
    core::GlobalLock g;
    core::qIpRulesSMTP.rec = {};
    core::qIpRulesSMTP.rec.STARTIPSTR = "127.0.0.1";
    core::qIpRulesSMTP.rec.ENDIPSTR = "127.0.0.1";
    core::qIpRulesSMTP.rec.ALLOWSTR = "Allow Relaying";
    core::qIpRulesSMTP.Add();
  }
  core::xmlIpRulesSMTP.Save();  // outside the process lock, as the program saves
  core::GlobalLock g;
  core::qIpRulesSMTP.Free();
}

// smtplib sends one message to an outside address; its JSON answer.
std::string SendOutside(uint16_t port) {
  const std::string msg = "Subject: out\r\n\r\nhello\r\n";
  std::string hex;
  for (unsigned char c : msg) {
    static const char* d = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  std::string out;
  const int rc = smtptest::RunProgram(
      {"/usr/bin/python3", std::string(MS_SOURCE_DIR) + "/server/smtp/tests/smtp_peer.py"},
      "{\"port\": " + std::to_string(port) +
          ", \"from\": \"admin@example.test\", \"to\": [\"far@outside.test\"], \"msg_hex\": \"" +
          hex + "\"}",
      out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Started on dial-up (a fresh program's setting), then switched to a permanent connection with a
// relay and immediate sending, as the wizard and the options window commit it: the first
// message stored afterwards is sent at once, and the interval starts as at a start, its first
// run 60 seconds after the change.
TEST_F(MainWindowTest, SendingSetUpWhileRunningSendsTheFirstStoredMessageAtOnce) {
  {
    core::GlobalLock g;
    core::OptionsRecord& o = core::GlobalOptions;
    o.ConnectionType = core::kConnectionDialUp;
    o.PermanentSchedule = 0;
    o.PermanentConnectionInterval = 600;
    o.SendAllowImmediate = 1;
    core::xmlOptions.Save();
  }
  AllowLoopbackToRelay();
  const uint16_t smtp_port = nettest::FreeLoopbackPort();
  ASSERT_TRUE(StartMain(smtp_port, 0));
  const int sendnow = main_->F().SENDNOW;
  {
    core::GlobalLock g;
    core::OptionsRecord& o = core::GlobalOptions;
    o.ConnectionType = core::kConnectionPermanent;
    o.SendType = core::kSendRelay;
    o.SendRelayServer = "127.0.0.1";
    o.SendRelayPort = nettest::FreeLoopbackPort();
  }
  PostToMain(server::ES_Event_RefreshDisplayControls);
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_RefreshDisplayControls));

  ASSERT_EQ(SendOutside(smtp_port), "{\"refused\": {}}\n");
  // No tick of the clock: the store itself posts the send.
  ASSERT_TRUE(main_->WaitPressed(sendnow, 1));
  Tick(59);
  EXPECT_EQ(main_->Pressed(sendnow), 1);
  Tick(1);
  EXPECT_TRUE(main_->WaitPressed(sendnow, 2));
}

// How a session ends.
struct Ending {
  const char* name;
  const char* quit;  // the client's last command; null: the client drops the connection
  bool idle;         // the server ends it: idle for too long
};

// Each session is counted while open and, however it ends, both numbers read 0 once it is gone.
TEST_F(MainWindowTest, ConnectionCountersComeBackToZeroHoweverConnectionsEnd) {
  {
    core::GlobalLock g;
    core::GlobalOptions.SMTPSERVERIDLETIMEOUT = 30;
    core::GlobalOptions.POPSERVERIDLETIMEOUT = 30;
    core::GlobalOptions.IPRulesPOPDefault = 0;  // any address may connect
  }
  core::xmlOptions.Save();
  const uint16_t smtp_port = nettest::FreeLoopbackPort();
  const uint16_t pop_port = nettest::FreeLoopbackPort();
  ASSERT_TRUE(StartMain(smtp_port, pop_port));
  const server::MainWindow::Fields& f = main_->F();
  const struct {
    const char* server;
    uint16_t port;
    int field;
  } servers[] = {{"SMTP", smtp_port, f.SMTPCONNECTIONSSTATUS},
                 {"POP3", pop_port, f.POPCONNECTIONSSTATUS}};
  const Ending endings[] = {
      {"QUIT", "QUIT", false}, {"QUIT again", "QUIT", false}, {"drop", nullptr, false},
      {"idle", nullptr, true}, {"QUIT after", "QUIT", false},
  };
  for (const auto& s : servers) {
    const std::string prefix = std::string(s.server) + " Server Connections: ";
    auto shows = [&](const std::string& counts) {
      return main_->WaitUntil([&] { return main_->Text(s.field) == prefix + counts; });
    };
    for (const Ending& e : endings) {
      SCOPED_TRACE(std::string(s.server) + " " + e.name);
      smtptest::Client c(s.port);
      ASSERT_TRUE(c.Connected());
      ASSERT_FALSE(c.Reply().empty()) << core::GlobalPOPServerLog;
      ASSERT_TRUE(shows("1 / 1")) << main_->Text(s.field);
      if (e.quit) {
        EXPECT_FALSE(c.Cmd(e.quit).empty());
        EXPECT_TRUE(c.ClosedByServer());
      } else if (e.idle) {
        clock_->Advance(31000);
        EXPECT_TRUE(c.ClosedByServer());
      }
      c.Close();
      EXPECT_TRUE(shows("0 / 0")) << main_->Text(s.field);
    }
  }
}

}  // namespace
}  // namespace main_test
