// A wait on a FIFO seen as it begins: a thread whose open of a FIFO waits for the other end
// shows the kernel's wait for it ("wait_for_partner") as its wait channel. A test that plants a
// FIFO where the program opens a file fails within a moment of such a wait, instead of at a bound
// set for a loaded machine, and lets the wait go so that nothing hangs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>

namespace rt_test {

// True when a thread of this process waits in the open of a FIFO for its other end (false too
// where the kernel does not tell the wait channel).
inline bool AThreadWaitsOnAFifo() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  bool waits = false;
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/wchan");
    std::string channel;
    if (f >> channel && channel == "wait_for_partner") waits = true;
  }
  ::closedir(tasks);
  return waits;
}

enum class FifoWait {
  kNone,     // what was waited for came, and no thread waited on a FIFO meanwhile
  kWaited,   // a thread waited on the FIFO: it was let go
  kTimedOut  // what was waited for had not come by the bound (a wait there was let go)
};

inline void PrintTo(FifoWait w, std::ostream* os) {
  *os << (w == FifoWait::kNone     ? "no wait on a FIFO"
          : w == FifoWait::kWaited ? "a thread waited on the FIFO"
                                   : "not done by the bound");
}

// Waits for `done` (which waits at most the time it is given and tells whether what it waits
// for has come), watching the process's threads meanwhile. Once one waits on a FIFO, or at
// `bound` where the kernel does not tell, the FIFO at `fifo` has its other end opened and closed
// (again while anything waits on it) so that the wait ends; what was waited for is then given
// another `bound`.
inline FifoWait WaitWatchingFifo(const std::string& fifo,
                                 const std::function<bool(std::chrono::milliseconds)>& done,
                                 std::chrono::seconds bound = std::chrono::seconds(60)) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point end = Clock::now() + bound;
  FifoWait result = FifoWait::kNone;
  while (!done(std::chrono::milliseconds(20))) {
    const bool waits = AThreadWaitsOnAFifo();
    const bool late = Clock::now() >= end;
    if (!waits && !late) continue;
    if (result == FifoWait::kNone) {
      result = waits ? FifoWait::kWaited : FifoWait::kTimedOut;
      end = Clock::now() + bound;
    } else if (late) {
      return FifoWait::kTimedOut;
    }
    const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (other >= 0) ::close(other);
  }
  return result;
}

// The wait of WaitWatchingFifo for a future.
template <class T>
FifoWait WaitWatchingFifo(const std::string& fifo, std::future<T>& result,
                          std::chrono::seconds bound = std::chrono::seconds(60)) {
  return WaitWatchingFifo(
      fifo,
      [&](std::chrono::milliseconds d) { return result.wait_for(d) == std::future_status::ready; },
      bound);
}

}  // namespace rt_test
