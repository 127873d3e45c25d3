// The application's debug trace and its notices to the operator.
//
// What the designed program showed as a stop message (a box offering to end the program) is a
// notice here: one line in the debug trace and a call of the notice sink (the web console shows
// it). The program always continues; nothing waits for an answer, so a notice may be raised
// while the process lock is held.
#pragma once

#include <functional>
#include <string_view>

namespace core {

// Writes "[DevevUdizev] [thread] text" to the debug trace.
void AppTrace(std::string_view text);

// Raises a notice: traced, and handed to the notice sink when one is set.
void Notice(std::string_view text);

// The sink must not block (it may be called under the process lock). Returns the sink set
// before; an empty function removes it. The XML stores' notices (already traced under their own
// prefix) reach the same sink.
using NoticeSink = std::function<void(std::string_view)>;
NoticeSink SetNoticeSink(NoticeSink sink);

}  // namespace core
