// Dispatch of command lines, and the commands that need no more than a reply.
#include "server/smtp/smtp_dialogue.h"

#include <cassert>
#include <cctype>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/status_records.h"
#include "rt/fixed.h"
#include "server/ip_rules.h"
#include "server/smtp/smtp_admin.h"
#include "server/smtp/smtp_replies.h"

namespace server {
namespace {
// The account the administrative password's failures are counted under.
constexpr std::string_view kAdminAccount = "ADMIN";
}  // namespace

std::string GetCommandArgument(std::string_view line, size_t from, bool angles) {
  std::string_view a = from <= line.size() ? line.substr(from - 1) : std::string_view();
  if (const size_t eol = a.find("\r\n"); eol != std::string_view::npos) a = a.substr(0, eol);
  a = rt::Trim(a);
  if (angles) {
    if (a.starts_with('<')) a.remove_prefix(1);
    if (a.ends_with('>')) a.remove_suffix(1);
  }
  return std::string(a);
}

bool HasBadByte(std::string_view text, bool path) {
  bool quoted = false, escaped = false;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
    if (escaped) {
      escaped = false;
    } else if (quoted) {
      if (c == '\\') escaped = true;
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c > 0x7E || (path && (c == '<' || c == '>'))) {
      return true;
    }
  }
  return false;
}

std::string ReceivedHeloName(std::string_view helo) {
  auto literal = [](std::string_view h) {
    if (h.size() < 3 || h.front() != '[' || h.back() != ']') return false;
    for (const char c : h.substr(1, h.size() - 2))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  };
  // Labels of letters, digits, "-" and "_" (common in the names of office machines) between
  // single dots.
  auto domain = [](std::string_view h) {
    if (h.empty() || h.size() > 255) return false;
    bool label_start = true;
    for (const char c : h) {
      if (c == '.') {
        if (label_start) return false;
        label_start = true;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
        label_start = false;
      } else {
        return false;
      }
    }
    return true;
  };
  return literal(helo) || domain(helo) ? std::string(helo) : std::string("unknown");
}

void SMTPDialogue::SetStatus(int32_t status) {
  if (status != r_.STATUS) r_.BADCOUNT = 0;
  r_.STATUS = status;
}

SMTPNext SMTPDialogue::Count() {
  if (++r_.BADCOUNT < kBadCommandLimit) return SMTPNext::Go;
  Log("Warning. There have been " + std::to_string(r_.BADCOUNT) + " commands. Aborting connection",
      core::ESLog_Warning);
  return Close(SMTPClose::Abort);
}

SMTPNext SMTPDialogue::Close(SMTPClose how) {
  r_.closing = how;
  return SMTPNext::Closed;
}

SMTPNext SMTPDialogue::ReplyAndClose(std::string_view text) {
  Reply(text);
  return Close(SMTPClose::Graceful);
}

// The commands, each once: the first four characters of the line (upper case), the handler,
// whether a connection's I/O thread answers it (AUTH and ADMIN wait for a password check or
// call the host: they go back to the server's thread), and the transaction state it needs: a
// command without it gets the row's refusal, which counts as a bad command. A handler counts
// the other bad commands itself; an unknown word gets 500 and counts.
struct SMTPDialogue::CommandRow {
  const char* word;
  SMTPNext (*run)(SMTPDialogue& d, std::string_view line);
  bool on_io_thread;
  std::string_view without_sender = {};     // the refusal before MAIL FROM; empty: not needed
  std::string_view without_recipient = {};  // the refusal before a recipient; empty: not needed
};

const SMTPDialogue::CommandRow* SMTPDialogue::FindCommand(std::string_view word) {
  static const CommandRow kCommands[] = {
      {"HELO", [](SMTPDialogue& d, std::string_view l) { return d.Helo(l, false); }, true},
      {"EHLO", [](SMTPDialogue& d, std::string_view l) { return d.Helo(l, true); }, true},
      {"AUTH", [](SMTPDialogue& d, std::string_view l) { return d.Auth(l); }, false},
      {"NOOP",
       [](SMTPDialogue& d, std::string_view) {
         d.Reply(kReplyNoop);
         return SMTPNext::Go;
       },
       true},
      {"HELP",
       [](SMTPDialogue& d, std::string_view) {
         d.Reply(kReplyHelp);
         return SMTPNext::Go;
       },
       true},
      {"ADMI", [](SMTPDialogue& d, std::string_view l) { return d.Admin(l); }, false},
      {"MAIL", [](SMTPDialogue& d, std::string_view l) { return d.Mail(l); }, true},
      {"RCPT", [](SMTPDialogue& d, std::string_view l) { return d.Rcpt(l); }, true,
       kReplyRcptNeedMail},
      {"DATA", [](SMTPDialogue& d, std::string_view) { return d.DataCommand(); }, true,
       kReplyDataNeedMail, kReplyDataNeedRcpt},
      {"RSET", [](SMTPDialogue& d, std::string_view) { return d.Rset(); }, true},
      {"QUIT", [](SMTPDialogue& d, std::string_view) { return d.Quit(); }, true},
  };
  for (const CommandRow& c : kCommands)
    if (word == c.word) return &c;
  return nullptr;
}

std::string SMTPDialogue::CommandWord(std::string_view line) {
  return line.size() >= 4 ? rt::Upper(line.substr(0, 4)) : std::string();
}

