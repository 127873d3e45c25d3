#include "server/smtp/smtp_admin.h"

#include "core/brand.h"
#include "core/email_common.h"
#include "core/feedback.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/options.h"
#include "rt/fixed.h"
#include "server/ip_rules.h"
#include "server/smtp/smtp_replies.h"

namespace server {
namespace {

struct WordRow {
  const char* word;
  AdminWord action;
  const char* reply;
};

constexpr WordRow kWords[] = {
    {"GRACEFULRESTART", AdminWord::GracefulRestart,
     "200 Okay Will Gracefully Restart (when next idle)"},
    {"FORCERESTART", AdminWord::ForceRestart, "200 Okay Will Forcefully Restart"},
    {"GRACEFULEXIT", AdminWord::GracefulExit, "200 Okay Will Gracefully Exit (when next idle)"},
    {"FORCEEXIT", AdminWord::ForceExit, "200 Okay Will Forcefully Exit"},
    {"REREADXML", AdminWord::ReReadXML, "200 Okay Will ReReadXML When Next Idle"},
    {"REREADEML", AdminWord::ReReadEML, "200 Okay Will ReReadEML When Next Idle"},
    {"BRINGTOFRONT", AdminWord::BringToFront, "200 Okay Will Bring To Front"},
    {"HIDE", AdminWord::Hide, "200 Okay Will Hide"},
    {"GO", AdminWord::Go, "200 Okay Process All (Send and Collect)"},
    {"SENDNOW", AdminWord::SendNow, "200 Okay Will Send Now"},
    {"COLLECTNOW", AdminWord::CollectNow, "200 Okay Will Collect Now"},
};

bool IsSeparator(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '\t';
}

}  // namespace

bool AdminAddressAllowed(std::string_view allow, std::string_view ip) {
  const auto caller = core::ParseRuleAddress(ip);
  if (!caller) return false;
  size_t i = 0;
  while (i < allow.size()) {
    while (i < allow.size() && IsSeparator(allow[i])) ++i;
    size_t j = i;
    while (j < allow.size() && !IsSeparator(allow[j])) ++j;
    const std::string_view entry = allow.substr(i, j - i);
    i = j;
    if (entry.empty()) continue;
    const size_t dash = entry.find('-');
    const auto first = core::ParseRuleAddress(entry.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? first : core::ParseRuleAddress(entry.substr(dash + 1));
    if (first && last && *caller >= *first && *caller <= *last) return true;
  }
  return false;
}

bool IsUsageRequest(std::string_view line) {
  const std::string_view request = rt::Clip(core::GlobalBrand().SECURITY.ADMINREQUESTSTR.View());
  return !request.empty() && line.size() == request.size() + 2 && line.starts_with(request) &&
         line.ends_with("\r\n");
}

std::string_view AdminReply(AdminWord word) {
  for (const WordRow& w : kWords)
    if (w.action == word) return w.reply;
  return {};
}

AdminOutcome SMTPAdminLine(std::string_view line, std::string_view ip, int32_t badCount) {
  AdminOutcome out;
  out.reply = kReplyUnrecognized;
  std::string allow, password;
  {
    core::GlobalLock lock;
    allow = std::string(core::GlobalOptions.PORTADMINALLOW.View());
    password = std::string(core::GlobalOptions.PORTADMINPASSWORD.View());
  }
  // Nothing of the administrative channel answers a caller the list does not name: the report
  // discloses the host, and the commands stop the server.
  if (!AdminAddressAllowed(allow, ip)) return out;
  if (IsUsageRequest(line)) {
    if (badCount == 0) {
      const core::FeedbackSources sources = core::LocalFeedbackSources();
      std::string subject;
      out.reply = core::BuildFeedbackReport(80, subject, core::kFeedbackSMTPForm, sources);
      while (out.reply.ends_with("\r\n")) out.reply.resize(out.reply.size() - 2);
    }
    return out;
  }
  if (password.empty()) {
    out.wrongPassword = line.starts_with("ADMIN ");
    return out;
  }
  const std::string head = "ADMIN " + password + " ";
  if (line.starts_with(head) && line.ends_with("\r\n")) {
    const std::string_view word = line.substr(head.size(), line.size() - head.size() - 2);
    for (const WordRow& w : kWords) {
      if (word != w.word) continue;
      out.word = w.action;
      out.reply = w.reply;
      if (w.action == AdminWord::ReReadXML) core::GlobalEmailCommon().SetReReadXML(1);
      if (w.action == AdminWord::ReReadEML) core::GlobalEmailCommon().SetReReadEML(1);
      return out;
    }
  }
  out.wrongPassword = true;
  return out;
}

}  // namespace server
