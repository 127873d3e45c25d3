#include "server/statistics.h"

#include <cstdint>

#include "core/lock.h"
#include "core/stores.h"
#include "rt/clock.h"

namespace server {

void SaveStatistics(bool now) {
  // The counters are not worth a write (and a folder sync) per message: they are saved at most
  // once a second while messages arrive, and whenever the server stops.
  static int64_t last = INT64_MIN / 2;  // under the global lock
  static bool owed = false;
  {
    core::GlobalLock lock;
    const int64_t ms = rt::GetClock().MonoMs();
    if (!now && ms - last < 1000) {
      owed = true;
      return;
    }
    if (now && !owed) return;
    last = ms;
    owed = false;
  }
  // The store takes its snapshot of the counters under the lock and writes the file after
  // letting go of it: no other thread waits on the lock while the file is made durable.
  core::xmlStats.Save();
}

}  // namespace server
