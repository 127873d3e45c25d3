// The window-event library's services that the server calls: procedures loaded by name, the
// end-of-session handlers and the sound of a wave file. The tray icon and the window helpers
// belong to the console.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "rt/dll.h"

namespace sysevent {

// The window-message library's built version (its run-time version: ds_LibraryVersion).
constexpr const char* kHookwiseVersion = "3.33";

// Events the library posts to a window's thread (the tray clicks are the runtime's, rt/prompt.h).
enum : int32_t {
  Event_TaskbarRestart = 6781,   // the shell restarted: the tray icon must be added again
  Event_QueryEndSession = 6783,  // the session (or the machine) is ending
  Event_TaskbarLoadIcon = 6790,  // posted by a window to itself to add its tray icon
};

// Procedure addresses as the callers keep them: 0 not loaded yet, -1 an earlier load failed.
using ProcAddress = rt::ProcSlot;

// Loads `proc` from the library `lib` into `address` (and the library's handle into `module`
// when asked): 0 when loaded, 1 when not. An address already set gives 0 at once and -1 gives
// 1 at once: a failed load is never retried. A library named without a folder ("Stub") is
// taken from the program's own folder only, never from the loader's search path, so no other
// library of that name can be slipped in.
int32_t ds_LoadDLLProc(std::string_view lib, std::string_view proc, ProcAddress& address,
                       ProcAddress* module = nullptr);

// Handlers called when the session ends (argument 1 when the user logs off) and asked whether
// it may end (non-zero lets it). Each setter returns the handler stored before.
using EndSessionHandler = void (*)(int32_t);
using OkToEndSessionHandler = int32_t (*)(int32_t);
EndSessionHandler ds_SetEndSessionHandler(EndSessionHandler h);
OkToEndSessionHandler ds_SetOkToEndSessionHandler(OkToEndSessionHandler h);
EndSessionHandler EndSessionHandlerSet();
OkToEndSessionHandler OkToEndSessionHandlerSet();
// The end of the session as the program learns it (SIGTERM, the session manager): asks the
// query handler (no handler lets it end), then tells the end handler. Returns the answer.
int32_t ds_EndSession(int32_t logoff);

// Starts playing a wave file without waiting. Headless there is nothing to play: no-op, nothing
// is reported.
void Sound(std::string_view file, std::string_view text, uint8_t flag);

// The library's version.
double ds_LibraryVersion();

}  // namespace sysevent
