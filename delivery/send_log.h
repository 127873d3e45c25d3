// The SMTP client log: the rows the send manager, the delivery workers and the MX lookups write
// into xmlLogSMTPClient. Kinds are the ESLOG_* / ESLog_* values of core/status_records.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace delivery {

// One row of a log writer. `thread` is the worker's slot (1..20), 0 for the manager. A detail
// row (ESLOG_TextOnly) is stored only when `detailed` (the writer's copy of
// LogsShowDetailedLogs) is 1. Texts longer than their columns are cut by the store.
void AddSMTPClientLog(int32_t thread, int32_t detailed, std::string_view text, int32_t kind,
                      std::string_view from = {}, std::string_view to = {}, int32_t email_id = 0,
                      std::string_view server = {}, std::string_view server_ip = {});

// An address as the From and To columns show it: a leading "<" removed, then a trailing ">"
// replaced by a blank.
std::string LogAddress(std::string_view address);

// Saves the log store when it holds unsaved rows and no save began in the last
// kLogSaveIntervalMs (the injectable clock): the workers' saves. Building the whole document for
// every message would make the log's cost grow with its length. A failed save is written to the
// trace (no message box: the process may run without anyone to answer one).
void SaveSMTPClientLogWhenDue();
inline constexpr int64_t kLogSaveIntervalMs = 5000;

// A run's end: saves the log store when it holds unsaved rows, unless a save began less than
// kRunEndSaveIntervalMs before; then the save is asked of the main window's next tick. With
// immediate sending every stored message starts a run, and a run a message each writing the
// whole log (megabytes) held up everything else.
void SaveSMTPClientLogAtRunEnd();
inline constexpr int64_t kRunEndSaveIntervalMs = 1000;

}  // namespace delivery
