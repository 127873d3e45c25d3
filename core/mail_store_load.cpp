// LoadMailStore: the store rebuilt from its folders. The files are the truth; the outbox list and
// the counters are made anew from them at every start and on request, and the Emails table is
// made what it would be if made anew (the rows of unchanged files kept, with their sizes on the
// wire). At the program's start the mailboxes are checked so on a thread of their own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_files.h"
#include "core/mail_store_rows.h"
#include "core/message_text.h"
#include "core/notice.h"
#include "core/outbox.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "rt/thread.h"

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
    // Only a message file of this data folder is deleted, whatever the row says; a row of a
    // folder since moved names the old place, which is not ours either.
    if (!mail_files::IsStoreFile(file)) {
      Notice("ToDel.tps: the row naming " + file +
             " is dropped: it is no message file of the store, and nothing was deleted");
      if (t->Delete() != rt::TABLE_NoError) Notice("Could not delete record from ToDel.tps");
      continue;
    }
    int e = store.AskHook(MailStoreStep::Unlink, file);
    if (e == 0) e = rt::UnlinkNoLinks(file);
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

// The row a rebuild makes for a listed file (numbered `number` in its mailbox), but for its
// wire size.
void RowOfFile(EmailsRecord& r, std::string_view mailbox, const std::string& path,
               const mail_files::Entry& e, int64_t number) {
  r.MAILBOXNAME = mailbox;
  r.EMAILID = int32_t(number);
  r.FILENAME = path;
  r.SIZE = e.info.size;
  r.PRIORITY = 0;
  r.ONLYRESENDSS2000 = 0;
  r.SENDFLAG = 0;
  r.SYSTEMMESSAGE = 0;
  r.UIDL = mail_files::RebuildUidl(e.info.uidl);
  r.DELME = 0;
  r.DATE = e.info.date;
  r.TIME = e.info.time;
  r.WARNING1SENT = 0;
  r.WARNING2SENT = 0;
}

// What a rebuild compares of a row of the mailbox, read while its folder is being listed.
struct SeenRow {
  int64_t at = 0;      // its position
  std::string name;    // its file's name in the mailbox's folder ("" when elsewhere)
  bool moved = false;  // named in the mailbox's folder of a data folder since moved
  int64_t size = 0;
  decltype(EmailsRecord::UIDL) uidl;
  int32_t id = 0, date = 0, time = 0;
  bool flags_clear = false;  // the fields a rebuild makes 0 are 0
  bool has_wire = false;
};

// `tail`: the end of the folder's path that names the mailbox ("/MailBoxes/NAME/"). A row recorded
// before the data folder was copied, moved or restored elsewhere names its file by the old path:
// it is the same message when the rest matches, and keeps its size on the wire.
SeenRow SeeRow(const EmailsRecord& r, int64_t at, std::string_view prefix, std::string_view tail) {
  SeenRow row;
  row.at = at;
  const std::string_view path = r.FILENAME.View();
  if (path.starts_with(prefix)) {
    row.name = path.substr(prefix.size());
  } else {
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && path.substr(0, slash + 1).ends_with(tail)) {
      row.name = path.substr(slash + 1);
      row.moved = true;
    }
  }
  row.size = r.SIZE;
  row.uidl = r.UIDL;
  row.id = r.EMAILID;
  row.date = r.DATE;
  row.time = r.TIME;
  row.flags_clear = r.PRIORITY == 0 && r.ONLYRESENDSS2000 == 0 && r.SENDFLAG == 0 &&
                    r.SYSTEMMESSAGE == 0 && r.DELME == 0 && r.WARNING1SENT == 0 &&
                    r.WARNING2SENT == 0;
  row.has_wire = r.WIRESIZE > 0;
  return row;
}

// Whether a row holds what RowOfFile would make of its file (its name, size and UIDL compared
// by the caller).
bool SameRow(const SeenRow& have, const mail_files::Entry& e, int64_t number) {
  return !have.moved && have.id == number && have.flags_clear && have.date == e.info.date &&
         have.time == e.info.time;
}

