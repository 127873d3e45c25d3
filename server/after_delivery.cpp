#include "server/after_delivery.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/auto_response.h"
#include "core/config_records.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_log.h"
#include "mailclient/address_list.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "server/work_pool.h"

namespace server {

namespace {

// One stored message's answers: each is composed and written on a thread of the answers' pool.
// The answered message was looked at before the job was queued: the job holds only the start of
// its header, for the sender's look.
struct AnswersJob {
  std::string address;                 // the sender's first address
  std::vector<std::string> mailboxes;  // the answering mailboxes asked for, in the list's order
  std::string header;                  // the answered message's header, its first kHeaderKept
};

// Two threads: one message's answers are written one after another, two messages' side by side.
constexpr int32_t kAnswerThreads = 2;
// Answers queued and not yet written at most: past it a message's answers are left out (and
// counted in the log), so a flood of messages to an answering mailbox holds no growing queue.
constexpr int64_t kMostAnswersWaiting = 2000;
// The longest address answered (the longest path SMTP carries) and the part of the answered
// header a job keeps: a job's size is bounded.
constexpr size_t kMostAddressBytes = 256;
constexpr size_t kHeaderKept = 1024;

rt::Mutex g_mutex{rt::LockRank::kLeaf, "the after-delivery auto-response sender"};
AutoResponseSender g_sender;  // under g_mutex

// The answers queued and not yet written or skipped; set while the stop drops the queue.
std::atomic<int64_t> g_waiting{0};
std::atomic<bool> g_stopping{false};
// Answers not written since they were last named in the log: left out for want of room in the
// queue, and dropped by the stop.
std::atomic<int64_t> g_left_out{0};
std::atomic<int64_t> g_stopped{0};

std::string Count(int64_t n) {
  return std::to_string(n) + (n == 1 ? " auto-response" : " auto-responses");
}

// Names the answers left out for want of room, once a spell of them has ended (or at the stop);
// returns their count.
int64_t LogLeftOut() {
  const int64_t n = g_left_out.exchange(0);
  if (n > 0)
    core::MailStoreLog(core::TRQ_ACTION_POPClient,
                       "Warning. " + Count(n) + " not written: " +
                           std::to_string(kMostAnswersWaiting) +
                           " were waiting to be written already.");
  return n;
}

void WriteAnswers(AnswersJob& job) {
  struct Answer {
    std::string mailbox, from, subject, text;
  };
  // Each mailbox of the list once, in the list's order (an answer to the same sender would be
  // refused anyway): its names sorted, looked up as the mailboxes are walked once, so a list
  // naming many mailboxes costs no walk of the mailboxes for each.
  std::vector<std::pair<std::string_view, size_t>> names;  // name, place in the list
  for (const std::string& m : job.mailboxes) names.emplace_back(m, names.size());
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  std::vector<std::optional<Answer>> found(job.mailboxes.size());
  std::vector<bool> decided(names.size());
  {
    // The mailbox settings under the lock; the responses are stored after it. The first
    // mailbox of a name decides, as a lookup by name would find it.
    core::GlobalLock g;
    for (const core::MailBoxRecord& m : core::qMailBoxes.Rows()) {
      const std::string_view name = m.MAILBOXNAME.View();
      const auto it =
          std::lower_bound(names.begin(), names.end(), name,
                           [](const auto& e, std::string_view n) { return e.first < n; });
      if (it == names.end() || it->first != name || decided[size_t(it - names.begin())]) continue;
      decided[size_t(it - names.begin())] = true;
      if (m.AUTORESPONSEFLAG != 0)
        found[it->second] =
            Answer{m.MAILBOXNAME.Str(), std::string(rt::Trim(m.AUTORESPONSEFROM.View())),
                   std::string(rt::Trim(m.AUTORESPONSESUBJECT.View())),
                   std::string(rt::Trim(m.AUTORESPONSETEXT.View()))};
    }
  }
  AutoResponseSender send;
  {
    rt::MutexGuard g(g_mutex);
    send = g_sender;
  }
  if (!send) send = core::SendAutoResponse;
  // A stop lets the answer under way end and drops the rest: it waits for no backlog.
  for (const std::optional<Answer>& a : found)
    if (!a)
      continue;
    else if (g_stopping.load())
      ++g_stopped;
    else
      send(job.address, a->from, a->from, a->subject, a->text, core::TRQ_ACTION_POPClient,
           a->mailbox, job.header);
}

void RunAnswers(AnswersJob& job) {
  const auto waited = int64_t(job.mailboxes.size());
  if (g_stopping.load())
    g_stopped += waited;
  else
    WriteAnswers(job);
  g_waiting -= waited;
  job = {};  // a finished job waits to be taken with nothing in it
}

class AnswersPool : public WorkPool<AnswersJob> {
 public:
  AnswersPool() : WorkPool(kAnswerThreads, "auto-responses", RunAnswers) {}
};

rt::Mutex g_pool_mutex{rt::rank::kAnswerPool, "the auto-responses' pool"};
std::unique_ptr<AnswersPool> g_pool;  // under g_pool_mutex; made at the first answers

}  // namespace

void SetAutoResponseSender(AutoResponseSender sender) {
  rt::MutexGuard g(g_mutex);
  g_sender = std::move(sender);
}

void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                   std::string_view message) {
  std::string name, address;
  if (responses.Records() == 0 ||
      mailclient::SplitAddressEntry(sender, 1, name, address) != mailclient::AddressEntry::Found ||
      address.empty() || address.size() > kMostAddressBytes)
    return;
  // What no answer may go to is left here: the job needs no more of the message.
  const size_t end = message.find("\r\n\r\n");
  const std::string_view header =
      message.substr(0, end == std::string_view::npos ? message.size() : end + 2);
  if (core::IsAutomaticOrListMessage(header)) return;
  auto job = std::make_unique<AnswersJob>();
  for (const core::AutoResponseQueueType& r : responses.Rows())
    if (!core::AnsweredToday(r.MailBox.View(), address)) job->mailboxes.push_back(r.MailBox.Str());
  if (job->mailboxes.empty()) return;
  // Room in the queue: what does not fit is left out, counted.
  const int64_t asked = int64_t(job->mailboxes.size());
  int64_t waiting = g_waiting.load();
  int64_t taken = 0;
  do {
    taken = std::min(asked, std::max<int64_t>(0, kMostAnswersWaiting - waiting));
  } while (taken > 0 && !g_waiting.compare_exchange_weak(waiting, waiting + taken));
  if (taken < asked) g_left_out += asked - taken;
  if (taken == 0) return;
  // A spell of left-out answers has ended once the queue is down to half: one line a spell, not
  // one each time an answer frees a place.
  if (taken == asked && waiting < kMostAnswersWaiting / 2) LogLeftOut();
  job->mailboxes.resize(size_t(taken));
  job->address = std::move(address);
  job->header = header.substr(0, kHeaderKept);
  rt::MutexGuard g(g_pool_mutex);
  if (!g_pool) g_pool = std::make_unique<AnswersPool>();
  // Nobody is posted a finished job: the ones done so far are let go here.
  while (g_pool->TakeDone()) {
  }
  g_pool->Submit(std::move(job), 0, 0);
}

int64_t AutoResponsesWaiting() {
  return g_waiting.load();
}

bool AutoResponsesStopping() {
  return g_stopping.load();
}

namespace {

// Ends the answers' threads once the jobs they were handed are done (each as `g_stopping` lets
// it); the next AfterDelivery starts them again.
void EndPool() {
  std::unique_ptr<AnswersPool> pool;
  {
    rt::MutexGuard g(g_pool_mutex);
    pool = std::move(g_pool);
  }
  pool.reset();  // its end waits for every job handed to it, then for its threads
}

}  // namespace

void FinishAutoResponses() {
  EndPool();
}

int64_t StopAutoResponses() {
  g_stopping = true;
  EndPool();
  g_stopping = false;
  const int64_t left_out = LogLeftOut();
  const int64_t stopped = g_stopped.exchange(0);
  if (stopped > 0)
    core::MailStoreLog(core::TRQ_ACTION_POPClient,
                       "Warning. " + Count(stopped) +
                           " not written: the program stopped before they were.");
  return left_out + stopped;
}

}  // namespace server
