// SaveGroup: a message's copies made visible together, and the start's taking back of the
// copies of a group whose record a run left.
#include "core/mail_store_group.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store_commit.h"
#include "core/mail_store_files.h"
#include "core/mail_store_log.h"
#include "core/mail_store_rows.h"
#include "core/notice.h"
#include "rt/durable.h"
#include "rt/safe_path.h"

namespace core {
namespace {

constexpr std::string_view kRecordHead = "placing 1\n";
constexpr std::string_view kRecordTail = ".copies";
// A file there that a start does not read again: one that is no record the program wrote.
constexpr std::string_view kAsideTail = ".bad";

// What tells a copy's file from any other file that may take its name later.
struct Identity {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
  return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string RecordLine(const Identity& id, const std::string& path) {
  char head[128];
  std::snprintf(head, sizeof head, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " ", id.dev,
                id.ino, id.size, id.mtime_ns);
  return head + path + "\n";
}

// A line of a record: false when it is not one (nothing is done for it).
bool ParseLine(std::string_view line, Identity& id, std::string& path) {
  const std::string text(line);
  int used = -1;
  unsigned long long dev = 0, ino = 0;
  long long size = 0, mtime = 0;
  if (std::sscanf(text.c_str(), "%llu %llu %lld %lld %n", &dev, &ino, &size, &mtime, &used) != 4 ||
      used <= 0)
    return false;
  id = Identity{uint64_t(dev), uint64_t(ino), int64_t(size), int64_t(mtime)};
  path = text.substr(size_t(used));
  return !path.empty();
}

std::string NewRecordPath() {
  static std::atomic<uint64_t> counter{0};
  return PlacingFolder() + "/" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
         std::string(kRecordTail);
}

}  // namespace

std::string PlacingFolder() {
  return DataFile("Placing");
}

size_t MaxRecordBytes() {
  // The longest name a mailbox has, its folder's longest file name, the widest numbers.
  const std::string longest =
      MailBoxFolder(std::string(decltype(MailBoxRecord::MAILBOXNAME)::Size(), 'x')) + "/" +
      mail_files::MessageFileName(0);
  const Identity widest{UINT64_MAX, UINT64_MAX, INT64_MIN, INT64_MIN};
  return kRecordHead.size() + kMaxGroupCopies * RecordLine(widest, longest).size();
}

struct SaveGroup::Copy {
  PendingSave save;
  int32_t result = 0;
  Identity id;               // the sealed file's
  MailStore::SaveName name;  // reserved (Sealed) or taken (Placed)
  int32_t tries = 0;
  bool Sealed() const { return save.Outcome() == SaveOutcome::Sealed; }
  bool Placed() const { return save.Outcome() == SaveOutcome::Placed; }
};

SaveGroup::SaveGroup() = default;

SaveGroup::~SaveGroup() {
  if (ended_) return;
  std::vector<StoredMessage> out;
  End(out);
}

int32_t SaveGroup::Add(std::string_view mailbox, std::string_view text, uint8_t system_message,
                       uint8_t send_flag, std::string_view first_data, uint8_t action) {
  auto c = std::make_unique<Copy>();
  c->save.outcome_ = Full(mailbox, action)
                         ? SaveOutcome::Failed
                         : GlobalMailStore().SealOf(mailbox, text, nullptr, system_message,
                                                    send_flag, first_data, action, c->save);
  return Keep(std::move(c));
}

int32_t SaveGroup::Add(std::string_view mailbox, const SpooledBody& body, uint8_t system_message,
                       uint8_t send_flag, std::string_view first_data, uint8_t action) {
  auto c = std::make_unique<Copy>();
  c->save.outcome_ = Full(mailbox, action)
                         ? SaveOutcome::Failed
                         : GlobalMailStore().SealOf(mailbox, {}, &body, system_message, send_flag,
                                                    first_data, action, c->save);
  return Keep(std::move(c));
}

bool SaveGroup::Full(std::string_view mailbox, uint8_t action) const {
  if (copies_.size() < kMaxGroupCopies) return false;
  MailStoreLog(action, "Error. A message is stored as at most " + std::to_string(kMaxGroupCopies) +
                           " copies: it is not stored in " + std::string(mailbox));
  return true;
}

int32_t SaveGroup::Keep(std::unique_ptr<Copy> c) {
  // Many copies may wait sealed at once: none keeps a descriptor of its folder meanwhile.
  if (c->save.file_) c->save.file_->LetGoOfFolder();
  c->result = SaveResult(c->save.outcome_);
  failed_ = failed_ || c->result != 0;
  copies_.push_back(std::move(c));
  return copies_.back()->result;
}

bool SaveGroup::Place() {
  MailStore& store = GlobalMailStore();
  std::vector<Copy*> sealed;
  for (const auto& c : copies_)
    if (c->Sealed()) sealed.push_back(c.get());
  if (failed_ || sealed.empty()) return !failed_;
  if (sealed.size() == 1) {
    Copy& c = *sealed.front();
    c.save.outcome_ = store.PlaceOf(c.save);
    c.result = SaveResult(c.save.outcome_);
    failed_ = c.result != 0;
    return !failed_;
  }
  // Every name first, each one looked at (a file of that name is passed over), so that the
  // record is written once; a name taken after all is recorded anew before the file takes it.
  for (Copy* c : sealed) {
    struct stat st;
    const std::string& temp = c->save.file_->TempPath();
    int e = rt::StatNoLinks(temp, st);
    if (e != 0) {
      store.FailSave(c->save, temp, e);
    } else {
      c->id = IdentityOf(st);
      e = store.ReserveFree(c->save, {}, c->tries, c->name);
    }
    if (e != 0) {
      failed_ = true;
      break;
    }
  }
  if (!failed_ && !WriteRecord()) failed_ = true;
  for (Copy* c : sealed) {
    int e = failed_ ? ECANCELED : store.PlaceNamed(*c->save.file_, c->save.folder_, c->name.path);
    bool told = false;  // the failure is logged
    while (e == EEXIST) {
      e = store.ReserveFree(c->save, c->name.path, c->tries, c->name);
      told = e != 0;
      if (e == 0)
        e = WriteRecord() ? store.PlaceNamed(*c->save.file_, c->save.folder_, c->name.path) : EIO;
    }
    c->save.file_.reset();  // placed, or its sealed file goes
    if (e != 0) {
      // Not placed: its name goes. After the first such copy no other is placed.
      if (!failed_ && !told) store.FailSave(c->save, c->name.path, e);
      failed_ = true;
      if (!c->name.path.empty()) store.LetGoOfName(c->name.path);
      c->save.outcome_ = SaveOutcome::Failed;
      continue;
    }
    if (c->name.virus_check && store.VirusTook(c->name.path, c->save.mailbox_, c->save.action_)) {
      store.LetGoOfName(c->name.path);
      c->save.outcome_ = SaveOutcome::TakenByScanner;
      continue;
    }
    store.Pend(c->save, c->name);
  }
  return !failed_;
}

bool SaveGroup::WriteRecord() {
  std::string text(kRecordHead);
  for (const auto& c : copies_) {
    if (!c->Sealed() && !c->Placed()) continue;
    const std::string& path = c->Placed() ? c->save.pending_->path : c->name.path;
    if (path.empty() || path.find('\n') != std::string::npos) return false;
    text += RecordLine(c->id, path);
  }
  if (text.size() > MaxRecordBytes()) return false;  // a start would not read it whole
  const std::string folder = PlacingFolder();
  bool made = false;
  int e = mail_files::EnsureFolder(folder, made);
  const std::string path = record_.empty() ? NewRecordPath() : record_;
  if (e == 0) e = rt::WriteFileDurable(path, text, rt::RenameMode::Replace, 0600);
  if (e != 0) {
    AppTrace("The record of a message's copies could not be written: " + path + " (" +
             std::strerror(e) + ")");
    return false;
  }
  if (record_.empty()) {
    record_ = path;
    GlobalLock g;
    GlobalMailStore().live_groups_.insert(path);
  }
  return true;
}

bool SaveGroup::RemoveRecord() {
  if (record_.empty()) return true;
  MailStore& store = GlobalMailStore();
  int e = store.AskHook(MailStoreStep::Visible, record_);
  if (e == 0) e = rt::UnlinkNoLinks(record_);
  // Until the folder is synced a power cut may bring the record back, and the start would take
  // back copies that were acknowledged.
  if (e == 0 || e == ENOENT) e = rt::AskDurableHook(rt::DurableStep::SyncFolder, PlacingFolder());
  if (e == 0) e = rt::SyncFolder(PlacingFolder());
  if (e != 0) {
    AppTrace("The record of a message's copies could not be removed: " + record_ + " (" +
             std::strerror(e) + ")");
    return false;
  }
  GlobalLock g;
  store.live_groups_.erase(record_);
  record_.clear();
  return true;
}

bool SaveGroup::Owed() const {
  for (const auto& c : copies_)
    if (c->Placed()) return true;
  return false;
}

std::vector<mail_commit::Pending*> SaveGroup::ToCommit(void*& table) {
  std::vector<mail_commit::Pending*> all;
  for (const auto& c : copies_) {
    if (!c->Placed()) continue;
    all.push_back(c->save.pending_.get());
    table = c->save.table_;  // this writer's: every copy was placed on its thread
  }
  committed_ = true;
  return all;
}

void SaveGroup::Commit() {
  void* table = nullptr;
  const std::vector<mail_commit::Pending*> all = ToCommit(table);
  mail_commit::Commit(all, static_cast<EmailsTable*>(table));
}

void SaveGroup::CommitLater(std::function<void()> then) {
  void* table = nullptr;
  const std::vector<mail_commit::Pending*> all = ToCommit(table);
  assert(!all.empty());
  all.back()->then = std::move(then);
  mail_commit::CommitLater(all, static_cast<EmailsTable*>(table));
}

bool SaveGroup::Durable() const {
  if (failed_) return false;
  for (const auto& c : copies_) {
    if (c->Sealed()) return false;  // never placed
    if (!c->Placed()) continue;
    const mail_commit::Pending& p = *c->save.pending_;
    if (!committed_ || p.folder_error != 0 || (p.record && !p.recorded)) return false;
  }
  return true;
}

bool SaveGroup::Left(const Copy& c) {
  if (!c.save.pending_) return false;
  GlobalLock g;
  return GlobalMailStore().Unfinished(c.save.pending_->path);
}

bool SaveGroup::EndBlocks() const {
  return !record_.empty() || !Durable();
}

bool SaveGroup::End(std::vector<StoredMessage>& out) {
  assert(!ended_);
  ended_ = true;
  MailStore& store = GlobalMailStore();
  out.assign(copies_.size(), StoredMessage{});
  for (size_t i = 0; i < copies_.size(); ++i) out[i].outcome = copies_[i]->save.Outcome();
  bool stored = Durable();
  bool stranded = false;  // a copy that could not be taken back
  if (stored) {
    for (size_t i = 0; i < copies_.size(); ++i)
      if (copies_[i]->Placed() && store.EndSave(copies_[i]->save, &out[i]) != 0) {
        stored = false;
        // EndSave took it back, or left it owed to the next start.
        if (Left(*copies_[i])) stranded = true;
      }
    if (stored && !RemoveRecord()) stored = false;
    if (!stored) {
      for (size_t i = 0; i < copies_.size(); ++i) {
        if (out[i].outcome != SaveOutcome::Stored) continue;
        if (!store.RemoveStored(copies_[i]->save.mailbox_, out[i])) stranded = true;
      }
    }
  } else {
    for (auto& c : copies_) {
      if (c->Placed() && !store.Abandon(c->save)) stranded = true;
      c->save.file_.reset();  // a sealed copy never placed
    }
  }
  if (!stored) {
    // What is still on disk is named for the caller; the rest is gone.
    for (size_t i = 0; i < copies_.size(); ++i) {
      const bool left = Left(*copies_[i]);
      out[i] = StoredMessage{};
      out[i].outcome = SaveOutcome::Failed;
      if (left) out[i].file = copies_[i]->save.pending_->path;
    }
    if (!record_.empty()) {
      if (stranded || !RemoveRecord()) {
        // The next start takes back what the record names; until then its names stay taken.
        // No writer works on it any more.
        std::vector<std::string> names;
        for (const auto& c : copies_)
          if (c->save.pending_) names.push_back(c->save.pending_->path);
        store.KeepReserved(names);
        GlobalLock g;
        store.live_groups_.erase(record_);
      }
    }
  }
  return stored;
}

namespace {

// What a file of the records' folder is when it is no file to read, in words ("" for a plain
// file, or one that cannot be looked at: its read says why).
std::string NotARecord(const std::string& path) {
  struct stat st;
  if (rt::StatNoLinks(path, st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (S_ISLNK(st.st_mode)) return "is a link";
  if (!S_ISREG(st.st_mode)) return "is not a plain file";
  return "";
}

// A file that no start may read again goes under a name the start passes over (the first free
// of "<name>.bad", "<name>.1.bad", ...), its folder synced; the notice names it and why.
void SetAside(const std::string& record, const std::string& why) {
  std::string aside;
  int e = EEXIST;
  for (int n = 0; n < 100 && e == EEXIST; ++n) {
    aside = record + (n == 0 ? "" : "." + std::to_string(n)) + std::string(kAsideTail);
    e = rt::RenameNoLinks(record, aside, true);
  }
  if (e == 0) e = rt::SyncFolder(PlacingFolder());
  Notice("The file " + record + " " + why + "; nothing is done for it" +
         (e == 0 ? ", and it is set aside as " + aside
                 : ". It could not be set aside (" + std::string(std::strerror(e)) + ")"));
}

}  // namespace

void MailStore::TakeBackLeftGroups() {
  const std::string folder = PlacingFolder();
  // Made at the start, as the other folders of the data folder are.
  bool made = false;
  if (const int e = mail_files::EnsureFolder(folder, made)) {
    Notice("The folder " + folder + " could not be made (" + std::strerror(e) + ")");
    return;
  }
  rt::RemoveDurableTemps(folder, [](std::string_view, int64_t) { return true; });
  DIR* dir = nullptr;
  if (const int e = rt::OpenFolderItems(folder, dir)) {
    Notice("The folder " + folder + " could not be read (" + std::strerror(e) + ")");
    return;
  }
  std::vector<std::string> records;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.' || !name.ends_with(kRecordTail)) continue;
    const std::string path = folder + "/" + std::string(name);
    if (!live_groups_.contains(path)) records.push_back(path);
  }
  ::closedir(dir);
  // A record of this data folder is never longer: what is, is none of the program's.
  const size_t limit = MaxRecordBytes();
  for (const std::string& record : records) {
    if (const std::string what = NotARecord(record); !what.empty()) {
      SetAside(record, what + ", not a record of a message's copies");
      continue;
    }
    std::string text;
    if (const int e = rt::ReadFileNoLinks(record, text, limit + 1)) {
      Notice("The record " + record + " of a message's copies could not be read (" +
             std::strerror(e) + "); the copies it names are kept");
      continue;
    }
    if (text.size() > limit) {
      SetAside(record, "is longer than any record of a message's copies (" + std::to_string(limit) +
                           " bytes); it was read no further");
      continue;
    }
    if (!std::string_view(text).starts_with(kRecordHead)) {
      SetAside(record, "is no record of a message's copies");
      continue;
    }
    std::set<std::string> folders;
    int removed = 0;
    bool whole = true;
    size_t at = kRecordHead.size();
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a cut line names nothing
      Identity id;
      std::string path;
      const bool line = ParseLine(std::string_view(text).substr(at, end - at), id, path);
      at = end + 1;
      // Only a message file of the store, and only while it is the file the record names.
      if (!line || !mail_files::IsStoreFile(path)) continue;
      struct stat st;
      if (rt::StatNoLinks(path, st) != 0 || !S_ISREG(st.st_mode) || !(IdentityOf(st) == id))
        continue;
      int e = AskHook(MailStoreStep::Unlink, path);
      if (e == 0) e = rt::UnlinkNoLinks(path);
      if (e == 0) {
        ++removed;
        unfinished_.erase(path);
        folders.insert(rt::FolderOf(path));
      } else if (e != ENOENT && !AddToDelFile(path)) {
        // Neither gone nor owed: the record stays for the next start, and until then this run
        // lists the copy nowhere.
        whole = false;
        unfinished_.insert(path);
        const std::string why = std::strerror(e);
        Notice("The copy " + path + " of a message being stored when the program ended could " +
               "not be removed (" + why + "); the record " + record +
               " is kept, and the next start removes it");
      }
    }
    for (const std::string& f : folders)
      if (rt::SyncFolder(f) != 0) whole = false;
    if (removed > 0)
      Notice("Removed " + std::to_string(removed) +
             " copies of a message that was being stored when the program ended; it was not "
             "acknowledged, and is stored once when it comes again");
    if (whole && rt::UnlinkNoLinks(record) == 0) rt::SyncFolder(folder);
  }
}

}  // namespace core
