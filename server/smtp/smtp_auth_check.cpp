#include "server/smtp/smtp_auth_check.h"

#include "core/config_records.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/status_records.h"
#include "rt/fixed.h"
#include "server/server_log.h"
#include "server/smtp/smtp_log.h"

namespace server {
namespace {

std::vector<ContentRule>& Rules() {
  static std::vector<ContentRule> rules;  // under the global lock
  return rules;
}

}  // namespace

int32_t CheckAuthLogin(std::string_view user, std::string_view password,
                       const SMTPConnectionQueue& r) {
  auto refuse = [&](const std::string& text, int32_t result) {
    SMTPLog(text, core::ESLog_Warning, r.FROMIP, r.FROM, r.last_recipient, r.SOCKID);
    return result;
  };
  const std::string shown = LogSafe(user);
  if (rt::Clip(user) == rt::Clip(core::ES_SYSTEM_OUTBOX))
    return refuse(
        "Warning: Auth Login failed. User trying to authenticate using the outbox user. This is "
        "not allowed.",
        1);
  core::GlobalLock lock;
  const std::string name = rt::Lower(rt::Clip(user));
  const core::MailBoxRecord* box = nullptr;
  for (const core::MailBoxRecord& m : core::qMailBoxes.Rows())
    if (!name.empty() && m.MAILBOXNAME == name) box = &m;
  if (!box)
    return refuse(
        "Warning: Auth Login failed. User trying to authenticate using an invalid user [" + shown +
            "].",
        1);
  // A mailbox without a password would take any password made of blanks.
  if (box->PASSWORD.Empty())
    return refuse("Warning: Auth Login failed. The mailbox [" + shown + "] has no password.", 2);
  if (box->PASSWORD.View() != rt::Clip(password))
    return refuse(
        "Warning: Auth Login failed. User trying to authenticate using an invalid password [" +
            shown + "].",
        2);
  return 0;
}

void SetContentRules(std::vector<ContentRule> rules) {
  // Addresses are compared in lower case: a filter typed in capitals must match them too.
  for (ContentRule& rule : rules) rule.RULEFILTER = rt::Lower(rule.RULEFILTER);
  core::GlobalLock lock;
  Rules() = std::move(rules);
}

int32_t CheckContentRules(std::string_view address, int32_t kind) {
  core::GlobalLock lock;
  if (core::GlobalOptions.CONTENTFILTERING == 0 || (kind != 1 && kind != 2)) return 0;
  const std::string a = rt::Lower(address.substr(0, 255));
  for (const ContentRule& rule : Rules())
    if (rule.RULETYPE == kind && rt::EqualBlank(rule.RULEFILTER, a)) return 1;
  return 0;
}

}  // namespace server
