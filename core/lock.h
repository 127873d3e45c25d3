// The application's program lock: the one process-wide lock under the names the application's
// code uses for it.
//
// The locking order of the whole program, written here once. A thread holding one of these may
// take only those after it:
//   1. A server's own lock: the SMTP server's rows (SMTPServer::state_). Its thread holds it for
//      each event; an I/O thread answering a handed-over connection holds it for a turn of
//      commands, taken through net::LaneLock.
//   2. The process lock (GlobalLock, rt::ProcessLock), recursive. Nothing blocks on I/O, a
//      window or a peer while holding it.
//   3. An XML store's file mutex (xmlstore::IoGap): the library gives up its own levels of the
//      process lock first, and never waits for that lock while holding the mutex.
//   4. The networking core's mutexes: a send lane's, then its I/O thread's list.
//   5. Leaf mutexes (the mail store's hook, the log capture, the password guard, ...): nothing is
//      taken inside them.
// Outside the order, never held together with the process lock: a mail folder's naming mutex
// (MailStore::NamingLock: a rename into the folder, an expunge's removals) and the group
// commit's queue (mail_store_commit.h: its leader takes no lock inside its Emails transaction).
// A close of a handed-over connection under the process lock waits for that connection's
// reader (net::LaneRecall): so a reader takes the process lock only inside its server's lock
// (1), which every close of such a connection by its server holds first.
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
  virtual void Wait(int number = kLockGlobals);
  // Leaves one level. A thread that does not hold the lock changes nothing; that is a fault of
  // the caller and is written to the trace.
  virtual void Release(int number = kLockGlobals);
  // Wait calls not yet released, over all threads.
  int Counter() const { return counter_; }

 private:
  std::atomic<int> counter_{0};  // changed only while the lock is held
};

extern ESCriticalSection GlobalCriticalSection;

// Holds GlobalCriticalSection for a scope.
class GlobalLock {
 public:
  explicit GlobalLock(int number = kLockGlobals) : number_(number) {
    GlobalCriticalSection.Wait(number_);
  }
  ~GlobalLock() { GlobalCriticalSection.Release(number_); }
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;

 private:
  int number_;
};

}  // namespace core
