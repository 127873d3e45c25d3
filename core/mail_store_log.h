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

// Why a store in `folder` (a mailbox's folder or the outbox's) meets ENOTDIR: that folder, or
// one above it inside the data folder, is something else. "the mailbox folder [path] is a FIFO
// (named pipe), not a folder" (or "the folder [path] is ..." for one above it); "" when neither
// is found so (a file system that answers so for another cause).
std::string NotAFolderText(const std::string& folder);

}  // namespace core
