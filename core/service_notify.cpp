#include "core/service_notify.h"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "rt/clock.h"

namespace core {
namespace {

std::atomic<bool> g_ready{false};
std::atomic<bool> g_stopping{false};
std::atomic<int64_t> g_last_watchdog_ms{INT64_MIN};

}  // namespace

bool ServiceNotify(std::string_view state) {
  return ::sd_notify(0, std::string(state).c_str()) > 0;
}

void ServiceReady() {
  if (!g_ready.exchange(true)) ServiceNotify("READY=1");
}

void ServiceStopping() {
  if (!g_stopping.exchange(true)) ServiceNotify("STOPPING=1");
}

void ServiceWatchdogTick() {
  uint64_t usec = 0;
  if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  const int64_t now = rt::GetClock().MonoMs();
  // Half the interval, less one tick of the timer (a second) so that the next tick is never late.
  const int64_t due = int64_t(usec / 2000) - 1000;
  const int64_t last = g_last_watchdog_ms.load();
  if (last != INT64_MIN && now - last < due) return;
  g_last_watchdog_ms = now;
  ServiceNotify("WATCHDOG=1");
}

}  // namespace core
