// The servers' logs: the SMTP server log (typed rows, newest first, in its XML store), the
// POP3 server log and the transaction summary (texts of at most 30000 characters, newest line
// first). Log kinds are the ESLOG_* values of core/status_records.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace server {

// One SMTP server log row: today, now, and the kind in every TYPE_ column; texts longer than
// their columns are cut. The store applies its row limit (LOGSMAXNUMBEROFROWS).
void AddSMTPServerLog(std::string_view text, int32_t kind, std::string_view ip,
                      std::string_view from, std::string_view to, int32_t sockid);
// "hh:mm:ss text" CR LF at the top of GlobalPOPServerLog; the oldest text falls off.
void AddPOPServerLogLine(std::string_view text);
// "text" CR LF at the top of GlobalLogData.
void AddSummaryLine(std::string_view text);
// "hh:mm:ss text" CR LF at the top of the collection log (GlobalPOPClientLog) and of the dial-up
// log (GlobalDUNLog), as for the POP3 server log.
void AddPOPClientLogLine(std::string_view text);
void AddDUNLogLine(std::string_view text);

// Which log text changed, for whoever shows it (the main window's controls).
enum class LogText : uint8_t { POPServer, Summary, POPClient, DUN };
// The observer is called after the lock is released; it must not block. An empty function
// removes it.
void SetLogTextObserver(std::function<void(LogText)> observer);

}  // namespace server
