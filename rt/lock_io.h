// The test build's check that nothing blocks on I/O under the process lock (rt/lock_rank.h).
#pragma once

#if MS_LOCKCHECK
#include <source_location>

namespace rt {

// The calling thread is about to block on `what` (a file's I/O): ends the process, naming where
// `lock` was taken, when the thread holds it.
void NoIoUnder(const void* lock, const char* what,
               const std::source_location& where = std::source_location::current());

}  // namespace rt
#endif
