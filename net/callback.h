// The callback window: the library's one thread for socket notifications and its timer,
// opened on first need and closed at the end of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace net {

// Opens the callback window (starts the reactor thread). Returns 0 when it is open (also when
// it already was), -31 when the library has not started, -49 when no thread could be
// started. Safe from any thread, with or without the process lock held (any depth): callers
// are served one at a time and only one thread is ever started.
int32_t LoadCallBackWindow();
// Asks the callback window to close (every socket with it) and returns 0 at once; -48 when
// it is not open.
int32_t NetCloseCallBackWindow();
// Waits until the callback thread has ended; false when `timeout_ms` passed first.
bool NetJoinCallBackWindow(int64_t timeout_ms);
// Closes every socket and dial-up connection the library holds and empties its lists.
int32_t CloseAll();
// The session of the desktop is ending. Only a confirmed end closes the window (and every
// socket); in service mode (NetOptions 50) nothing happens.
void NetSessionEnding(bool confirmed);
// True while the callback window is open ("the DLL is active").
bool NetActive();

// The dial-up layer's part in the timer and in CloseAll (installed by the dial-up layer).
struct DialUpHooks {
  std::function<void()> check;     // every tick, under the process lock
  std::function<void()> closeAll;  // hang up what the library dialled
  std::function<void()> unload;    // at the library's shut-down
};
void SetDialUpHooks(DialUpHooks hooks);
const DialUpHooks& GetDialUpHooks();

// Adds an entry to the timer's list of timed events (time of day in hundredths).
void AddTimedEvent(int32_t time, int32_t event, int32_t thread);
// Tests: told the name of each job of the timer work as it runs.
void SetTimerJobRecorder(std::function<void(std::string_view)> recorder);

}  // namespace net
