#include "server/smtp_store.h"

#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "rt/clock.h"
#include "server/smtp_log.h"

namespace server {
namespace {

constexpr std::string_view kOutbox = " outbox";

// The text handed to SaveMessage: the store takes one final CR LF (and an end line) off what
// it is given, so the data goes with a CR LF after it unless that would cost it its own end.
std::string_view StoreText(const std::string& dataWithCrLf) {
  const std::string_view full = dataWithCrLf;
  const std::string_view bare = full.substr(0, full.size() - 2);
  return core::StoredTail(full) == bare ? full : bare;
}

}  // namespace

void UnstuffDots(std::string& d) {
  // In place: `out` never passes `in`, and the line-start test reads the original bytes.
  size_t out = 0;
  char p1 = 0, p2 = 0;  // the two original bytes before `in`
  for (size_t in = 0; in < d.size(); ++in) {
    const char c = d[in];
    const bool lineStart = in == 0 || (p2 == '\r' && p1 == '\n');
    p2 = p1;
    p1 = c;
    if (lineStart && c == '.' && in + 1 < d.size() && d[in + 1] == '.') continue;
    d[out++] = c;
  }
  d.resize(out);
}

std::string ReceivedHeader(const SMTPStoreJob& job, std::string_view name) {
  std::string h = "Received: from " + job.helo + " ([" + job.ip + "])\r\n\tby " + job.hostName +
                  " [" + job.ipList + "]\r\n\t(running " + job.fullName +
                  ")\r\n\twith SMTP id <sender:" + job.from + ">";
  if (name.empty()) return h + "; " + job.date + "\r\n";
  return h + "\r\n\tfor <" + std::string(name) + ">; " + job.date + "\r\n";
}

void RunStoreJob(SMTPStoreJob& job) {
  job.data += "\r\n";
  const std::string_view text = StoreText(job.data);
  // All or nothing: after a failed copy nothing more is stored, and the copies stored before it
  // are taken back, so the client's retry stores each once.
  struct Copy {
    std::string mailbox;
    core::StoredMessage where;
  };
  std::vector<Copy> stored;
  bool outboxStored = false;
  auto save = [&](const std::string& mailbox, const std::string& first, const std::string& to) {
    if (job.failed) return;
    SMTPLog("Saving into mailbox [" + mailbox + "]", core::ESLOG_OK, job.ip, job.from, to,
            job.sockid);
    core::StoredMessage where;
    if (core::GlobalMailStore().SaveMessage(mailbox, text, core::TRQ_NonSystemMessage,
                                            core::TRQ_DontHaveToSendNow, first,
                                            core::TRQ_ACTION_SMTPServer, &where) != 0) {
      job.failed = true;
      return;
    }
    if (mailbox == kOutbox) outboxStored = true;
    stored.push_back({mailbox, std::move(where)});
  };

  std::string combined;  // the open together-mode copy's envelope, "" when none
  std::string combinedTo;
  auto storeCombined = [&] {
    if (combined.empty()) return;
    save(std::string(kOutbox), combined + "DATA\r\n" + ReceivedHeader(job, ""), combinedTo);
    combined.clear();
  };
  // The mailboxes first, the outbox last: a copy that fails in a mailbox leaves no outbox copy
  // that the delivery engine could take meanwhile.
  std::vector<const RecipientQueue*> order;
  for (const RecipientQueue& r : job.rcpts)
    if (r.LOCALMAILBOXNAME != kOutbox) order.push_back(&r);
  for (const RecipientQueue& r : job.rcpts)
    if (r.LOCALMAILBOXNAME == kOutbox) order.push_back(&r);
  for (size_t i = 0; i < order.size(); ++i) {
    const RecipientQueue& r = *order[i];
    const RecipientQueue* before = i > 0 ? order[i - 1] : nullptr;
    if (before && *before == r) continue;
    if (job.together && r.LOCALMAILBOXNAME == kOutbox) {
      if (combined.empty()) {
        combined = "MAIL FROM: <" + job.from + ">\r\n";
        SMTPLog("Keeping email together (1). Destination mailbox [" + r.LOCALMAILBOXNAME + "]",
                core::ESLOG_Info, job.ip, job.from, r.NAME, job.sockid);
      } else {
        SMTPLog("Keeping email together (2). Destination mailbox [" + r.LOCALMAILBOXNAME + "]",
                core::ESLOG_Info, job.ip, job.from, r.NAME, job.sockid);
      }
      combined += "RCPT TO: <" + r.NAME + ">\r\n";
      combinedTo = r.NAME;
      continue;
    }
    // One copy per mailbox, whatever number of names led to it (every unknown name of a local
    // domain may lead to the postmaster); its Received header names the recipient only when
    // there is one.
    if (r.LOCALMAILBOXNAME != kOutbox && before && before->LOCALMAILBOXNAME == r.LOCALMAILBOXNAME)
      continue;
    bool several = false;  // other names for the same mailbox follow
    for (size_t j = i + 1; r.LOCALMAILBOXNAME != kOutbox && j < order.size() &&
                           order[j]->LOCALMAILBOXNAME == r.LOCALMAILBOXNAME && !several;
         ++j)
      several = order[j]->NAME != r.NAME;
    storeCombined();
    std::string first = "MAIL FROM: <" + job.from + ">\r\nRCPT TO: <" + r.NAME + ">\r\nDATA\r\n";
    if (r.LOCALMAILBOXNAME != kOutbox) first += "Return-Path: <" + job.from + ">\r\n";
    first += ReceivedHeader(job, several ? std::string_view() : std::string_view(r.NAME));
    save(r.LOCALMAILBOXNAME, first, r.NAME);
  }
  storeCombined();
  if (job.failed) {
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
      if (core::GlobalMailStore().RemoveStored(it->mailbox, it->where)) continue;
      SMTPLog("Error. A copy of a message that could not be stored whole could not be removed: " +
                  it->where.file,
              core::ESLog_Error, job.ip, job.from, "", job.sockid);
    }
    return;
  }
  job.sendSoon = outboxStored;
  if (!stored.empty()) {
    {
      core::GlobalLock lock;
      core::GlobalStats.SMTPEMAILS += int64_t(stored.size());
    }
    SaveStatistics(false);
  }
}

void SaveStatistics(bool now) {
  // The counters are not worth a write (and a folder sync) per message: they are saved at most
  // once a second while messages arrive, and whenever the server stops.
  static int64_t last = INT64_MIN / 2;  // under the global lock
  static bool owed = false;
  {
    core::GlobalLock lock;
    const int64_t ms = rt::GetClock().MonoMs();
    if (!now && ms - last < 1000) {
      owed = true;
      return;
    }
    if (now && !owed) return;
    last = ms;
    owed = false;
  }
  // The store takes its snapshot of the counters under the lock and writes the file after
  // letting go of it: no other thread waits on the lock while the file is made durable.
  core::xmlStats.Save();
}

}  // namespace server
