#include "core/postmaster_notice.h"

#include <atomic>
#include <string>
#include <vector>

#include "core/config_records.h"
#include "core/email_common.h"
#include "core/generated_mail.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/recipients.h"
#include "rt/fixed.h"

namespace core {
namespace {

std::atomic<int32_t> g_counter{0};

// The places but for an outbox row whose address has no domain: sent on, it could never arrive.
std::vector<FindQueueType> Deliverable(const std::vector<FindQueueType>& places) {
  std::vector<FindQueueType> rows;
  for (const FindQueueType& r : places)
    if (r.MailBox.View() != ES_SYSTEM_OUTBOX ||
        r.ExternalAddress.View().find('@') != std::string_view::npos)
      rows.push_back(r);
  return rows;
}

// "postmaster" with the fallback of mail to an unknown local name: its alias or mailbox, else
// the first mailbox, made the postmaster and told so.
std::vector<FindQueueType> PostmasterPlaces() {
  rt::Queue<FindQueueType> result;
  rt::Queue<AutoResponseQueueType> responses;
  int32_t reject = 0, type = 0, done = 0;
  GlobalEmailCommon().FindMailBoxesQueue("postmaster", TRQ_CanUsePostMaster, TRQ_LocalOrRemote,
                                         result, reject, type, done, responses);
  return Deliverable({result.Rows().begin(), result.Rows().end()});
}

}  // namespace

std::string SendPostmasterMessage(std::string_view subject, std::string_view plain,
                                  std::string_view html_body, std::string_view html_head,
                                  uint8_t action) {
  std::vector<FindQueueType> rows = PostmasterPlaces();
  if (rows.empty()) {
    std::string address;
    {
      GlobalLock lock;
      address = rt::Clip(GlobalOptions.PostMasterEmail.View());
    }
    if (address.find('@') != std::string::npos && !HasLineBreak(address))
      rows = Deliverable(GeneratedPlaces(address));
  }
  if (rows.empty()) return "";
  RoomClaim room;  // held while the copies are written
  if (!GeneratedRoom(rows.size(),
                     4096 + subject.size() + plain.size() + html_body.size() + html_head.size(),
                     "A notice to the postmaster", action, room))
    return "";
  std::string where;

  const std::string host = GeneratedHostName();
  const std::string ips = GeneratedIPList();
  const std::string boundary(kPostmasterBoundary);
  for (const FindQueueType& row : rows) {
    const int32_t number = ++g_counter;
    const std::string rcpt = GeneratedRecipient(row);
    const rt::Stamp now = rt::Now();
    const std::string date = rt::MailDate(now.date, now.time, rt::ZoneText());
    std::string pm_email, pm_name;
    {
      GlobalLock lock;
      pm_email = rt::Clip(GlobalOptions.PostMasterEmail.View());
      pm_name = rt::Clip(GlobalOptions.PostMasterName.View());
    }
    std::string t;
    t.reserve(2048 + plain.size() + html_body.size() + html_head.size());
    // The null sender: a notice that cannot be delivered must not bounce back to the postmaster.
    t += "MAIL FROM: <>\r\n";
    t += "RCPT TO: <" + rcpt + ">\r\n";
    t += "DATA\r\n";
    t += GeneratedReceived("Postmaster", ips, host, pm_email, rcpt, date) + "\r\n";
    t += "Message-ID: " + GeneratedMessageId("pd", now, number, host) + "\r\n";
    t += "Date: " + date + "\r\n";
    t += "To: postmaster<" + rcpt + ">\r\n";
    t += "From: " + pm_name + "<" + pm_email + ">\r\n";
    t += "Subject: " + std::string(rt::Clip(subject)) + "\r\n";
    t += "Auto-Submitted: auto-generated\r\n";
    t += "MIME-Version: 1.0\r\n";
    t += "Content-Type: multipart/alternative;\r\n";
    t += "\tboundary=\"" + boundary + "\"\r\n";
    t += "\r\n";
    t += "This is a multi-part message in MIME format.\r\n";
    t += "\r\n";
    const auto part = [&](const char* type) {
      t += "--" + boundary + "\r\n";
      t += std::string("Content-Type: ") + type + ";\r\n";
      t += "\tcharset=\"utf-8\"\r\n";
      t += "Content-Transfer-Encoding: 7bit\r\n";
      t += "\r\n";
    };
    part("text/plain");
    t += std::string(rt::Clip(plain)) + "\r\n";
    part("text/html");
    t += std::string(rt::Clip(html_head)) + "<body>\r\n";
    t += std::string(rt::Clip(html_body));
    t += "</body></html>\r\n";
    t += "--" + boundary + "--\r\n";
    if (GlobalEmailCommon().SaveMessage(row.MailBox.View(), t, 1, 0, "", action) != 0) continue;
    if (!where.empty()) where += ", ";
    where += row.MailBox.View() == ES_SYSTEM_OUTBOX ? "<" + rcpt + "> through the outbox"
                                                    : "mailbox " + rcpt;
  }
  return where;
}

}  // namespace core
