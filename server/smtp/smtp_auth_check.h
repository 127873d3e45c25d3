// The checks the SMTP server asks of the configuration: AUTH LOGIN credentials against the
// mailboxes, and the content rules that refuse senders and recipients.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/smtp/smtp_session.h"

namespace server {

// 0 accepted, 1 refused user, 2 wrong password. The user is the mailbox name (compared without
// case, as mailbox names are kept in lower case); the password is compared with case, trailing
// blanks ignored. " outbox" and mailboxes without a password never log in. Each refusal is an
// SMTP log row of the connection `r`; no password is ever logged. Takes the global lock.
int32_t CheckAuthLogin(std::string_view user, std::string_view password,
                       const SMTPConnectionQueue& r);

// Content rules: a rule of one kind refuses a sender, of the other a recipient; the filter is
// the address, compared without case. Nothing of the program fills the list yet; a loader calls
// SetContentRules.
enum ContentRuleKind : int32_t { kContentRuleSender = 1, kContentRuleRecipient = 2 };
struct ContentRule {
  int32_t RULETYPE = 0;  // ContentRuleKind
  std::string RULEFILTER;
};
void SetContentRules(std::vector<ContentRule> rules);

// 1 when CONTENTFILTERING is set and a rule of `kind` names the address (lower-cased, at most
// 255 characters), else 0. Takes the global lock.
int32_t CheckContentRules(std::string_view address, int32_t kind);

}  // namespace server
