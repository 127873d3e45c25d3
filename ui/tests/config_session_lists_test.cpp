// The send tab's view and DNS servers, and the IP rules, in the configuration session: moves,
// the machine's servers added once, rule addresses checked, automatic blocks deleted, and a
// commit that keeps the blocks the SMTP server added meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/recipients.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/prompt.h"
#include "ui/config_session.h"
#include "ui/property_dialogs.h"
#include "ui/tools_options.h"

namespace {

using core::DupOptions;
using ui::ConfigSession;

class ConfigListsTest : public core_test::MailStoreTest {
 protected:
  ConfigSession NewSession() {
    return ConfigSession([this](const std::string& text, int, int) {
      shown_.push_back(text);
      return rt::BUTTON_OK;
    });
  }
  static void SetDNS(const std::vector<std::string>& servers) {
    core::qEditDNSServers.Rows().clear();
    for (const std::string& s : servers) {
      core::DNSServerRecord r;
      r.DNSSERVER = s;
      core::qEditDNSServers.Rows().push_back(r);
    }
  }
  static std::vector<std::string> DNS() {
    std::vector<std::string> out;
    for (const auto& r : core::qEditDNSServers.Rows()) out.push_back(r.DNSSERVER.Str());
    return out;
  }
  static std::vector<std::string> Rules(const std::deque<core::IpRuleSMTPRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(std::to_string(r.DISALLOW) + " " + r.STARTIPSTR.Str() + "-" + r.ENDIPSTR.Str());
    return out;
  }
  static void AddLiveRule(const char* ip, int32_t kind, int32_t count) {
    core::GlobalLock g;
    core::qIpRulesSMTP.rec = {};
    core::qIpRulesSMTP.rec.STARTIPSTR = core::qIpRulesSMTP.rec.ENDIPSTR = ip;
    core::qIpRulesSMTP.rec.STARTIP = core::qIpRulesSMTP.rec.ENDIP = *core::ParseRuleAddress(ip);
    core::qIpRulesSMTP.rec.DISALLOW = kind;
    core::qIpRulesSMTP.rec.ALLOWSTR = core::IPRuleKindText(kind, core::kRulesSMTP);
    core::qIpRulesSMTP.rec.AUTOBLOCKCOUNT = count;
    core::qIpRulesSMTP.Add();
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
  }
  std::vector<std::string> shown_;
};

TEST(SendTypeControls, SheetAndTabFollowTheSendType) {
  struct Case {
    int32_t type, pop;
    ui::SendTypeView view;
  };
  const Case cases[] = {
      {1, 0, {false, 0, false}}, {2, 0, {true, 1, false}}, {3, 0, {true, 2, false}},
      {3, 1, {true, 2, true}},   {2, 5, {true, 1, true}},  {0, 1, {false, 0, true}},
      {4, 0, {false, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.pop));
    EXPECT_EQ(ui::SendTypeControls(c.type, c.pop), c.view);
  }
}

TEST_F(ConfigListsTest, DNSServersMoveWithinTheList) {
  struct Case {
    size_t row;
    int step;
    size_t chosen;
    std::vector<std::string> order;
  };
  const std::vector<std::string> abc = {"a", "b", "c"};
  const Case cases[] = {
      {1, -1, 1, abc},              // up on the first row
      {3, +1, 3, abc},              // down on the last
      {0, -1, 0, abc},              // nothing chosen
      {4, -1, 4, abc},              // a row that is not there
      {3, -1, 2, {"a", "c", "b"}},  // up on row 3 of 3
      {1, +1, 2, {"b", "a", "c"}},  // down on row 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.step));
    ConfigSession s = NewSession();
    SetDNS(abc);
    EXPECT_EQ(s.MoveDNSServer(c.row, c.step), c.chosen);
    EXPECT_EQ(DNS(), c.order);
    EXPECT_EQ(s.dns_changed, c.order != abc);
  }
  ConfigSession s = NewSession();
  SetDNS({"a"});
  EXPECT_EQ(s.MoveDNSServer(1, +1), 1u);
  EXPECT_FALSE(s.dns_changed);
  core::DNSServerRecord quad9;
  quad9.DNSSERVER = "9.9.9.9";
  EXPECT_EQ(s.PutDNSServer(0, quad9), 2u);
  s.DeleteDNSServer(1);
  s.DeleteDNSServer(5);
  EXPECT_EQ(DNS(), std::vector<std::string>{"9.9.9.9"});
}

TEST_F(ConfigListsTest, MachineDNSServersAreAddedOnceTrimmed) {
  ConfigSession s = NewSession();
  SetDNS({"10.0.0.1"});
  EXPECT_EQ(s.AddDNSServers(" 10.0.0.1 , 192.0.2.53,, 198.51.100.1 ,192.0.2.53"), 2);
  EXPECT_EQ(s.AddDNSServers("192.0.2.53,198.51.100.1"), 0);
  EXPECT_EQ(s.AddDNSServers(""), 0);
  EXPECT_EQ(DNS(), (std::vector<std::string>{"10.0.0.1", "192.0.2.53", "198.51.100.1"}));

  const std::string plain =
      WriteFile("resolv_plain.conf",
                "# comment\nsearch example.org\nnameserver 10.1.2.3\n"
                "nameserver ::1\n nameserver   192.168.0.53  \nnameserver 10.1.2.3\n");
  const std::string stub =
      WriteFile("resolv_stub.conf", "nameserver 127.0.0.53\noptions edns0 trust-ad\n");
  const std::string upstream =
      WriteFile("resolv_upstream.conf", "nameserver 9.9.9.9\nnameserver 149.112.112.112\n");
  const std::string missing = ::testing::TempDir() + "no_such_resolv.conf";
  EXPECT_EQ(ConfigSession::MachineDNSServers(plain, upstream), "10.1.2.3,192.168.0.53");
  EXPECT_EQ(ConfigSession::MachineDNSServers(stub, upstream), "9.9.9.9,149.112.112.112");
  EXPECT_EQ(ConfigSession::MachineDNSServers(stub, missing), "");
  EXPECT_EQ(ConfigSession::MachineDNSServers(missing, upstream), "");
}

TEST_F(ConfigListsTest, RuleAddressesAreCheckedAndStoredAsNumbers) {
  struct Case {
    const char *start, *end;
    int32_t list, kind;
    bool taken;
    uint32_t from, to;
  };
  const Case cases[] = {
      {"10.0.0.0", "10.255.255.255", core::kRulesSMTP, 0, true, 167772160u, 184549375u},
      {" 127.0.0.1", "127.0.0.9 ", core::kRulesSMTP, 2, true, 0x7F000001u, 0x7F000009u},
      {"192.168.0.0", "192.168.0.0", core::kRulesPOP, 1, true, 0xC0A80000u, 0xC0A80000u},
      {"", "10.0.0.1", core::kRulesSMTP, 1, false, 0, 0},
      {"1.2.3", "10.0.0.1", core::kRulesSMTP, 1, false, 0, 0},
      {"10.0.0.1", "256.0.0.1", core::kRulesSMTP, 1, false, 0, 0},
      {"10.0.0.9", "10.0.0.1", core::kRulesSMTP, 1, false, 0, 0},  // reversed
      {"10.0.0.1", "10.0.0.2", core::kRulesPOP, 2, false, 0, 0},   // no such POP kind
      {"10.0.0.1", "10.0.0.2", core::kRulesSMTP, 4, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    core::qEditIpRulesSMTP.Rows().clear();
    core::qEditIpRulesPOP.Rows().clear();
    shown_.clear();
    ConfigSession s = NewSession();
    const size_t row = s.PutIPRule(c.list, 0, c.start, c.end, c.kind);
    EXPECT_EQ(row != 0, c.taken);
    EXPECT_EQ(shown_.size(), c.taken ? 0u : 1u);
    EXPECT_EQ(s.smtp_rules_changed, c.taken && c.list == core::kRulesSMTP);
    EXPECT_EQ(s.pop_rules_changed, c.taken && c.list == core::kRulesPOP);
    if (!c.taken) {
      EXPECT_EQ(core::qEditIpRulesSMTP.Records() + core::qEditIpRulesPOP.Records(), 0u);
      continue;
    }
    auto check = [&](const auto& r) {
      EXPECT_EQ(r.STARTIP, c.from);
      EXPECT_EQ(r.ENDIP, c.to);
      EXPECT_EQ(r.DISALLOW, c.kind);
      EXPECT_EQ(r.ALLOWSTR.Str(), core::IPRuleKindText(c.kind, c.list));
      EXPECT_EQ(r.STARTIPSTR.Str(), std::string(rt::Trim(c.start)));
    };
    if (c.list == core::kRulesSMTP)
      check(core::qEditIpRulesSMTP.Rows()[0]);
    else
      check(core::qEditIpRulesPOP.Rows()[0]);
  }
  // An edit keeps the server's counters of the row.
  core::qEditIpRulesSMTP.Rows().clear();
  core::qEditIpRulesSMTP.Rows().emplace_back().AUTOBLOCKCOUNT = 7;
  ConfigSession s = NewSession();
  EXPECT_EQ(s.PutIPRule(core::kRulesSMTP, 1, "192.0.2.1", "192.0.2.1", 2), 1u);
  EXPECT_EQ(core::qEditIpRulesSMTP.Rows()[0].AUTOBLOCKCOUNT, 7);
  EXPECT_EQ(s.PutIPRule(core::kRulesSMTP, 2, "192.0.2.1", "192.0.2.1", 2), 0u);
}

// The window deletes the automatic blocks and adds a rule while the SMTP server blocks another
// caller: the commit removes the blocks the window saw, keeps the new one and adds the rule.
TEST_F(ConfigListsTest, AutoBlocksDeletedInTheWindowKeepTheServersNewOnes) {
  AddLiveRule("127.0.0.1", 0, 0);
  AddLiveRule("192.0.2.7", 3, 4);
  AddLiveRule("10.1.1.1", 1, 0);
  AddLiveRule("192.0.2.8", 3, 2);
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  EXPECT_EQ(s.DeleteAutoBlocks(), 2);
  EXPECT_EQ(Rules(core::qEditIpRulesSMTP.Rows()),
            (std::vector<std::string>{"0 127.0.0.1-127.0.0.1", "1 10.1.1.1-10.1.1.1"}));
  EXPECT_EQ(s.DeleteAutoBlocks(), 0);
  ASSERT_NE(s.PutIPRule(core::kRulesSMTP, 0, "127.0.0.2", "127.0.0.9", 2), 0u);
  AddLiveRule("198.51.100.9", 3, 5);
  DupOptions.SendType = 1;
  ASSERT_EQ(s.SaveWorkingCopies(), ConfigSession::SaveResult::Saved);
  std::vector<std::string> live;
  {
    core::GlobalLock g;
    live = Rules(core::qIpRulesSMTP.Rows());
    for (const auto& r : core::qIpRulesSMTP.Rows()) {
      if (r.DISALLOW == 3) {
        EXPECT_EQ(r.AUTOBLOCKCOUNT, 5);
      }
    }
  }
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live,
            (std::vector<std::string>{"0 127.0.0.1-127.0.0.1", "1 10.1.1.1-10.1.1.1",
                                      "2 127.0.0.2-127.0.0.9", "3 198.51.100.9-198.51.100.9"}));
  const std::string file = core_test::ReadFile(Path("IpRulesSMTP.xml"));
  EXPECT_NE(file.find("127.0.0.9"), std::string::npos);
  EXPECT_EQ(file.find("192.0.2.7"), std::string::npos);
}

TEST(ConnectionGroups, FollowConnectionTypeScheduleAndPermanentSchedule) {
  struct Case {
    int32_t connection, permanent_schedule, schedule_type;
    ui::ConnectionView view;  // dialup, schedule, schedule type, times, permanent, interval
  };
  const Case cases[] = {
      {2, 0, 2, {true, true, true, true, false, true}},  // the defaults
      {2, 1, 2, {true, true, true, true, false, true}},
      {2, 0, 1, {true, true, true, false, false, true}},
      {1, 0, 2, {false, false, false, false, true, true}},
      {1, 1, 2, {false, true, false, true, true, false}},
      {1, 1, 1, {false, true, false, true, true, false}},
      {0, 0, 2, {false, false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.connection) + "/" + std::to_string(c.permanent_schedule) + "/" +
                 std::to_string(c.schedule_type));
    EXPECT_EQ(ui::ConnectionGroups(c.connection, c.permanent_schedule, c.schedule_type), c.view);
  }
}

TEST(ValidListenAddress, BlankAllOrDottedQuad) {
  for (const char* good : {"", "  ", "All IPs", "127.0.0.1", "0.0.0.0", " 192.168.1.20 "})
    EXPECT_TRUE(ui::ValidListenAddress(good)) << good;
  for (const char* bad : {"localhost", "127.0.0", "256.1.1.1", "all ips", "10.0.0.1x", "::1"})
    EXPECT_FALSE(ui::ValidListenAddress(bad)) << bad;
}

TEST(BuildNumberToDial, BlankPartsAreLeftOut) {
  struct Case {
    const char *outside, *area, *local, *number;
  };
  const Case cases[] = {
      {"0,", "", "5551234", "0, 5551234"},
      {"", "020", "5551234", "020 5551234"},
      {"9", "020", "5551234", "9 020 5551234"},
      {"", "", "5551234", "5551234"},
      {" ", " 020 ", "", "020"},
      {"", "", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::BuildNumberToDial(c.outside, c.area, c.local), c.number);
}

TEST(IntervalMinutesText, WholeMinutesRoundedDownNegativeIsZero) {
  const std::pair<int32_t, const char*> cases[] = {
      {-5, "0 minutes"}, {0, "0 minutes"},   {59, "0 minutes"},
      {60, "1 minutes"}, {119, "1 minutes"}, {600, "10 minutes"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(ui::IntervalMinutesText(seconds), text);
}

TEST(ScheduleAndCollectDialogs, TimeTextAndBatchLimits) {
  EXPECT_EQ(ui::ScheduleTimeFromText("13:00"), 4680001);
  EXPECT_EQ(ui::ScheduleTimeText(4680001), "13:00");
  EXPECT_EQ(ui::ScheduleTimeFromText(" 9:05 "), rt::TimeFromHms(9, 5, 0));
  EXPECT_EQ(ui::ScheduleTimeText(ConfigSession::NewScheduleRow().TIME), "09:00");
  for (const char* bad : {"", "24:00", "12:60", "1200", "12:0", "a1:00", "123:00", "-1:00"})
    EXPECT_EQ(ui::ScheduleTimeFromText(bad), std::nullopt) << bad;
  struct Case {
    int32_t use, size, bytes, want_size, want_bytes;
  };
  const Case cases[] = {{1, 0, 0, 50, 500000},
                        {1, 20, 0, 20, 0},
                        {1, 0, 7, 0, 7},
                        {0, 0, 0, 0, 0},
                        {0, 20, 9, 20, 9}};
  for (const Case& c : cases) {
    core::POPCollectRecord r;
    r.CUSEBATCH = c.use;
    r.CBATCHSIZE = c.size;
    r.CBATCHBYTES = c.bytes;
    ui::FillBatchLimits(r);
    EXPECT_EQ(r.CBATCHSIZE, c.want_size);
    EXPECT_EQ(r.CBATCHBYTES, c.want_bytes);
  }
}

TEST_F(ConfigListsTest, NewRowsAndCollectionAccountsChecked) {
  const core::ScheduleRecord t = ConfigSession::NewScheduleRow();
  EXPECT_EQ(t.TIME, 3240001);
  EXPECT_EQ(t.MONDAY + t.TUESDAY + t.WEDNESDAY + t.THURSDAY + t.FRIDAY + t.SATURDAY + t.SUNDAY, 7);
  const core::POPCollectRecord fresh = ConfigSession::NewCollectRow();
  EXPECT_EQ(fresh.CSERVER.Str(), "<Enter details>");
  EXPECT_EQ(fresh.CPORT, 110);
  struct Case {
    const char* what;
    const char* server;
    int32_t port, maxkb, hours;
    bool taken;
  };
  const Case cases[] = {
      {"placeholder", "<Enter details>", 110, 0, 0, false},
      {"blank", "  ", 110, 0, 0, false},
      {"port 0", "pop.example.net", 0, 0, 0, false},
      {"port too high", "pop.example.net", 65536, 0, 0, false},
      {"negative size", "pop.example.net", 110, -1, 0, false},
      {"negative hours", "pop.example.net", 110, 0, -24, false},
      {"good", "pop.example.net", 995, 500, 48, true},
  };
  core::qEditPOPCollects.Rows().clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    ConfigSession s = NewSession();
    core::POPCollectRecord r = fresh;
    r.CSERVER = c.server;
    r.CPORT = c.port;
    r.CMAXKB = c.maxkb;
    r.DELETEAFTERHOURS = c.hours;
    EXPECT_EQ(s.PutCollect(0, r) != 0, c.taken);
    EXPECT_EQ(s.collects_changed, c.taken);
    EXPECT_EQ(shown_.size(), c.taken ? 0u : 1u);
  }
  ASSERT_EQ(core::qEditPOPCollects.Records(), 1u);
  // Committed: the account and a schedule time reach the files.
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  core::POPCollectRecord r = fresh;
  r.CSERVER = "pop.example.net";
  r.CUSER = "remote";
  ASSERT_EQ(s.PutCollect(0, r), 1u);
  core::ScheduleRecord late = t;
  late.TIME = *ui::ScheduleTimeFromText("13:00");
  late.SUNDAY = 0;
  ASSERT_EQ(s.PutSchedule(0, t), 1u);
  ASSERT_EQ(s.PutSchedule(0, late), 2u);
  s.DeleteSchedule(1);
  DupOptions.SendType = 1;
  ASSERT_EQ(s.SaveWorkingCopies(), ConfigSession::SaveResult::Saved);
  EXPECT_NE(core_test::ReadFile(Path("POPCollects.xml")).find("pop.example.net"),
            std::string::npos);
  core::GlobalLock g;
  ASSERT_EQ(core::qScheduleDialUp.Records(), 1u);
  EXPECT_EQ(core::qScheduleDialUp.Rows()[0].TIME, 4680001);
  EXPECT_EQ(core::qScheduleDialUp.Rows()[0].SUNDAY, 0);
}

TEST_F(ConfigListsTest, LookupFeedbackShowsWhereMailGoes) {
  {
    core::GlobalLock g;
    core::qAliases.rec = {};
    core::qAliases.rec.ALIAS = "team@example.org";
    core::qAliases.rec.AMAILBOXNAME = "alpha";
    core::qAliases.Add();
    core::qAliases.rec = {};
    core::qAliases.rec.ALIAS = "team@example.org";
    core::qAliases.rec.AMAILBOXNAME = "beta";
    core::qAliases.Add();
  }
  EXPECT_EQ(ConfigSession::LookupFeedback("team@example.org", core::TRQ_LocalOrRemote),
            "1: alpha ()\r\n2: beta ()\r\n");
  const std::string nothing =
      ConfigSession::LookupFeedback("nobody@nowhere.example", core::TRQ_LocalOrSpecificRemote);
  EXPECT_EQ(nothing, "Ignored\r\nNothing found (notDone = 0)\r\n");
  const std::string remote =
      ConfigSession::LookupFeedback("someone@elsewhere.example", core::TRQ_LocalOrRemote);
  EXPECT_NE(remote.find("1: "), std::string::npos) << remote;
  EXPECT_NE(remote.find("(someone@elsewhere.example)"), std::string::npos) << remote;
}

}  // namespace
