#include "server/after_delivery.h"

#include <algorithm>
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
#include "rt/mutex.h"

namespace server {

namespace {

rt::Mutex g_mutex{rt::LockRank::kLeaf, "the after-delivery auto-response sender"};
AutoResponseSender g_sender;  // under g_mutex

}  // namespace

void SetAutoResponseSender(AutoResponseSender sender) {
  rt::MutexGuard g(g_mutex);
  g_sender = std::move(sender);
}

void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                   std::string_view message) {
  std::string name, address;
  if (mailclient::SplitAddressEntry(sender, 1, name, address) != mailclient::AddressEntry::Found ||
      address.empty())
    return;
  struct Answer {
    std::string mailbox, from, subject, text;
  };
  // Each mailbox of the list once, in the list's order (an answer to the same sender would be
  // refused anyway): its names sorted, looked up as the mailboxes are walked once, so a list
  // naming many mailboxes costs no walk of the mailboxes for each.
  std::vector<std::pair<std::string, size_t>> names;  // name, place in the list
  for (const core::AutoResponseQueueType& r : responses.Rows())
    names.emplace_back(r.MailBox.Str(), names.size());
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  std::vector<std::optional<Answer>> found(responses.Records());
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
  std::vector<Answer> answers;
  for (std::optional<Answer>& a : found)
    if (a) answers.push_back(std::move(*a));
  AutoResponseSender send;
  {
    rt::MutexGuard g(g_mutex);
    send = g_sender;
  }
  if (!send) send = core::SendAutoResponse;
  const size_t end = message.find("\r\n\r\n");
  const std::string_view header =
      message.substr(0, end == std::string_view::npos ? message.size() : end + 2);
  for (const Answer& a : answers)
    send(address, a.from, a.from, a.subject, a.text, core::TRQ_ACTION_POPClient, a.mailbox, header);
}

}  // namespace server
