#include "crashreport/crash_reporter.h"

#include <dirent.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "crashreport/crash_handler.h"
#include "crashreport/crash_record.h"
#include "crashreport/crash_stack.h"
#include "crashreport/crash_symbols.h"
#include "rt/durable.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/safe_path.h"
#include "rt/signal_stack.h"

extern char** environ;

namespace crashreport {
namespace {

std::atomic<qvGPF*> g_reporter{nullptr};
std::atomic<bool> g_restart{false};

constexpr size_t kMaxReport = 20000;
// The dump file gets the report without its first characters, so that its separator line
// shrinks to 82 dashes.
constexpr size_t kDumpCut = 1 + 200 - 82;

// A dump file over this size is moved to "<name>.1" (replacing an older one) before the next
// report: the reports of a crash loop never fill the disk.
constexpr off_t kDumpRotateBytes = 1024 * 1024;
// The making of a report (symbols and lines from the modules) may take this long; a report
// that hangs ends the process by SIGALRM.
constexpr unsigned kReportSeconds = 120;
constexpr const char* kPendingPrefix = "crash-pending-";
constexpr const char* kRestartsFile = "crash-restarts";

template <size_t N>
void Default(rt::Text<N>& t, std::string_view text) {
  if (t.Empty()) t = text;
}

// Writes a file whole or appends to it, never through a link; false when it could not be
// written whole.
bool WriteFile(const std::string& path, const std::string& text, bool append) {
  if (path.empty()) return false;
  return rt::WriteInPlace(path, text, append ? rt::WriteOpen::Append : rt::WriteOpen::Replace, 0600,
                          /*sync=*/true) == 0;
}

// The folder of a file name ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The restart limiter: the times of the restarts after a crash, one per line, beside the dump
// file. Returns whether one more restart at `now` is allowed, and records it when it is.
bool AllowRestart(const std::string& folder, int64_t now) {
  const std::string path = folder + "/" + kRestartsFile;
  std::vector<int64_t> times;
  {
    std::string text;
    rt::ReadFileNoLinks(path, text, 64 * 1024);
    std::istringstream in(text);
    int64_t t;
    while (in >> t)
      if (t > now - kRestartWindowSeconds && t <= now) times.push_back(t);
  }
  if (times.size() >= size_t(kMaxRestarts)) return false;
  times.push_back(now);
  std::string text;
  for (int64_t t : times) text += std::to_string(t) + "\n";
  // The new list is made in a file of its own, then takes the old one's place.
  const std::string temp = path + ".tmp";
  rt::UnlinkNoLinks(temp);
  if (rt::WriteInPlace(temp, text, rt::WriteOpen::New, 0600, /*sync=*/true) == 0)
    rt::RenameNoLinks(temp, path);
  return true;
}

// Ends this process by `sig` as the faulting process would have ended, without a core file
// (it would be of this reporting run, not of the fault).
[[noreturn]] void DieBy(int sig) {
  std::fflush(nullptr);
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  detail::DieBy(sig);
}
std::string SignalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// The operating system: its name, release and build.
std::string SystemVersion() {
  struct utsname u;
  if (::uname(&u) != 0) return "";
  return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

// "@d10": yyyy/mm/dd; the one date picture the reporter offers.
std::string DateText(const struct tm& t) {
  char b[48];
  std::snprintf(b, sizeof b, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return b;
}

std::string TimeText(const struct tm& t) {
  char b[48];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return b;
}

// Starts a command line through the shell without waiting for it.
void RunCommand(const std::string& command) {
  std::string line = command;
  char sh[] = "/bin/sh";
  char c[] = "-c";
  char* argv[] = {sh, c, line.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) return;
  std::thread([pid] {
    rt::SignalStackScope stack;
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The record the fault's handler passed by its descriptor (see crash_record.h), which is closed
// here; "" for anything else.
std::string TakeRecord(const std::string& passed) {
  const size_t prefix = std::strlen(kRecordFdPrefix);
  if (passed.compare(0, prefix, kRecordFdPrefix) != 0) return "";
  char* end = nullptr;
  const long fd = std::strtol(passed.c_str() + prefix, &end, 10);
  if (end == passed.c_str() + prefix || *end != 0 || fd < 3 || fd > INT_MAX) return "";
  std::string text;
  char buf[65536];
  for (off_t at = 0; text.size() < (size_t(64) << 20);) {
    const ssize_t n = ::pread(int(fd), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
    at += n;
  }
  ::close(int(fd));
  return text;
}

// The report of a crash this run was started for (see crash_reporter.h). Returns when the
// program is to start again; otherwise ends the process.
void ReportRecordedCrash(qvGPF& r, const std::string& passed) {
  // From here a fault ends this run by its signal, so that a record that cannot be reported
  // never starts a loop.
  detail::SetReporting(true);
  ::alarm(kReportSeconds);
  CrashRecord rec;
  if (!rec.Parse(TakeRecord(passed))) {
    ::alarm(0);
    detail::SetReporting(false);
    return;
  }
  // Debug information is read from this machine only.
  ::unsetenv("DEBUGINFOD_URLS");
  // The report follows the faulting run's settings; this run's own come back afterwards.
  const std::string dump = r.DUMPFILENAME.Str(), email = r.EMAILADDRESS.Str(),
                    title = r.WINDOWTITLE.Str(), version = r.VersionNumber(),
                    execute = r.EXECUTECOMMAND.Str(), text = r.REPORTTEXT.Str();
  const uint8_t flags[] = {r.DUMPFILEAPPEND,   r.CLOSEQUIETLY,      r.JUSTEMAIL,  r.RESTARTPROGRAM,
                           r.SHOWDETAILS,      r.SPLITEMAIL,        r.DEBUGEMAIL, r.DEBUGLOGENABLED,
                           r.ALWAYSPASTEEMAIL, r.SKIPINITIALMESSAGE};
  std::atomic<uint8_t>* fields[] = {&r.DUMPFILEAPPEND,    &r.CLOSEQUIETLY,    &r.JUSTEMAIL,
                                    &r.RESTARTPROGRAM,    &r.SHOWDETAILS,     &r.SPLITEMAIL,
                                    &r.DEBUGEMAIL,        &r.DEBUGLOGENABLED, &r.ALWAYSPASTEEMAIL,
                                    &r.SKIPINITIALMESSAGE};
  const bool recorded[] = {rec.append,       rec.close_quietly, rec.just_email,  rec.restart,
                           rec.show_details, rec.split_email,   rec.debug_email, rec.debug_log,
                           rec.always_paste, rec.skip_initial};
  r.DUMPFILENAME = rec.dump_file;
  r.EMAILADDRESS = rec.email;
  r.WINDOWTITLE = rec.title;
  r.SetVersionNumber(rec.version);
  r.EXECUTECOMMAND = rec.execute;
  r.REPORTTEXT = rec.report_text;
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = recorded[i] ? 1 : 0;

  const bool again = r.HandleException(rec);
  // The record's file beside the dump file (when it was made there) has been reported.
  if (!rec.dump_file.empty()) rt::UnlinkNoLinks(rec.dump_file + ".raw");
  detail::SetReporting(false);
  ::alarm(0);
  // Not started again: the process ends by the fault's signal, as it would have without a
  // reporter, so that a service manager sees the failure and applies its restart policy.
  if (!again) DieBy(rec.signal > 0 ? rec.signal : SIGABRT);
  r.DUMPFILENAME = dump;
  r.EMAILADDRESS = email;
  r.WINDOWTITLE = title;
  r.SetVersionNumber(version);
  r.EXECUTECOMMAND = execute;
  r.REPORTTEXT = text;
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = flags[i];
  ::setenv(kRestartedEnv, std::to_string(std::time(nullptr)).c_str(), 1);
}

}  // namespace

void qvGPF::SetVersionNumber(std::string_view version) {
  // The old text stays readable by a thread that fetched it just before: texts are kept for the
  // life of the process (the version is set a few times in a run).
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the crash report's version texts");
  static std::deque<std::string>* texts = new std::deque<std::string>;
  rt::MutexGuard g(*m);
  texts->emplace_back(version);
  version_.store(texts->back().c_str());
}

std::string qvGPF::VersionNumber() const {
  const char* v = version_.load();
  return v ? v : "";
}

void qvGPF::Init() {
  inited_ = true;
}

void qvGPF::Restart() {
  g_restart = true;
}

void qvGPF::ExtraReportText() {}

void qvGPF::Destruct() {
  ending_ = true;
}

std::string qvGPF::ExceptionCodeName(uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "EXCEPTION_ACCESS_VIOLATION";
    case 0x80000002:
      return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003:
      return "EXCEPTION_BREAKPOINT";
    case 0x80000004:
      return "EXCEPTION_SINGLE_STEP";
    case 0xC000008C:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D:
      return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E:
      return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F:
      return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090:
      return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091:
      return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092:
      return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093:
      return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095:
      return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096:
      return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC0000006:
      return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001D:
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025:
      return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC00000FD:
      return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000026:
      return "EXCEPTION_INVALID_DISPOSITION";
    case 0x80000001:
      return "EXCEPTION_GUARD_PAGE";
    case 0xC0000008:
      return "EXCEPTION_INVALID_HANDLE";
    default:
      return "Unknown ExceptionCode=" + Hex8(code) + "h";
  }
}

void qvGPF::SetDefaultTexts() {
  const bool restart = RESTARTPROGRAM.load() == 1;
  const char* message =
      restart ? "This program has performed an illegal operation and will now be restarted."
              : "This program has performed an illegal operation and will now end.";
  Default(TEXTFORMESSAGE1, message);
  Default(TEXTFORMESSAGE2, message);
  Default(TEXTFOROKBUTTON, "&OK");
  Default(TEXTFORDETAILSBUTTON, "&Details");
  Default(TEXTFOREMAILBUTTON, "&Email Report");
  Default(TEXTFORPASTEINSTRUCTIONS, "Edit|Paste the report here (CTL+V) or attach the logfile.");
  Default(TEXTFORPROGRAM, "Program");
  Default(TEXTFORVERSION, "Version");
  Default(TEXTFORTIME, "At");
  Default(TEXTFORDATE, "on");
  Default(TEXTFORREPORTEDERROR, "Reported error");
  Default(TEXTFORERRORREADINGDATA, "Error reading data at");
  Default(TEXTFORERRORWRITINGDATA, "Error writing data at");
  // The platform's name and runtime: this program runs on Linux and the C library.
  Default(TEXTFOROS, "OS");
  Default(TEXTFORRUNTIME, "Runtime");
  Default(TEXTFORTHREAD, "Thread");
  Default(TEXTFORFIELD, "Field");
  Default(TEXTFOREVENT, "Event");
  Default(TEXTFORKEYCODE, "Keycode");
  Default(TEXTFORERRORATADDRESS, "Error at address");
  Default(TEXTFORSTACKTRACE, "Stack Trace");
  Default(TEXTFORSTACKDUMP, "Stack Dump");
  Default(TEXTFORDLLMISSING,
          "Please install libunwind8 (libunwind.so.8).\nThis will enable the crash reporter to "
          "provide more information.");
  Default(TEXTFORSTACKCORRUPT, "*** Error Stack corrupt ***");
  Default(TEXTFORSTACKTRACESTOPPED, "Stack Trace stopped, too many levels");
  Default(TEXTFOREND, "END");
  Default(TEXTFORPART, "PART");
  Default(TEXTFORLINE, "Line");
  Default(TEXTFORPROC, "Proc");
  Default(TEXTFORSRC, "Src");
  Default(TEXTFORMODULE, "Module");
  Default(TEXTFORDEBUGINFONOTFOUND, "no debug info");
  Default(TEXTFORMODULENOTFOUND, "no module");
  Default(TEXTFORLINENOTFOUND, "no line number");
  Default(TEXTFORNOPROC, "no proc");
  Default(TEXTFORASSERTSTRING, "Assert String");
  Default(TEXTFOROTHERMESSAGESTRING, "Runtime Message");
  Default(TEXTFOREBPERROR, "Error EBP=0, registers corrupt");
  Default(DATEFORMAT, "@d10");
}

void qvGPF::SetFileNames(std::string_view program) {
  // The program name: the program file's path without an extension.
  std::string name(program);
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  if (DUMPFILENAME.Empty()) DUMPFILENAME = name + " GPF report.txt";
  DEBUGEMAILFILENAME = name + " DebugEmail.txt";
  DEBUGLOGFILENAME = name + " DebugLog.txt";
  FILENAME = program;
}

std::string qvGPF::ProgramVersion(std::string_view file) {
  std::string version;
  if (std::string_view(FILENAME.View()) == file)
    version = VersionNumber();
  else
    version = PackageVersion(std::string(file));
  return version.empty() ? "" : " " + version;
}

void qvGPF::DebugLogLine(std::string_view text, bool new_file) {
  if (DEBUGLOGENABLED.load() != 1) return;
  WriteFile(DEBUGLOGFILENAME.Str(), std::string(rt::Clip(text)) + "\n", !new_file);
}

std::string qvGPF::ReportText(const CrashRecord& rec) {
  const uint32_t code = FaultCode(rec);
  std::string t = "\n" + std::string(200, '-');
  t += "\n" + TEXTFORPROGRAM.Str() + " : " + FILENAME.Str();
  t += "\n" + TEXTFORVERSION.Str() + " : " + VersionNumber();
  struct tm when {};
  const time_t secs = time_t(rec.time);
  ::localtime_r(&secs, &when);
  t += "\n" + TEXTFORTIME.Str() + " : " + TimeText(when) + " " + TEXTFORDATE.Str() + " " +
       DateText(when);
  DebugLogLine("DebugReport 1");
  if (code == kAccessViolation) {
    const bool write = (rec.err & 2) != 0;
    t += "\n" + TEXTFORREPORTEDERROR.Str() + " : " + ExceptionCodeName(code) + " - " +
         (write ? TEXTFORERRORWRITINGDATA : TEXTFORERRORREADINGDATA).Str() + " : " +
         HexAddress(rec.addr) + "h";
  } else {
    std::string name = code != 0 ? ExceptionCodeName(code) : SignalName(rec.signal);
    if (!rec.note.empty()) name += " - " + rec.note;
    t += "\n" + TEXTFORREPORTEDERROR.Str() + " : " + name;
    // The signal's facts in the places of the exception's flags and parameters.
    t += "\n" + TEXTFOREXTRAINFO.Str() + " : Flags=" + Hex8(0) + " Except2=" + Hex8(0) +
         " [1]=" + Hex8(uint32_t(rec.signal)) + " [2]=" + Hex8(uint32_t(rec.code)) +
         (rec.sender ? " sent by process " + std::to_string(rec.sender)
                     : " [3]=" + HexAddress(rec.addr));
  }
  t += "\n" + TEXTFOROS.Str() + " : " + SystemVersion();
  t += "\n" + TEXTFORRUNTIME.Str() + " : glibc " + ::gnu_get_libc_version();
  t += "\n" + TEXTFORTHREAD.Str() + " : " + std::to_string(rec.thread) + " \t" +
       TEXTFORFIELD.Str() + " : " + std::to_string(rec.field) + " \t" + TEXTFOREVENT.Str() + " : " +
       std::to_string(rec.event) + " \t" + TEXTFORKEYCODE.Str() + " : " +
       std::to_string(rec.keycode);
  DebugLogLine("DebugReport 2");
  StackText stack(*this, rec);
  t += "\n" + TEXTFORERRORATADDRESS.Str() + " : " + HexAddress(rec.pc) + "h  " +
       stack.GetSymbol(rec.pc, false);
  if (SHOWDETAILS.load() == 1) {
    std::string line;
    for (size_t i = 0; i < rec.registers.size(); ++i) {
      if (i % 4 == 0) t += "\n";
      t += (i % 4 ? " " : "") + rec.registers[i].first + "=" + HexAddress(rec.registers[i].second) +
           "h";
    }
  }
  DebugLogLine("DebugReport 3");
  if (!rec.unwinder)
    t += "\n" + TEXTFORDLLMISSING.Str();
  else
    t += stack.StackDetails();
  if (rec.nested)
    t += "\nA second fault occurred while this crash was recorded: the report is incomplete.";
  DebugLogLine("DebugReport 4");
  if (t.size() > kMaxReport) t.resize(kMaxReport);
  return t;
}

bool qvGPF::HandleException(const CrashRecord& rec) {
  SetFileNames(rec.program);
  SetDefaultTexts();
  // An abort (a failed check, an uncaught exception) cannot be continued; a hardware fault
  // could, and the program may choose to leave it unreported.
  if (rec.signal != SIGABRT) {
    IGNORETHISEXCEPTION = 0;
    BeforeReport();
    if (IGNORETHISEXCEPTION.load() != 0) {
      IGNORETHISEXCEPTION = 0;
      DebugLogLine("BeforeReport: the fault is left unreported");
      return false;
    }
  }
  LEVELSDONE = 0;
  DebugLogLine("GPF occurred, ER.ExceptionCode=" + Hex8(FaultCode(rec)) +
                   "h ER.ExceptionAddress=" + HexAddress(rec.pc) + "h",
               true);
  DebugLogLine("Before DebugReport");
  std::string report = ReportText(rec);
  ExtraReportText();
  if (!REPORTTEXT.Empty()) report += "\n" + REPORTTEXT.Str();
  // A run that faults again right after it was started again is not started once more: the
  // restarts would go on for ever.
  const std::string folder = ReportFolder();
  const bool quick_again = rec.restarted != 0 && rec.time >= rec.restarted &&
                           rec.time - rec.restarted < kRestartQuietSeconds;
  bool withheld = false;
  if (RESTARTPROGRAM.load() == 1) {
    if (quick_again) {
      report += "\nNot started again: it faulted within " + std::to_string(kRestartQuietSeconds) +
                " seconds of its start after a crash.";
      withheld = true;
    } else if (!AllowRestart(folder, rec.time)) {
      report += "\nNot started again: it was started again " + std::to_string(kMaxRestarts) +
                " times after a crash in the last " + std::to_string(kRestartWindowSeconds / 60) +
                " minutes.";
      withheld = true;
    }
  }
  if (report.size() > kMaxReport) report.resize(kMaxReport);

  const bool append = DUMPFILEAPPEND.load() == 1;
  const std::string dump = DUMPFILENAME.Str();
  struct stat st;
  if (append && rt::StatNoLinks(dump, st) == 0 && st.st_size > kDumpRotateBytes)
    rt::RenameNoLinks(dump, dump + ".1");
  const bool written = WriteFile(dump, (append ? "\n\n" : "") + report.substr(kDumpCut), append);
  DebugLogLine("After Writing DumpFile");
  // Standard error (the journal under a service manager) always gets the report too: where the
  // dump file cannot be written, it is the one place the report reaches.
  std::string said = std::string(program_invocation_short_name) + ": the program faulted; ";
  said +=
      written ? "the report was added to " + dump : "the report could not be written to " + dump;
  said += report + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, said.data(), said.size());
  // The report waits beside the dump file until the program, started again, hands it to the
  // administrator (see PendingReports).
  const std::string pending = folder + "/" + kPendingPrefix + std::to_string(rec.time) + "-" +
                              std::to_string(::getpid()) + ".txt";
  WriteFile(pending, report.substr(report.find('\n', 1) + 1), false);

  if (CLOSEQUIETLY.load() != 1) {
    int choice = 1;
    if (JUSTEMAIL.load() == 1) {
      choice = 3;
    } else if (SKIPINITIALMESSAGE.load() == 1) {
      choice = 2;
    } else {
      // The buttons OK, Details and Email Report, in that order.
      const int answer =
          rt::Message(TEXTFORMESSAGE1.Str(), WINDOWTITLE.Str(), rt::Icon::Information,
                      rt::BUTTON_OK | rt::BUTTON_RETRY | rt::BUTTON_IGNORE, rt::BUTTON_OK);
      choice = answer == rt::BUTTON_RETRY ? 2 : answer == rt::BUTTON_IGNORE ? 3 : 1;
    }
    if (choice == 2) {
      std::string shown = report;
      for (char& c : shown)
        if (c == '\n') c = '|';
      const int answer =
          rt::Message(TEXTFORMESSAGE2.Str() + shown, WINDOWTITLE.Str(), rt::Icon::Information,
                      rt::BUTTON_OK | rt::BUTTON_IGNORE, rt::BUTTON_OK);
      if (answer == rt::BUTTON_IGNORE) choice = 3;
    }
    if (choice == 3) SendReport(report);
  }

  DebugLogLine("Before call to _ExecuteCommands");
  ClearRestartRequest();
  if (withheld) RESTARTPROGRAM = 0;
  ExecuteCommands();
  DebugLogLine("After call to _ExecuteCommands\n*** Finished OK ***");
  const bool again = RestartRequested();
  ClearRestartRequest();
  return again;
}

void qvGPF::BeforeReport() {}

void qvGPF::ExecuteCommands() {
  if (!EXECUTECOMMAND.Empty()) RunCommand(EXECUTECOMMAND.Str());
  if (RESTARTPROGRAM.load() == 1) Restart();
}

void KeepDumpFolder(qvGPF& reporter) {
  const std::string folder = reporter.ReportFolder();
  detail::SetRecordFolder(rt::OpenFolderNoLinks(folder), folder.c_str());
}

void InstallExceptionFilter(qvGPF& reporter) {
  reporter.Init();
  g_reporter = &reporter;
  detail::InstallHandlers(reporter);
  KeepDumpFolder(reporter);
  if (const char* path = std::getenv(kRecordEnv)) {
    const std::string record(path);
    ::unsetenv(kRecordEnv);
    ReportRecordedCrash(reporter, record);
  }
}

std::string qvGPF::ReportFolder() const {
  return FolderOf(DUMPFILENAME.Str());
}

std::vector<PendingReport> PendingReports(const std::string& folder) {
  std::vector<PendingReport> found;
  DIR* d = nullptr;
  if (rt::OpenFolderItems(folder, d) != 0) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(kPendingPrefix, 0) != 0 || name.size() < 5 ||
        name.compare(name.size() - 4, 4, ".txt") != 0)
      continue;
    PendingReport r;
    r.path = folder + "/" + name;
    r.time = std::strtoll(name.c_str() + std::strlen(kPendingPrefix), nullptr, 10);
    rt::ReadFileNoLinks(r.path, r.text, kMaxReport + 1024);
    found.push_back(std::move(r));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(),
            [](const PendingReport& a, const PendingReport& b) { return a.time < b.time; });
  return found;
}

qvGPF* ProcessReporter() {
  return g_reporter.load();
}

bool RestartRequested() {
  return g_restart.load();
}

void ClearRestartRequest() {
  g_restart = false;
}

int RestartProgram(const std::vector<std::string>& args) {
  if (args.empty()) return EINVAL;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // By the program's path, so that the process keeps its name (and an upgraded program file is
  // the one that runs); the running file when the path leads nowhere.
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = 0;
    std::string p(path);
    const std::string deleted = " (deleted)";
    if (p.size() > deleted.size() &&
        p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
      p.resize(p.size() - deleted.size());
    ::execv(p.c_str(), argv.data());
  }
  ::execv("/proc/self/exe", argv.data());
  return errno;
}

}  // namespace crashreport
