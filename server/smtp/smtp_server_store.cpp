// The SMTP server's side of storing: the job handed to the store threads at the end of the
// data, and the reply once every copy is on disk.
#include <algorithm>
#include <cstring>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_log.h"
#include "core/options.h"
#include "core/status_records.h"
#include "rt/date.h"
#include "rt/mutex.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/smtp_log.h"
#include "server/smtp/smtp_replies.h"
#include "server/smtp/smtp_server.h"
#include "server/smtp/smtp_store.h"

namespace server {

void SMTPServer::StartStore(SMTPConnectionQueue& r) {
  EnsureLocalHostInfo();
  auto job = std::make_unique<SMTPStoreJob>();
  job->sockid = r.SOCKID;
  job->data = std::move(r.DATA);
  job->rcpts = std::move(r.QRCPT);
  job->from = r.FROM;
  job->helo = ReceivedHeloName(r.HELO);
  job->ip = r.FROMIP;
  job->hostName = LOCALHOSTNAME;
  job->ipList = LOCALIPLIST;
  job->date = rt::MailDateNow();
  job->reserve = Reserve();
  int32_t stub = 0;
  {
    core::GlobalLock lock;
    job->fullName = std::string(core::GlobalBrand().INFO.FULLNAME.View());
    job->together = core::GlobalOptions.SendRelayEmailsDontSplit != 0 &&
                    core::GlobalOptions.SendType == core::kSendRelay;
    stub = core::GlobalOptions.STUBUSE;
  }
  for (const core::AutoResponseQueueType& a : r.responses.Rows()) {
    job->responses.rec = a;
    job->responses.Add();
  }
  // " outbox" sorts first because of its leading blank.
  std::stable_sort(job->rcpts.begin(), job->rcpts.end(),
                   [](const RecipientQueue& a, const RecipientQueue& b) {
                     if (a.LOCALMAILBOXNAME != b.LOCALMAILBOXNAME)
                       return a.LOCALMAILBOXNAME < b.LOCALMAILBOXNAME;
                     return a.NAME < b.NAME;
                   });
  UnstuffDots(job->data);
  if (r.spool) {
    // The lines still in memory join the rest; the job keeps the message's first bytes.
    if (const int e = r.spool->Write(job->data)) {
      Log(SpoolFailedText(e), core::ESLog_Warning, r);
      r.ResetTransaction();
      Reply(r, kReplyOutOfMemory);
      return;
    }
    job->spool = std::move(r.spool);
    job->data = std::move(r.head);
  }
  if (stub == 1) stub_.CallCheckRecipients(job->data, job->rcpts);
  Log("Received new email. (" + std::to_string(core::BytesToKB(job->Size())) + "KB) ",
      core::ESLOG_OK, r);
  // The transaction ends with its message: a second DATA needs a new MAIL and RCPT.
  r.ResetTransaction();
  if (pool_) {
    r.storing = true;
    ++storesRunning_;
    job->heldBytes = int64_t(job->data.capacity());
    storeBytes_ += job->heldBytes;
    pool_->Submit(std::move(job), _CONNECTION.NOTIFYTHREAD,
                  _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone);
    return;
  }
  RunCopies(*job);
  ++storesRunning_;
  StoreDone(*job, false);
}

void SMTPServer::StoreDone(SMTPStoreJob& job, bool resume) {
  --storesRunning_;
  storeBytes_ -= job.heldBytes;
  if (job.sendSoon) HostCall([this] { host_->ResetSchedule(ES_MAINLYSEND); });
  const bool stored = !job.rcpts.empty() && !job.failed;
  std::string_view reply;
  if (job.rcpts.empty()) {
    SMTPLog("Message Ignored. This message was received, and then rejected.", core::ESLog_Warning,
            job.ip, job.from, "", job.sockid);
    reply = kReplyReceivedRejected;
  } else if (!job.failed) {
    reply = kReplyReceived;
  } else if (job.no_room) {
    SMTPLog("452 The data folder's free space is below its reserve for the message's " +
                std::to_string(job.copies.size()) + " copies",
            core::ESLog_Warning, job.ip, job.from, job.rcpts.back().NAME, job.sockid);
    reply = kReplyOutOfMemory;
  } else {
    // A mailbox folder that is something else is named: neither a virus nor a full disk.
    std::string not_folder;
    for (size_t i = 0; i < job.copies.size() && not_folder.empty(); ++i)
      not_folder = core::NotAFolderText(core::MailBoxFolder(job.copies[i].mailbox));
    SMTPLog(not_folder.empty() ? std::string("452 Virus Email Suspected as it failed to save.")
                               : "452 Not stored: " + not_folder,
            core::ESLog_Warning, job.ip, job.from, job.rcpts.back().NAME, job.sockid);
    reply = kReplyNotStored;
  }
  HostCall([this] { host_->RefreshDisplay(); });
  auto it = rows_.find(job.sockid);
  const bool present = it != rows_.end();
  if (!present) {
    SMTPLog("The client left before its message was stored", core::ESLog_Warning, job.ip, job.from,
            "", job.sockid);
  } else {
    it->second.storing = false;
    Reply(it->second, reply);
  }
  // Auto-responses only for a message on disk, and only once the client has its answer: their
  // own storing does not hold the reply up.
  if (stored && job.responses.Records() > 0) {
    struct Delivered {
      std::string from, data;
      rt::Queue<core::AutoResponseQueueType> responses;
    };
    auto d = std::make_shared<Delivered>();
    d->from = job.from;
    d->data = std::move(job.data);
    for (const core::AutoResponseQueueType& a : job.responses.Rows()) {
      d->responses.rec = a;
      d->responses.Add();
    }
    HostCall([this, d] { host_->AfterDelivery(d->from, d->responses, d->data); });
  }
  // Commands the client sent after the message (inline, the caller's loop goes on with them).
  if (resume && present) Consume(job.sockid);
}

int64_t SMTPServer::MessageBytesHeld() const {
  rt::RecursiveGuard lock(*state_);
  int64_t held = storeBytes_;
  for (const auto& [sockid, r] : rows_) held += r.HeldBytes();
  return held;
}

bool SMTPServer::MakeRoom(int64_t need, const SMTPConnectionQueue& asking) {
  int64_t held = MessageBytesHeld();
  const int64_t mine = asking.HeldBytes() + need;
  while (held + need > max_message_memory) {
    SMTPConnectionQueue* most = nullptr;
    for (auto& [sockid, r] : rows_)
      if (&r != &asking && (!most || r.HeldBytes() > most->HeldBytes())) most = &r;
    if (!most || most->HeldBytes() <= mine) return false;
    // Its message is taken to its end and answered 452, with this line in the log.
    held -= most->HeldBytes();
    most->DropMessageKeepTail();
    most->dropped_why = "452 Out of memory: the message held the most memory and was let go";
    held += most->HeldBytes();
  }
  return true;
}

core::DiskReserve SMTPServer::Reserve() const {
  return core::DiskReserve{min_free_bytes, free_bytes_of};
}

bool SMTPServer::SpaceFor(int64_t bytes) const {
  return core::RoomForCopies(1, bytes, Reserve());
}

}  // namespace server
