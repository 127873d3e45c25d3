// The relay matrix: the caller's rule kind (with automatic blocking on and off), authenticated or
// not, against local, forwarded, unknown, remote, refusing and silently dropping recipients and
// addresses that hide a remote place behind a local one. Each case runs on a fresh connection
// with fresh rules; it checks the reply, whether the connection stays, the recipient rows and
// whether an offence was counted.
#include <gtest/gtest.h>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/options.h"
#include "net/codec/encoding.h"
#include "rt/date.h"
#include "server/ip_rules.h"
#include "server/smtp/smtp_auth_check.h"
#include "server/smtp/tests/smtp_test_host.h"

namespace {

using smtptest::PacketServer;

class Relay : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::GlobalBrand().INFO.APPNAME = "A";
    core::GlobalOptions.VirusNoWarning = 0;
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "example.com";
    core::qDomains.Add();
    core::qAliases.rec = {};
    core::qAliases.rec.ALIAS = "fwd@example.com";
    core::qAliases.rec.AMAILBOXNAME = core::ES_SYSTEM_OUTBOX;
    core::qAliases.rec.EXTERNALADDRESS = "far@remote.example";
    core::qAliases.Add();
    core::qAliases.rec = {};
    core::qAliases.rec.ALIAS = "postmaster";
    core::qAliases.rec.AMAILBOXNAME = "beta";
    core::qAliases.Add();
    for (const char* name : {"rej", "null"}) {
      core::qMailBoxes.rec = {};
      core::qMailBoxes.rec.MAILBOXNAME = name;
      core::qMailBoxes.rec.REJECT = name[0] == 'r';
      core::qMailBoxes.rec.REJECTNULL = name[0] == 'n';
      core::qMailBoxes.Add();
    }
    for (core::MailBoxRecord& m : core::qMailBoxes.Rows())
      if (m.MAILBOXNAME == "alpha") m.PASSWORD = "secret";
  }
  static void CallerRule(int32_t kind) {
    core::GlobalLock g;
    core::qIpRulesSMTP.Free();
    core::qIpRulesSMTP.rec = {};
    core::qIpRulesSMTP.rec.STARTIP = core::qIpRulesSMTP.rec.ENDIP = 0x7F000001;
    core::qIpRulesSMTP.rec.DISALLOW = kind;
    core::qIpRulesSMTP.rec.AUTOBLOCKCOUNT = 1;
    const rt::Stamp now = rt::Now();
    core::qIpRulesSMTP.rec.AUTOBLOCKSS2000 =
        core::GlobalEmailCommon().CalcSecondsSince2000(now.date, now.time);
    core::qIpRulesSMTP.Add();
  }
  // Offences counted in the auto-block rows.
  static int32_t Offences() {
    core::GlobalLock g;
    int32_t n = 0;
    for (const auto& r : core::qIpRulesSMTP.Rows())
      if (r.DISALLOW == 3) n += r.AUTOBLOCKCOUNT;
    return n;
  }
};

