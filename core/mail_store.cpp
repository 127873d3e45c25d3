// SaveMessage (safe on many threads: a message is numbered under the lock, written and made
// durable outside it), and the store's shared helpers.
#include "core/mail_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/app_store.h"
#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store_commit.h"
#include "core/mail_store_files.h"
#include "core/mail_store_log.h"
#include "core/mail_store_rows.h"
#include "core/message_text.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/outbox.h"
#include "core/recipients.h"
#include "core/table_records.h"
#include "rt/durable.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"

namespace core {

namespace mail_rows {

MailBoxRecord* FindMailBoxRow(std::string_view name) {
  const bool outbox = name == ES_SYSTEM_OUTBOX;
  if (!outbox && !ValidMailBoxName(rt::Clip(name))) return nullptr;
  for (MailBoxRecord& r : qMailBoxes.Rows())
    if (r.MAILBOXNAME == name) return &r;
  return nullptr;
}

void SetCounters(MailBoxRecord& row, int64_t count, int64_t bytes) {
  row.MESSAGECOUNT = int32_t(count);
  row.TOTALBYTES = bytes;
  row.TOTALKB = int32_t(BytesToKB(bytes));
}

namespace {
bool EnsureTables() {
  if (ThreadEmails() && ThreadToDel()) return true;
  if (EmailsFullName().empty() || ToDelFullName().empty()) return false;
  OpenThreadFileManagers();
  return ThreadEmails() && ThreadToDel();
}
}  // namespace

EmailsTable* Emails() {
  EnsureTables();
  EmailsTable* t = ThreadEmails();
  if (t && !t->InTransaction()) t->SetDurable(true);
  return t;
}

ToDelTable* ToDel() {
  EnsureTables();
  return ThreadToDel();
}

}  // namespace mail_rows

using mail_files::kMaxFileNumber;
using mail_rows::FindMailBoxRow;

std::string MailBoxFolder(std::string_view mailbox) {
  if (mailbox == ES_SYSTEM_OUTBOX) return DataFile("OutBox");
  return DataFile("MailBoxes/" + std::string(rt::Clip(mailbox)));
}

std::string_view StoredTail(std::string_view text) {
  if (text == ".\r\n") return {};
  if (text.ends_with("\r\n.\r\n")) return text.substr(0, text.size() - 5);
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  return text;
}

MailStore& GlobalMailStore() {
  static MailStore* s = new MailStore;  // never destroyed: any thread may store to the end
  return *s;
}

void MailStore::SetHook(MailStoreHook hook) {
  rt::MutexGuard g(hook_mutex_);
  hook_ = std::move(hook);
}

int MailStore::AskHook(MailStoreStep step, const std::string& path) {
  MailStoreHook hook;
  {
    rt::MutexGuard g(hook_mutex_);
    hook = hook_;
  }
  return hook ? hook(step, path) : 0;
}

rt::Mutex& MailStore::NamingLock(const std::string& folder) {
  // Without regard to case: a folder may be spelled in another case where names are not told
  // apart by case.
  std::string key = folder;
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return naming_[std::hash<std::string>{}(key) % naming_.size()];
}

bool MailStore::InToDel(std::string_view file) {
  GlobalLock g;
  ToDelTable* t = mail_rows::ToDel();
  if (!t) return false;
  t->ClearBuffer();
  t->rec.FILENAME = file;
  return t->Get(kToDelKeyNoFileName) == rt::TABLE_NoError;
}

bool MailStore::AddToDelFile(std::string_view file) {
  if (!mail_files::IsStoreFile(file)) {
    AppTrace("Not added to ToDel.tps: " + std::string(file) + " is no message file of the store");
    return false;
  }
  if (const int e = AskHook(MailStoreStep::ToDel, std::string(file))) {
    AppTrace("Could not add " + std::string(file) + " to ToDel.tps: " + std::strerror(e));
    return false;
  }
  GlobalLock g;
  rt::IoUnderLock io(mail_rows::kRowsWithCounters);
  if (InToDel(file)) return true;
  ToDelTable* t = mail_rows::ToDel();
  if (!t) {
    AppTrace("Could not add " + std::string(file) + " to ToDel.tps: the table is not open");
    return false;
  }
  t->ClearBuffer();
  t->rec.FILENAME = file;
  if (t->Add() == rt::TABLE_NoError) return true;
  AppTrace("Could not add " + std::string(file) + " to ToDel.tps: " + t->ErrorText());
  return false;
}

bool MailStore::UnlinkMessageFile(const std::string& file, int folder) {
  if (!mail_files::IsStoreFile(file)) {
    AppTrace("Not deleted: " + file + " is no message file of the store");
    return true;  // nothing is owed for it either
  }
  int e = AskHook(MailStoreStep::Unlink, file);
  if (e == 0) {
    if (folder < 0)
      e = rt::UnlinkNoLinks(file);
    else
      e = rt::UnlinkAtNoLinks(folder, std::string(mail_files::BaseName(file)));
  }
  if (e == 0 || e == ENOENT) return true;
  AppTrace("File could not be deleted now, will be deleted later. Filename = " + file + " (" +
           std::to_string(e) + ")");
  return false;
}

bool MailStore::DeleteMessageFile(const std::string& file) {
  if (UnlinkMessageFile(file)) return true;
  AddToDelFile(file);
  return false;
}

bool MailStore::Counters(std::string_view mailbox, int32_t& count, int64_t& bytes) {
  GlobalLock g;
  const MailBoxRecord* row = FindMailBoxRow(mailbox);
  if (!row) return false;
  count = row->MESSAGECOUNT;
  bytes = row->TOTALBYTES;
  return true;
}

namespace {

// The row of a placed message, but for its id (chosen when it is added).
EmailsRecord NewEmailRow(std::string_view mailbox, const std::string& file, int64_t size,
                         int64_t wire_size, uint8_t system_message, uint8_t send_flag) {
  const mail_files::FileInfo info = mail_files::Describe(file);
  EmailsRecord r;
  r.MAILBOXNAME = mailbox;
  r.SIZE = size;
  r.FILENAME = file;
  r.PRIORITY = 2;
  r.ONLYRESENDSS2000 = 0;
  r.SENDFLAG = send_flag;
  r.SYSTEMMESSAGE = system_message;
  r.UIDL = info.uidl;
  r.DELME = 0;
  r.DATE = info.date;
  r.TIME = info.time;
  r.WARNING1SENT = 0;
  r.WARNING2SENT = 0;
  r.WIRESIZE = wire_size;
  return r;
}

void NoSuchMailBox(uint8_t action, const std::string& mailbox) {
  MailStoreLog(action,
               "Error in SaveMessage. Could not find MailBoxName. MailBoxName = [" + mailbox + "]");
}

int32_t CouldNotSave(uint8_t action, const std::string& file, int code) {
  // A folder that is something else is named as such: neither a virus nor a full disk.
  const std::string not_folder = code == ENOTDIR ? NotAFolderText(rt::FolderOf(file)) : "";
  MailStoreLog(action,
               "Warning. Could not save file [" + file + "]" +
                   (not_folder.empty() ? " - maybe email contains virus or no disk space left."
                                       : ": " + not_folder + ".") +
                   " (" + std::to_string(code) + ")");
  return 1;
}

}  // namespace

bool MailStore::Unfinished(const std::string& file) const {
  return unfinished_.count(file) != 0;
}

bool MailStore::VirusTook(const std::string& path, const std::string& mailbox, uint8_t action) {
  int err = AskHook(MailStoreStep::Reopen, path);
  if (err == 0) {
    const int fd = rt::OpenNoLinks(path, O_RDONLY);
    if (fd < 0)
      err = errno;
    else
      ::close(fd);
  }
  if (err != 0 && err != ENOENT) {
    // Descriptor exhaustion or an I/O error says nothing about a scanner: keep the message.
    MailStoreLog(action, "Warning. Could not reopen file [" + path + "] for the virus check (" +
                             std::to_string(err) + "); it is kept");
  }
  if (err != ENOENT) return false;
  // Only a vanished file means a scanner took it; nothing is recorded.
  MailStoreLog(action,
               "Warning. Virus Suspected in Email. Will try and remove from MailBox = " + mailbox);
  int ue = AskHook(MailStoreStep::Unlink, path);
  if (ue == 0) ue = rt::UnlinkNoLinks(path);
  if (ue == ENOENT)
    MailStoreLog(action,
                 "The file has already been deleted (presumably by the Anti-Virus Software). "
                 "Filename = " +
                     path + " (2)");
  else if (ue != 0)
    MailStoreLog(action, "File could not be deleted now, will be deleted later. Filename = " +
                             path + " (" + std::to_string(ue) + ")");
  if (ue != 0) AddToDelFile(path);
  return true;
}

PendingSave::PendingSave() = default;
PendingSave::~PendingSave() = default;

int32_t MailStore::SaveMessage(std::string_view mailbox, std::string_view text,
                               uint8_t system_message, uint8_t send_flag,
                               std::string_view first_data, uint8_t action, StoredMessage* out) {
  if (out) *out = {};
  PendingSave s;
  const int32_t r = BeginSave(mailbox, text, system_message, send_flag, first_data, action, s);
  if (!s.Owed()) {
    if (out) out->outcome = s.Outcome();
    return r;
  }
  Commit(s);
  return EndSave(s, out);
}

void MailStore::Commit(PendingSave& s) {
  mail_commit::Commit(*s.pending_, static_cast<EmailsTable*>(s.table_));
}

void MailStore::CommitLater(PendingSave& s, std::function<void()> then) {
  s.pending_->then = std::move(then);
  mail_commit::CommitLater(*s.pending_, static_cast<EmailsTable*>(s.table_));
}

int32_t MailStore::SaveMessage(std::string_view mailbox, const SpooledBody& body,
                               uint8_t system_message, uint8_t send_flag,
                               std::string_view first_data, uint8_t action, StoredMessage* out) {
  if (out) *out = {};
  PendingSave s;
  const int32_t r = BeginSave(mailbox, body, system_message, send_flag, first_data, action, s);
  if (!s.Owed()) {
    if (out) out->outcome = s.Outcome();
    return r;
  }
  Commit(s);
  return EndSave(s, out);
}

int32_t MailStore::BeginSave(std::string_view mailbox, std::string_view text,
                             uint8_t system_message, uint8_t send_flag, std::string_view first_data,
                             uint8_t action, PendingSave& s) {
  s.outcome_ =
      BeginSaveOf(mailbox, text, nullptr, system_message, send_flag, first_data, action, s);
  return SaveResult(s.outcome_);
}

int32_t MailStore::BeginSave(std::string_view mailbox, const SpooledBody& body,
                             uint8_t system_message, uint8_t send_flag, std::string_view first_data,
                             uint8_t action, PendingSave& s) {
  s.outcome_ = BeginSaveOf(mailbox, {}, &body, system_message, send_flag, first_data, action, s);
  return SaveResult(s.outcome_);
}

bool MailStore::FolderOfMailBox(const std::string& mailbox, uint8_t action, std::string& folder) {
  GlobalLock g;
  if (!FindMailBoxRow(mailbox)) {
    NoSuchMailBox(action, mailbox);
    return false;
  }
  folder = MailBoxFolder(mailbox);
  return true;
}

MailStore::Reserved MailStore::ReserveName(const std::string& mailbox, const std::string& folder,
                                           const std::string& given_up, int32_t& tries,
                                           SaveName& name) {
  GlobalLock g;
  if (!given_up.empty()) unfinished_.erase(given_up);
  MailBoxRecord* row = FindMailBoxRow(mailbox);
  if (!row) return Reserved::UnknownMailBox;
  int32_t number = row->MAXEMAILID;
  do {
    if (++tries > kMaxFileNumber) return Reserved::NoFreeNumber;
    number = number >= kMaxFileNumber || number < 0 ? 1 : number + 1;
    name.path = folder + "/" + mail_files::MessageFileName(number);
  } while (Unfinished(name.path) || InToDel(name.path));
  row->MAXEMAILID = number;
  name.row_name = row->MAILBOXNAME.Str();
  unfinished_.insert(name.path);
  name.table = mail_rows::Emails();  // also for the outbox: this writer may lead a batch
  name.virus_check = GlobalOptions.VirusNoWarning != 0;
  return Reserved::Yes;
}

int MailStore::PlaceNamed(rt::DurableFile& file, const std::string& folder,
                          const std::string& path) {
  rt::MutexGuard naming(NamingLock(folder));
  return file.Place(path, rt::RenameMode::NoReplace);
}

void MailStore::LetGoOfName(const std::string& path) {
  GlobalLock g;
  unfinished_.erase(path);
}

// The steps: the folder (process lock); the bytes sealed in a temporary file (no lock); a name
// reserved (process lock) and the file placed under it (the folder's naming lock), again with
// the next name while the one reserved turns out taken; the virus check's reopen (no lock: a
// scanner may hold it up). The commit of the folder's fsync and the row is left to the caller
// (Commit: shared by a group's leader, without the process lock), and EndSave counts it (process
// lock). Until EndSave the name stays reserved: the rebuild, the POP3 views and the counters
// leave the message to this writer.
SaveOutcome MailStore::BeginSaveOf(std::string_view mailbox, std::string_view text,
                                   const SpooledBody* spool, uint8_t system_message,
                                   uint8_t send_flag, std::string_view first_data, uint8_t action,
                                   PendingSave& s) {
  const SaveOutcome sealed =
      SealOf(mailbox, text, spool, system_message, send_flag, first_data, action, s);
  return sealed == SaveOutcome::Sealed ? PlaceOf(s) : sealed;
}

SaveOutcome MailStore::SealOf(std::string_view mailbox_arg, std::string_view text,
                              const SpooledBody* spool, uint8_t system_message, uint8_t send_flag,
                              std::string_view first_data_arg, uint8_t action, PendingSave& s) {
  s.outcome_ = SaveOutcome::Failed;
  if (GlobalBrand().SaveMessageAction(mailbox_arg, text, system_message, send_flag, first_data_arg,
                                      action) != 0)
    return SaveOutcome::RefusedByBrand;
  const std::string mailbox(rt::Clip(mailbox_arg));
  const bool outbox = mailbox == ES_SYSTEM_OUTBOX;
  const std::string_view first = rt::Clip(first_data_arg);
  const std::string_view body = StoredTail(text);
  auto failed = [&](const std::string& file, int code) {
    CouldNotSave(action, file, code);
    return SaveOutcome::Failed;
  };

  std::string folder;
  if (!FolderOfMailBox(mailbox, action, folder)) return SaveOutcome::Failed;
  // A path is never cut: one the tables could not hold is refused before anything is written.
  const std::string probe = folder + "/" + mail_files::MessageFileName(0);
  if (probe.size() >= kPathSize) return failed(probe, ENAMETOOLONG);
  bool made = false;
  if (int e = mail_files::EnsureFolder(folder, made)) return failed(probe, e);
  if (made) MailStoreLog(action, "The folder " + folder + " was missing and has been made again");

  auto file = std::make_unique<rt::DurableFile>();  // removes its temporary file unless placed
  int e = file->Open(folder + "/File.eml", 0600);
  const std::string temp = file->TempPath();
  if (e == 0 && !first.empty()) e = file->Write(first);
  if (e == 0 && spool) e = mail_files::CopySpool(spool->fd, spool->size, *file);
  if (e == 0 && !spool && !body.empty()) e = file->Write(body);
  if (e == 0) e = file->Seal();
  if (e != 0) return failed(temp.empty() ? probe : temp, e);
  s.size_ = int64_t(first.size()) + (spool ? spool->size : int64_t(body.size()));
  // A mailbox's message records its size on the wire, read back from the sealed file (still in
  // the page cache), so that a login need not open it; 0 (measured at a login) when it cannot.
  s.wire_ = 0;
  if (!outbox && !message_text::MeasureWireSize(temp, s.wire_)) s.wire_ = 0;
  s.file_ = std::move(file);
  s.folder_ = folder;
  s.outbox_ = outbox;
  s.action_ = action;
  s.system_message_ = system_message;
  s.send_flag_ = send_flag;
  s.mailbox_ = mailbox;
  return SaveOutcome::Sealed;
}

SaveOutcome MailStore::PlaceOf(PendingSave& s) {
  std::unique_ptr<rt::DurableFile> file = std::move(s.file_);
  const std::string& mailbox = s.mailbox_;
  const std::string& folder = s.folder_;
  const uint8_t action = s.action_;
  auto failed = [&](const std::string& path, int code) {
    CouldNotSave(action, path, code);
    return SaveOutcome::Failed;
  };
  SaveName name;
  int32_t tries = 0;
  int e = 0;
  for (std::string given_up;; given_up = name.path) {
    switch (ReserveName(mailbox, folder, given_up, tries, name)) {
      case Reserved::Yes:
        break;
      case Reserved::UnknownMailBox:  // deleted meanwhile
        NoSuchMailBox(action, mailbox);
        return SaveOutcome::Failed;
      case Reserved::NoFreeNumber:
        return failed(folder + "/File*.eml", EEXIST);
    }
    e = PlaceNamed(*file, folder, name.path);
    if (e != EEXIST) break;
  }
  if (e != 0) {
    LetGoOfName(name.path);
    return failed(name.path, e);
  }

  if (name.virus_check && VirusTook(name.path, mailbox, action)) {
    LetGoOfName(name.path);
    return SaveOutcome::TakenByScanner;
  }
  Pend(s, name);
  return SaveOutcome::Placed;
}

int MailStore::ReserveFree(PendingSave& s, const std::string& given_up, int32_t& tries,
                           SaveName& name) {
  for (std::string passed = given_up;; passed = name.path) {
    switch (ReserveName(s.mailbox_, s.folder_, passed, tries, name)) {
      case Reserved::Yes:
        break;
      case Reserved::UnknownMailBox:  // deleted meanwhile
        name.path.clear();
        NoSuchMailBox(s.action_, s.mailbox_);
        return ENOENT;
      case Reserved::NoFreeNumber:
        name.path.clear();
        FailSave(s, s.folder_ + "/File*.eml", EEXIST);
        return ENOSPC;  // every number taken: not an EEXIST, which a caller tries again
    }
    struct stat st;
    const int looked = rt::StatNoLinks(name.path, st);
    if (looked == ENOENT) return 0;
    if (looked != 0) {  // the folder cannot be looked into (a link on the way, say)
      FailSave(s, name.path, looked);
      return looked;
    }
  }
}

void MailStore::FailSave(const PendingSave& s, const std::string& path, int code) {
  CouldNotSave(s.action_, path, code);
}

void MailStore::Pend(PendingSave& s, const SaveName& name) {
  s.pending_ = std::make_unique<mail_commit::Pending>();
  mail_commit::Pending& pending = *s.pending_;
  pending.path = name.path;
  pending.record = !s.outbox_;
  if (pending.record)
    pending.row =
        NewEmailRow(name.row_name, name.path, s.size_, s.wire_, s.system_message_, s.send_flag_);
  s.table_ = name.table;
  s.outcome_ = SaveOutcome::Placed;
}

namespace {

// Under the process lock: the Emails row of a message file that goes (the row first: no row may
// name a file that is gone). False when it could not be deleted: the rebuild puts it right.
bool DeleteRowOf(const std::string& file) {
  rt::IoUnderLock io(mail_rows::kRowsWithCounters);
  EmailsTable* t = mail_rows::Emails();
  bool gone = false;
  if (t) {
    t->ClearBuffer();
    t->rec.FILENAME = file;
    gone = t->Get(kEmailsKeyNoFileName) == rt::TABLE_NoError && t->Delete() == rt::TABLE_NoError;
  }
  if (!gone) GlobalEmailCommon().SetReReadEML(1);
  return gone;
}

}  // namespace

bool MailStore::Abandon(PendingSave& s) {
  const mail_commit::Pending& pending = *s.pending_;
  s.outcome_ = SaveOutcome::Failed;
  if (pending.recorded) {
    GlobalLock g;
    DeleteRowOf(pending.path);  // never counted, so no counter changes
  }
  return TakeBack(pending.path) && rt::SyncFolder(rt::FolderOf(pending.path)) == 0;
}

void MailStore::KeepReserved(const std::vector<std::string>& paths) {
  GlobalLock g;
  unfinished_.insert(paths.begin(), paths.end());
}

bool MailStore::TakeBack(const std::string& path) {
  const bool gone = UnlinkMessageFile(path);
  const bool owed = !gone && AddToDelFile(path);
  GlobalLock g;
  if (gone) {
    unfinished_.erase(path);
  } else {
    unfinished_.insert(path);  // kept out of every listing of this run
    MailStoreLog(TRQ_ACTION_Other, "Warning. A copy that was not stored could not be removed: " +
                                       path + (owed ? "; it is removed at the next start" : ""));
  }
  return gone;
}

int32_t MailStore::EndSave(PendingSave& s, StoredMessage* out) {
  if (out) *out = {};
  assert(s.Owed() && "EndSave of a save that placed nothing");
  s.outcome_ = SaveOutcome::Failed;
  const mail_commit::Pending& pending = *s.pending_;
  const std::string& path = pending.path;
  const std::string& mailbox = s.mailbox_;
  const uint8_t action = s.action_;
  const int64_t size = s.size_;
  if (pending.folder_error != 0) {
    // The file is there but not known to be durable, so it must not count as stored. A rebuild
    // may have listed it meanwhile: the next one forgets it.
    TakeBack(path);
    GlobalEmailCommon().SetReReadEML(1);
    return CouldNotSave(action, path, pending.folder_error);
  }
  int32_t id = pending.id;
  bool recorded = !s.outbox_ && pending.recorded;
  if (s.outbox_ || recorded) {
    GlobalLock g;
    if (s.outbox_)
      recorded = (id = xmlOutboxEmails.E_Add(path, size, s.system_message_, s.send_flag_)) > 0;
    if (recorded) {
      unfinished_.erase(path);
      if (MailBoxRecord* row = FindMailBoxRow(mailbox))
        mail_rows::SetCounters(*row, int64_t(row->MESSAGECOUNT) + 1, row->TOTALBYTES + size);
    }
  }
  if (!recorded) {
    // Not stored: the caller must not acknowledge it, so the file goes (a sender's retry would
    // otherwise deliver it twice). A rebuild may have listed it meanwhile: the next one forgets.
    if (!pending.table_error.empty()) AppTrace("Emails.tps: " + pending.table_error);
    MailStoreLog(action, "Error. Could not add file to emails.tps");
    TakeBack(path);
    GlobalEmailCommon().SetReReadEML(1);
    return 1;
  }
  s.outcome_ = SaveOutcome::Stored;
  if (out) {
    out->outcome = s.outcome_;
    out->file = path;
    out->size = size;
    out->id = id;
    out->recorded = recorded;
  }
  return SaveResult(s.outcome_);
}

bool MailStore::RemoveStored(std::string_view mailbox_arg, const StoredMessage& m) {
  if (m.file.empty()) return true;  // nothing was placed (a save hook or a scanner took it)
  const std::string mailbox(rt::Clip(mailbox_arg));
  if (mailbox == ES_SYSTEM_OUTBOX && m.recorded) {
    xmlOutboxEmails.E_Delete(m.id);  // row, counters and file, the folder synced
    return !InToDel(m.file);
  }
  if (m.recorded) {
    GlobalLock g;
    const bool gone = DeleteRowOf(m.file);
    MailBoxRecord* row = mail_rows::FindMailBoxRow(mailbox);
    if (gone && row) {
      const int64_t bytes = row->TOTALBYTES - m.size;
      mail_rows::SetCounters(*row, row->MESSAGECOUNT > 0 ? row->MESSAGECOUNT - 1 : 0,
                             bytes > 0 ? bytes : 0);
    }
  }
  // Gone for good only once its folder is synced: a crash could bring it back otherwise.
  return TakeBack(m.file) && rt::SyncFolder(rt::FolderOf(m.file)) == 0;
}

int32_t SaveMessage(std::string_view mailbox, std::string_view text, uint8_t system_message,
                    uint8_t send_flag, std::string_view first_data, uint8_t action) {
  return GlobalMailStore().SaveMessage(mailbox, text, system_message, send_flag, first_data,
                                       action);
}

namespace {
std::atomic<bool> g_loaded{false};  // the program's first load has been done
}  // namespace

void LoadMailStore() {
  GlobalMailStore().LoadMailStore(!g_loaded.exchange(true));
}

void StartMailStore() {
  if (g_loaded.exchange(true))
    GlobalMailStore().LoadMailStore(false);
  else
    GlobalMailStore().StartMailStore();
}

void StartMailStoreChecks() {
  GlobalMailStore().StartChecks();
}

bool AddToDelFile(std::string_view file) {
  return GlobalMailStore().AddToDelFile(file);
}

void InitMailStore() {
  InitOutboxStore();
  MailProcedures procs;
  procs.save_message = [](std::string_view mailbox, std::string_view text, uint8_t system_message,
                          uint8_t send_flag, std::string_view first_data, uint8_t action) {
    return SaveMessage(mailbox, text, system_message, send_flag, first_data, action);
  };
  procs.find_mailboxes = [](std::string_view alias, int32_t dont_use_postmaster, int32_t only_local,
                            rt::Queue<FindQueueType>& result, int32_t& reject, int32_t& type,
                            int32_t& done, int32_t depth,
                            rt::Queue<AutoResponseQueueType>& responses) {
    FindMailBoxesQueue(alias, dont_use_postmaster, only_local, result, reject, type, done, depth,
                       responses);
  };
  GlobalEmailCommon().SetMailProcedures(std::move(procs));
}

}  // namespace core
