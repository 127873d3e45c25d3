// A mailbox renamed by the configuration: its messages follow it in the Emails table, so the
// POP3 server lists them under the new name at once.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_rows.h"
#include "core/notice.h"
#include "rt/fixed.h"
#include "rt/mutex.h"

namespace core {

bool MailStore::HoldMailBox(std::string_view mailbox) {
  GlobalLock g;
  const std::string name(mailbox);
  if (std::find(maildrops_.begin(), maildrops_.end(), name) != maildrops_.end()) return false;
  maildrops_.push_back(name);
  return true;
}

void MailStore::ReleaseMailBox(std::string_view mailbox) {
  GlobalLock g;
  auto it = std::find(maildrops_.begin(), maildrops_.end(), std::string(mailbox));
  if (it != maildrops_.end()) maildrops_.erase(it);
}

// Without the process lock: the rows are the thread's own connection's, and the transaction
// (taken before the rows are read) keeps every other connection's writes out until it ends;
// the mailbox itself is held by the caller, so no session reads it meanwhile.
bool MailStore::RenameMailBoxRows(std::string_view from, std::string_view to) {
  {
    // A mailbox the start's check has not reached yet is checked under its new name.
    rt::MutexGuard l(check_mutex_);
    if (unchecked_.erase(std::string(rt::Clip(from))) != 0)
      unchecked_.insert(std::string(rt::Clip(to)));
  }
  EmailsTable* t = mail_rows::Emails();
  const std::string folder = MailBoxFolder(to) + "/";
  auto failed = [&](const std::string& why) {
    if (t && t->InTransaction()) t->Rollback();
    AppTrace("Emails.tps: the messages of [" + std::string(from) + "] could not follow it to [" +
             std::string(to) + "]: " + why);
    GlobalEmailCommon().SetReReadEML(1);
    return false;
  };
  if (!t) return failed("the table is not open");
  if (t->Begin() != rt::TABLE_NoError) return failed(t->ErrorText());
  // The rows are read first: changing the key field would move them within the scan.
  std::vector<int64_t> positions;
  t->ClearBuffer();
  t->rec.MAILBOXNAME = from;
  if (t->SetFrom(kEmailsKeyNoMailBox) == rt::TABLE_NoError)
    while (t->Next() == rt::TABLE_NoError && t->rec.MAILBOXNAME == from)
      positions.push_back(t->Position());
  for (int64_t pos : positions) {
    if (t->GetPosition(pos) != rt::TABLE_NoError) return failed(t->ErrorText());
    const std::string file = t->rec.FILENAME.Str();
    const size_t slash = file.rfind('/');
    t->rec.MAILBOXNAME = to;
    t->rec.FILENAME = folder + (slash == std::string::npos ? file : file.substr(slash + 1));
    if (t->Put() != rt::TABLE_NoError) return failed(t->ErrorText());
  }
  if (t->Commit() != rt::TABLE_NoError) return failed(t->ErrorText());
  return true;
}

}  // namespace core
