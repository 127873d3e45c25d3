// The ranks of the program's locks, and the check of their order in the test build.
//
// The order itself, with what each rank holds, is written in core/lock.h. A thread holding a lock
// may take only a lock of a higher rank; a leaf (the highest rank) lets nothing in. With
// MS_LOCKCHECK (the test build) each thread keeps the locks it holds, and a lock taken against the
// order ends the process with both locks' names and where each was taken. Without it the ranks
// are names only and every lock is the plain one.
#pragma once

#include <cstdint>
#if MS_LOCKCHECK
#include <source_location>
#endif

namespace rt {

enum class LockRank : int {
  kServer = 100,       // a server's own lock (the SMTP server's rows)
  // Apart: never held together with the process lock, in either order.
  kCommitQueue = 105,  // the mail store's group-commit queue
  kConsoleDesks = 110, // the console desks' table (access/desk_login.cpp)
  kLoginName = 120,    // the per-name wait of a console login check (security::NameCheck)
  kSecurity = 130,     // the access library's SecurityLock
  kProcess = 200,      // the process lock (rt::ProcessLock, core::GlobalLock)
  kXmlFile = 300,      // an XML store's file mutex (xmlstore::IoGap)
  kLane = 400,         // a send lane's mutex
  kLaneList = 410,     // a lane I/O thread's lists
  kLeaf = 1000,        // nothing is taken inside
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
#endif

}  // namespace rt
