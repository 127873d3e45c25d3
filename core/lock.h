// The application's program lock: the one process-wide lock under the names the application's
// code uses for it.
//
// The locking order of the whole program, written here once. Every lock has a rank
// (rt::LockRank, rt/lock_rank.h; a mutex is an rt::Mutex, rt/mutex.h): a thread holding a lock
// may take only a lock of a later rank, a recursive lock again, and nothing inside a leaf. A wait
// for another thread counts as a taking of the first rank that thread may take before it ends
// the wait: an rt::CondVar names that rank, a join (rt::Join) may meet any lock, so the waiter
// holds nothing before it but the mutex the wait gives up. The test build (MS_LOCKCHECK, on in
// scripts/test) checks every taking and every wait: one against this order ends the process with
// both names and where each was taken or begun (after a wait or a lock gap: where its caller
// waited), so every test run is also a check of the order.
//
// In order:
//   kServer       A server's own lock: the SMTP server's rows (SMTPServer::state_, recursive). Its
//                 thread holds it for each event; an I/O thread answering a handed-over
//                 connection holds it for a turn of commands, taken through net::LaneLock.
//   kCommitQueue  The group commit's queue (mail_store_commit.h), never held together with the
//                 process lock (in either order): its leader takes no lock inside its Emails
//                 transaction, so a server's lock may be held while a message is stored (a
//                 recipient's lookup that makes the postmaster tells it so). A writer waiting for
//                 the leader holds at most a server's lock (its wait names this rank: the leader's
//                 continuations take the process lock). Under it: leaves only (checked).
//   kConsoleDesks The console desks' table (access/desk_login.cpp, AccessDesks::m_). Under it: a
//                 desk that locks ends its operator's session (SecurityLock) and is logged
//                 (WriteLoginLog: the server log, so the process lock and an XML file mutex).
//   kLoginName    A console login's check of one name (security::NameCheck): while it runs,
//                 another check of that name waits, at most kNameCheckPatienceMs. Under it: the
//                 operators are read (SecurityLock).
//   kSecurity     The access library's SecurityLock (access/security.h), recursive. Under it: the
//                 process lock (its tables' files).
//   kProcess      The process lock (GlobalLock, rt::ProcessLock), recursive. No file is written
//                 or synced under it but in a scope that says why (rt::IoUnderLock,
//                 rt/lock_io.h); the test build ends the process at a table file's write, an
//                 fsync or an XML store's I/O under it elsewhere. An XML store's load or save
//                 gives up the library's own levels for its file I/O (xmlstore/io_gap.h). The
//                 scopes are the networking core's start and its settings' writes
//                 (net/startup.cpp, net/registry.cpp: a setting is written through at once) and
//                 the mail store's (core/mail_store_rows.h): a mailbox's Emails and
//                 ToDel rows change with its counters and the sessions' drops (KeepWireSizes,
//                 ExpungeMarkedRows, RemoveStored, AddToDelFile); the rebuild and the start's
//                 check make rows anew; a save made by a holder of the lock runs the group commit
//                 alone, its fsyncs with it. Such a write waits only for the disk and for the
//                 table's other writers, none of which waits for the process lock inside its
//                 transaction. Reads of the tables run under it (their journal lets a reader wait
//                 for no writer). No window, message box or peer is waited for under it (not
//                 checked: a message box's wait lets its waiter hold the locks before kPrompts).
//   kMailNaming   A mail folder's naming lock (MailStore::NamingLock, rt/lock_rank_band.h): a
//                 rename into the folder, an expunge's removals. Taken after the process lock
//                 (a save made by a caller that holds it); its holder never waits for that lock.
//   kXmlFile      An XML store's file mutex (xmlstore::IoGap): the library gives up its own levels
//                 of the process lock first, and never waits for that lock while holding it.
//   kLane         A send lane's mutex.
//   kLaneList     A lane I/O thread's lists.
//   rt/lock_rank_band.h, the runtime's locks that others are taken under, in this order:
//     kConversion (a table file's or the tips file's conversion: its windows show under it),
//     kConversionTexts, kAlerts (the end-of-session alerts, recursive), kPrompts (the waiting
//     message boxes), kOneWindow (the Set User Access window's record: its thread starts under
//     it), kWindowRegistry (the open windows), kWindow (a window's fields), kAnswerPool (the
//     automatic answers' pool: made and given jobs under it), kWorkPool (a work pool's lists: a
//     finished job is posted to its owner under it), kThreadRegistry (the
//     runtime's threads), kThreadQueue (a thread's event queue), kIniFile.
//   kLeaf         Every other mutex of the program (the mail store's hook and start check, the
//                 password guard, the console's gate and pool, the server logs' observers, the
//                 DNS and reactor queues, the clock's listeners, ...): only the two below inside
//                 them.
//   kClock        The clocks (rt/clock.cpp): any holder may read the time.
//   kTrace        The trace (rt/trace.cpp): any holder may trace; a capture runs under it, so a
//                 capture takes no lock of the program's. Nothing is taken inside it.
// A close of a handed-over connection under the process lock waits for that connection's
// reader (net::LaneRecall): so a reader takes the process lock only inside its server's lock
// (kServer), which every close of such a connection by its server holds first, and it takes that
// lock through net::LaneLock, which lets the close go first. The close's wait names the lane's
// rank (SendLane::readDone): its caller holds nothing after the lane's mutex. A reader's turn
// takes no lock before the lane's but inside its server's lock: an rt::WakerSpan around the turn
// (net::Serve) checks it, and what a write made during the turn owes the layer (LaneDrained,
// LaneFailed, which take the process lock) is told once the turn is over (SendLane::owed).
//
// Who may touch what, beside the locks:
//   - A send lane's fields are under its mutex (4). Its writing (net::LaneWrite) and its reads
//     (net::LaneReads) change only through SendLane::Move, along the moves its tables list.
//   - A POP3 session (server::PopSession) is its server's thread's, except from the hand-over
//     of its connection's reads until the lane's reader lets go of it (LaneReader::LetGo, under
//     the lane's mutex, before the layer can see the connection as its own): only that I/O
//     thread touches it then. PopSession::holder says which; the server's thread touches only
//     the row's own fields meanwhile (its buffer, transfer and flags). The layer tells the
//     server's thread of such a connection again (data given back, a close) only after the
//     reader let go: POPServer asserts it, and PopSession::Command asserts that the side
//     answering holds the session.
//   - An SMTP row is touched under its server's lock (1), by the server's thread or by the I/O
//     thread its connection is handed over to; which of them answers a line is decided once
//     (SMTPDialogue::RouteOf), and the host is called only on the server's thread.
#pragma once

