#include "server/after_delivery.h"

#include <algorithm>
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
#include "mailclient/address_list.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "server/work_pool.h"

namespace server {

namespace {

// One stored message's answers: each is composed and written on a thread of the answers' pool.
struct AnswersJob {
  std::string address;                 // the sender's first address
  std::vector<std::string> mailboxes;  // the answering mailboxes asked for, in the list's order
  std::string header;                  // the answered message's header
};

// Two threads: one message's answers are written one after another, two messages' side by side.
constexpr int32_t kAnswerThreads = 2;

rt::Mutex g_mutex{rt::LockRank::kLeaf, "the after-delivery auto-response sender"};
AutoResponseSender g_sender;  // under g_mutex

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
  for (const std::optional<Answer>& a : found)
    if (a)
      send(job.address, a->from, a->from, a->subject, a->text, core::TRQ_ACTION_POPClient,
           a->mailbox, job.header);
  job = {};  // a finished job waits to be taken with nothing in it
}

class AnswersPool : public WorkPool<AnswersJob> {
 public:
  AnswersPool() : WorkPool(kAnswerThreads, "auto-responses", WriteAnswers) {}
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
      address.empty())
    return;
  auto job = std::make_unique<AnswersJob>();
  job->address = std::move(address);
  job->mailboxes.reserve(responses.Records());
  for (const core::AutoResponseQueueType& r : responses.Rows())
    job->mailboxes.push_back(r.MailBox.Str());
  const size_t end = message.find("\r\n\r\n");
  job->header = message.substr(0, end == std::string_view::npos ? message.size() : end + 2);
  rt::MutexGuard g(g_pool_mutex);
  if (!g_pool) g_pool = std::make_unique<AnswersPool>();
  // Nobody is posted a finished job: the ones done so far are let go here.
  while (g_pool->TakeDone()) {
  }
  g_pool->Submit(std::move(job), 0, 0);
}

void FinishAutoResponses() {
  std::unique_ptr<AnswersPool> pool;
  {
    rt::MutexGuard g(g_pool_mutex);
    pool = std::move(g_pool);
  }
  pool.reset();  // its end waits for every job handed to it, then for its threads
}

}  // namespace server
