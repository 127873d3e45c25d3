#include "server/ip_rules.h"

#include <algorithm>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/options.h"
#include "rt/date.h"
#include "rt/fixed.h"

namespace server {
namespace {

int64_t SecondsNow() {
  const rt::Stamp now = rt::Now();
  return core::GlobalEmailCommon().CalcSecondsSince2000(now.date, now.time);
}

}  // namespace

uint32_t RuleAddressOf(std::string_view address) {
  return core::ParseRuleAddress(rt::Clip(address)).value_or(0xFFFFFFFFu);
}

int64_t AutoBlockSpan(int32_t count) {
  return int64_t(count) * (count <= 3 ? 60 : 300);
}

int32_t GetSMTPRuleKind(std::string_view address) {
  core::GlobalLock lock;
  int32_t kind = core::GlobalOptions.IPRulesSMTPDefault;
  const int64_t now = SecondsNow();
  const uint32_t ip = RuleAddressOf(address);
  auto& rows = core::qIpRulesSMTP.Rows();
  // Deleting a row moves the next one into its place, so the index only advances past rows
  // that stay.
  for (size_t i = 0; i < rows.size();) {
    core::IpRuleSMTPRecord& r = rows[i];
    int64_t end = 0;
    if (r.DISALLOW == kSMTPAutoBlocked) {
      end = r.AUTOBLOCKSS2000 + AutoBlockSpan(r.AUTOBLOCKCOUNT);
      if (end > now + kAutoBlockCapSeconds) {
        // A block never reaches further than the cap from now; each look that had to cut it
        // forgives one offence, down to three.
        end = now + kAutoBlockCapSeconds;
        if (r.AUTOBLOCKCOUNT > 3) --r.AUTOBLOCKCOUNT;
      }
      if (end + kAutoBlockForgetSeconds < now) {
        rows.erase(rows.begin() + std::ptrdiff_t(i));
        continue;
      }
    }
    ++i;
    if (ip < r.STARTIP || ip > r.ENDIP) continue;
    switch (r.DISALLOW) {
      case kSMTPAllowRelaying:
      case kSMTPIncomingOnly:
      case kSMTPBlocked:
        kind = r.DISALLOW;
        break;
      case kSMTPAutoBlocked:
        if (core::GlobalOptions.IPAutoBlock != 0 && end >= now) kind = kSMTPAutoBlocked;
        break;
      default:
        break;  // a kind this list does not have decides nothing
    }
  }
  return kind;
}

void SortSMTPRules() {
  core::GlobalLock lock;
  core::qIpRulesSMTP.Sort(core::kSMTPRulesEvaluationOrder);
}

void RecordAutoBlock(std::string_view address) {
  core::GlobalLock lock;
  const int64_t now = SecondsNow();
  const uint32_t ip = RuleAddressOf(address);
  for (core::IpRuleSMTPRecord& r : core::qIpRulesSMTP.Rows()) {
    if (r.DISALLOW == kSMTPAutoBlocked && r.STARTIP == ip && r.ENDIP == ip) {
      ++r.AUTOBLOCKCOUNT;
      r.AUTOBLOCKSS2000 = now;
      return;
    }
  }
  auto& q = core::qIpRulesSMTP;
  q.rec = {};
  q.rec.STARTIP = q.rec.ENDIP = ip;
  q.rec.DISALLOW = kSMTPAutoBlocked;
  q.rec.ALLOWSTR = core::IPRuleKindText(kSMTPAutoBlocked, core::kRulesSMTP);
  q.rec.STARTIPSTR = q.rec.ENDIPSTR = rt::Clip(address);
  q.rec.AUTOBLOCKSS2000 = now;
  q.rec.AUTOBLOCKCOUNT = 1;
  q.Add();
}

}  // namespace server
