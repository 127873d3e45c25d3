// The mail store: every message the server keeps is one file, in its mailbox's folder
// ("<data>/MailBoxes/<name>/") or in the outbox ("<data>/OutBox/"), named "File" + seven digits
// + ".eml", and indexed in the Emails table (mailboxes) or the outbox list (core/outbox.h).
//
// One object owns the message files, the Emails and ToDel tables, the outbox list and the
// mailbox counters (the run-time fields of the mailboxes list); the servers and the delivery
// engine change them only through it. Every change happens under GlobalCriticalSection, but no
// file I/O of a new message does: its bytes are written and fsync'd before the lock is taken,
// its number is chosen under the lock and the file renamed into place after it, and its folder
// fsync and Emails row are committed together with those of the other writers of the moment
// (core/mail_store_commit.h); then the lock is taken again for the counters. (A caller that
// holds the lock keeps it throughout.)
//
// A stored file is the envelope ("MAIL FROM: <s>" CR LF, "RCPT TO: <r>" CR LF per recipient,
// "DATA" CR LF; optional) followed by the message. Its data carries no "." end line and no final
// CR LF: SaveMessage strips them from what it is given, and readers add CR LF before their
// terminator only where it is missing.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"

namespace rt {
class DurableFile;
}

namespace core {

// Who stores a message; selects the log that reports a storing problem.
enum : uint8_t {
  TRQ_ACTION_SMTPServer = 1,
  TRQ_ACTION_POPClient = 2,  // log: GlobalPOPClientLog
  TRQ_ACTION_SMTPClient = 3,
  TRQ_ACTION_POPServer = 4,  // log: GlobalPOPServerLog
  TRQ_ACTION_DUN = 5,        // log: GlobalDUNLog
  TRQ_ACTION_Other = 6,
};
enum : uint8_t { TRQ_NonSystemMessage = 0, TRQ_SystemMessage = 1 };
enum : uint8_t { TRQ_DontHaveToSendNow = 0, TRQ_SendNow = 1 };

// Where SaveMessage put a message (for callers that want more than 0 or 1).
// How a save ended. SaveMessage's number tells only Failed (1) from the rest (0).
enum class SaveOutcome : uint8_t {
  Sealed,          // (in a SaveGroup only) written and synced under a temporary name, not placed
  Placed,          // (after BeginSave only) the file is in place, its commit owed: EndSave tells
  Stored,          // the file and its row (or outbox entry) are durable
  RefusedByBrand,  // the brand's save action refused it: nothing was written (no failure)
  TakenByScanner,  // a virus scanner took the file as it was placed: nothing was recorded
  Failed,          // unknown mailbox, or not written, placed, synced or recorded: nothing stays
};

constexpr int32_t SaveResult(SaveOutcome o) {
  return o == SaveOutcome::Failed ? 1 : 0;
}

struct StoredMessage {
  SaveOutcome outcome = SaveOutcome::Failed;
  std::string file;  // full path; empty when nothing was stored
  int32_t id = 0;    // Emails id or outbox id; 0 when not recorded
  int64_t size = 0;  // bytes written, envelope included
  bool recorded = false;
};

// A message's bytes in a file its caller owns (a spool): stored as they stand, with no tail
// taken off, and read in pieces, never held whole.
struct SpooledBody {
  int fd = -1;
  int64_t size = 0;
};

// One message of a POP3 session's view of its mailbox.
struct MailDropMessage {
  int32_t id = 0;  // the message number the session shows (1..n in arrival order)
  int64_t size = 0;
  std::string uidl;  // 17 characters
  std::string file;  // full path
  bool marked = false;
  int64_t wire = 0;  // the size on the wire as recorded with the row; 0 when not known
};

// A message's size on the wire measured from its file, to be recorded with its row: the row of
// `file` whose stored size and UIDL are still these.
struct WireSizeOf {
  std::string file;
  int64_t size = 0;
  std::string uidl;
  int64_t wire = 0;
};

namespace mail_commit {
struct Pending;
}
class SaveGroup;

// A message that BeginSave has placed and that waits for the commit of its folder and row.
class PendingSave {
 public:
  PendingSave();
  ~PendingSave();
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;

  // True between a BeginSave that placed the message and its EndSave.
  bool Owed() const { return outcome_ == SaveOutcome::Placed; }
  SaveOutcome Outcome() const { return outcome_; }

