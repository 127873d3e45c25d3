// A collected message stored: one copy per local mailbox, one outbox copy per external address,
// all of them on disk before the message may leave the provider.
#include <algorithm>
#include <mutex>
#include <utility>

#include "core/brand.h"
#include "core/disk_reserve.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/status_records.h"
#include "mailclient/address_list.h"
#include "net/options.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/thread.h"
#include "server/after_delivery.h"
#include "server/collect/pop_collect.h"
#include "server/server_log.h"
#include "server/statistics.h"

namespace server {

namespace {

constexpr std::string_view kOutbox = " outbox";

rt::Mutex g_notify_mutex{rt::LockRank::kLeaf, "the POP3 collection's notice hook"};
std::function<void(CollectEvent)> g_notify;  // under g_notify_mutex

}  // namespace

void SetSendManagerNotify(std::function<void(CollectEvent)> notify) {
  rt::MutexGuard g(g_notify_mutex);
  g_notify = std::move(notify);
}

void NotifySendManager(CollectEvent event) {
  std::function<void(CollectEvent)> notify;
  {
    rt::MutexGuard g(g_notify_mutex);
    notify = g_notify;
  }
  if (notify) notify(event);
}

std::string POPClient::ForwardEnvelope(std::string_view sender, std::string_view external) {
  if (LOCALHOSTNAME.empty()) {
    LOCALHOSTNAME = rt::Clip(net::NetGetHostName());
    LOCALIPLIST = rt::Clip(net::NetGetHostIPList());
  }
  const std::string s(rt::Trim(sender)), x(rt::Trim(external));
  // Built whole however long its parts are: a cut header would run into the message's own.
  return "MAIL FROM: <" + s + ">\r\nRCPT TO: <" + x + ">\r\nDATA\r\nReceived: from POP_Forward ([" +
         std::string(rt::Trim(serverIP_.empty() ? SERVER : serverIP_)) + "])\r\n\tby " +
         std::string(rt::Trim(LOCALHOSTNAME)) + " [" + std::string(rt::Trim(LOCALIPLIST)) +
         "]\r\n\t(running " + std::string(rt::Trim(core::GlobalBrand().INFO.FULLNAME.View())) +
         " POP Collect)\r\n\twith SMTP id <sender:" + s + ">\r\n\tRedirectTo <" + x + ">; " +
         rt::MailDateNow() + "\r\n";
}

void POPClient::Done(int32_t p_Command, int32_t p_Finished) {
  NetEmailReceive::Done(p_Command, p_Finished);
  if (p_Finished == 1) {
    SaveStatistics(true);
    if (!inAccount_) return;
    inAccount_ = false;
    MarkAccountDone();
    // The next account on a fresh event: this one's connection is still being taken down.
    rt::Post(rt::Current(), ES_Event_TryCollectFromNext);
    return;
  }
  ++J_COUNTDOWNLOADEDMESSAGES;
  const std::string n_of_m = NofM();
  Status("Collected " + n_of_m);
  const std::string kb = std::to_string(core::BytesToKB(MessageBytes()));
  if (MessageBytes() == 0) {
    Log("Warning Collected Blank email " + n_of_m + " (" + kb + "KB) from [" + FROM + "] to [" +
        TOLIST + "]");
    return;
  }
  int32_t reject = 0, type = 0, done = 0;
  rt::Queue<core::FindQueueType> result;
  rt::Queue<core::AutoResponseQueueType> responses;
  const std::string address = FindRecipientsInHeaders(reject, type, done, result, responses);
  {
    core::GlobalLock g;
    ++core::GlobalStats.POPEMAILS;
  }
  SaveStatistics(false);
  const std::string parts =
      " for [" + address + "] from [" + FROM + "] to [" + TOLIST + "] cc [" + CCLIST + "]";
  if (reject != 0 || result.Records() == 0) {
    if (reject != 0)
      Log("Rejected email " + n_of_m + " (" + kb + "KB)" + parts);
    else
      Log("Warning. Received email that could not be stored anywhere. " + n_of_m + " (" + kb +
          "KB)" + parts);
    // Not deleted at the provider, nor remembered as fetched: nothing here holds it.
    DECIDEACTION = mailclient::NET_DECIDE_SKIP;
    return;
  }
  std::unique_ptr<CollectStoreJob> job = PlanStore(result);
  job->what = n_of_m + " (" + kb + "KB)";
  job->doneBeforeFile = DoneBeforeFileName(SERVER, PORT, USER);
  job->listedSize = BYTES;
  if (UidLength() == UID.size()) job->uid = UID;
  job->leaveCopy = leaveCopy_;
  job->remember = OPTIONSUSEDONEBEFOREQ == 1 && !job->uid.empty() && store_threads > 0;
  for (const core::AutoResponseQueueType& a : responses.Rows()) {
    job->responses.rec = a;
    job->responses.Add();
  }
  if (store_threads <= 0) {
    RunCopies(*job);
    DECIDEACTION = StoreOutcome(*job);
    return;
  }
  // The copies are written on the pool's threads; the provider hears nothing until every one
  // is on disk (or none is).
  if (!pool_) pool_ = std::make_unique<CollectStorePool>(store_threads);
  job->serial = awaitedStore_ = ++storeSerial_;
  pool_->Submit(std::move(job), _CONNECTION.NOTIFYTHREAD,
                _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone);
  DECIDEACTION = mailclient::NET_DECIDE_LATER;
}

void CollectStoreJob::PlanCopies() {
  copies = std::move(planned);
}

void CollectStoreJob::Stored() {
  if (remember) remembered = AddDoneBefore(doneBeforeFile, uid, listedSize, rememberWhy);
}

void CollectStoreJob::NotTakenBack(const StoreCopy& c) {
  AddPOPClientLogLine(
      "Error. A copy of an email that could not be stored whole could not be removed: " +
      c.where.file);
}

void POPClient::StoresDone() {
  while (pool_) {
    std::unique_ptr<CollectStoreJob> job = pool_->TakeDone();
    if (!job) return;
    const int32_t verdict = StoreOutcome(*job);
    const bool awaited = job->serial == awaitedStore_;
    if (awaited) awaitedStore_ = 0;
    if (awaited && AwaitingOwner()) {
      deciding_ = job.get();
      OwnerDecided(verdict);
      deciding_ = nullptr;
      continue;
    }
    // The session ended while the copies were written; the run waited for them.
    if (!job->failed) RememberStored(*job);
    if (awaited && std::exchange(nextAfterStore_, false))
      rt::Post(rt::Current(), ES_Event_TryCollectFromNext);
  }
}

void POPClient::RememberStored(const CollectStoreJob& job) {
  const std::string head =
      "Email " + job.what + " was stored after the session with its server ended";
  if (job.uid.empty()) {
    Log("Warning. " + head +
        ", which gave it no unique id: it cannot be recognised there and is collected again");
    return;
  }
  std::string why = job.rememberWhy;
  if (job.remember ? !job.remembered
                   : !AddDoneBefore(job.doneBeforeFile, job.uid, job.listedSize, why)) {
    Log("Warning. " + head + ", and could not be remembered as fetched (" + why +
        "): it is collected again");
    return;
  }
  Log(head + ": it is remembered as fetched, " +
      (job.leaveCopy ? "not to be fetched again" : "to be deleted there at the next run"));
}

void POPClient::Kill() {
  if (pool_) {
    // The copies under way are finished; one stored whole is remembered as fetched.
    pool_->Drain();
    while (std::unique_ptr<CollectStoreJob> job = pool_->TakeDone()) {
      if (job->failed) continue;
      if (job->serial == awaitedStore_ && AwaitingOwner())
        MarkAwaitedReceived();  // saved with the run's list below
      else
        RememberStored(*job);
    }
    pool_.reset();
  }
  awaitedStore_ = 0;
  nextAfterStore_ = false;
  NetEmailReceive::Kill();
}

void POPClient::LogNoRoom(std::string_view what, std::string_view taking) {
  Log("Warning. Email " + std::string(what) + " not stored: " + std::string(taking) +
      " would take " + core::kBelowReserveText +
      ". It stays on the server; collecting goes on with the next email.");
}

std::string POPClient::NofM() const {
  return std::to_string(MSGNUMBER) + " of " + std::to_string(TOTALMESSAGESCOUNT);
}

bool POPClient::RoomToSpool(int64_t p_Bytes) {
  return core::RoomForCopies(1, p_Bytes);
}

void POPClient::NoRoomToSpool(int64_t p_Bytes) {
  LogNoRoom(NofM() + " (" + std::to_string(core::BytesToKB(p_Bytes)) + "KB, listed as " +
                std::to_string(core::BytesToKB(BYTES)) + "KB)",
            "its copy");
  NetEmailReceive::NoRoomToSpool(p_Bytes);
}

int32_t POPClient::StoreOutcome(CollectStoreJob& job) {
  if (job.no_room) {
    LogNoRoom(job.what, job.copies.size() == 1
                            ? std::string("its copy")
                            : "its " + std::to_string(job.copies.size()) + " copies");
    return mailclient::NET_DECIDE_SKIP;
  }
  if (job.failed) {
    Log("Error. Email " + job.what +
        " could not be stored. It stays on the server; collecting from this account stops.");
    ++J_COUNTERRORS;
    return mailclient::NET_DECIDE_STOP;
  }
  // Auto-responses only from mailboxes that hold a copy now (looked up among their names
  // sorted: a message may be stored in many).
  std::vector<std::string> holding;
  for (const StoreCopy& c : job.copies) holding.push_back(c.mailbox);
  std::sort(holding.begin(), holding.end());
  rt::Queue<core::AutoResponseQueueType> answered;
  for (const core::AutoResponseQueueType& a : job.responses.Rows())
    if (std::binary_search(holding.begin(), holding.end(), a.MailBox.Str())) {
      answered.rec = a;
      answered.Add();
    }
  if (answered.Records() > 0) {
    std::string_view message = job.data;
    if (!job.spool) message.remove_suffix(2);  // the CR LF the store was handed
    if (hooks.afterDelivery)
      hooks.afterDelivery(job.from, answered, message);
    else
      AfterDelivery(job.from, answered, message);
  }
  return mailclient::NET_DECIDE_DOWNLOAD;
}

std::unique_ptr<CollectStoreJob> POPClient::PlanStore(rt::Queue<core::FindQueueType>& result) {
  auto job = std::make_unique<CollectStoreJob>();
  job->from = FROM;
  // A large message waits in the spool: each copy is made from there, a piece at a time, and
  // the job keeps the file; in memory only its first bytes.
  if (SpoolFd() >= 0) job->spool = std::make_shared<rt::SpoolFile>(TakeSpool());
  job->data.assign(WHOLEMESSAGE.data(), size_t(WHOLEMESSAGELEN));
  const std::string_view message = job->data;

  result.Sort([](const core::FindQueueType& a, const core::FindQueueType& b) {
    const int c = Compare(a.MailBox, b.MailBox);
    return c != 0 ? c < 0 : Compare(a.ExternalAddress, b.ExternalAddress) < 0;
  });
  std::string sender, name;
  if (mailclient::SplitAddressEntry(FROM, 1, name, sender) != mailclient::AddressEntry::Found)
    sender = FROM.substr(0, 80);
  if (!mailclient::SendableAddress(sender)) sender.clear();

  // The mailboxes first, the outbox last: a copy that fails in a mailbox leaves no outbox copy
  // that the delivery engine could take meanwhile.
  std::string last = std::string(kOutbox);
  for (const core::FindQueueType& r : result.Rows()) {
    const std::string mailbox = r.MailBox.Str();
    if (r.MailBox == kOutbox || mailbox == last) continue;
    job->planned.push_back({mailbox, "", "", {}});
    last = mailbox;
  }
  int32_t hops = -1;
  std::string last_external;
  for (const core::FindQueueType& r : result.Rows()) {
    if (!(r.MailBox == kOutbox)) continue;
    const std::string external = r.ExternalAddress.Str();
    if (external == last_external) continue;
    last_external = external;
    if (hops < 0) hops = CountHops(message);
    if (hops > max_forward_hops) {
      Log("Warning. Email not forwarded to [" + external + "]: it has passed " +
          std::to_string(hops) + " mail servers (a forwarding loop?)");
      continue;
    }
    if (!mailclient::SendableAddress(external)) {
      Log("Warning. Email not forwarded to [" + external + "]: not a usable address");
      continue;
    }
    job->planned.push_back({std::string(kOutbox), ForwardEnvelope(sender, external), external, {}});
  }
  return job;
}

}  // namespace server
