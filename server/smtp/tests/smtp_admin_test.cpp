// The administrative lines: a table of lines from allowed and other callers, with the replies
// and the actions the host is asked for.
#include <gtest/gtest.h>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/options.h"
#include "server/smtp/smtp_admin.h"
#include "server/smtp/tests/smtp_test_host.h"

namespace {

using smtptest::PacketServer;

class Admin : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::GlobalBrand().INFO.APPNAME = "A";
    core::GlobalBrand().SECURITY.ADMINREQUESTSTR = "Status Query Vireo Ledger Go";
    core::GlobalOptions.PORTADMINPASSWORD = "Pw9";
  }
};

TEST_F(Admin, LinesRepliesAndActions) {
  struct Case {
    const char* allow;
    const char* line;
    const char* reply;
    int action;  // AdminWord, -1 none
  };
  const char* k500 = "500 syntax error, command unrecognized";
  const Case cases[] = {
      {"127.0.0.1", "ADMIN Pw9 HIDE", "200 Okay Will Hide", int(server::AdminWord::Hide)},
      {"127.0.0.1", "ADMIN Pw9 GRACEFULRESTART",
       "200 Okay Will Gracefully Restart (when next idle)",
       int(server::AdminWord::GracefulRestart)},
      {"127.0.0.1", "ADMIN Pw9 FORCERESTART", "200 Okay Will Forcefully Restart",
       int(server::AdminWord::ForceRestart)},
      {"127.0.0.1", "ADMIN Pw9 GRACEFULEXIT", "200 Okay Will Gracefully Exit (when next idle)",
       int(server::AdminWord::GracefulExit)},
      {"127.0.0.1", "ADMIN Pw9 FORCEEXIT", "200 Okay Will Forcefully Exit",
       int(server::AdminWord::ForceExit)},
      {"127.0.0.1", "ADMIN Pw9 REREADXML", "200 Okay Will ReReadXML When Next Idle",
       int(server::AdminWord::ReReadXML)},
      {"127.0.0.1", "ADMIN Pw9 REREADEML", "200 Okay Will ReReadEML When Next Idle",
       int(server::AdminWord::ReReadEML)},
      {"127.0.0.1", "ADMIN Pw9 BRINGTOFRONT", "200 Okay Will Bring To Front",
       int(server::AdminWord::BringToFront)},
      {"127.0.0.1", "ADMIN Pw9 GO", "200 Okay Process All (Send and Collect)",
       int(server::AdminWord::Go)},
      {"127.0.0.1", "ADMIN Pw9 SENDNOW", "200 Okay Will Send Now", int(server::AdminWord::SendNow)},
      {"127.0.0.1", "ADMIN Pw9 COLLECTNOW", "200 Okay Will Collect Now",
       int(server::AdminWord::CollectNow)},
      {"10.0.0.0-10.0.0.5, 127.0.0.0-127.0.0.9", "ADMIN Pw9 GO",
       "200 Okay Process All (Send and Collect)", int(server::AdminWord::Go)},
      {"127.0.0.1", "admin Pw9 HIDE", k500, -1},
      {"127.0.0.1", "ADMIN pw9 HIDE", k500, -1},
      {"127.0.0.1", "ADMIN Pw9 HIDE ", k500, -1},
      {"127.0.0.1", "ADMIN Pw9 hide", k500, -1},
      {"127.0.0.1", "ADMINPw9 HIDE", k500, -1},
      {"", "ADMIN Pw9 HIDE", k500, -1},
      {"1", "ADMIN Pw9 HIDE", k500, -1},  // a flag, not an address: nobody
      {"10.0.0.1 192.0.2.0-192.0.2.255", "ADMIN Pw9 HIDE", k500, -1},
      {"", "Status Query Vireo Ledger Go", k500, -1},
      {"192.0.2.1", "Status Query Vireo Ledger Go", k500, -1},
  };
  int32_t sockid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + " | " + c.line);
    core::GlobalOptions.PORTADMINALLOW = c.allow;
    smtptest::HostCalls host;
    PacketServer s(&host);
    s.store_threads = 0;
    s.Init(net::NET_SimplrIzavud);
    s.Connect(++sockid);
    s.Take();
    s.Packet(sockid, std::string(c.line) + "\r\n");
    EXPECT_EQ(s.Take(), std::string(c.reply) + "\r\n");
    const auto calls = host.Calls();
    if (c.action < 0)
      EXPECT_TRUE(calls.empty());
    else
      EXPECT_EQ(calls, std::vector<std::string>{"admin " + std::to_string(c.action)});
    s.Kill();
  }
  EXPECT_EQ(core::GlobalEmailCommon().E_NeedToReReadXML.load(), 1);
  EXPECT_EQ(core::GlobalEmailCommon().E_NeedToReReadEML.load(), 1);
}

TEST_F(Admin, UsageReportOnlyBeforeABadCommandAndWrongPasswordsEndTheSession) {
  core::GlobalOptions.PORTADMINALLOW = "127.0.0.1";
  PacketServer s;
  s.store_threads = 0;
  s.Init(net::NET_SimplrIzavud);
  s.Connect(1);
  s.Take();
  s.Packet(1, "Status Query Vireo Ledger Go\r\n");
  const std::string report = s.Take();
  EXPECT_TRUE(report.starts_with("214-HELP Admin:\r\n214-")) << report;
  EXPECT_TRUE(report.ends_with("\r\n214 END\r\n")) << report;
  s.Packet(1, "XYZZY\r\nStatus Query Vireo Ledger Go\r\n");
  EXPECT_EQ(s.Take(),
            "500 syntax error, command unrecognized\r\n500 syntax error, command unrecognized\r\n");
  // Three wrong administrative lines and the server hangs up.
  s.Packet(1, "ADMIN x HIDE\r\nADMIN y HIDE\r\n");
  EXPECT_EQ(s.Connections().count(1), 1u);
  s.Packet(1, "ADMIN z HIDE\r\n");
  EXPECT_EQ(s.Connections().count(1), 0u);
  s.Kill();
}

}  // namespace
