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

// The text handed to SaveMessage: the store takes one final CR LF (and an end line) off what
// it is given, so the data goes with a CR LF after it unless that would cost it its own end.
std::string_view StoreText(const std::string& dataWithCrLf) {
  const std::string_view full = dataWithCrLf;
  const std::string_view bare = full.substr(0, full.size() - 2);
  return core::StoredTail(full) == bare ? full : bare;
}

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

namespace {

// The copies, in order. One per mailbox, whatever number of names led to it; the mailboxes
// first, the outbox last: a copy that fails in a mailbox leaves no outbox copy that the delivery
// engine could take meanwhile. One outbox copy per external address, or one for all of them in
// together mode.
void PlanCopies(SMTPStoreJob& job) {
  job.planned = true;
  if (!job.spool) job.data += "\r\n";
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

// All or nothing: after a failed copy nothing more is stored, and the copies stored before it
// are taken back, so the client's retry stores each once.
bool More(const SMTPStoreJob& job) {
  return !job.failed && job.next < job.copies.size();
}

// The copy job.copies[job.next] is begun: BeginSave's result (with `saving` owed when it waits
// for the commit).
int32_t BeginCopy(SMTPStoreJob& job) {
  const SMTPStoreJob::Copy& c = job.copies[job.next];
  SMTPLog("Saving into mailbox [" + c.mailbox + "]", core::ESLOG_OK, job.ip, job.from, c.to,
          job.sockid);
  // A spooled message is stored as its bytes stand: the same bytes StoreText leaves.
  if (job.spool)
    return core::GlobalMailStore().BeginSave(
        c.mailbox, core::SpooledBody{job.spool->Fd(), job.spool->Size()},
        core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow, c.first,
        core::TRQ_ACTION_SMTPServer, job.saving);
  return core::GlobalMailStore().BeginSave(c.mailbox, StoreText(job.data),
                                           core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow,
                                           c.first, core::TRQ_ACTION_SMTPServer, job.saving);
}

// The copy job.copies[job.next] is over, with SaveMessage's result.
void EndCopy(SMTPStoreJob& job, int32_t result) {
  if (result != 0)
    job.failed = true;
  else
    ++job.next;
}

// After the last copy, or a failed one. Blocking only after a failure (the copies are taken
// back) and at most once a second otherwise (the statistics).
void FinishJob(SMTPStoreJob& job) {
  if (job.failed) {
    for (size_t i = job.next; i-- > 0;) {
      const SMTPStoreJob::Copy& c = job.copies[i];
      if (core::GlobalMailStore().RemoveStored(c.mailbox, c.where)) continue;
      SMTPLog("Error. A copy of a message that could not be stored whole could not be removed: " +
                  c.where.file,
              core::ESLog_Error, job.ip, job.from, "", job.sockid);
    }
    return;
  }
  for (const SMTPStoreJob::Copy& c : job.copies)
    job.sendSoon = job.sendSoon || c.mailbox == kOutbox;
  if (!job.copies.empty()) {
    {
      core::GlobalLock lock;
      core::GlobalStats.SMTPEMAILS += int64_t(job.copies.size());
    }
    SaveStatistics(false);
  }
}

}  // namespace

void RunStoreJob(SMTPStoreJob& job) {
  if (!job.planned) PlanCopies(job);
  while (More(job)) {
    int32_t r = BeginCopy(job);
    if (job.saving.Owed()) {
      core::GlobalMailStore().Commit(job.saving);
      r = core::GlobalMailStore().EndSave(job.saving, &job.copies[job.next].where);
    }
    EndCopy(job, r);
  }
  FinishJob(job);
}

void StepStoreJob(SMTPStoreJob& job, SMTPStorePool& pool) {
  if (!pool.CanPark()) return RunStoreJob(job);
  if (!job.planned) PlanCopies(job);
  while (More(job)) {
    const int32_t r = BeginCopy(job);
    if (!job.saving.Owed()) {
      EndCopy(job, r);
      continue;
    }
    // The thread takes other jobs while the copy waits for the commit; the commit's leader
    // continues this one: a further copy or an undo on a store thread, the reply at once.
    pool.Park(job);
    core::GlobalMailStore().CommitLater(job.saving, [&job, &pool] {
      EndCopy(job, core::GlobalMailStore().EndSave(job.saving, &job.copies[job.next].where));
      if (More(job) || job.failed) {
        pool.Resume(job);
      } else {
        FinishJob(job);
        pool.Finish(job);
      }
    });
    return;  // the job is not this thread's any more
  }
  FinishJob(job);
}

}  // namespace server
