// The SMTP server's address rules and the automatic blocking, on an injected clock (the POP3
// server's rules are tested beside it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/options.h"
#include "core/status_records.h"
#include "rt/clock.h"
#include "server/ip_rules.h"
#include "server/tests/ip_rules_fixture.h"

namespace {

using server::GetSMTPRuleKind;
using server::RecordAutoBlock;
using servertest::AddRule;
using IpRules = servertest::IpRules;

TEST_F(IpRules, RangesDecideByTheLastMatchingRowWithUnsignedBounds) {
  struct Case {
    const char* ip;
    int32_t kind;
  };
  EXPECT_EQ(GetSMTPRuleKind("10.1.1.1"), 1) << "no rules: the default incoming only";
  AddRule(core::qIpRulesSMTP, "10.0.0.0", "10.255.255.255", 2);
  AddRule(core::qIpRulesSMTP, "10.1.1.1", "10.1.1.1", 0);
  AddRule(core::qIpRulesSMTP, "200.0.0.0", "255.255.255.255", 0);
  AddRule(core::qIpRulesSMTP, "127.0.0.1", "127.0.0.1", 7);  // unknown kind: decides nothing
  const Case cases[] = {
      {"10.1.1.1", 0},  {"10.1.1.2", 2},        {"10.0.0.0", 2},        {"9.255.255.255", 1},
      {"11.0.0.0", 1},  {"255.255.255.255", 0}, {"199.255.255.255", 1}, {"128.0.0.1", 1},
      {"127.0.0.1", 1}, {"not an address", 0},  // read as 255.255.255.255, as the classic
                                                // conversion did
  };
  for (const Case& c : cases) EXPECT_EQ(GetSMTPRuleKind(c.ip), c.kind) << c.ip;
  core::GlobalOptions.IPRulesSMTPDefault = 0;
  EXPECT_EQ(GetSMTPRuleKind("11.0.0.0"), 0);
}

// In evaluation order the innermost range decides, also where ranges share their first address
// (an auto-block row as it is after a reload among them); the order they were listed in before
// the sort does not matter.
TEST_F(IpRules, TheInnermostRangeDecidesAlsoWhereRangesShareTheirStart) {
  struct Rule {
    const char *from, *to;
    int32_t kind;
  };
  const Rule rules[] = {
      {"10.0.0.0", "10.255.255.255", 0}, {"10.0.0.0", "10.0.0.255", 2},  // Blocked inside Allow
      {"20.0.0.0", "20.255.255.255", 2}, {"20.0.0.0", "20.0.0.0", 0},    // one address allowed
      {"30.0.0.0", "30.255.255.255", 2}, {"30.1.0.0", "30.1.255.255", 1},
      {"40.0.0.1", "40.0.0.1", 2},       {"40.0.0.1", "40.0.0.1", 0},  // same range: Blocked
      {"50.0.0.0", "50.0.0.255", 1},     {"60.0.0.0", "60.0.0.100", 2},
      {"60.0.0.50", "60.0.0.200", 0},  // overlapping: the later start
  };
  struct Case {
    const char* ip;
    int32_t kind;
  };
  const Case cases[] = {
      {"10.0.0.5", 2}, {"10.0.1.5", 0},  {"20.0.0.0", 0},  {"20.0.0.1", 2},
      {"30.1.2.3", 1}, {"30.2.0.0", 2},  {"40.0.0.1", 2},  {"50.0.0.0", 3},
      {"50.0.0.1", 1}, {"60.0.0.10", 2}, {"60.0.0.60", 0}, {"60.0.0.150", 0},
  };
  core::GlobalOptions.IPAutoBlock = 1;
  for (bool reversed : {false, true}) {
    core::qIpRulesSMTP.Free();
    RecordAutoBlock("50.0.0.0");  // first in the list, as no later sort would leave it
    for (size_t i = 0; i < std::size(rules); ++i) {
      const Rule& r = rules[reversed ? std::size(rules) - 1 - i : i];
      AddRule(core::qIpRulesSMTP, r.from, r.to, r.kind);
    }
    server::SortSMTPRules();
    for (const Case& c : cases) EXPECT_EQ(GetSMTPRuleKind(c.ip), c.kind) << c.ip << reversed;
  }
}

TEST_F(IpRules, OffencesBlockForAGrowingTimeFromTheLastOne) {
  core::GlobalOptions.IPAutoBlock = 1;
  const int64_t t = Now();
  RecordAutoBlock("192.0.2.7");
  ASSERT_NE(AutoRow("192.0.2.7"), nullptr);
  EXPECT_EQ(core::qIpRulesSMTP.At(1).ALLOWSTR.Str(), "Auto Blocked");
  EXPECT_EQ(AutoRow("192.0.2.7")->AUTOBLOCKSS2000, t);
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.7"), 3);
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.8"), 1);
  Advance(60);
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.7"), 3) << "blocked until t + 60 inclusive";
  Advance(1);
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.7"), 1);
  Advance(39);  // t + 100: the second offence blocks until t + 220
  RecordAutoBlock("192.0.2.7");
  EXPECT_EQ(core::qIpRulesSMTP.Records(), 1u);
  EXPECT_EQ(AutoRow("192.0.2.7")->AUTOBLOCKCOUNT, 2);
  Advance(120);
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.7"), 3);
  Advance(1);
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.7"), 1);

  // Block lengths by offence count: 60, 120, 180, then 300 per offence.
  const int64_t spans[] = {60, 120, 180, 1200, 1500, 1800};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(server::AutoBlockSpan(n), spans[n - 1]) << n;
}

TEST_F(IpRules, LongBlocksAreCutToThreeHoursAndForgivenOneOffencePerLook) {
  core::GlobalOptions.IPAutoBlock = 1;
  AddRule(core::qIpRulesSMTP, "192.0.2.9", "192.0.2.9", 3);
  core::qIpRulesSMTP.At(1).AUTOBLOCKCOUNT = 40;  // 12000 s: past the 3-hour cap
  core::qIpRulesSMTP.At(1).AUTOBLOCKSS2000 = Now();
  EXPECT_EQ(GetSMTPRuleKind("192.0.2.9"), 3);
  EXPECT_EQ(core::qIpRulesSMTP.At(1).AUTOBLOCKCOUNT, 39);
  EXPECT_EQ(GetSMTPRuleKind("10.0.0.1"), 1) << "any look ages every row";
  EXPECT_EQ(core::qIpRulesSMTP.At(1).AUTOBLOCKCOUNT, 38);
  // 36 offences = 10800 s: no longer beyond the cap, so no more forgiving.
  for (int i = 0; i < 5; ++i) GetSMTPRuleKind("10.0.0.1");
  EXPECT_EQ(core::qIpRulesSMTP.At(1).AUTOBLOCKCOUNT, 36);
  // A row whose last offence lies in the future (clock set back) is never raised to 3.
  core::qIpRulesSMTP.At(1).AUTOBLOCKCOUNT = 2;
  core::qIpRulesSMTP.At(1).AUTOBLOCKSS2000 = Now() + 20000;
  GetSMTPRuleKind("10.0.0.1");
  EXPECT_EQ(core::qIpRulesSMTP.At(1).AUTOBLOCKCOUNT, 2);
}

TEST_F(IpRules, ExpiredBlocksAreDeletedAfterFiftyMinutesEvenWhileBlockingIsOff) {
  struct Case {
    int64_t endedAgo;
    bool kept;
  };
  const Case cases[] = {{2999, true}, {3000, true}, {3001, false}};
  for (int autoblock : {0, 1}) {
    for (const Case& c : cases) {
      core::qIpRulesSMTP.Free();
      core::GlobalOptions.IPAutoBlock = autoblock;
      AddRule(core::qIpRulesSMTP, "10.0.0.0", "10.255.255.255", 2);
      AddRule(core::qIpRulesSMTP, "198.51.100.1", "198.51.100.1", 3);
      AddRule(core::qIpRulesSMTP, "198.51.100.2", "198.51.100.2", 3);
      AddRule(core::qIpRulesSMTP, "10.1.1.1", "10.1.1.1", 0);
      for (size_t i : {2u, 3u}) {
        core::qIpRulesSMTP.At(i).AUTOBLOCKCOUNT = 1;
        core::qIpRulesSMTP.At(i).AUTOBLOCKSS2000 = Now() - 60 - c.endedAgo;
      }
      // Both expired rows go in one walk (none skipped), and the rule after them still counts.
      EXPECT_EQ(GetSMTPRuleKind("10.1.1.1"), 0);
      EXPECT_EQ(core::qIpRulesSMTP.Records(), c.kept ? 4u : 2u) << c.endedAgo;
    }
  }
  // While blocking is off a running block decides nothing.
  core::qIpRulesSMTP.Free();
  core::GlobalOptions.IPAutoBlock = 0;
  RecordAutoBlock("198.51.100.3");
  EXPECT_EQ(GetSMTPRuleKind("198.51.100.3"), 1);
  core::GlobalOptions.IPAutoBlock = 1;
  EXPECT_EQ(GetSMTPRuleKind("198.51.100.3"), 3);
}

}  // namespace