TEST_F(Relay, MatrixOfCallerKindsAuthenticationAndRecipients) {
  struct Recipient {
    std::string addr;
    std::string mayRelay;     // reply when relaying is allowed (kind 0 or authenticated)
    std::string mayNotRelay;  // reply otherwise
    std::string row;          // "mailbox|name" added when accepted; "" none
  };
  std::vector<Recipient> recipients = {
      {"alpha@example.com", "250 <alpha@example.com>... Recipient okay",
       "250 <alpha@example.com>... Recipient okay", "alpha|alpha@example.com"},
      {"nobody@example.com", "250 <nobody@example.com>... Recipient okay",
       "250 <nobody@example.com>... Recipient okay", "beta|nobody@example.com"},
      {"fwd@example.com", "250 <fwd@example.com>... Recipient okay",
       "550 Relaying not allowed to <fwd@example.com>", " outbox|far@remote.example"},
      {"x@remote.example", "250 <x@remote.example>... Recipient okay",
       "550 Relaying not allowed to <x@remote.example>", " outbox|x@remote.example"},
      {"rej@example.com", "553 Email Rejected for <rej@example.com>",
       "553 Email Rejected for <rej@example.com>", ""},
      {"null@example.com", "250 <null@example.com>... Recipient okay",
       "250 <null@example.com>... Recipient okay", ""},
      // The "%" hack names a local user: the postmaster takes it, nothing is relayed.
      {"x%remote.example@example.com", "250 <x%remote.example@example.com>... Recipient okay",
       "250 <x%remote.example@example.com>... Recipient okay", "beta|x%remote.example@example.com"},
  };
  // A remote place behind a local-looking address, or a domain that is not one of ours as
  // written: relayed only where relaying is allowed.
  for (const char* addr : {"@example.com:x@remote.example", "\"x@remote.example\"@example.com",
                           "x@remote.example@example.com", "x@remote.example.", "x@example.com.",
                           "x@[127.0.0.1]", "x@[192.0.2.1]"}) {
    const std::string a = addr;
    recipients.push_back({a, "250 <" + a + ">... Recipient okay",
                          "550 Relaying not allowed to <" + a + ">", " outbox|" + a});
  }
  struct Caller {
    int32_t kind;  // -1: no rule (the default, incoming only)
    int32_t autoblock;
    bool auth;
  };
  std::vector<Caller> callers;
  for (int32_t kind : {-1, 0, 1, 3})
    for (int32_t autoblock : {0, 1})
      for (bool auth : {false, true}) callers.push_back({kind, autoblock, auth});
  core::GlobalOptions.SMTPAuth = 1;
  std::string user = net::NetBase64Encode("alpha"), pass = net::NetBase64Encode("secret");
  user.resize(user.find_last_not_of("\r\n") + 1);
  pass.resize(pass.find_last_not_of("\r\n") + 1);

  int32_t sockid = 0;
  for (const Caller& c : callers) {
    for (const Recipient& r : recipients) {
      SCOPED_TRACE("kind " + std::to_string(c.kind) + " autoblock " + std::to_string(c.autoblock) +
                   (c.auth ? " auth " : " ") + r.addr);
      core::qIpRulesSMTP.Free();
      if (c.kind >= 0) CallerRule(c.kind);
      core::GlobalOptions.IPAutoBlock = c.autoblock;
      PacketServer s;
      s.store_threads = 0;
      s.Init(net::NET_SimplrIzavud);
      ++sockid;
      s.Connect(sockid);
      const bool blocked = c.kind == 3 && c.autoblock != 0;
      if (blocked) {
        EXPECT_EQ(s.Take(),
                  "554 Email Rejected. Your IP Address (127.0.0.1) was temporarily rejected. "
                  "Please try again later if you are sending legitimate email.\r\n");
        EXPECT_TRUE(s.Connections().empty());
        s.Kill();
        continue;
      }
      if (c.auth) s.Packet(sockid, "AUTH LOGIN " + user + "\r\n" + pass + "\r\n");
      s.Packet(sockid, "MAIL FROM:<s@remote.example>\r\n");
      s.Take();
      const int32_t offences_before = Offences();
      s.Packet(sockid, "RCPT TO:<" + r.addr + ">\r\n");
      const bool may_relay = c.kind == 0 || c.auth;
      const std::string expected = may_relay ? r.mayRelay : r.mayNotRelay;
      EXPECT_EQ(s.Take(), expected + "\r\n");
      ASSERT_EQ(s.Connections().count(sockid), 1u) << "a refused recipient keeps the session";
      const auto rows = s.Connections().at(sockid).QRCPT;
      if (expected.starts_with("250") && !r.row.empty()) {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].LOCALMAILBOXNAME + "|" + rows[0].NAME, r.row);
      } else {
        EXPECT_TRUE(rows.empty());
      }
      const bool incoming_only = c.kind == -1 || c.kind == 1 || c.kind == 3;
      const bool offence = !expected.starts_with("250") && incoming_only && c.autoblock != 0;
      EXPECT_EQ(Offences(), offences_before + (offence ? 1 : 0));
      s.Kill();
    }
  }
}

// Three failed AUTH LOGINs, or three wrong administrative lines, end the session; from a caller
// that may only deliver locally, with automatic blocking on, they also count one offence.
TEST_F(Relay, GuessingAtPasswordsEndsTheSessionAndCountsAnOffenceWhereBlockingApplies) {
  core::GlobalOptions.SMTPAuth = 1;
  core::GlobalOptions.PORTADMINALLOW = "127.0.0.1";
  core::GlobalOptions.PORTADMINPASSWORD = "Pw9";
  std::string user = net::NetBase64Encode("alpha"), wrong = net::NetBase64Encode("wrong");
  user.resize(user.find_last_not_of("\r\n") + 1);
  wrong.resize(wrong.find_last_not_of("\r\n") + 1);
  struct Case {
    const char* what;
    std::string line;  // one wrong try
    int32_t kind;      // -1: no rule (the default, incoming only)
    int32_t autoblock;
    int32_t offences;
  };
  const std::string auth = "AUTH LOGIN " + user + "\r\n" + wrong + "\r\n";
  const std::string admin = "ADMIN guess HIDE\r\n";
  const Case cases[] = {
      {"auth", auth, -1, 1, 1},   {"auth", auth, -1, 0, 0},   {"auth", auth, 0, 1, 0},
      {"admin", admin, -1, 1, 1}, {"admin", admin, -1, 0, 0}, {"admin", admin, 0, 1, 0},
  };
  int32_t sockid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(c.kind) + " autoblock " +
                 std::to_string(c.autoblock));
    core::qIpRulesSMTP.Free();
    if (c.kind >= 0) CallerRule(c.kind);
    const int32_t before = Offences();
    core::GlobalOptions.IPAutoBlock = c.autoblock;
    PacketServer s;
    s.store_threads = 0;
    s.Init(net::NET_SimplrIzavud);
    s.Connect(++sockid);
    s.Packet(sockid, c.line + c.line);
    EXPECT_EQ(s.Connections().count(sockid), 1u) << "two wrong tries keep the session";
    EXPECT_EQ(Offences(), before);
    s.Packet(sockid, c.line);
    EXPECT_TRUE(s.Connections().empty());
    EXPECT_EQ(Offences(), before + c.offences);
    s.Kill();
  }
}

