// The text logs the mail store writes to: which log a storing problem goes to, and the timed
// line form the POP3 server log shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// log := "hh:mm:ss " (the clock's time of day), the text without trailing blanks, CR LF, then
// the old log; cut at kLogTextSize. The caller holds GlobalCriticalSection.
void PrependTimedLine(std::string& log, std::string_view text);

// A storing problem of SaveMessage and its helpers: always traced; for the actions POP server,
// POP client and dial-up also a timed line at the top of their log text (under the lock).
void MailStoreLog(uint8_t action, std::string_view text);

}  // namespace core