// The folder's listing, on a thread of its own while the caller reads the rows (both take
// about as long on a large mailbox); on the caller's thread when none can be started.
class FolderListing {
 public:
  FolderListing(const std::string& folder, const FileTest& skip) {
    try {
      thread_ =
          std::thread([this, folder, &skip] { files_ = mail_files::ListMessages(folder, skip); });
    } catch (const std::system_error&) {
      files_ = mail_files::ListMessages(folder, skip);
    }
  }
  ~FolderListing() { Wait(); }
  std::vector<mail_files::Entry>& Files() {
    Wait();
    return files_;
  }

 private:
  // The listing takes no lock but leaves (the link layer's report, the trace): it is waited
  // for under the process lock of a rebuild.
  void Wait() {
    if (thread_.joinable()) rt::Join(thread_, rt::LockRank::kLeaf);
  }
  std::thread thread_;
  std::vector<mail_files::Entry> files_;
};

// One mailbox's rows made what they would be if the table were made anew from its folder (the
// files numbered 1..n in name order), in one transaction; false (rolled back) on any failure.
// A row whose file is listed with the row's size and UIDL is the same message (also when it names
// the file in a data folder since moved): it is kept with its wire size, and rewritten only where
// its fields differ. Every other row of the mailbox goes and each listed file without a row gets
// one. An unfinished message is listed (its writer replaces the row) but not counted. `rows`: the
// mailbox's rows after it. `unsized`, when given, receives the files whose rows have no wire size
// (their names, without the folder).
bool RebuildMailBox(EmailsTable& t, MailBoxRecord& box, const FileTest& skip,
                    const FileTest& unfinished, int64_t& rows,
                    std::vector<mail_files::Entry>* unsized = nullptr) {
  const std::string mailbox(rt::Clip(box.MAILBOXNAME.View()));
  const std::string folder = MailBoxFolder(mailbox);
  const std::string prefix = folder + "/";
  const std::string tail = "/MailBoxes/" + mailbox + "/";  // as MailBoxFolder names it
  FolderListing listing(folder, skip);
  std::vector<int64_t> gone;

  if (t.Begin() != rt::TABLE_NoError) return false;
  auto fail = [&] {
    AppTrace("Emails.tps: " + t.ErrorText() + " " + t.DriverErrorText());
    t.Rollback();
    return false;
  };
  std::vector<SeenRow> seen;
  t.ClearBuffer();
  t.rec.MAILBOXNAME = mailbox;
  // Names differing only in case share the key's range: rows of another spelling are left to
  // their own mailbox (or to the sweep of rows without one).
  const int scanned = t.ScanFrom(kEmailsKeyNoMailBox, [&] {
    const std::string_view name = rt::Clip(t.rec.MAILBOXNAME.View());
    if (!rt::EqualNoCase(name, mailbox)) return false;
    if (name != mailbox) return true;
    seen.push_back(SeeRow(t.rec, t.Position(), prefix, tail));
    if (seen.back().name.empty()) {
      gone.push_back(seen.back().at);
      seen.pop_back();
    }
    return true;
  });
  if (scanned != rt::TABLE_NoError) return fail();

  std::vector<mail_files::Entry>& files = listing.Files();
  enum : uint8_t { kNoRow, kRow, kRowWithoutSize };
  std::vector<uint8_t> has_row(files.size(), kNoRow);
  struct Fix {
    int64_t at;
    size_t file;
  };
  std::vector<Fix> fixes;
  for (const SeenRow& row : seen) {
    const auto it = std::lower_bound(
        files.begin(), files.end(), row.name,
        [](const mail_files::Entry& e, const std::string& n) { return e.name < n; });
    const size_t i = size_t(it - files.begin());
    if (it == files.end() || it->name != row.name || has_row[i] != kNoRow ||
        row.size != it->info.size ||
        row.uidl.View() != rt::Clip(mail_files::RebuildUidl(it->info.uidl))) {
      gone.push_back(row.at);
      continue;
    }
    has_row[i] = row.has_wire ? kRow : kRowWithoutSize;
    if (!SameRow(row, *it, int64_t(i) + 1)) fixes.push_back(Fix{row.at, i});
  }
  seen = {};
  if (!gone.empty() && t.DeleteAt(gone) != rt::TABLE_NoError) return fail();
  for (const Fix& f : fixes) {
    if (t.GetPosition(f.at) != rt::TABLE_NoError) return fail();
    const int64_t wire = t.rec.WIRESIZE;
    RowOfFile(t.rec, mailbox, prefix + files[f.file].name, files[f.file], int64_t(f.file) + 1);
    t.rec.WIRESIZE = wire;
    if (t.Put() != rt::TABLE_NoError) return fail();
  }
  int64_t count = 0, bytes = 0;
  std::vector<bool> finished(files.size(), true);
  std::string path = prefix;
  for (size_t i = 0; i < files.size(); ++i) {
    path.resize(prefix.size());
    path += files[i].name;
    if (has_row[i] == kNoRow) {
      t.ClearBuffer();
      RowOfFile(t.rec, mailbox, path, files[i], int64_t(i) + 1);
      if (t.Add() != rt::TABLE_NoError) return fail();
    }
    if (unfinished(path)) {
      finished[i] = false;
      continue;
    }
    ++count;
    bytes += files[i].info.size;
  }
  if (t.Commit() != rt::TABLE_NoError) return fail();
  rows = int64_t(files.size());
  mail_rows::SetCounters(box, count, bytes);
  box.MAXEMAILID = int32_t(count);  // numbers are reused; taken ones are skipped
  if (unsized)
    for (size_t i = 0; i < files.size(); ++i)
      if (has_row[i] != kRow && finished[i]) unsized->push_back(std::move(files[i]));
  return true;
}

