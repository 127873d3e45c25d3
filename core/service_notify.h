// What the program reports to systemd when it runs as a service: ready once both ports accept,
// alive at each tick of the main window's timer while a watchdog is asked for, stopping when the
// close begins. Without a notify socket (not started by systemd) each call does nothing.
#pragma once

#include <string_view>

namespace core {

// Sends one notification ("READY=1", "STATUS=...") to the service manager; false when none
// listens or it could not be sent.
bool ServiceNotify(std::string_view state);
// "READY=1", once.
void ServiceReady();
// "STOPPING=1", once: the graceful and the immediate close may both begin.
void ServiceStopping();
// "WATCHDOG=1" when half the watchdog interval (WATCHDOG_USEC) has passed since the last one, on
// the process clock; called at every tick of the main window's timer.
void ServiceWatchdogTick();

}  // namespace core
