// Stop messages of the library (a file recovered, the zip library missing, a store used before
// Init). The designed program showed them in a dialog; here they go to the debug trace and to a
// handler the program installs (the web console's notices).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xmlstore {

using NoticeHandler = std::function<void(std::string_view text)>;

// Installs the handler for every later notice (nullptr: trace only). Returns the one before.
NoticeHandler SetNoticeHandler(NoticeHandler h);
// Writes the text to the trace under "Quires" and hands it to the handler. Never blocks on the
// operator.
void StopMessage(std::string_view text);

// What a load passed over in a file (an element of no field), kept for the program's own log
// as well: each is a stop message too. At most 100 are kept until taken.
void LoadWarning(std::string_view text);
std::vector<std::string> TakeLoadWarnings();

}  // namespace xmlstore
