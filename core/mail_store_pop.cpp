// The POP3 server's view of a mailbox: a snapshot at login, deletion marks kept by the session,
// and QUIT's expunge carried out entirely under the lock.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/email_common.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_files.h"
#include "core/mail_store_rows.h"
#include "core/notice.h"
#include "rt/durable.h"

namespace core {
namespace {

// UIDLs as a rebuild records them (blanks made "_"), so that a row rebuilt since the snapshot and
// the file's own entry compare equal.
bool SameUidl(std::string_view a, std::string_view b) {
  return mail_files::RebuildUidl(std::string(a)) == mail_files::RebuildUidl(std::string(b));
}

}  // namespace

MailDrop::~MailDrop() {
  if (IsOpen() && store_) store_->CloseMailDrop(*this);
}

MailDrop::MailDrop(MailDrop&& other) noexcept {
  *this = std::move(other);
}

MailDrop& MailDrop::operator=(MailDrop&& other) noexcept {
  if (this == &other) return *this;
  if (IsOpen() && store_) store_->CloseMailDrop(*this);
  store_ = std::exchange(other.store_, nullptr);
  mailbox_ = std::exchange(other.mailbox_, std::string());
  messages_ = std::exchange(other.messages_, {});
  return *this;
}

const MailDropMessage* MailDrop::Find(int32_t id) const {
  for (const MailDropMessage& m : messages_)
    if (m.id == id) return &m;
  return nullptr;
}

bool MailDrop::Mark(int32_t id) {
  for (MailDropMessage& m : messages_) {
    if (m.id == id) {
      m.marked = true;
      return true;
    }
  }
  return false;
}

void MailDrop::ClearMarks() {
  for (MailDropMessage& m : messages_) m.marked = false;
}

int32_t MailDrop::MarkedCount() const {
  return int32_t(std::count_if(messages_.begin(), messages_.end(),
                               [](const MailDropMessage& m) { return m.marked; }));
}

int64_t MailDrop::Bytes() const {
  int64_t bytes = 0;
  for (const MailDropMessage& m : messages_) bytes += m.size;
  return bytes;
}

int MailStore::OpenMailDrop(std::string_view mailbox_arg, MailDrop& drop) {
  CloseMailDrop(drop);
  GlobalLock g;
  const MailBoxRecord* row = mail_rows::FindMailBoxRow(mailbox_arg);
  if (!row || row->MAILBOXNAME == ES_SYSTEM_OUTBOX) return kMailDropUnknown;
  const std::string mailbox = row->MAILBOXNAME.Str();
  if (std::find(maildrops_.begin(), maildrops_.end(), mailbox) != maildrops_.end())
    return kMailDropBusy;
  EmailsTable* t = mail_rows::Emails();
  if (!t) return kMailDropFailed;
  std::vector<MailDropMessage> messages;
  t->ClearBuffer();
  t->rec.MAILBOXNAME = mailbox;
  const int scanned = t->ScanFrom(3, [&] {
    if (t->rec.MAILBOXNAME != mailbox) return false;
    if (!Unfinished(t->rec.FILENAME.Str()))  // not stored until its writer says so
      messages.push_back(MailDropMessage{t->rec.EMAILID, t->rec.SIZE,
                                         std::string(t->rec.UIDL.View()), t->rec.FILENAME.Str(),
                                         false});
    return true;
  });
  if (scanned != rt::TABLE_NoError) return kMailDropFailed;
  std::stable_sort(messages.begin(), messages.end(),
                   [](const MailDropMessage& a, const MailDropMessage& b) { return a.id < b.id; });
  drop.mailbox_ = mailbox;
  drop.messages_ = std::move(messages);
  drop.store_ = this;
  maildrops_.push_back(mailbox);
  return kMailDropOk;
}

void MailStore::CloseMailDrop(MailDrop& drop) {
  if (!drop.IsOpen()) return;
  GlobalLock g;
  auto it = std::find(maildrops_.begin(), maildrops_.end(), drop.mailbox_);
  if (it != maildrops_.end()) maildrops_.erase(it);
  drop.mailbox_.clear();
  drop.messages_.clear();
  drop.store_ = nullptr;
}

int32_t MailStore::ExpungeMailDrop(MailDrop& drop) {
  if (!ExpungeMarkedFiles(drop)) return -1;
  return ExpungeMarkedRows(drop);
}

bool MailStore::ExpungeMarkedFiles(const MailDrop& drop) {
  if (!drop.IsOpen()) return true;
  {
    GlobalLock g;
    if (!mail_rows::FindMailBoxRow(drop.mailbox_)) return false;
  }
  // A file that vanished since the snapshot may have had its name taken by a newer message,
  // which must stay: the check and the deletion go under the lock, as a store names its file
  // under it. The lock is let go after every kExpungeBatch files: often enough for the other
  // threads, seldom enough that hand-offs of the lock do not cost more than the deletions.
  constexpr int kExpungeBatch = 64;
  bool unlinked = false;
  std::optional<GlobalLock> g;
  int held = 0;
  for (const MailDropMessage& m : drop.messages_) {
    if (!m.marked) continue;
    if (held++ % kExpungeBatch == 0) {
      g.reset();
      g.emplace();
    }
    const mail_files::FileInfo now = mail_files::Describe(m.file);
    if (!now.found) continue;
    if (now.size != m.size || !SameUidl(now.uidl, m.uidl)) {
      AppTrace("Not deleting " + m.file + ": it is no longer the message the session listed");
      continue;
    }
    DeleteMessageFile(m.file);  // a failure goes to ToDel; the row goes all the same
    unlinked = true;
  }
  g.reset();  // the folder's sync goes outside the lock
  if (unlinked) {
    const std::string folder = MailBoxFolder(drop.mailbox_);
    if (rt::AskDurableHook(rt::DurableStep::SyncFolder, folder) == 0) rt::SyncFolder(folder);
  }
  return true;
}

int32_t MailStore::ExpungeMarkedRows(MailDrop& drop) {
  if (!drop.IsOpen()) return 0;
  GlobalLock g;
  MailBoxRecord* row = mail_rows::FindMailBoxRow(drop.mailbox_);
  EmailsTable* t = mail_rows::Emails();
  if (!row || !t) return -1;

  // Messages are named by their files, UIDLs and sizes: ids may have changed since the
  // snapshot (a rebuild), and a newer message may have taken the name of a deleted file.
  std::map<std::string, const MailDropMessage*> doomed;
  for (const MailDropMessage& m : drop.messages_)
    if (m.marked) doomed[m.file] = &m;

  const std::string& mailbox = drop.mailbox_;
  const std::string failed =
      "Error. Could not delete Email information from Emails.tps file - for mailbox = " + mailbox;
  int32_t deleted = 0;
  bool ok = t->Begin() == rt::TABLE_NoError;
  int64_t number = 0, count = 0, bytes = 0;
  if (ok) {
    // One walk in arrival order: marked rows go, the others are numbered 1..n (an unfinished
    // message too, but its writer counts it).
    t->ClearBuffer();
    t->rec.MAILBOXNAME = mailbox;
    if (t->SetFrom(3) == rt::TABLE_NoError) {
      while (ok && t->Next() == rt::TABLE_NoError && t->rec.MAILBOXNAME == mailbox) {
        const auto it = doomed.find(t->rec.FILENAME.Str());
        if (it != doomed.end() && t->rec.SIZE == it->second->size &&
            SameUidl(t->rec.UIDL.View(), it->second->uidl)) {
          ok = t->Delete() == rt::TABLE_NoError;
          deleted += ok ? 1 : 0;
          continue;
        }
        ++number;
        if (!Unfinished(t->rec.FILENAME.Str())) {
          ++count;
          bytes += t->rec.SIZE;
        }
        if (t->rec.EMAILID != number) {
          t->rec.EMAILID = int32_t(number);
          ok = t->Put() == rt::TABLE_NoError;
        }
      }
    }
    ok = ok && t->Commit() == rt::TABLE_NoError;
  }
  if (!ok) {
    if (t->InTransaction()) t->Rollback();
    AppTrace(failed + ": " + t->ErrorText() + " " + t->DriverErrorText());
    Notice(failed);
    GlobalEmailCommon().SetReReadEML(1);  // the idle-time rebuild puts the rows right
    return -1;
  }
  mail_rows::SetCounters(*row, count, bytes);
  CloseMailDrop(drop);
  return deleted;
}

}  // namespace core
