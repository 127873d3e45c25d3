// The POP3 server's address rules: an allowing rule or the default admits a caller, and a
// refusal is written to the POP3 server log.
#include "server/pop3/ip_rules_pop.h"
#include "server/tests/ip_rules_fixture.h"

namespace {

using server::CheckPOPAddress;
using servertest::AddRule;
using IpRules = servertest::IpRules;

TEST_F(IpRules, PopAddressesNeedAnAllowingRuleOrDefaultAndRefusalsAreLogged) {
  EXPECT_EQ(CheckPOPAddress("127.0.0.1"), 1) << "no rules and the default: refused";
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Warning: Address [127.0.0.1] (2130706433) disallowed.");
  AddRule(core::qIpRulesPOP, "127.0.0.0", "127.255.255.255", 0);
  AddRule(core::qIpRulesPOP, "127.0.0.9", "127.0.0.9", 1);
  EXPECT_EQ(CheckPOPAddress("127.0.0.1"), 0);
  EXPECT_EQ(CheckPOPAddress("127.0.0.9"), 1);
  EXPECT_EQ(CheckPOPAddress("10.0.0.1"), 1);
  EXPECT_EQ(logged.size(), 3u) << "an admitted caller is not logged";
  core::GlobalOptions.IPRulesPOPDefault = 0;
  EXPECT_EQ(CheckPOPAddress("10.0.0.1"), 0);
}

}  // namespace
