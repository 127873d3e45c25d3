// The crash reporter: one object per process that reports a fault nothing handled.
//
// How a crash is reported on Linux, in two stages:
// 1. In the faulting thread's signal handler (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; an
//    uncaught C++ exception reaches it through std::terminate and abort), only async-signal-safe
//    work: the signal, the fault address, the registers, the raw frame addresses of a libunwind
//    walk, the stack words and /proc/self/maps are written as text to the crash record (the dump
//    file's name + ".raw"). Then the process replaces itself with a fresh run of its own program
//    file and command line (execve keeps its process id, so a service stays the same service).
// 2. The fresh run's InstallExceptionFilter finds the record, and there, in a sound process,
//    the report is built (symbols and lines from the modules' debug information), appended to
//    the dump file, shown and mailed as the switches say; then the program either starts again
//    (RESTARTPROGRAM) or ends.
// A fault during the first stage, or in the reporting run, ends the process by the signal's
// default action: a report never loops. A run that is not started again ends by the fault's
// signal too, so that a service manager sees the failure; restarts are limited (see
// kMaxRestarts), and a handler that hangs is ended by a watchdog alarm.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/fixed.h"

namespace crashreport {

struct CrashRecord;

// The width of a field that holds a path: the system's longest, so that a program or data
// folder installed deep in the file tree is never cut to another file's name.
constexpr size_t kPathText = 4096;

class qvGPF {
 public:
  rt::Text<kPathText> DUMPFILENAME;  // blank at report time: the program name + " GPF report.txt"
  rt::Text<kPathText> FILENAME;      // the program file (set at report time)
  rt::Text<256> EMAILADDRESS;
  rt::Text<250> WINDOWTITLE;
  // Switches any thread may read while the main thread changes them.
  std::atomic<uint8_t> DISABLE{0};
  std::atomic<uint8_t> CLOSEQUIETLY{0};
  std::atomic<uint8_t> SPLITEMAIL{0};
  rt::Text<500> REPORTTEXT;
  std::atomic<uint8_t> SKIPINITIALMESSAGE{0};
  std::atomic<uint8_t> DUMPFILEAPPEND{0};

  // The texts of the report, the boxes and the mail; a blank one takes its default.
  rt::Text<255> TEXTFORMESSAGE1, TEXTFORMESSAGE2, TEXTFORPASTEINSTRUCTIONS;
  rt::Text<50> TEXTFOROKBUTTON, TEXTFORDETAILSBUTTON, TEXTFOREMAILBUTTON;
  rt::Text<50> TEXTFORPROGRAM, TEXTFORVERSION, TEXTFORTIME, TEXTFORDATE;
  rt::Text<50> TEXTFORREPORTEDERROR, TEXTFORERRORREADINGDATA, TEXTFORERRORWRITINGDATA;
  rt::Text<50> TEXTFOROS, TEXTFORRUNTIME, TEXTFORTHREAD, TEXTFORFIELD, TEXTFOREVENT;
  rt::Text<50> TEXTFORKEYCODE, TEXTFORERRORATADDRESS, TEXTFORSTACKTRACE, TEXTFORSTACKDUMP;
  rt::Text<255> TEXTFORDLLMISSING;
  rt::Text<50> TEXTFORSTACKCORRUPT, TEXTFORSTACKTRACESTOPPED, TEXTFOREND, TEXTFORPART;
  rt::Text<50> TEXTFORLINE, TEXTFORPROC, TEXTFORSRC, TEXTFORMODULE;
  rt::Text<50> TEXTFORDEBUGINFONOTFOUND, TEXTFORMODULENOTFOUND, TEXTFORLINENOTFOUND;
  rt::Text<50> TEXTFORNOPROC, TEXTFORASSERTSTRING, TEXTFOROTHERMESSAGESTRING, TEXTFOREBPERROR;
  rt::Text<50> TEXTFOREXTRAINFO;  // no default

  rt::Text<20> DATEFORMAT;  // "@d10": yyyy/mm/dd
  rt::Text<500> EXECUTECOMMAND;
  std::atomic<uint8_t> RESTARTPROGRAM{0};
  std::atomic<uint8_t> JUSTEMAIL{0};
  std::atomic<uint8_t> SHOWDETAILS{0};
  int32_t LEVELSDONE = 0;
  std::atomic<uint8_t> DEBUGEMAIL{0};
  rt::Text<kPathText> DEBUGEMAILFILENAME;
  std::atomic<uint8_t> DEBUGLOGENABLED{0};
  rt::Text<kPathText> DEBUGLOGFILENAME;
  std::atomic<uint8_t> ALWAYSPASTEEMAIL{0};
  std::atomic<uint8_t> WAITWINENABLED{0};
  // Set by BeforeReport to leave one continuable fault unreported.
  std::atomic<uint8_t> IGNORETHISEXCEPTION{0};

