// The window-event library's services that the server calls: the end-of-session handlers and
// the sound of a wave file. The tray icon and window helpers belong
// to the console.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace sysevent {

// Handlers called when the session ends (argument 1 when the user logs off) and asked whether
// it may end (non-zero lets it). Each setter returns the handler stored before.
using EndSessionHandler = void (*)(int32_t);
using OkToEndSessionHandler = int32_t (*)(int32_t);
EndSessionHandler ds_SetEndSessionHandler(EndSessionHandler h);
OkToEndSessionHandler ds_SetOkToEndSessionHandler(OkToEndSessionHandler h);
// The end of the session as the program learns it (SIGTERM, the session manager): asks the
// query handler (no handler lets it end), then tells the end handler. Returns the answer.
int32_t ds_EndSession(int32_t logoff);

// Starts playing a wave file without waiting. Headless there is nothing to play: no-op, nothing
// is reported.
void Sound(std::string_view file, std::string_view text, uint8_t flag);

// The library's version.
double ds_LibraryVersion();

}  // namespace sysevent