SMTPDialogue::Route SMTPDialogue::CommandRoute(std::string_view line) {
  // The usage report goes the way of ADMIN.
  if (IsUsageRequest(line)) return {Handler::Usage, SMTPThread::Server};
  const CommandRow* c = FindCommand(CommandWord(line));
  if (!c) return {Handler::Unknown, SMTPThread::Io};
  return {Handler::Command, c->on_io_thread ? SMTPThread::Io : SMTPThread::Server, c};
}

SMTPDialogue::Route SMTPDialogue::RouteOf(const SMTPConnectionQueue& r,
                                          std::optional<std::string_view> line) {
  // The answer of an AUTH exchange goes the way of AUTH.
  if (r.InAuthExchange()) return {Handler::AuthAnswer, SMTPThread::Server};
  if (!line) return {Handler::Unknown, SMTPThread::Io};
  return CommandRoute(*line);
}

SMTPNext SMTPDialogue::Line(std::string_view line) {
  assert(r_.closing == SMTPClose::None && "a closed row takes no more commands");
  const SMTPNext next = Dispatch(line);
  // What a handler says became of the row is what it did to it: the caller's loop stops on
  // Closed and removes the row after it, and goes on with the row otherwise.
  assert((next == SMTPNext::Closed) == (r_.closing != SMTPClose::None));
  return next;
}

SMTPNext SMTPDialogue::Dispatch(std::string_view line) {
  {
    core::GlobalLock lock;
    const core::OptionsRecord& o = core::GlobalOptions;
    opt_.smtp_auth = o.SMTPAuth;
    opt_.allow_empty_from = o.SMTPSERVERALLOWEMTPYFROM;
    opt_.ip_auto_block = o.IPAutoBlock;
    opt_.app_name = std::string(core::GlobalBrand().INFO.APPNAME.View());
    opt_.content_failed_message = std::string(o.CONTENTFAILEDMESSAGE.View());
  }
  const Route route = RouteOf(r_, line);
  // An I/O thread gives such a line back before it gets here (SMTPServer::Consume).
  assert(route.thread == SMTPThread::Io || s_.OnOwnerThread());
  return Run(route, line);
}

SMTPNext SMTPDialogue::Run(const Route& route, std::string_view line) {
  switch (route.handler) {
    case Handler::AuthAnswer:
      // With AUTH turned off since the exchange began, the line is a command.
      return opt_.smtp_auth != 0 ? AuthAnswer(line) : Run(CommandRoute(line), line);
    case Handler::Usage:
      return Admin(line);
    case Handler::Unknown:
      Reply(kReplyUnrecognized);
      return Count();
    case Handler::Command:
      break;
  }
  const CommandRow* c = route.row;
  std::string_view refusal;
  if (!c->without_sender.empty() && r_.GOTFROM == 0)
    refusal = c->without_sender;
  else if (!c->without_recipient.empty() && r_.TOCOUNT == 0)
    refusal = c->without_recipient;
  if (refusal.empty()) return c->run(*this, line);
  Reply(refusal);
  return Count();
}

SMTPNext SMTPDialogue::Helo(std::string_view line, bool extended) {
  const std::string name = GetCommandArgument(line, 5);
  if (HasBadByte(name, false) || name.size() > kMaxAddress) {
    Reply(kReplyBadArgument);
    return Count();
  }
  const bool again = r_.STATUS == SMTP_Hello;
  SetStatus(SMTP_Hello);
  r_.HELO = name;
  Reply(extended ? ReplyEhlo(opt_.app_name, opt_.smtp_auth != 0) : ReplyHelo(opt_.app_name));
  return again ? Count() : SMTPNext::Go;
}

SMTPNext SMTPDialogue::Admin(std::string_view line) {
  AdminOutcome o;
  // An administrative password is a password: from a refused address it is not looked at.
  const bool refused = !IsUsageRequest(line) && s_.guard_->Refused(r_.FROMIP, kAdminAccount);
  if (refused) {
    o.reply = kReplyUnrecognized;
    o.wrongPassword = true;
  } else {
    o = SMTPAdminLine(line, r_.FROMIP, r_.BADCOUNT);
  }
  Reply(o.reply);
  if (o.word) {
    Log("Administrative command accepted: " + std::string(AdminReply(*o.word)), core::ESLOG_Info);
    const AdminWord word = *o.word;
    s_.HostCall([host = s_.host_, word] { host->AdminAction(word); });
    return SMTPNext::Go;
  }
  if (o.reply != kReplyUnrecognized) return SMTPNext::Go;  // the usage report
  if (!o.wrongPassword) return Count();            // a caller the list does not name
  Log("Warning: wrong administrative command", core::ESLog_Warning);
  if (!refused)
    for (const std::string& line :
         GuardFailureLines(s_.guard_->Failed(r_.FROMIP, kAdminAccount, line), r_.FROMIP, kAdminAccount))
      Log(line, core::ESLog_Warning);
  if (++r_.admin_failures < s_.max_admin_failures) return SMTPNext::Go;
  if (opt_.ip_auto_block != 0 && r_.rule_kind == kSMTPIncomingOnly) RecordAutoBlock(r_.FROMIP);
  return Close(SMTPClose::Graceful);
}

SMTPNext SMTPDialogue::Rset() {
  r_.ResetTransaction();
  r_.last_recipient.clear();
  SetStatus(SMTP_Greeted);
  int64_t count = 0;
  {
    core::GlobalLock lock;
    count = core::GlobalStats.SMTPSERVERCONS;
  }
  Reply(ReplyReset(opt_.app_name, count));
  return SMTPNext::Go;
}

SMTPNext SMTPDialogue::Quit() {
  SetStatus(SMTP_Quit);
  return ReplyAndClose(ReplyQuit(opt_.app_name));
}

}  // namespace server
