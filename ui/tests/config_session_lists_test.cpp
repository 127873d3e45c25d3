// The send tab's view and DNS servers, and the IP rules, in the configuration session: moves,
// the machine's servers added once, rule addresses checked, automatic blocks deleted, and a
// commit that keeps the blocks the SMTP server added meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/prompt.h"
#include "ui/config_session.h"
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

}  // namespace
