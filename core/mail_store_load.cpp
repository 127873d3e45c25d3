// LoadMailStore: the store rebuilt from its folders. The files are the truth; the Emails table,
// the outbox list and the counters are made anew from them at every start and on request.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_files.h"
#include "core/mail_store_rows.h"
#include "core/notice.h"
#include "core/outbox.h"
#include "core/stores.h"
#include "rt/durable.h"

namespace core {
namespace {

// Deletes the files ToDel still owes; a row goes when its file is gone. Returns the names that
// are still owed (they are left out of the rebuild, so a delivered or expunged message never
// comes back).
std::set<std::string> WorkOffToDel(MailStore& store) {
  std::set<std::string> owed;
  ToDelTable* t = mail_rows::ToDel();
  if (!t) {
    Notice("Could not delete record from ToDel.tps: the table is not open");
    return owed;
  }
  std::set<std::string> folders;
  t->Set(0);
  // Each turn reads or deletes one row; a scan ends at the table's end.
  while (t->Next() == rt::TABLE_NoError) {
    const std::string file = t->rec.FILENAME.Str();
    int e = store.AskHook(MailStoreStep::Unlink, file);
    if (e == 0 && ::unlink(file.c_str()) != 0) e = errno;
    if (e != 0 && e != ENOENT) {
      owed.insert(file);
      continue;
    }
    if (e == 0) folders.insert(rt::FolderOf(file));
    if (t->Delete() != rt::TABLE_NoError) {
      Notice("Could not delete record from ToDel.tps");
      owed.insert(file);
    }
  }
  for (const std::string& f : folders) rt::SyncFolder(f);
  return owed;
}

// Names left to an unfinished SaveMessage (MailStore::Unfinished).
using FileTest = std::function<bool(const std::string&)>;

// Counters of every mailbox from the rows of the Emails table (when a rebuild could not be
// stored, the old table is what the POP3 server shows).
void CountersFromTable(EmailsTable& t, const FileTest& unfinished) {
  for (MailBoxRecord& row : qMailBoxes.Rows()) {
    if (row.MAILBOXNAME == ES_SYSTEM_OUTBOX) continue;
    int64_t count = 0, bytes = 0;
    t.ClearBuffer();
    t.rec.MAILBOXNAME = row.MAILBOXNAME.View();
    if (t.SetFrom(kEmailsKeyNoMailBox) == rt::TABLE_NoError) {
      while (t.Next() == rt::TABLE_NoError && t.rec.MAILBOXNAME == row.MAILBOXNAME) {
        if (unfinished(t.rec.FILENAME.Str())) continue;
        ++count;
        bytes += t.rec.SIZE;
      }
    }
    mail_rows::SetCounters(row, count, bytes);
  }
}

// The Emails table made anew in one transaction; false (rolled back) on any failure. An
// unfinished message is listed (its row may be among those wiped) but not counted.
bool RebuildEmails(EmailsTable& t, const std::set<std::string>& owed, const FileTest& unfinished) {
  if (t.Begin() != rt::TABLE_NoError) return false;
  if (t.Empty() != rt::TABLE_NoError) {
    t.Rollback();
    return false;
  }
  auto skip = [&](const std::string& path) { return owed.count(path) != 0; };
  struct Count {
    MailBoxRecord* row;
    int64_t count, bytes;
  };
  std::vector<Count> counts;
  std::set<std::string> done;  // a name listed twice is rebuilt once
  for (MailBoxRecord& row : qMailBoxes.Rows()) {
    if (row.MAILBOXNAME == ES_SYSTEM_OUTBOX || !mail_rows::FindMailBoxRow(row.MAILBOXNAME.View()))
      continue;
    if (!done.insert(row.MAILBOXNAME.Str()).second) continue;
    const std::string folder = MailBoxFolder(row.MAILBOXNAME.View());
    int64_t number = 0, count = 0, bytes = 0;
    for (const mail_files::Entry& e : mail_files::ListMessages(folder, skip)) {
      const std::string path = folder + "/" + e.name;
      ++number;
      t.ClearBuffer();
      EmailsRecord& r = t.rec;
      r.MAILBOXNAME = row.MAILBOXNAME.View();
      r.EMAILID = int32_t(number);
      r.FILENAME = path;
      r.SIZE = e.info.size;
      r.DATE = e.info.date;
      r.TIME = e.info.time;
      r.UIDL = mail_files::RebuildUidl(e.info.uidl);
      if (t.Add() != rt::TABLE_NoError) {
        AppTrace("Emails.tps: " + t.ErrorText() + " " + t.DriverErrorText());
        t.Rollback();
        return false;
      }
      if (unfinished(path)) continue;
      ++count;
      bytes += e.info.size;
    }
    counts.push_back(Count{&row, count, bytes});
  }
  if (t.Commit() != rt::TABLE_NoError) {
    t.Rollback();
    return false;
  }
  for (const Count& c : counts) {
    mail_rows::SetCounters(*c.row, c.count, c.bytes);
    c.row->MAXEMAILID = int32_t(c.count);  // numbers are reused; taken ones are skipped
  }
  return true;
}

// The folders that may hold message files: the outbox, every mailbox of the list, and every
// other folder below MailBoxes (a mailbox removed from the list leaves its folder behind).
std::set<std::string> MessageFolders() {
  std::set<std::string> out{MailBoxFolder(ES_SYSTEM_OUTBOX)};
  for (const MailBoxRecord& row : qMailBoxes.Rows())
    if (row.MAILBOXNAME != ES_SYSTEM_OUTBOX && mail_rows::FindMailBoxRow(row.MAILBOXNAME.View()))
      out.insert(MailBoxFolder(row.MAILBOXNAME.View()));
  const std::string parent = DataFile("MailBoxes");
  if (DIR* dir = ::opendir(parent.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      struct stat st;
      if (name == "." || name == ".." ||
          ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        continue;
      out.insert(DataFile("MailBoxes/" + std::string(name)));
    }
    ::closedir(dir);
  }
  return out;
}

}  // namespace

void MailStore::LoadMailStore(bool at_startup) {
  GlobalLock g;
  const std::set<std::string> owed = WorkOffToDel(*this);

  const int64_t min_age = at_startup ? -1 : mail_files::kTempFileAgeMs;
  int removed = 0;
  for (const std::string& folder : MessageFolders())
    removed += mail_files::RemoveTempFiles(folder, min_age);
  if (removed > 0)
    AppTrace("Removed " + std::to_string(removed) + " unfinished temporary message file(s)");
  // The stores' files are saved the same way; a process killed while saving left its own.
  if (const int n = RemoveStoreTempFiles(); n > 0)
    AppTrace("Removed " + std::to_string(n) + " unfinished temporary store file(s)");

  // An unfinished outbox message is added by its writer.
  const FileTest unfinished = [this](const std::string& path) { return Unfinished(path); };
  xmlOutboxEmails.LoadFromDisk(
      [&](const std::string& path) { return owed.count(path) != 0 || unfinished(path); });

  EmailsTable* t = mail_rows::Emails();
  if (!t) {
    Notice("Could not add record to Emails.tps");
    return;
  }
  if (!RebuildEmails(*t, owed, unfinished)) {
    Notice("Could not add record to Emails.tps");
    CountersFromTable(*t, unfinished);
  }
}

}  // namespace core
