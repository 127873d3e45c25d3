// The shared status and log texts that the main window shows. Read and written only under
// GlobalCriticalSection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rt/fixed.h"

namespace core {

// The send status line.
extern rt::Text<80> GlobalSendStatus;
// The short product name the program registers under.
extern rt::Text<40> GlobalProductName;

// The text logs, newest line first; each holds at most kLogTextSize characters.
constexpr size_t kLogTextSize = 30000;
extern std::string GlobalLogData;
extern std::string GlobalDUNLog;
extern std::string GlobalPOPClientLog;
extern std::string GlobalPOPServerLog;

// log := text without trailing blanks, CR LF, then the old log without trailing blanks; what
// goes beyond kLogTextSize is cut from the end.
void PrependLogText(std::string& log, std::string_view text);

}  // namespace core