// Wire sizes measured for rows that have none, in batches, without the lock but for the
// recording of each batch; false when the check was stopped meanwhile.
bool MeasureWireSizes(MailStore& store, const std::string& mailbox,
                      const std::vector<mail_files::Entry>& files,
                      const std::function<bool()>& stop) {
  constexpr size_t kBatch = 2000;
  const std::string folder = MailBoxFolder(mailbox);
  const int dir = rt::OpenFolderNoLinks(folder);
  if (dir < 0) return true;
  std::vector<WireSizeOf> batch;
  bool stopped = false;
  for (size_t from = 0; from < files.size() && !stopped; from += kBatch) {
    if (stop()) {
      stopped = true;
      break;
    }
    const size_t to = std::min(files.size(), from + kBatch);
    std::vector<WireSizeOf> measured(to - from);
    std::vector<uint8_t> ok(to - from, 0);
    // Each file is an open, a read and a close: a few threads at once.
    mail_files::InShares(to - from, kBatch / 4, [&](size_t a, size_t b) {
      for (size_t k = a; k < b; ++k) {
        const mail_files::Entry& e = files[from + k];
        measured[k] =
            WireSizeOf{folder + "/" + e.name, e.info.size, mail_files::RebuildUidl(e.info.uidl), 0};
        ok[k] = message_text::MeasureWireSize(measured[k].file, measured[k].wire, dir);
      }
    });
    batch.clear();
    for (size_t k = 0; k < measured.size(); ++k)
      if (ok[k]) batch.push_back(std::move(measured[k]));
    store.KeepWireSizes(mailbox, batch);
  }
  ::close(dir);
  return !stopped;
}

// The exact names of the listed mailboxes (under the lock).
std::set<std::string> ListedNames() {
  std::set<std::string> out;
  for (const MailBoxRecord& row : qMailBoxes.Rows())
    if (row.MAILBOXNAME != ES_SYSTEM_OUTBOX && mail_rows::FindMailBoxRow(row.MAILBOXNAME.View()))
      out.insert(std::string(rt::Clip(row.MAILBOXNAME.View())));
  return out;
}

// Rows of no listed mailbox go (a mailbox removed from the list, a name of another spelling).
// `rows`: the number of the listed mailboxes' rows when known (else -1), so that a table that
// holds no others is not read again. The rows are looked for without the lock (the caller may
// hold it) and each is checked again under it before it goes.
bool SweepStrayRows(EmailsTable& t, int64_t rows) {
  if (rows >= 0) {
    const int64_t all = t.Records();
    if (all < 0) return false;
    if (all == rows) return true;
  }
  std::set<std::string> listed;
  {
    GlobalLock g;
    listed = ListedNames();
  }
  std::vector<int64_t> stray;
  t.ClearBuffer();
  const int scanned = t.ScanFrom(kEmailsKeyNoMailBox, [&] {
    if (!listed.contains(std::string(rt::Clip(t.rec.MAILBOXNAME.View()))))
      stray.push_back(t.Position());
    return true;
  });
  if (scanned != rt::TABLE_NoError) return false;
  if (stray.empty()) return true;
  GlobalLock g;
  rt::IoUnderLock io(mail_rows::kRebuild);
  listed = ListedNames();
  if (t.Begin() != rt::TABLE_NoError) return false;
  for (const int64_t at : stray) {
    if (t.GetPosition(at) != rt::TABLE_NoError ||
        listed.contains(std::string(rt::Clip(t.rec.MAILBOXNAME.View()))))
      continue;
    if (t.Delete() != rt::TABLE_NoError) {
      t.Rollback();
      return false;
    }
  }
  if (t.Commit() != rt::TABLE_NoError) {
    t.Rollback();
    return false;
  }
  return true;
}

