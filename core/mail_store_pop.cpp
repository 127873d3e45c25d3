// The POP3 server's view of a mailbox: a snapshot at login, deletion marks kept by the session,
// and QUIT's expunge: the files under their folder's naming lock, the rows under the process lock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/email_common.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_files.h"
#include "core/mail_store_rows.h"
#include "core/notice.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"

namespace core {
namespace {

// UIDLs as a rebuild records them (blanks made "_"), so that a row rebuilt since the snapshot and
// the file's own entry compare equal.
bool SameUidl(std::string_view a, std::string_view b) {
  return mail_files::RebuildUidl(std::string(a)) == mail_files::RebuildUidl(std::string(b));
}

struct RowCounts {
  int32_t deleted = 0;
  int64_t count = 0, bytes = 0;
};

// One drop's rows inside the caller's transaction (under the lock): false when the table failed.
bool ExpungeRowsOf(EmailsTable& t, const std::string& mailbox,
                   const std::vector<MailDropMessage>& messages,
                   const std::function<bool(const std::string&)>& unfinished, RowCounts& out) {
  // Messages are named by their files, UIDLs and sizes: ids may have changed since the
  // snapshot (a rebuild), and a newer message may have taken the name of a deleted file.
  std::unordered_map<std::string, const MailDropMessage*> doomed;
  for (const MailDropMessage& m : messages)
    if (m.marked) doomed[m.file] = &m;

  // The mailbox's rows in arrival order, read with one query; then the marked ones go and the
  // others are numbered 1..n (an unfinished message too, but its writer counts it).
  struct Seen {
    int64_t at;
    std::string file;
    int64_t size;
    std::string uidl;
    int32_t id;
  };
  std::vector<Seen> rows;
  t.ClearBuffer();
  t.rec.MAILBOXNAME = mailbox;
  const int scanned = t.ScanFrom(3, [&] {
    if (t.rec.MAILBOXNAME != mailbox) return false;
    rows.push_back(Seen{t.Position(), t.rec.FILENAME.Str(), t.rec.SIZE,
                        std::string(t.rec.UIDL.View()), t.rec.EMAILID});
    return true;
  });
  if (scanned != rt::TABLE_NoError) return false;
  // The marked rows go first, in a few statements; then the others are numbered (the new
  // numbers may be those of rows just deleted).
  std::vector<int64_t> gone;
  std::vector<const Seen*> kept;
  for (const Seen& r : rows) {
    const auto it = doomed.find(r.file);
    if (it != doomed.end() && r.size == it->second->size && SameUidl(r.uidl, it->second->uidl))
      gone.push_back(r.at);
    else
      kept.push_back(&r);
  }
  if (t.DeleteAt(gone) != rt::TABLE_NoError) return false;
  out.deleted = int32_t(gone.size());
  int64_t number = 0;
  for (const Seen* r : kept) {
    ++number;
    if (!unfinished(r->file)) {
      ++out.count;
      out.bytes += r->size;
    }
    if (r->id != number) {
      if (t.GetPosition(r->at) != rt::TABLE_NoError) return false;
      t.rec.EMAILID = int32_t(number);
      if (t.Put() != rt::TABLE_NoError) return false;
    }
  }
  return true;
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

// The view is kept in rising ids (OpenMailDrop sorts it), so a number is found by halving:
// a session of many thousand messages marks each one in turn.
const MailDropMessage* MailDrop::Find(int32_t id) const {
  const auto it = std::lower_bound(messages_.begin(), messages_.end(), id,
                                   [](const MailDropMessage& m, int32_t v) { return m.id < v; });
  return it != messages_.end() && it->id == id ? &*it : nullptr;
}

bool MailDrop::Mark(int32_t id) {
  MailDropMessage* m = const_cast<MailDropMessage*>(Find(id));
  if (!m) return false;
  m->marked = true;
  return true;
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
  // Its rows are not shown before they were checked against its folder.
  if (Unchecked(mailbox)) return kMailDropChecking;
  EmailsTable* t = mail_rows::Emails();
  if (!t) return kMailDropFailed;
  const std::string folder = MailBoxFolder(mailbox);
  std::vector<MailDropMessage> messages;
  messages.reserve(size_t(std::clamp<int32_t>(row->MESSAGECOUNT, 0, 1 << 16)));  // a hint
  t->ClearBuffer();
  t->rec.MAILBOXNAME = mailbox;
  // Only the fields the view keeps are read: a large mailbox's rows are read at each login.
  static const int kViewFields[] = {
      EmailsRecord::Layout().Find("MAILBOXNAME"), EmailsRecord::Layout().Find("EMAILID"),
      EmailsRecord::Layout().Find("SIZE"),        EmailsRecord::Layout().Find("FILENAME"),
      EmailsRecord::Layout().Find("UIDL"),        EmailsRecord::Layout().Find("WIRESIZE")};
  const int scanned = t->ScanFrom(3, kViewFields, [&] {
    if (t->rec.MAILBOXNAME != mailbox) return false;
    std::string file = t->rec.FILENAME.Str();
    if (!mail_files::IsFileIn(file, folder)) {
      AppTrace("Emails.tps: the row naming " + file + " is left out of " + mailbox +
               ": it is no file of the mailbox's folder");
      return true;
    }
    if (!Unfinished(file))  // not stored until its writer says so
      messages.push_back(MailDropMessage{t->rec.EMAILID, t->rec.SIZE,
                                         std::string(t->rec.UIDL.View()), std::move(file), false,
                                         t->rec.WIRESIZE});
    return true;
  });
  if (scanned != rt::TABLE_NoError) return kMailDropFailed;
  // Rows come in arrival order, in which their ids rise unless a renumbering failed.
  const auto by_id = [](const MailDropMessage& a, const MailDropMessage& b) { return a.id < b.id; };
  if (!std::is_sorted(messages.begin(), messages.end(), by_id))
    std::stable_sort(messages.begin(), messages.end(), by_id);
  drop.mailbox_ = mailbox;
  drop.messages_ = std::move(messages);
  drop.store_ = this;
  maildrops_.push_back(mailbox);
  return kMailDropOk;
}

namespace {
const int kWireSizeField = EmailsRecord::Layout().Find("WIRESIZE");
}  // namespace

void MailStore::KeepWireSizes(std::string_view mailbox, const std::vector<WireSizeOf>& sizes) {
  // Batches keep the lock's holds short: a login of a large mailbox measured after a rebuild
  // records them all once.
  constexpr size_t kBatch = 2000;
  for (size_t from = 0; from < sizes.size(); from += kBatch) {
    GlobalLock g;
    rt::IoUnderLock io(mail_rows::kRowsWithCounters);
    EmailsTable* t = mail_rows::Emails();
    // Sizes lost to a crash are measured again: no sync of their own.
    if (!t || t->SetDurable(false) != rt::TABLE_NoError || t->Begin() != rt::TABLE_NoError) return;
    bool ok = true;
    for (size_t i = from; ok && i < std::min(sizes.size(), from + kBatch); ++i) {
      const WireSizeOf& w = sizes[i];
      t->ClearBuffer();
      t->rec.FILENAME = w.file;
      if (t->Get(kEmailsKeyNoFileName) != rt::TABLE_NoError) continue;
      if (!rt::EqualNoCase(rt::Clip(t->rec.MAILBOXNAME.View()), rt::Clip(mailbox)) ||
          t->rec.SIZE != w.size || !SameUidl(t->rec.UIDL.View(), w.uidl) || t->rec.WIRESIZE != 0)
        continue;
      t->rec.WIRESIZE = w.wire;
      ok = t->PutField(kWireSizeField) == rt::TABLE_NoError;
    }
    if (!ok || t->Commit() != rt::TABLE_NoError) {
      t->Rollback();
      return;
    }
  }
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
  // which must stay: the check and the deletion go under the folder's naming lock, as a store
  // places its file under it. That lock is let go after every kExpungeBatch files, for the
  // stores waiting to place theirs. The process lock is not taken while it is held: a deletion
  // that fails is owed to ToDel after it is let go.
  constexpr int kExpungeBatch = 64;
  const std::string folder = MailBoxFolder(drop.mailbox_);
  rt::Mutex& naming = NamingLock(folder);
  // Names are looked up in the open folder rather than walked from the root for every file;
  // a file recorded elsewhere (never, unless the table was edited) goes by its path.
  const int dir = rt::OpenFolderNoLinks(folder);
  bool unlinked = false;
  std::vector<std::string> owed;
  rt::UniqueGuard held(naming, std::defer_lock);
  int count = 0;
  for (const MailDropMessage& m : drop.messages_) {
    if (!m.marked) continue;
    if (count++ % kExpungeBatch == 0) {
      if (held.owns_lock()) held.unlock();
      held.lock();
    }
    const int at = dir >= 0 && rt::FolderOf(m.file) == folder ? dir : -1;
    const mail_files::FileInfo now = mail_files::Describe(m.file, at);
    if (!now.found) continue;
    if (now.size != m.size || !SameUidl(now.uidl, m.uidl)) {
      AppTrace("Not deleting " + m.file + ": it is no longer the message the session listed");
      continue;
    }
    if (UnlinkMessageFile(m.file, at))
      unlinked = true;
    else
      owed.push_back(m.file);  // the row goes all the same
  }
  if (held.owns_lock()) held.unlock();
  if (dir >= 0) ::close(dir);
  for (const std::string& file : owed) AddToDelFile(file);
  if (unlinked && rt::AskDurableHook(rt::DurableStep::SyncFolder, folder) == 0)
    rt::SyncFolder(folder);
  return true;
}

int32_t MailStore::ExpungeMarkedRows(MailDrop& drop) {
  return ExpungeMarkedRows(std::vector<MailDrop*>{&drop}).front();
}

std::vector<int32_t> MailStore::ExpungeMarkedRows(const std::vector<MailDrop*>& drops) {
  std::vector<int32_t> deleted(drops.size(), -1);
  GlobalLock g;
  rt::IoUnderLock io(mail_rows::kRowsWithCounters);
  EmailsTable* t = mail_rows::Emails();
  // The drops whose mailbox is still there go in one transaction: one commit for them all.
  std::vector<size_t> taken;
  for (size_t i = 0; i < drops.size(); ++i) {
    if (!drops[i]->IsOpen())
      deleted[i] = 0;
    else if (t && mail_rows::FindMailBoxRow(drops[i]->mailbox_))
      taken.push_back(i);
  }
  if (taken.empty()) return deleted;
  std::vector<RowCounts> counts(taken.size());
  // The files are gone already and every start makes the table anew from the files, so these
  // deletions need no flush to the disk at their commit (it stays atomic); the connection is
  // durable again afterwards for the rows that do need it.
  struct Flushless {
    EmailsTable& t;
    explicit Flushless(EmailsTable& table) : t(table) { t.SetDurable(false); }
    ~Flushless() { t.SetDurable(true); }
  } flushless(*t);
  bool ok = t->Begin() == rt::TABLE_NoError;
  for (size_t k = 0; ok && k < taken.size(); ++k)
    ok = ExpungeRowsOf(
        *t, drops[taken[k]]->mailbox_, drops[taken[k]]->messages_,
        [this](const std::string& file) { return Unfinished(file); }, counts[k]);
  ok = ok && t->Commit() == rt::TABLE_NoError;
  if (!ok) {
    if (t->InTransaction()) t->Rollback();
    if (taken.size() > 1) {
      // One drop's failure is not the others': each is tried alone.
      for (size_t i : taken) deleted[i] = ExpungeMarkedRows(*drops[i]);
      return deleted;
    }
    const std::string failed =
        "Error. Could not delete Email information from Emails.tps file - for mailbox = " +
        drops[taken.front()]->mailbox_;
    AppTrace(failed + ": " + t->ErrorText() + " " + t->DriverErrorText());
    Notice(failed);
    GlobalEmailCommon().SetReReadEML(1);  // the idle-time rebuild puts the rows right
    return deleted;
  }
  for (size_t k = 0; k < taken.size(); ++k) {
    MailDrop& drop = *drops[taken[k]];
    if (MailBoxRecord* row = mail_rows::FindMailBoxRow(drop.mailbox_))
      mail_rows::SetCounters(*row, counts[k].count, counts[k].bytes);
    deleted[taken[k]] = counts[k].deleted;
    CloseMailDrop(drop);
  }
  return deleted;
}

}  // namespace core