 private:
  friend class MailStore;
  friend class SaveGroup;
  SaveOutcome outcome_ = SaveOutcome::Failed;
  bool outbox_ = false;
  uint8_t action_ = 0, system_message_ = 0, send_flag_ = 0;
  int64_t size_ = 0;
  int64_t wire_ = 0;
  std::string mailbox_;
  std::string folder_;
  void* table_ = nullptr;                  // the writer's Emails table (EmailsTable*)
  std::unique_ptr<rt::DurableFile> file_;  // the sealed file until it is placed
  std::unique_ptr<mail_commit::Pending> pending_;
};

// A POP3 session's mailbox: the messages as they were at login, and the session's own deletion
// marks. Holding one keeps the mailbox's maildrop lock (one session per mailbox at a time).
class MailStore;

class MailDrop {
 public:
  MailDrop() = default;
  ~MailDrop();
  MailDrop(const MailDrop&) = delete;
  MailDrop& operator=(const MailDrop&) = delete;
  // The session and its maildrop lock move along (a QUIT's expunge runs on a worker thread);
  // the moved-from drop is closed without releasing anything.
  MailDrop(MailDrop&& other) noexcept;
  MailDrop& operator=(MailDrop&& other) noexcept;

  bool IsOpen() const { return !mailbox_.empty(); }
  const std::string& MailBox() const { return mailbox_; }
  const std::vector<MailDropMessage>& Messages() const { return messages_; }
  // The message with this number; nullptr when there is none.
  const MailDropMessage* Find(int32_t id) const;
  // Marks a message for deletion at Expunge; false when the number is unknown.
  bool Mark(int32_t id);
  // Clears every mark of the session.
  void ClearMarks();
  int32_t MarkedCount() const;
  // Count and bytes of the view (marked messages included).
  int32_t Count() const { return int32_t(messages_.size()); }
  int64_t Bytes() const;

 private:
  friend class MailStore;
  MailStore* store_ = nullptr;
  std::string mailbox_;
  std::vector<MailDropMessage> messages_;
};

enum : int {
  kMailDropOk = 0,
  kMailDropUnknown = 1,   // no such mailbox
  kMailDropBusy = 2,      // another session holds the mailbox
  kMailDropFailed = 3,    // the Emails table could not be read
  kMailDropChecking = 4,  // the start's check of the mailbox has not reached it yet (WaitChecked)
};

// Test seam: asked before the store's own file steps (the durable write has its own, see
// rt/durable.h); a non-zero answer makes the step fail with that errno.
enum class MailStoreStep : uint8_t {
  Reopen,   // the virus check's reopen of a new message file
  Record,   // the Emails insert of a new message (fails as the table would)
  Unlink,   // deleting a message file (ToDel, outbox, expunge)
  Check,    // the start's check of a mailbox (the path is its name; the answer is not used)
  Visible,  // a SaveGroup's record removed once its copies are stored (the path is the record)
  ToDel,    // a file's name added to ToDel (fails as the table would)
};
using MailStoreHook = std::function<int(MailStoreStep step, const std::string& path)>;

class MailStore {
 public:
  MailStore() = default;
  ~MailStore() { StopChecks(); }
  MailStore(const MailStore&) = delete;
  MailStore& operator=(const MailStore&) = delete;

  // Stores `first_data` (trailing blanks removed) followed by `text` as a new message of
  // `mailbox` (" outbox" for the outbox). 0: stored and recorded on disk, or refused by the
  // save hook, or taken by a virus scanner; 1: unknown mailbox or the file could not be
  // written. `out`, when given, tells where the message went. Safe on many threads at once:
  // their fsyncs overlap and their rows share one commit.
  int32_t SaveMessage(std::string_view mailbox, std::string_view text, uint8_t system_message,
                      uint8_t send_flag, std::string_view first_data, uint8_t action,
                      StoredMessage* out = nullptr);
  // The same for a message whose bytes wait in a file.
  int32_t SaveMessage(std::string_view mailbox, const SpooledBody& body, uint8_t system_message,
                      uint8_t send_flag, std::string_view first_data, uint8_t action,
                      StoredMessage* out = nullptr);

