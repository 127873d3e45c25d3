// The debug trace: stands in for the debugger output. Off until a sink is chosen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rt {

// Where trace lines go. Off by default; the program chooses stderr or a file by switch.
void TraceToStderr();
// Appends to the file, made (or kept) readable by its owner only; false when it cannot be opened,
// is a symbolic link, no plain file or belongs to another user. Opened through rt/safe_path.h:
// a file there with another name is replaced by a new one.
bool TraceToFile(const std::string& path);
// The file chosen before the data folder (the layer's root) is known: lines are held in memory
// (the first kHeldTraceBytes) until OpenHeldTrace opens it, so that no file below the data
// folder is made before the layer can refuse a link on its way.
constexpr size_t kHeldTraceBytes = size_t(1) << 20;
void TraceToFileLater(const std::string& path);
// Opens the file chosen by TraceToFileLater (nothing when none was) and writes the held lines
// to it; false (the trace then goes to stderr, held lines first) when it cannot be opened.
// `path` gets the file's name.
bool OpenHeldTrace(std::string& path);
void TraceOff();
bool TraceOn();
// Tests capture lines (and see them whatever the sink): returns an id for RemoveTraceCapture.
int AddTraceCapture(std::function<void(std::string_view)> f);
void RemoveTraceCapture(int id);

// Writes one line as it stands (a newline is added).
void TraceLine(std::string_view line);
// Writes "[prefix] [thread] text".
void Trace(std::string_view prefix, std::string_view text);

// The libraries' stop boxes (debug switches only). A server cannot wait on a box: the text goes
// to the trace as "[prefix] [thread] text" and to the handler the program installs (a notice on
// the console); the library goes on as after Ignore.
using StopHandler = std::function<void(std::string_view)>;
void SetStopHandler(StopHandler h);  // nullptr: the trace only; the handler must not block
void StopBox(std::string_view prefix, std::string_view text);

}  // namespace rt
