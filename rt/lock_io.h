// The test build's check that nothing blocks on I/O under the process lock (rt/lock_rank.h),
// and the scopes where the program does so on purpose.
#pragma once

#if MS_LOCKCHECK
#include <source_location>
#endif

namespace rt {

// A scope in which the calling thread may block on file I/O although it holds the process lock,
// for the reason `why` gives (a literal: it is kept). The test build lets such I/O pass only
// inside one; elsewhere the checks below end the process.
class IoUnderLock {
 public:
#if MS_LOCKCHECK
  explicit IoUnderLock(const char* why);
  ~IoUnderLock();
#else
  explicit IoUnderLock(const char*) {}
#endif
  IoUnderLock(const IoUnderLock&) = delete;
  IoUnderLock& operator=(const IoUnderLock&) = delete;
};

#if MS_LOCKCHECK
// The calling thread is about to block on `what` (a file's I/O): ends the process, naming where
// `lock` was taken, when the thread holds it outside an IoUnderLock scope.
void NoIoUnder(const void* lock, const char* what,
               const std::source_location& where = std::source_location::current());
// The same for the process lock.
void NoIoUnderProcessLock(const char* what,
                          const std::source_location& where = std::source_location::current());
#else
inline void NoIoUnderProcessLock(const char*) {}
#endif

}  // namespace rt
