#include "server/smtp/smtp_store.h"

#include <cstring>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "rt/clock.h"
#include "server/smtp/smtp_log.h"
#include "server/statistics.h"

namespace server {
namespace {

constexpr std::string_view kOutbox = " outbox";

}  // namespace

std::string SpoolFailedText(int error) {
  return "452 The message could not be written to a temporary file of the data folder (" +
         std::string(std::strerror(error)) + ")";
}

void UnstuffDots(std::string& d) {
  // In place: `out` never passes `in`, and the line-start test reads the original bytes.
  size_t out = 0;
  char p1 = 0, p2 = 0;  // the two original bytes before `in`
  for (size_t in = 0; in < d.size(); ++in) {
    const char c = d[in];
    const bool line_start = in == 0 || (p2 == '\r' && p1 == '\n');
    p2 = p1;
    p1 = c;
    if (line_start && c == '.' && in + 1 < d.size() && d[in + 1] == '.') continue;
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

// The copies, in order. One per mailbox, whatever number of names led to it; the mailboxes
// first, the outbox last: a copy that fails in a mailbox leaves no outbox copy that the delivery
// engine could take meanwhile. One outbox copy per external address, or one for all of them in
// together mode.
void SMTPStoreJob::PlanCopies() {
  SMTPStoreJob& job = *this;
  auto add = [&](std::string mailbox, std::string first, std::string to) {
    job.copies.push_back({std::move(mailbox), std::move(first), std::move(to), {}});
  };
  std::string combined;  // the open together-mode copy's envelope, "" when none
  std::string combined_to;
  auto add_combined = [&] {
    if (combined.empty()) return;
    add(std::string(kOutbox), combined + "DATA\r\n" + ReceivedHeader(job, ""), combined_to);
    combined.clear();
  };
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
      combined_to = r.NAME;
      continue;
    }
    // Every unknown name of a local domain may lead to the postmaster: the copy's Received
    // header names the recipient only when there is one.
    if (r.LOCALMAILBOXNAME != kOutbox && before && before->LOCALMAILBOXNAME == r.LOCALMAILBOXNAME)
      continue;
    bool several = false;  // other names for the same mailbox follow
    for (size_t j = i + 1; r.LOCALMAILBOXNAME != kOutbox && j < order.size() &&
                           order[j]->LOCALMAILBOXNAME == r.LOCALMAILBOXNAME && !several;
         ++j)
      several = order[j]->NAME != r.NAME;
    add_combined();
    std::string first = "MAIL FROM: <" + job.from + ">\r\nRCPT TO: <" + r.NAME + ">\r\nDATA\r\n";
    if (r.LOCALMAILBOXNAME != kOutbox) first += "Return-Path: <" + job.from + ">\r\n";
    first += ReceivedHeader(job, several ? std::string_view() : std::string_view(r.NAME));
    add(r.LOCALMAILBOXNAME, std::move(first), r.NAME);
  }
  add_combined();
}

void SMTPStoreJob::CopyBegins(const StoreCopy& c) {
  SMTPLog("Saving into mailbox [" + c.mailbox + "]", core::ESLOG_OK, ip, from, c.to, sockid);
}

void SMTPStoreJob::NotTakenBack(const StoreCopy& c) {
  SMTPLog("Error. A copy of a message that could not be stored whole could not be removed: " +
              c.where.file,
          core::ESLog_Error, ip, from, "", sockid);
}

// At most once a second blocking (the statistics).
void SMTPStoreJob::Stored() {
  for (const StoreCopy& c : copies) sendSoon = sendSoon || c.mailbox == kOutbox;
  if (copies.empty()) return;
  {
    core::GlobalLock lock;
    core::GlobalStats.SMTPEMAILS += int64_t(copies.size());
  }
  SaveStatistics(false);
}

}  // namespace server