TEST_F(Relay, TooManyExternalRecipientsAreRefusedWithoutKeepingTheirRows) {
  core::GlobalOptions.IPRulesSMTPDefault = 0;
  PacketServer s;
  s.store_threads = 0;
  s.max_external_recipients = 3;
  s.Init(net::NET_SimplrIzavud);
  s.Connect(1);
  s.Packet(1, "MAIL FROM:<s@r.example>\r\n");
  for (int i = 0; i < 3; ++i)
    s.Packet(1, "RCPT TO:<x" + std::to_string(i) + "@remote.example>\r\n");
  s.Take();
  s.Packet(1, "RCPT TO:<x3@remote.example>\r\nRCPT TO:<alpha@example.com>\r\n");
  EXPECT_EQ(s.Take(), "452 Too many recipients\r\n250 <alpha@example.com>... Recipient okay\r\n");
  EXPECT_EQ(s.Connections().at(1).QRCPT.size(), 4u);
  EXPECT_EQ(s.Connections().at(1).TOCOUNT, 4);
  // The limit belongs to the transaction: a new MAIL may have three again.
  s.Packet(1, "RSET\r\nMAIL FROM:<s@r.example>\r\nRCPT TO:<x3@remote.example>\r\n");
  EXPECT_TRUE(s.Take().ends_with("250 <x3@remote.example>... Recipient okay\r\n"));
  s.Kill();
}

// The recipient limit holds exactly: its last recipient is taken and the next is refused
// without being counted, whatever kind each taken one was (a mailbox, an unknown name of a local
// domain that is ignored, an alias forwarded out); the session goes on, and a new transaction
// has the whole limit again.
TEST_F(Relay, TheRecipientLimitTakesItsLastRecipientAndRefusesTheNext) {
  core::GlobalOptions.IPRulesSMTPDefault = 0;
  const std::string kinds[] = {"alpha@example.com", "nobody@example.com", "fwd@example.com"};
  for (const int32_t limit : {1, 2, 3, 7}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    PacketServer s;
    s.store_threads = 0;
    s.max_recipients = limit;
    s.Init(net::NET_SimplrIzavud);
    s.Connect(1);
    s.Packet(1, "MAIL FROM:<s@r.example>\r\n");
    s.Take();
    for (int32_t i = 0; i < limit; ++i) {
      const std::string& to = kinds[size_t(i) % std::size(kinds)];
      s.Packet(1, "RCPT TO:<" + to + ">\r\n");
      EXPECT_EQ(s.Take(), "250 <" + to + ">... Recipient okay\r\n") << "recipient " << i + 1;
    }
    s.Packet(1, "RCPT TO:<beta@example.com>\r\nRCPT TO:<alpha@example.com>\r\n");
    EXPECT_EQ(s.Take(), "452 Too many recipients\r\n452 Too many recipients\r\n");
    ASSERT_EQ(s.Connections().count(1), 1u);
    EXPECT_EQ(s.Connections().at(1).TOCOUNT, limit);
    s.Packet(1, "RSET\r\nMAIL FROM:<s@r.example>\r\nRCPT TO:<beta@example.com>\r\n");
    EXPECT_TRUE(s.Take().ends_with("250 <beta@example.com>... Recipient okay\r\n"));
    s.Kill();
  }
}

}  // namespace

namespace {

TEST_F(Relay, ContentRulesRefuseSendersWithCloseAndRecipientsByTheirOwnName) {
  core::GlobalOptions.CONTENTFILTERING = 1;
  core::GlobalOptions.CONTENTFAILEDMESSAGE = "Content refused";
  // Filters match without regard to case, whichever side has the capitals.
  server::SetContentRules({{1, "spam@bad.example"}, {2, "ALPHA@example.COM"}});
  PacketServer s;
  s.store_threads = 0;
  s.Init(net::NET_SimplrIzavud);
  s.Connect(1);
  s.Take();
  s.Packet(
      1,
      "MAIL FROM:<s@ok.example>\r\nRCPT TO:<Alpha@Example.com>\r\nRCPT TO:<beta@example.com>\r\n");
  EXPECT_EQ(s.Take(),
            "250 <s@ok.example>... Sender okay\r\n550 <Alpha@Example.com>... Content refused\r\n"
            "250 <beta@example.com>... Recipient okay\r\n");
  s.Packet(1, "MAIL FROM:<SPAM@bad.example>\r\n");
  EXPECT_EQ(s.Take(), "550 <SPAM@bad.example>... Content refused\r\n");
  EXPECT_TRUE(s.Connections().empty());
  // Without the option the rules decide nothing.
  core::GlobalOptions.CONTENTFILTERING = 0;
  s.Connect(2);
  s.Take();
  s.Packet(2, "MAIL FROM:<spam@bad.example>\r\n");
  EXPECT_EQ(s.Take(), "250 <spam@bad.example>... Sender okay\r\n");
  server::SetContentRules({});
  s.Kill();
}

}  // namespace