  // SaveMessage in three steps, for a writer that does other work while its message waits for
  // the commit shared with the other writers. BeginSave does all but that commit and returns
  // as SaveMessage; when `s.Owed()` after it, Commit waits until the message is durable, or
  // CommitLater hands it to the commit and `then` runs once it is durable (on the thread that
  // committed it, this one or another: it must be short and must not block; `s` must not be
  // touched meanwhile). EndSave, on any thread, then returns SaveMessage's result.
  int32_t BeginSave(std::string_view mailbox, std::string_view text, uint8_t system_message,
                    uint8_t send_flag, std::string_view first_data, uint8_t action, PendingSave& s);
  int32_t BeginSave(std::string_view mailbox, const SpooledBody& body, uint8_t system_message,
                    uint8_t send_flag, std::string_view first_data, uint8_t action, PendingSave& s);
  void Commit(PendingSave& s);
  void CommitLater(PendingSave& s, std::function<void()> then);
  int32_t EndSave(PendingSave& s, StoredMessage* out = nullptr);

  // Takes back a message this process has just stored (`m` as SaveMessage told it): its row,
  // its counters and its file go, durably, before the call returns. For a message stored in
  // several places whose other copies could not be: nothing of it may stay for a retry to
  // duplicate. False when the file could not be deleted now, or its folder not synced after: it
  // is then owed to ToDel and left out of every listing for the rest of the run.
  bool RemoveStored(std::string_view mailbox, const StoredMessage& m);

  // Rebuilds the outbox list, the Emails table and the counters from the folders, after
  // working off the ToDel table (the Emails rows of files unchanged since are kept). `at_startup`:
  // every leftover temporary message file is removed (else only those older than an hour, as a
  // writer may be busy with a younger one), in every folder below MailBoxes, listed or not. The
  // stores' leftovers go too (RemoveStoreTempFiles).
  void LoadMailStore(bool at_startup);

  // The program's start: LoadMailStore(true) but for the mailboxes, which StartChecks then has
  // a thread of its own check one at a time (their rows made to match their folders, the sizes
  // on the wire they lack measured) while the servers already run. A POP3 view of a mailbox not
  // checked yet is not opened (kMailDropChecking). StartChecks comes once the ports are open, so
  // that the check's holds of the process lock do not delay them.
  void StartMailStore();
  void StartChecks();
  // Waits until the start's check has done `mailbox` (or never had to): false when `timeout_ms`
  // passed first or the checks were stopped. A mailbox waited for is checked next (after the
  // one under way and those waited for before it).
  bool WaitChecked(std::string_view mailbox, int64_t timeout_ms);
  // Ends the start's check (the program stops): the mailboxes not reached are left as their
  // rows stand, and rebuilt at the next start.
  void StopChecks();
  // Waits until the start's check has done all of its work (its sizes measured too).
  void FinishChecks();

  // Remembers a file whose deletion failed; deleted by the next LoadMailStore. False when it
  // could not be remembered (it is traced).
  bool AddToDelFile(std::string_view file);
  // True when the file is waiting in ToDel.
  bool InToDel(std::string_view file);
  // Deletes a message file: true when it is gone (also when it was already gone); otherwise it
  // goes to ToDel. The folder is not synced (callers sync once per batch).
  bool DeleteMessageFile(const std::string& file);

  // POP3: opens a session's view of a mailbox (kMailDrop*). The view lists the mailbox's
  // messages by id; its ids are those of the table at this moment.
  int OpenMailDrop(std::string_view mailbox, MailDrop& drop);
  // Ends a session without deleting anything (a connection closed without QUIT).
  void CloseMailDrop(MailDrop& drop);
  // QUIT: deletes the marked messages (files, ToDel when a file cannot be deleted, rows),
  // syncs the folder, renumbers the mailbox's remaining messages 1..n in arrival order and
  // recomputes its counters; then closes the session. Returns the number of messages deleted,
  // or -1 when the mailbox is gone or the table failed: the session then stays open (close it),
  // nothing is renumbered and the next rebuild puts the rows right. The same as
  // ExpungeMarkedFiles followed by ExpungeMarkedRows.
  int32_t ExpungeMailDrop(MailDrop& drop);
  // QUIT's file step, on any thread: deletes the file of every marked message that is still the
  // message the session listed (each checked and deleted under the folder's naming lock, not
  // the process lock), then syncs the folder. False, deleting nothing, when the mailbox is gone.
  bool ExpungeMarkedFiles(const MailDrop& drop);
  // QUIT's row step, under the lock: the marked rows go, the rest are renumbered and counted;
  // the session is closed. Returns as ExpungeMailDrop.
  int32_t ExpungeMarkedRows(MailDrop& drop);
  // The same for several sessions' drops (of different mailboxes) in one transaction; should
  // it fail, each drop is tried alone. The results in the drops' order.
  std::vector<int32_t> ExpungeMarkedRows(const std::vector<MailDrop*>& drops);

