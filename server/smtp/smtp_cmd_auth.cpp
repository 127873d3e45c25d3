// AUTH LOGIN: the user and the password in base64, with or without an initial response.
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/status_records.h"
#include "net/codec/encoding.h"
#include "rt/fixed.h"
#include "server/ip_rules.h"
#include "server/server_log.h"
#include "server/smtp/smtp_auth_check.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/smtp_replies.h"

namespace server {
namespace {

// What a base64 answer decodes to, at most 255 bytes. "=" stands for an empty answer.
std::string Decode(std::string_view chars) {
  std::string s = chars == "=" ? std::string() : net::NetBase64Decode(chars);
  if (s.size() > 255) s.resize(255);
  return s;
}

}  // namespace

SMTPNext SMTPDialogue::Auth(std::string_view line) {
  const bool counted = r_.STATUS == SMTP_AuthUser;
  const std::string body = rt::Upper(line.substr(0, line.size() - 2));
  const bool login = body.starts_with("AUTH LOGIN") && (body.size() == 10 || body[10] == ' ');
  if (!login || opt_.smtp_auth == 0) {
    Reply(kReplyAuthUnknown);
    return counted ? Count() : SMTPNext::Go;
  }
  if (r_.AUTHENTICATED != 0) {
    Reply(kReplyAuthAgain);
    return Count();
  }
  // RFC 4954: an authentication would change what the transaction under way may do.
  if (r_.GOTFROM != 0) {
    Reply(kReplyAuthInTransaction);
    return Count();
  }
  if (const std::optional<SMTPNext> refused = PasswordRefusal()) return *refused;
  // An initial response on the line is the user name: the password is asked for next.
  const std::string initial = GetCommandArgument(line, 11, false);
  if (initial.empty()) {
    SetStatus(SMTP_AuthUser);
    Reply(kReplyAuthUser);
    return SMTPNext::Go;
  }
  if (initial.size() > kMaxAuthLine) {
    SetStatus(SMTP_Hello);
    Reply(kReplyAuthTooLong);
    return Count();
  }
  r_.LOGIN = Decode(initial);
  SetStatus(SMTP_AuthPassword);
  Reply(kReplyAuthPassword);
  return SMTPNext::Go;
}

SMTPNext SMTPDialogue::AuthAnswer(std::string_view line) {
  const std::string answer = GetCommandArgument(line, 1, false);
  if (answer == "*") {
    SetStatus(SMTP_Hello);
    Reply(kReplyAuthCancelled);
    return SMTPNext::Go;
  }
  if (answer.size() > kMaxAuthLine) {
    SetStatus(SMTP_Hello);
    Reply(kReplyAuthTooLong);
    return Count();
  }
  if (r_.STATUS == SMTP_AuthUser) {
    r_.LOGIN = Decode(answer);
    SetStatus(SMTP_AuthPassword);
    Reply(kReplyAuthPassword);
    return SMTPNext::Go;
  }
  SetStatus(SMTP_Hello);
  if (const std::optional<SMTPNext> refused = PasswordRefusal()) return *refused;
  std::string password = Decode(answer);
  if (password.empty()) password = " outbox";
  const int32_t result = CheckAuthLogin(r_.LOGIN, password, r_);
  const PasswordGuard::Failure failure = result != 0
                                             ? s_.guard_->Failed(r_.FROMIP, r_.LOGIN, password)
                                             : PasswordGuard::Failure{};
  std::fill(password.begin(), password.end(), '\0');
  if (result == 0) {
    s_.guard_->Succeeded(r_.LOGIN);
    r_.AUTHENTICATED = 1;
    Reply(kReplyAuthOk);
    Log("OK Authenticated. User = [" + LogSafe(r_.LOGIN) + "]", core::ESLOG_Info);
    return SMTPNext::Go;
  }
  r_.AUTHENTICATED = 0;
  Reply(kReplyAuthFailed);
  Log("Authentication Failed [" + LogSafe(r_.LOGIN) + "] Error", core::ESLog_Error);
  for (const std::string& line : GuardFailureLines(failure, r_.FROMIP, LogSafe(r_.LOGIN)))
    Log(line, core::ESLog_Warning);
  // Guessing is bounded per connection, and a caller that only may deliver locally pays for
  // it with the automatic blocking.
  if (++r_.auth_failures < s_.max_auth_failures) return SMTPNext::Go;
  if (opt_.ip_auto_block != 0 && r_.rule_kind == kSMTPIncomingOnly) RecordAutoBlock(r_.FROMIP);
  return Close(SMTPClose::Graceful);
}

std::optional<SMTPNext> SMTPDialogue::PasswordRefusal() {
  // The rules are asked again: a block that began after the connection opened holds here too.
  const int32_t kind = GetSMTPRuleKind(r_.FROMIP);
  if (kind == kSMTPAutoBlocked) {
    Log("554 Auto Blocked IP", core::ESLog_Warning);
    return ReplyAndClose(ReplyAutoBlocked(r_.FROMIP));
  }
  if (kind == kSMTPBlocked) {
    Log("554 Blocked IP", core::ESLog_Warning);
    return ReplyAndClose(ReplyBlocked(r_.FROMIP));
  }
  if (!s_.guard_->Refused(r_.FROMIP, r_.LOGIN)) return std::nullopt;
  SetStatus(SMTP_Hello);
  Reply(kReplyAuthRefused);
  if (++r_.auth_failures < s_.max_auth_failures) return Count();
  return Close(SMTPClose::Graceful);
}

}  // namespace server
