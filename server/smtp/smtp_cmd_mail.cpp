// MAIL and RCPT: the sender, and every recipient resolved at once into mailboxes and external
// addresses under the address rules.
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/recipients.h"
#include "core/status_records.h"
#include "rt/fixed.h"
#include "server/ip_rules.h"
#include "server/smtp/smtp_auth_check.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/smtp_log.h"
#include "server/smtp/smtp_replies.h"

namespace server {
namespace {

// The address of a MAIL or RCPT line from its 1-based position. A bracketed path ends at its
// ">", so ESMTP parameters after it ("<a> SIZE=5") are not taken into the address; an address
// without brackets ends at the first blank.
std::string PathArgument(std::string_view line, size_t from) {
  const std::string a = GetCommandArgument(line, from, false);
  std::string_view v = a;
  if (v.starts_with('<')) {
    v.remove_prefix(1);
    if (const size_t close = v.find('>'); close != std::string_view::npos) v = v.substr(0, close);
  } else if (const size_t blank = v.find(' '); blank != std::string_view::npos) {
    v = v.substr(0, blank);
  }
  return std::string(v);
}

}  // namespace

SMTPNext SMTPDialogue::Mail(std::string_view line) {
  const bool nested = r_.STATUS == SMTP_Mail;
  r_.ResetTransaction();
  const std::string sender = PathArgument(line, 11);
  if (sender.size() > kMaxAddress) {
    Reply(kReplyAddressTooLong);
    return Count();
  }
  if (HasBadByte(GetCommandArgument(line, 11, false), false) || HasBadByte(sender, true)) {
    Reply(kReplyBadArgument);
    return Count();
  }
  r_.FROM = sender;
  if (CheckContentRules(sender, kContentRuleSender) != 0)
    return ReplyAndClose(ReplyContentRefused(sender, opt_.content_failed_message));
  SetStatus(SMTP_Mail);
  if (opt_.allow_empty_from == 0 && sender.empty()) {
    Reply(ReplySenderInvalid(sender));
  } else {
    r_.GOTFROM = 1;
    r_.mailed = true;
    Reply(ReplySenderOk(sender));
  }
  return nested ? Count() : SMTPNext::Go;
}

SMTPNext SMTPDialogue::Rcpt(std::string_view line) {
  const std::string addr = PathArgument(line, 9);
  if (addr.size() > kMaxAddress) {
    Reply(kReplyAddressTooLong);
    return Count();
  }
  if (HasBadByte(GetCommandArgument(line, 9, false), false) || HasBadByte(addr, true)) {
    Reply(kReplyBadArgument);
    return Count();
  }
  if (r_.TOCOUNT >= s_.max_recipients) {
    SMTPLog("452 Too many recipients.", core::ESLog_Warning, r_.FROMIP, r_.FROM, addr, r_.SOCKID);
    Reply(kReplyTooManyRecipients);
    return SMTPNext::Go;
  }
  if (CheckContentRules(addr, kContentRuleRecipient) != 0) {
    Reply(ReplyContentRefused(addr, opt_.content_failed_message));
    return Count();
  }
  SetStatus(SMTP_Rcpt);
  int32_t kind = GetSMTPRuleKind(r_.FROMIP);
  r_.rule_kind = kind;

  rt::Queue<core::FindQueueType> found;
  rt::Queue<core::AutoResponseQueueType> responses;
  int32_t reject = 0, type = core::TRQ_TypeRemote, done = 0;
  bool accepted = false;
  if (kind != kSMTPAutoBlocked && kind != kSMTPBlocked) {
    core::GlobalEmailCommon().FindMailBoxesQueue(addr, core::TRQ_DontUsePostMaster,
                                                 core::TRQ_LocalOrRemote, found, reject, type, done,
                                                 responses);
    if (found.Records() > 0 && reject == 0) {
      if (type == core::TRQ_TypeLocal || (opt_.smtp_auth != 0 && r_.AUTHENTICATED != 0)) {
        accepted = true;
      } else {
        kind = GetSMTPRuleKind(r_.FROMIP);
        accepted = kind == kSMTPAllowRelaying;
      }
    } else if (found.Records() == 0 && reject == 0) {
      SMTPLog("Will Ignore Email for Invalid Recipient", core::ESLog_Warning, r_.FROMIP, r_.FROM,
              addr, r_.SOCKID);
      ++r_.TOCOUNT;
      Reply(ReplyRecipientOk(addr));
      return SMTPNext::Go;
    }
  }

  if (!accepted) {
    auto warn = [&](const char* text) {
      SMTPLog(text, core::ESLog_Warning, r_.FROMIP, r_.FROM, addr, r_.SOCKID);
    };
    // A blocked caller is sent away; a refused recipient is only refused, and the client goes
    // on with the others.
    if (kind == kSMTPAutoBlocked) {
      warn("554 Auto Blocked IP");
      return ReplyAndClose(ReplyAutoBlocked(r_.FROMIP));
    }
    if (kind == kSMTPBlocked) {
      warn("554 Blocked IP");
      return ReplyAndClose(ReplyBlocked(r_.FROMIP));
    }
    if (reject != 0) {
      warn("553 Rejected Invalid Recipient");
      Reply(ReplyRecipientRejected(addr));
    } else {
      warn("550 Relaying not allowed to recipient.");
      Reply(ReplyRelayRefused(addr));
    }
    if (kind == kSMTPIncomingOnly && opt_.ip_auto_block != 0) RecordAutoBlock(r_.FROMIP);
    return Count();
  }

  const size_t before = r_.QRCPT.size();
  const int32_t external_before = r_.EXTERNALADDRESSQUEUECOUNT;
  for (const core::FindQueueType& f : found.Rows()) {
    RecipientQueue row;
    row.LOCALMAILBOXNAME = std::string(f.MailBox.View());
    if (!f.ExternalAddress.Empty()) {
      row.NAME = std::string(f.ExternalAddress.View());
      ++r_.EXTERNALADDRESSQUEUECOUNT;
    } else {
      row.NAME = addr;
    }
    r_.QRCPT.push_back(std::move(row));
  }
  if (r_.EXTERNALADDRESSQUEUECOUNT > s_.max_external_recipients) {
    // The client will try this recipient again later: keeping its rows would store it twice.
    r_.QRCPT.resize(before);
    r_.EXTERNALADDRESSQUEUECOUNT = external_before;
    SMTPLog("452 Too many recipients.", core::ESLog_Warning, r_.FROMIP, r_.FROM, addr, r_.SOCKID);
    Reply(kReplyTooManyRecipients);
    return SMTPNext::Go;
  }
  if (!r_.QRCPT.empty()) r_.last_recipient = r_.QRCPT.back().NAME;
  for (const core::AutoResponseQueueType& a : responses.Rows()) {
    r_.responses.rec = a;
    r_.responses.Add();
  }
  ++r_.TOCOUNT;
  Reply(ReplyRecipientOk(addr));
  return SMTPNext::Go;
}

}  // namespace server