// The Emails table made what it would be if made anew from the folders, a mailbox at a time;
// false when a step failed (that mailbox's counters are then taken from its rows).
bool RebuildEmails(EmailsTable& t, const std::set<std::string>& owed, const FileTest& unfinished) {
  FileTest skip;  // none when nothing is owed: a listing then builds no paths
  if (!owed.empty()) skip = [&](const std::string& path) { return owed.count(path) != 0; };
  int64_t rows = 0;
  bool ok = true;
  for (const std::string& name : ListedNames()) {
    MailBoxRecord* row = mail_rows::FindMailBoxRow(name);
    int64_t n = 0;
    if (row && RebuildMailBox(t, *row, skip, unfinished, n)) {
      rows += n;
    } else {
      ok = false;
      rows = -1;  // unknown: the sweep reads the table
    }
  }
  if (!ok) CountersFromTable(t, unfinished);
  return SweepStrayRows(t, rows) && ok;
}

// The folders that may hold message files: the outbox, every mailbox of the list, and every
// other folder below MailBoxes (a mailbox removed from the list leaves its folder behind).
std::set<std::string> MessageFolders() {
  std::set<std::string> out{MailBoxFolder(ES_SYSTEM_OUTBOX)};
  for (const MailBoxRecord& row : qMailBoxes.Rows())
    if (row.MAILBOXNAME != ES_SYSTEM_OUTBOX && mail_rows::FindMailBoxRow(row.MAILBOXNAME.View()))
      out.insert(MailBoxFolder(row.MAILBOXNAME.View()));
  const std::string parent = DataFile("MailBoxes");
  DIR* dir = nullptr;
  if (rt::OpenFolderItems(parent, dir) == 0) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      struct stat st;
      if (name == "." || name == ".." || rt::StatAtNoLinks(::dirfd(dir), e->d_name, st) != 0 ||
          !S_ISDIR(st.st_mode))
        continue;
      out.insert(DataFile("MailBoxes/" + std::string(name)));
    }
    ::closedir(dir);
  }
  return out;
}

}  // namespace

std::set<std::string> MailStore::LoadOutsideMailBoxes(bool at_startup) {
  GlobalLock g;
  rt::IoUnderLock io(mail_rows::kRebuild);
  // Copies a run left while making them visible go first: nothing may list them.
  if (at_startup) TakeBackLeftGroups();
  std::set<std::string> owed = WorkOffToDel(*this);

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
  xmlOutboxEmails.LoadFromDisk(
      [&](const std::string& path) { return owed.count(path) != 0 || Unfinished(path); });
  return owed;
}

void MailStore::LoadMailStore(bool at_startup) {
  GlobalLock g;
  rt::IoUnderLock io(mail_rows::kRebuild);
  const std::set<std::string> owed = LoadOutsideMailBoxes(at_startup);
  const FileTest unfinished = [this](const std::string& path) { return Unfinished(path); };
  EmailsTable* t = mail_rows::Emails();
  if (!t) {
    Notice("Could not add record to Emails.tps");
  } else if (!RebuildEmails(*t, owed, unfinished)) {
    Notice("Could not add record to Emails.tps");
  }
  // Every mailbox is done: a check of the start still under way has nothing left.
  {
    rt::MutexGuard l(check_mutex_);
    unchecked_.clear();
    check_wanted_.clear();
  }
  check_cv_.notify_all();
}

