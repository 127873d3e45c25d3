#include "server/after_delivery.h"

#include <mutex>
#include <string>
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
  std::vector<Answer> answers;
  {
    // The mailbox settings under the lock; the responses are stored after it.
    core::GlobalLock g;
    for (const core::AutoResponseQueueType& r : responses.Rows())
      for (const core::MailBoxRecord& m : core::qMailBoxes.Rows())
        if (m.MAILBOXNAME == r.MailBox.View()) {
          if (m.AUTORESPONSEFLAG != 0)
            answers.push_back({m.MAILBOXNAME.Str(),
                               std::string(rt::Trim(m.AUTORESPONSEFROM.View())),
                               std::string(rt::Trim(m.AUTORESPONSESUBJECT.View())),
                               std::string(rt::Trim(m.AUTORESPONSETEXT.View()))});
          break;
        }
  }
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