  virtual ~qvGPF() = default;

  // VERSIONNUMBER: published whole, so a crashing thread never reads half a text.
  void SetVersionNumber(std::string_view version);
  std::string VersionNumber() const;
  // The version text as the fault handler reads it (no copy, no lock), or null.
  const char* VersionPointer() const { return version_.load(); }

  // The reporter's own set-up; the program's override sets the fields first.
  virtual void Init();
  // Restarts the program with its own command line once this process has closed (see
  // RestartRequested).
  virtual void Restart();
  // Called first for a continuable fault (a hardware fault; not an abort): setting
  // IGNORETHISEXCEPTION leaves it unreported (no report, no restart: the process ends by the
  // fault's signal). The base does nothing.
  virtual void BeforeReport();
  // May put text into REPORTTEXT, which is appended to the report; the base adds none.
  virtual void ExtraReportText();
  // Marks the process as ending.
  virtual void Destruct();

  // The report of one crash: written to the dump file, shown and mailed as the switches say,
  // then the optional command and the restart. Returns true when the program is to start
  // again, false when the process is to end.
  virtual bool HandleException(const CrashRecord& record);
  // The name of a fault code (the codes of exception_codes.h).
  virtual std::string ExceptionCodeName(uint32_t code);
  // Fills every blank text with its default.
  virtual void SetDefaultTexts();
  // FILENAME from the program file, and the default names of the dump, mail and log files.
  virtual void SetFileNames(std::string_view program);
  // " " + the version of a module file (its Debian package's version, or this program's
  // version for the program file itself), or empty when it has none.
  virtual std::string ProgramVersion(std::string_view file);
  // Writes a line to DEBUGLOGFILENAME when DEBUGLOGENABLED is 1.
  virtual void DebugLogLine(std::string_view text, bool new_file = false);
  // Mails the report through the desktop's mail program, in parts when it is long.
  virtual void SendReport(const std::string& report);
  // The report text of a crash record (at most 20,000 characters).
  std::string ReportText(const CrashRecord& record);

  // The folder of the dump file, where reports wait to be handed over (see PendingReports).
  std::string ReportFolder() const;

  bool Initialised() const { return inited_.load(); }
  bool Ending() const { return ending_.load(); }

 private:
  void ExecuteCommands();
  std::atomic<const char*> version_{nullptr};
  std::atomic<bool> inited_{false};
  std::atomic<bool> ending_{false};
};

// Runs the object's set-up (its Init), keeps it as the process's reporter and installs the
// fault handlers. When this run was started to report a crash (stage 2 above), the report is
// made here first; the call then either returns (the program starts again) or ends the process.
// The report's files are read and written through rt/safe_path.h: a program with a data folder
// sets the layer's root before this call.
void InstallExceptionFilter(qvGPF& reporter);
// Opens the folder of `reporter`'s dump file through rt/safe_path.h and keeps
// it for the fault handler, which makes its record only there, by that descriptor: a link put
// in place of the folder later is never followed. InstallExceptionFilter calls it; call it
// again whenever DUMPFILENAME changes.
void KeepDumpFolder(qvGPF& reporter);
// The reporter kept by InstallExceptionFilter, or null.
qvGPF* ProcessReporter();
// Gives the calling thread its own signal stack, so that a stack overflow on it is reported;
// ReleaseThread takes it back. Threads that never call it are still reported, except for an
// overflow of their stack.
void PrepareThread();
void ReleaseThread();

// A report that waits for the administrator: every report is also left beside the dump file
// until the program, started again, has mailed it to the postmaster and shown it (the caller
// removes the file then).
struct PendingReport {
  std::string path;
  std::string text;  // the report without its separator line
  int64_t time = 0;  // of the fault, seconds since 1970
};
// The pending reports in `folder` (the dump file's), oldest first.
std::vector<PendingReport> PendingReports(const std::string& folder);

// True once Restart was asked for: the program's last act is then RestartProgram.
bool RestartRequested();
void ClearRestartRequest();
// Replaces this process by a new run of the program with `args` (the whole command line,
// program name first). Returns only when that failed, with the errno.
int RestartProgram(const std::vector<std::string>& args);

}  // namespace crashreport