void MailStore::StartMailStore() {
  StopChecks();  // one started earlier in this process (a test's) ends first
  {
    GlobalLock g;
    std::set<std::string> owed = LoadOutsideMailBoxes(true);
    rt::MutexGuard l(check_mutex_);
    unchecked_ = ListedNames();
    check_wanted_.clear();
    check_owed_ = std::move(owed);
    check_stop_ = false;
  }
}

void MailStore::StartChecks() {
  {
    rt::MutexGuard l(check_mutex_);
    if (unchecked_.empty() || check_thread_.joinable()) return;
  }
  try {
    check_thread_ = std::thread([this] {
      CheckMailBoxes();
      CloseThreadFileManagers();
    });
  } catch (const std::system_error&) {
    CheckMailBoxes();  // no thread: the start waits for it
  }
}

void MailStore::CheckMailBoxes() {
  const FileTest unfinished = [this](const std::string& path) { return Unfinished(path); };
  FileTest skip;  // none when nothing is owed: a listing then builds no paths
  if (!check_owed_.empty())
    skip = [this](const std::string& path) { return check_owed_.count(path) != 0; };
  const auto stopped = [this] {
    rt::MutexGuard l(check_mutex_);
    return check_stop_;
  };
  bool ok = true;
  for (;;) {
    std::string name;
    {
      rt::MutexGuard l(check_mutex_);
      if (check_stop_) return;
      if (unchecked_.empty()) break;
      // Those a login waits for first; a name done or renamed meanwhile is dropped.
      while (!check_wanted_.empty() && !unchecked_.contains(check_wanted_.front()))
        check_wanted_.erase(check_wanted_.begin());
      name = check_wanted_.empty() ? *unchecked_.begin() : check_wanted_.front();
    }
    AskHook(MailStoreStep::Check, name);
    std::vector<mail_files::Entry> unsized;
    {
      GlobalLock g;
      rt::IoUnderLock io(mail_rows::kRebuild);
      {
        // Renamed, or done by a rebuild, meanwhile: the next one.
        rt::MutexGuard l(check_mutex_);
        if (!unchecked_.contains(name)) continue;
      }
      // A mailbox deleted meanwhile has nothing left to check; its rows go with the sweep.
      if (MailBoxRecord* row = mail_rows::FindMailBoxRow(name)) {
        EmailsTable* t = mail_rows::Emails();
        int64_t rows = 0;
        if (!t || !RebuildMailBox(*t, *row, skip, unfinished, rows, &unsized)) {
          ok = false;
          if (t) CountersFromTable(*t, unfinished);
        }
      }
    }
    // The sizes its rows lack are measured before it is served: a login would read every one
    // of those files itself.
    if (!MeasureWireSizes(*this, name, unsized, stopped)) return;
    unsized = {};
    {
      rt::MutexGuard l(check_mutex_);
      unchecked_.erase(name);
    }
    check_cv_.notify_all();
  }
  EmailsTable* t = mail_rows::Emails();
  if (!t || !SweepStrayRows(*t, -1)) ok = false;
  if (!ok) Notice("Could not add record to Emails.tps");
  AppTrace("The mail store's check of the mailboxes is done");
}

bool MailStore::Unchecked(std::string_view mailbox) {
  rt::MutexGuard l(check_mutex_);
  return unchecked_.contains(std::string(rt::Clip(mailbox)));
}

void MailStore::FinishChecks() {
  if (check_thread_.joinable()) rt::Join(check_thread_);
}

bool MailStore::WaitChecked(std::string_view mailbox, int64_t timeout_ms) {
  const std::string name(rt::Clip(mailbox));
  rt::UniqueGuard l(check_mutex_);
  if (timeout_ms <= 0) return !unchecked_.contains(name);  // a look: no wait
  if (unchecked_.contains(name) &&
      std::find(check_wanted_.begin(), check_wanted_.end(), name) == check_wanted_.end())
    check_wanted_.push_back(name);
  check_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms),
                     [&] { return check_stop_ || !unchecked_.contains(name); });
  return !unchecked_.contains(name);
}

void MailStore::StopChecks() {
  {
    rt::MutexGuard l(check_mutex_);
    check_stop_ = true;
  }
  check_cv_.notify_all();
  if (check_thread_.joinable()) rt::Join(check_thread_);
}

}  // namespace core
