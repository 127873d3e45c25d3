#include "core/email_common.h"

#include "core/notice.h"
#include "core/send_summary.h"
#include "core/status_texts.h"
#include "rt/date.h"
#include "rt/thread.h"

namespace core {

EmailCommon& GlobalEmailCommon() {
  static EmailCommon* e = new EmailCommon;  // never destroyed: used by every thread to the end
  return *e;
}

int64_t BytesToKB(int64_t bytes) {
  const int64_t kb = (bytes + 512) / 1024;
  return (kb == 0 && bytes > 0) ? 1 : kb;
}

int64_t GetStartOfEmail(std::string_view text) {
  EnvelopeScan at;
  return GetStartOfEmail(text, at);
}

int64_t GetStartOfEmail(std::string_view text, EnvelopeScan& at) {
  if (text.empty()) return 0;
  size_t pos = at.line;
  for (;;) {  // each turn moves past one line, so this ends within the text
    at.line = pos;
    if (text.size() - pos < 7) return 1;
    const std::string_view head = text.substr(pos, 4);
    if (head == "DATA" && text.substr(pos, 6) == "DATA\r\n") return int64_t(pos + 6 + 1);
    if (head != "MAIL" && head != "RCPT" && head != "DATA") return 1;
    const size_t end = at.line_end.Find(text, "\r\n", pos);
    if (end == std::string_view::npos) return 1;
    pos = end + 2;
  }
}

int64_t EmailCommon::BytesToKB(int64_t bytes) {
  return ::core::BytesToKB(bytes);
}

int64_t EmailCommon::CalcSecondsSince2000(int32_t date, int32_t time) {
  static const int32_t last_day = rt::DateFromYmd(2099, 12, 31);
  if (date > last_day && !late_date_told_.exchange(true)) {
    Notice(
        "It's time to get a newer version of this program that was originally written 97 years "
        "ago, or your date on your computer is incorrect!");
  }
  return rt::SecondsSince2000(date, time);
}

void EmailCommon::FindMailBoxesQueue(std::string_view alias, int32_t dont_use_postmaster,
                                     int32_t only_local, rt::Queue<FindQueueType>& result,
                                     int32_t& reject, int32_t& type, int32_t& done,
                                     rt::Queue<AutoResponseQueueType>& responses) {
  std::function<void(std::string_view, int32_t, int32_t, rt::Queue<FindQueueType>&, int32_t&,
                     int32_t&, int32_t&, int32_t, rt::Queue<AutoResponseQueueType>&)>
      find;
  {
    GlobalLock g(kLockEmailCommon);
    find = procs_.find_mailboxes;
  }
  if (!find) {
    AppTrace("FindMailBoxesQueue called before the mail store was set up");
    return;
  }
  find(rt::Clip(alias), dont_use_postmaster, only_local, result, reject, type, done, 0, responses);
}

int32_t EmailCommon::SaveMessage(std::string_view mailbox, std::string_view text,
                                 uint8_t system_message, uint8_t send_flag,
                                 std::string_view first_data, uint8_t action) {
  std::function<int32_t(std::string_view, std::string_view, uint8_t, uint8_t, std::string_view,
                        uint8_t)>
      save;
  {
    GlobalLock g(kLockEmailCommon);
    save = procs_.save_message;
  }
  if (!save) {
    AppTrace("SaveMessage called before the mail store was set up");
    return 1;
  }
  return save(mailbox, text, system_message, send_flag, first_data, action);
}

void EmailCommon::SetMailProcedures(MailProcedures procs) {
  GlobalLock g(kLockEmailCommon);
  if (procs.save_message) procs_.save_message = std::move(procs.save_message);
  if (procs.find_mailboxes) procs_.find_mailboxes = std::move(procs.find_mailboxes);
}

void EmailCommon::ManageDialUp(int32_t status, int32_t done, int32_t failed, int32_t skipped) {
  // Thread 0 is no thread: before the dial-up owner exists nothing is posted.
  auto post = [&](int32_t event) {
    if (const int32_t t = E_DUNThread; t != 0) rt::Post(t, event);
  };
  switch (status) {
    case ES_DUN_SENDING_BUSY:
      E_DUNSendCanClose = 0;
      break;
    case ES_DUN_SENDING_DONE:
      E_DUNSendCanClose = 1;
      post(ES_Event_DUN_CheckHangUp_Sending);
      AddSendSummary(done, failed, skipped);
      break;
    case ES_DUN_COLLECT_BUSY:
      E_DUNCollectCanClose = 0;
      break;
    case ES_DUN_COLLECT_DONE:
      E_DUNCollectCanClose = 1;
      post(ES_Event_DUN_CheckHangUp_Collecting);
      break;
    default:
      break;
  }
}

void EmailCommon::_Wait(int number) {
  rt::ProcessLock().Wait(number);
}

void EmailCommon::_Release(int number) {
  if (!rt::ProcessLock().Release(number))
    Notice("Error. Calling EmailCommon._Release() before calling _Wait().");
}

void EmailCommon::SetStatus(uint8_t which, std::string_view text) {
  if (which != ES_SendStatus) return;
  {
    GlobalLock g;
    GlobalSendStatus = text;
  }
  const int32_t main = E_MainThread;
  const int32_t event = E_MainDisplayStatusEvent;
  if (main != 0 && !status_posted_.exchange(true)) rt::Post(main, event);
}

int64_t EmailCommon::GetStartOfEmail(std::string_view text) {
  return ::core::GetStartOfEmail(text);
}

void EmailCommon::SetReReadXML(int32_t value) {
  E_NeedToReReadXML = value;
  E_NeedConnectionsIdle = 1;
}

void EmailCommon::SetReReadEML(int32_t value) {
  E_NeedToReReadEML = value;
  E_NeedConnectionsIdle = 1;
}

}  // namespace core
