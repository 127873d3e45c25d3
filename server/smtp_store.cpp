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
  auto save = [&](const std::string& mailbox, const std::string& first, const std::string& to) {
    SMTPLog("Saving into mailbox [" + mailbox + "]", core::ESLOG_OK, job.ip, job.from, to,
            job.sockid);
    if (core::GlobalEmailCommon().SaveMessage(mailbox, text, core::TRQ_NonSystemMessage,
                                              core::TRQ_DontHaveToSendNow, first,
                                              core::TRQ_ACTION_SMTPServer) != 0)
      job.failed = true;
    else if (mailbox == kOutbox)
      job.sendSoon = true;
  };

  std::string combined;  // the open together-mode copy's envelope, "" when none
  std::string combinedTo;
  auto storeCombined = [&] {
    if (combined.empty()) return;
    save(std::string(kOutbox), combined + "DATA\r\n" + ReceivedHeader(job, ""), combinedTo);
    combined.clear();
  };
  int64_t copies = 0;
  const RecipientQueue* before = nullptr;
  for (const RecipientQueue& r : job.rcpts) {
    if (before && *before == r) continue;
    before = &r;
    ++copies;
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
    storeCombined();
    std::string first = "MAIL FROM: <" + job.from + ">\r\nRCPT TO: <" + r.NAME + ">\r\nDATA\r\n";
    if (r.LOCALMAILBOXNAME != kOutbox) first += "Return-Path: <" + job.from + ">\r\n";
    first += ReceivedHeader(job, r.NAME);
    save(r.LOCALMAILBOXNAME, first, r.NAME);
  }
  storeCombined();
  if (copies > 0) {
    {
      core::GlobalLock lock;
      core::GlobalStats.SMTPEMAILS += copies;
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

SMTPStorePool::SMTPStorePool(int32_t threads) {
  for (int32_t i = 0; i < threads; ++i) {
    const rt::ThreadNo t = rt::Start([this] { Work(); }, "smtp store");
    if (t != 0) threads_.push_back(t);
  }
}

SMTPStorePool::~SMTPStorePool() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (rt::ThreadNo t : threads_) rt::Join(t, 600000);
}

void SMTPStorePool::Submit(std::unique_ptr<SMTPStoreJob> job, rt::ThreadNo owner, int32_t event) {
  if (threads_.empty()) {  // no thread could be started: store here
    RunStoreJob(*job);
    std::lock_guard<std::mutex> g(m_);
    done_.push_back(std::move(job));
    rt::Post(owner, event);
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_);
    todo_.push_back({std::move(job), owner, event});
  }
  cv_.notify_one();
}

std::unique_ptr<SMTPStoreJob> SMTPStorePool::TakeDone() {
  std::lock_guard<std::mutex> g(m_);
  if (done_.empty()) return nullptr;
  std::unique_ptr<SMTPStoreJob> job = std::move(done_.front());
  done_.pop_front();
  return job;
}

void SMTPStorePool::Drain() {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [&] { return todo_.empty() && running_ == 0; });
}

void SMTPStorePool::Work() {
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    cv_.wait(g, [&] { return stop_ || !todo_.empty(); });
    if (todo_.empty()) return;  // stopping, nothing left
    Entry e = std::move(todo_.front());
    todo_.pop_front();
    ++running_;
    g.unlock();
    RunStoreJob(*e.job);
    g.lock();
    --running_;
    done_.push_back(std::move(e.job));
    rt::Post(e.owner, e.event);
    cv_.notify_all();
  }
}

}  // namespace server
