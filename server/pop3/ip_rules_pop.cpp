#include "server/pop3/ip_rules_pop.h"

#include <string>

#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "rt/fixed.h"
#include "server/ip_rules.h"
#include "server/pop3/pop_log.h"

namespace server {

int32_t CheckPOPAddress(std::string_view address) {
  core::GlobalLock lock;
  int32_t kind = core::GlobalOptions.IPRulesPOPDefault;
  const uint32_t ip = RuleAddressOf(address);
  for (const core::IpRulePOPRecord& r : core::qIpRulesPOP.Rows())
    if (ip >= r.STARTIP && ip <= r.ENDIP) kind = r.DISALLOW;
  if (kind != kPOPAllowed)
    POPAddressLog("Warning: Address [" + std::string(rt::Clip(address)) + "] (" +
                  std::to_string(ip) + ") disallowed.");
  return kind;
}

}  // namespace server
