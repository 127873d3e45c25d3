// The servers' logs: the SMTP server log (typed rows, newest first, in its XML store), the
// POP3 server log and the transaction summary (texts of at most 30000 characters, newest line
// first). Log kinds are the ESLOG_* values of core/status_records.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

// One SMTP server log row: today, now, and the kind in every TYPE_ column; texts longer than
// their columns are cut. The store applies its row limit (LOGSMAXNUMBEROFROWS).
void AddSMTPServerLog(std::string_view text, int32_t kind, std::string_view ip,
                      std::string_view from, std::string_view to, int32_t sockid);
// A peer's text fit for a log line: control bytes (DEL too) become "?".
std::string LogSafe(std::string_view text);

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

// A row of the SMTP server log or a line of the POP3 server log (kind 0), as the programs' log
// helpers (SMTPLog, POPAddressLog) hand it to the capture that tests install.
struct SMTPLogRow {
  std::string text;
  int32_t kind = 0;  // core::ESLOG_* / ESLog_*
  std::string ip, from, to;
  int32_t sockid = 0;
};
// Tests: every row is also handed to the capture; an empty function removes it. Returns the
// capture set before.
using SMTPLogCapture = std::function<void(const SMTPLogRow&)>;
SMTPLogCapture SetSMTPLogCapture(SMTPLogCapture capture);
// Hands a row to the capture, if one is set.
void TellSMTPLogCapture(const SMTPLogRow& row);

}  // namespace server