  // Records measured wire sizes with the rows of `mailbox` that do not have one yet, a batch
  // of rows to a transaction under the lock. A row that changed since (another message under
  // the name) is left alone; a failure only leaves the sizes to be measured again.
  void KeepWireSizes(std::string_view mailbox, const std::vector<WireSizeOf>& sizes);

  // Counters of a mailbox row: false when the mailbox is unknown.
  bool Counters(std::string_view mailbox, int32_t& count, int64_t& bytes);

  // A mailbox that the configuration renames or deletes is held as a POP3 session holds it,
  // so that no session opens it while its folder moves. False when a session holds it.
  bool HoldMailBox(std::string_view mailbox);
  void ReleaseMailBox(std::string_view mailbox);
  // After the folder of `from` became the folder of `to`: the Emails rows of `from` take the
  // new name and their files' new paths, in one transaction. False when the table failed; the
  // idle-time rebuild is then asked for, which puts the rows right from the folders.
  bool RenameMailBoxRows(std::string_view from, std::string_view to);

  void SetHook(MailStoreHook hook);
  int AskHook(MailStoreStep step, const std::string& path);

 private:
  friend class SaveGroup;
  // BeginSave's first part: the bytes written and sealed under a temporary name (Sealed), or how
  // the save ended.
  SaveOutcome SealOf(std::string_view mailbox, std::string_view text, const SpooledBody* spool,
                     uint8_t system_message, uint8_t send_flag, std::string_view first_data,
                     uint8_t action, PendingSave& s);
  // Its second: a name reserved for the sealed file and the file placed there (Placed), or how
  // it ended.
  SaveOutcome PlaceOf(PendingSave& s);
  // A placed file that is not stored after all goes, or, when it cannot go now, is owed to
  // ToDel and stays reserved (unfinished_) for the rest of the run, so that no view, recount or
  // rebuild of this run lists it; the next start deletes it. False when it is still there.
  bool TakeBack(const std::string& path);
  // A SaveGroup's pieces of PlaceOf (see there). ReserveFree: a name reserved for `s` that no
  // file has now (`given_up` let go, a taken one passed over); 0 or the errno, logged as a
  // failed save (FailSave). Pend: the placed file's commit made ready.
  struct SaveName;
  int ReserveFree(PendingSave& s, const std::string& given_up, int32_t& tries, SaveName& name);
  void FailSave(const PendingSave& s, const std::string& path, int code);
  void Pend(PendingSave& s, const SaveName& name);
  // A placed copy whose commit failed, or whose group did: its row (when committed) and its file
  // go, its counters never counted it. False when the file is still there (see TakeBack).
  bool Abandon(PendingSave& s);
  // Names kept reserved for the rest of the run (a record that could not be removed names them).
  void KeepReserved(const std::vector<std::string>& paths);
  // The start: every copy named by a SaveGroup's record left by a run that ended in the middle
  // of making its copies visible is removed (under the process lock, before the rebuild).
  void TakeBackLeftGroups();
  // BeginSave of a message in memory (`text`) or, with `spool`, in a file: Placed (the commit
  // owed) or how it ended. Its steps follow, each under the lock it names.
  SaveOutcome BeginSaveOf(std::string_view mailbox, std::string_view text, const SpooledBody* spool,
                          uint8_t system_message, uint8_t send_flag, std::string_view first_data,
                          uint8_t action, PendingSave& s);
  // Under the process lock: the folder of a known mailbox; false (logged) for an unknown one.
  bool FolderOfMailBox(const std::string& mailbox, uint8_t action, std::string& folder);
  // Under the process lock: the first free number after the mailbox's MAXEMAILID (a name owed
  // to ToDel or reserved by another writer is skipped) reserved for this writer (unfinished_);
  // `given_up`, a name the last try found taken, is let go. No look-up in the folder here: a
  // folder fsync of another writer may hold the folder up.
  struct SaveName {
    std::string path, row_name;
    void* table = nullptr;  // the writer's Emails table (EmailsTable*)
    bool virus_check = false;
  };
  enum class Reserved : uint8_t { Yes, UnknownMailBox, NoFreeNumber };
  Reserved ReserveName(const std::string& mailbox, const std::string& folder,
                       const std::string& given_up, int32_t& tries, SaveName& name);
  // Under the folder's naming lock: the sealed file takes the reserved name, never replacing a
  // file (EEXIST: the name was taken meanwhile). 0 or the error number.
  int PlaceNamed(rt::DurableFile& file, const std::string& folder, const std::string& path);
  // Under the process lock: a reserved name let go (the save failed or ended).
  void LetGoOfName(const std::string& path);
  // True for a message file placed by a SaveMessage that has not finished (under the lock): its
  // row may or may not be committed yet, and its writer counts it when it finishes, so views
  // and recounts leave it out (the rebuild lists it, for a row it may have wiped).
  bool Unfinished(const std::string& file) const;
  // The virus check's reopen of a placed file: true when a scanner took it (it is then gone or
  // owed to ToDel).
  bool VirusTook(const std::string& path, const std::string& mailbox, uint8_t action);
  // DeleteMessageFile without the ToDel step: false (traced) when the file is still there.
  // `folder`: a descriptor of the file's folder, in which its name is removed (-1: the path).
  bool UnlinkMessageFile(const std::string& file, int folder = -1);

