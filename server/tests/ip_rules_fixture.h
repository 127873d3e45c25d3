// The address rules' tests: a rule row added to a rules table, and a fixture on an injected clock
// that captures the server logs' rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/options.h"
#include "rt/clock.h"
#include "server/ip_rules.h"
#include "server/server_log.h"

namespace servertest {

template <class Q>
void AddRule(Q& q, const char* from, const char* to, int32_t kind) {
  q.rec = {};
  q.rec.STARTIP = server::RuleAddressOf(from);
  q.rec.ENDIP = server::RuleAddressOf(to);
  q.rec.DISALLOW = kind;
  q.rec.STARTIPSTR = from;
  q.rec.ENDIPSTR = to;
  q.Add();
}

class IpRules : public ::testing::Test {
 protected:
  void SetUp() override {
    core::GlobalOptions = {};
    core::qIpRulesSMTP.Free();
    core::qIpRulesPOP.Free();
    server::SetSMTPLogCapture([this](const server::SMTPLogRow& r) { logged.push_back(r.text); });
  }
  void TearDown() override {
    server::SetSMTPLogCapture({});
    core::qIpRulesSMTP.Free();
    core::qIpRulesPOP.Free();
    core::GlobalOptions = {};
  }
  // Seconds since 2000 on the manual clock.
  int64_t Now() { return (rt::GetClock().UnixMs() / 1000) - 946684800; }
  void Advance(int64_t seconds) { clock->Advance(seconds * 1000); }
  const core::IpRuleSMTPRecord* AutoRow(const char* ip) {
    for (const auto& r : core::qIpRulesSMTP.Rows())
      if (r.DISALLOW == 3 && r.STARTIP == server::RuleAddressOf(ip)) return &r;
    return nullptr;
  }
  rt::ScopedManualClock clock;
  std::vector<std::string> logged;
};

}  // namespace servertest
