// The send run the main window starts on ?SENDNOW (the Send button, the tray menu's Send &
// Collect, the scheduler and the SMTP line "ADMIN <password> SENDNOW" all come there): the
// delivery engine's send manager window. The servers do not link the delivery engine, so the
// program installs its procedure at start; without one a send run only clears the stop flag.
#pragma once

#include <functional>

namespace server {

// Runs a send manager window on the calling thread until its run ends; the main window calls it
// on a thread of its own. An empty function removes it.
void SetSendRunProcedure(std::function<void()> procedure);
std::function<void()> GetSendRunProcedure();

}  // namespace server