  // LoadMailStore's steps before the mailboxes (under the lock): ToDel worked off, temporary
  // files removed, the outbox listed. Returns the names still owed to ToDel.
  std::set<std::string> LoadOutsideMailBoxes(bool at_startup);
  // The start's check, on its own thread.
  void CheckMailBoxes();
  bool Unchecked(std::string_view mailbox);

  std::vector<std::string> maildrops_;  // mailboxes held by a session (under the lock)
  // The start's check. check_mutex_ is a leaf lock (taken under the process lock, never the
  // other way round); unchecked_ holds the exact names of the mailboxes it has still to do.
  rt::Mutex check_mutex_{rt::LockRank::kLeaf, "the mail store's start check"};
  rt::CondVar check_cv_{rt::LockRank::kProcess, "the start's check of a mailbox"};
  std::set<std::string> unchecked_;
  std::vector<std::string> check_wanted_;  // unchecked mailboxes someone waits for, in turn
  std::set<std::string> check_owed_;       // what ToDel still owed at the start
  bool check_stop_ = false;
  std::thread check_thread_;
  std::set<std::string> unfinished_;   // see Unfinished (under the lock)
  std::set<std::string> live_groups_;  // the records of this run's SaveGroups (under the lock)
  // Not the process lock: the group commit's leader asks the hook without it.
  rt::Mutex hook_mutex_{rt::LockRank::kLeaf, "the mail store's hook"};
  MailStoreHook hook_;

  // Holds the naming of message files in a folder: a store places its file under it, and
  // QUIT's expunge checks and deletes a file under it, so no file can take the name of one
  // that is being deleted. Folders share a few mutexes by hash. Taken after the process lock,
  // never before it: who holds one of these does not wait for the process lock.
  rt::Mutex& NamingLock(const std::string& folder);
  struct NamingMutex : rt::Mutex {
    NamingMutex() : rt::Mutex(rt::rank::kMailNaming, "a mail folder's naming lock") {}
  };
  std::array<NamingMutex, 16> naming_;
};

MailStore& GlobalMailStore();

// The global procedures, forwarding to GlobalMailStore().
int32_t SaveMessage(std::string_view mailbox, std::string_view text, uint8_t system_message,
                    uint8_t send_flag, std::string_view first_data, uint8_t action);
// The first call in the process is the start-up rebuild (unless StartMailStore came first).
void LoadMailStore();
// GlobalMailStore().StartMailStore(), as the program's first load, and its StartChecks.
void StartMailStore();
void StartMailStoreChecks();
bool AddToDelFile(std::string_view file);

// Binds the outbox store to its file name and installs SaveMessage and FindMailBoxesQueue in
// GlobalEmailCommon. Called once at start-up after InitStores and SetTableFileNames.
void InitMailStore();

// "<data>/MailBoxes/<name>" or "<data>/OutBox" for " outbox" (no trailing "/").
std::string MailBoxFolder(std::string_view mailbox);

// The text as stored: without one final CR LF, or without a final CR LF "." CR LF (an end
// line left on the data).
std::string_view StoredTail(std::string_view text);

}  // namespace core
