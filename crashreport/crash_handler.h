// The fault handlers: they write the crash record and start the run that reports it.
#pragma once

namespace crashreport {

class qvGPF;

namespace detail {

// Installs the handlers of the fatal signals and of std::terminate for `reporter`, loads the
// unwinder and gives the calling thread its signal stack. Once per process.
void InstallHandlers(qvGPF& reporter);
// Ends the process by `sig`'s default action (async-signal-safe).
[[noreturn]] void DieBy(int sig);
// Set while this run makes a report: a fault then ends the process by its default action.
void SetReporting(bool on);
// Seconds a fault's handler may take before the process is ended by SIGALRM: a report that
// hangs (a lock taken inside the unwinder, a stuck file system) never keeps the process.
inline constexpr unsigned kWatchdogSeconds = 10;
// The folder the record is made in, as a descriptor reached without links (closed here when
// replaced) and its path: the handler writes a record into that folder only, by the descriptor,
// so that a link put in place of the folder later is never followed. -1: none (a record then
// lives in memory).
void SetRecordFolder(int fd, const char* folder);
// Tests: called by the handler while it writes the record (to fault or hang there).
void SetRecordHook(void (*hook)());

}  // namespace detail
}  // namespace crashreport
