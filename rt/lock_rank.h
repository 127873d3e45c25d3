// The ranks of the program's locks, and the check of their order in the test build.
//
// The order itself, with what each rank holds, is written in core/lock.h. A thread holding a lock
// may take only a lock of a higher rank; a leaf (the highest rank) lets nothing in. A wait for
// another thread (a condition variable, a join, a recall) is a taking too: each names the first
// rank its waker may take before it ends the wait, and the waiter may hold only locks before it.
// With MS_LOCKCHECK (the test build) each thread keeps the locks it holds, and a lock taken or a
// wait begun against the order ends the process with both names and where each was taken or
// begun. Without it the ranks are names only and every lock is the plain one.
#pragma once

#include <cstdint>
#if MS_LOCKCHECK
#include <source_location>
#endif

namespace rt {

enum class LockRank : int {
  kAnyLock = 0,   // no lock's rank: a wait whose waker may take any lock (rt::CondVar)
  kServer = 100,  // a server's own lock (the SMTP server's rows)
  // Apart: never held together with the process lock, in either order.
  kCommitQueue = 105,   // the mail store's group-commit queue
  kConsoleDesks = 110,  // the console desks' table (access/desk_login.cpp)
  kLoginName = 120,     // the per-name wait of a console login check (security::NameCheck)
  kSecurity = 130,      // the access library's SecurityLock
  kProcess = 200,       // the process lock (rt::ProcessLock, core::GlobalLock)
  kXmlFile = 300,       // an XML store's file mutex (xmlstore::IoGap)
  kLane = 400,          // a send lane's mutex
  kLaneList = 410,      // a lane I/O thread's lists
  kLeaf = 1000,         // nothing is taken inside
};

#if MS_LOCKCHECK
// The calling thread is about to wait for `lock`: ends the process when the order does not
// allow it after what the thread holds. `recursive`: the thread may enter it again.
void LockChecked(const void* lock, LockRank rank, const char* name, bool recursive,
                 const std::source_location& where);
// The thread now holds `lock` (after LockChecked, or a try that succeeded, which needs no check:
// it does not wait).
void LockHeld(const void* lock, LockRank rank, const char* name, const std::source_location& where);
// The thread let go of `lock` (its last level).
void LockLeft(const void* lock);
// The thread took `lock` back after a wait or a gap, through a call that names no caller: its
// report names `where`, the caller of the wait or the gap, from now on.
void LockRetaken(const void* lock, const std::source_location& where);
// The calling thread is about to wait for `what`, whose waker may take locks of rank `waker`
// and later before it ends the wait: ends the process when the thread holds such a lock (or the
// process lock while `waker` is kept apart from it), besides `with`, the mutex the wait gives
// up meanwhile (nullptr: none).
void WaitChecked(LockRank waker, const char* what, const void* with,
                 const std::source_location& where);
#endif

// A span in which the calling thread is the waker of waits that let their waiters hold locks
// ranked before `floor` (a lane's reader serving a turn, which a close waits for): meanwhile it
// takes no such lock, save `door` (taken once it has let those waits go: net::LaneLock) and
// what it takes inside `door`. The test build ends the process at any other.
class WakerSpan {
 public:
#if MS_LOCKCHECK
  WakerSpan(LockRank floor, LockRank door, const char* what,
            const std::source_location& where = std::source_location::current());
  ~WakerSpan();
#else
  WakerSpan(LockRank, LockRank, const char*) {}
#endif
  WakerSpan(const WakerSpan&) = delete;
  WakerSpan& operator=(const WakerSpan&) = delete;

#if MS_LOCKCHECK
 private:
  struct Span {
    LockRank floor = LockRank::kAnyLock, door = LockRank::kAnyLock;
    const char* what = nullptr;
    std::source_location where;
  };
  Span outer_;  // the span this one is inside, back at its end
#endif
};

}  // namespace rt