#include <atomic>
#if MS_LOCKCHECK
#include <source_location>
#endif

#include "rt/lock.h"

namespace core {

// Caller numbers handed to the process lock; they only name the caller in lock traces.
enum : int {
  kLockGlobals = -13,      // GlobalCriticalSection
  kLockEmailCommon = -12,  // EmailCommon._Wait
  kLockSendManager = -11,  // EmailSendManager
  kLockTimeManager = -10,  // TimeManager
};

// Guards every shared global of the application: the stores' lists and records, the outbox
// list, the mail store, the status and log texts, the data path and the table-file names. It is
// the process lock itself, so it nests freely with the stores' and the networking core's own
// uses of that lock on one thread.
class ESCriticalSection {
 public:
  virtual ~ESCriticalSection() = default;
#if MS_LOCKCHECK
  // `where` names the caller in the lock-order check's report.
  virtual void Wait(int number = kLockGlobals,
                    const std::source_location& where = std::source_location::current());
#else
  virtual void Wait(int number = kLockGlobals);
#endif
  // Leaves one level. A thread that does not hold the lock changes nothing; that is a fault of
  // the caller and is written to the trace.
  virtual void Release(int number = kLockGlobals);
  // Wait calls not yet released, over all threads.
  int Counter() const {
    return counter_;
  }

 private:
  std::atomic<int> counter_{0};  // changed only while the lock is held
};

extern ESCriticalSection GlobalCriticalSection;

// Holds GlobalCriticalSection for a scope.
class GlobalLock {
 public:
#if MS_LOCKCHECK
  explicit GlobalLock(int number = kLockGlobals,
                      const std::source_location& where = std::source_location::current())
      : number_(number) {
    GlobalCriticalSection.Wait(number_, where);
  }
#else
  explicit GlobalLock(int number = kLockGlobals) : number_(number) {
    GlobalCriticalSection.Wait(number_);
  }
#endif
  ~GlobalLock() {
    GlobalCriticalSection.Release(number_);
  }
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;

 private:
  int number_;
};

}  // namespace core
