// The fault handlers. Everything here that runs in a signal handler is async-signal-safe:
// system calls, static buffers, no allocation, no lock, no stdio.
#include "crashreport/crash_handler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "crashreport/crash_record.h"
#include "crashreport/crash_reporter.h"
#include "rt/durable.h"
#include "rt/signal_stack.h"
#include "rt/thread.h"
#include "rt/window.h"

extern char** environ;

namespace crashreport::detail {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// A thread that faults while another reports waits this long for that report to replace the
// process, then ends it by its own fault.
constexpr int kOtherThreadWaitSeconds = 30;
// Stack words saved: the report scans the words between frames for return addresses.
constexpr size_t kMaxStackBytes = 64 * 1024;

qvGPF* g_reporter = nullptr;
void (*g_record_hook)() = nullptr;
std::atomic<long> g_reporting_tid{0};  // the thread writing a record; -1: this run reports

// The unwinder, loaded by name with its symbols kept local: its _Unwind_* functions must not
// take the place of the C++ runtime's for the whole program.
using InitFn = int (*)(unw_cursor_t*, unw_context_t*, int);
using StepFn = int (*)(unw_cursor_t*);
using GetRegFn = int (*)(unw_cursor_t*, unw_regnum_t, unw_word_t*);
InitFn g_unw_init = nullptr;
StepFn g_unw_step = nullptr;
GetRegFn g_unw_get_reg = nullptr;

#define MS_STR2(x) #x
#define MS_STR(x) MS_STR2(x)

void LoadUnwinder() {
  void* lib = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  g_unw_init = reinterpret_cast<InitFn>(::dlsym(lib, MS_STR(unw_init_local2)));
  g_unw_step = reinterpret_cast<StepFn>(::dlsym(lib, MS_STR(unw_step)));
  g_unw_get_reg = reinterpret_cast<GetRegFn>(::dlsym(lib, MS_STR(unw_get_reg)));
  if (!g_unw_init || !g_unw_step || !g_unw_get_reg) g_unw_init = nullptr;
}

// The uncaught exception, noted by the terminate handler for the report.
char g_note[512];

// ---- output to the record, through one static buffer ----

struct Out {
  int fd = -1;
  char buf[4096];
  size_t n = 0;

  void Flush() {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, buf + done, n - done);
      if (w <= 0) break;
      done += size_t(w);
    }
    n = 0;
  }
  void Put(const char* s, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      if (n == sizeof buf) Flush();
      buf[n++] = s[i];
    }
  }
  void Str(const char* s) { Put(s, std::strlen(s)); }
  // A text on one line: line ends become blanks, trailing blanks are cut.
  void Line(const char* s, size_t len) {
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == 0)) --len;
    for (size_t i = 0; i < len && s[i] != 0; ++i) {
      const char c = s[i] == '\n' || s[i] == '\r' ? ' ' : s[i];
      Put(&c, 1);
    }
  }
  void Hex(uint64_t v) {
    char t[16];
    for (int i = 15; i >= 0; --i, v >>= 4) t[i] = "0123456789abcdef"[v & 15];
    Put(t, 16);
  }
  void Dec(int64_t v) {
    char t[24];
    int i = 24;
    const bool neg = v < 0;
    uint64_t u = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    do {
      t[--i] = char('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (neg) t[--i] = '-';
    Put(t + i, size_t(24 - i));
  }
  void Key(const char* key) {
    Str(key);
    Put(" ", 1);
  }
  void HexLine(const char* key, uint64_t v) {
    Key(key);
    Hex(v);
    Put("\n", 1);
  }
  void DecLine(const char* key, int64_t v) {
    Key(key);
    Dec(v);
    Put("\n", 1);
  }
  template <size_t N>
  void TextLine(const char* key, const rt::Text<N>& t) {
    Key(key);
    Line(t.data, N);
    Put("\n", 1);
  }
  // A whole file (/proc/self/maps, /proc/self/cmdline) copied as it is.
  void File(const char* path) {
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char b[2048];
    ssize_t r;
    while ((r = ::read(in, b, sizeof b)) > 0) Put(b, size_t(r));
    ::close(in);
  }
};

Out g_out;
std::atomic<int> g_folder_fd{-1};  // the record's folder (see SetRecordFolder)
char g_folder[kPathText];
int g_nested = 0;  // faults inside the handler of the thread that reports
char g_record_path[kPathText + 32];
char g_env_record[kPathText + 64];
char g_exe[kPathText];
char g_cmdline[64 * 1024];
char* g_argv[512];
char* g_envp[1024];
uint64_t g_stack[kMaxStackBytes / 8];

size_t CopyClipped(char* to, size_t room, const char* from, size_t len) {
  while (len > 0 && (from[len - 1] == ' ' || from[len - 1] == 0)) --len;
  size_t n = 0;
  for (; n < len && n + 1 < room && from[n] != 0; ++n) to[n] = from[n];
  to[n] = 0;
  return n;
}

void Append(char* to, size_t room, const char* s) {
  size_t n = std::strlen(to);
  while (*s && n + 1 < room) to[n++] = *s++;
  to[n] = 0;
}

const char* EnvValue(const char* name) {
  const size_t len = std::strlen(name);
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') return *e + len + 1;
  return nullptr;
}

// The record's path: the dump file's name (or the default dump name) + ".raw".
void RecordPath(const qvGPF& r) {
  const size_t n = CopyClipped(g_record_path, sizeof g_record_path - 32, r.DUMPFILENAME.data,
                               r.DUMPFILENAME.Size());
  if (n == 0) {
    Append(g_record_path, sizeof g_record_path - 32, g_exe);
    Append(g_record_path, sizeof g_record_path, " GPF report.txt");
  }
  Append(g_record_path, sizeof g_record_path, ".raw");
}

void WriteSettings(const qvGPF& r) {
  g_out.TextLine("dumpfile", r.DUMPFILENAME);
  g_out.TextLine("email", r.EMAILADDRESS);
  g_out.TextLine("title", r.WINDOWTITLE);
  g_out.TextLine("reporttext", r.REPORTTEXT);
  g_out.TextLine("execute", r.EXECUTECOMMAND);
  const char* version = r.VersionPointer();
  g_out.Key("version");
  if (version) g_out.Line(version, std::strlen(version));
  g_out.Put("\n", 1);
  g_out.DecLine("append", r.DUMPFILEAPPEND.load());
  g_out.DecLine("closequietly", r.CLOSEQUIETLY.load());
  g_out.DecLine("justemail", r.JUSTEMAIL.load());
  g_out.DecLine("restart", r.RESTARTPROGRAM.load());
  g_out.DecLine("showdetails", r.SHOWDETAILS.load());
  g_out.DecLine("splitemail", r.SPLITEMAIL.load());
  g_out.DecLine("debugemail", r.DEBUGEMAIL.load());
  g_out.DecLine("debuglog", r.DEBUGLOGENABLED.load());
  g_out.DecLine("alwayspaste", r.ALWAYSPASTEEMAIL.load());
  g_out.DecLine("skipinitial", r.SKIPINITIALMESSAGE.load());
}

void WriteRegisters(const ucontext_t* uc, uint64_t& pc, uint64_t& sp) {
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  pc = uint64_t(g[REG_RIP]);
  sp = uint64_t(g[REG_RSP]);
  g_out.HexLine("pc", pc);
  g_out.HexLine("sp", sp);
  g_out.HexLine("fp", uint64_t(g[REG_RBP]));
  g_out.HexLine("err", uint64_t(g[REG_ERR]));
  static const struct {
    const char* name;
    int reg;
  } kRegs[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
               {"RDI", REG_RDI}, {"RSI", REG_RSI}, {"RBP", REG_RBP}, {"RSP", REG_RSP},
               {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11},
               {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15}};
  for (const auto& r : kRegs) {
    g_out.Key("reg");
    g_out.Str(r.name);
    g_out.Put(" ", 1);
    g_out.Hex(uint64_t(g[r.reg]));
    g_out.Put("\n", 1);
  }
#elif defined(__aarch64__)
  pc = uc->uc_mcontext.pc;
  sp = uc->uc_mcontext.sp;
  g_out.HexLine("pc", pc);
  g_out.HexLine("sp", sp);
  g_out.HexLine("fp", uc->uc_mcontext.regs[29]);
#else
  pc = sp = 0;
#endif
}

// The frames of the faulting thread, from the signal's context; returns the highest stack
// address reached.
uint64_t WriteFrames(ucontext_t* uc, uint64_t sp0) {
  g_out.DecLine("unwinder", g_unw_init ? 1 : 0);
  uint64_t top = sp0;
  if (!g_unw_init) return top;
  unw_cursor_t cursor;
  if (g_unw_init(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) != 0)
    return top;
  for (int i = 0; i < kMaxFrames; ++i) {
    unw_word_t ip = 0, sp = 0;
    g_unw_get_reg(&cursor, UNW_REG_IP, &ip);
    g_unw_get_reg(&cursor, UNW_REG_SP, &sp);
    g_out.Key("frame");
    g_out.Hex(ip);
    g_out.Put(" ", 1);
    g_out.Hex(sp);
    g_out.Put("\n", 1);
    if (sp > top && sp - sp0 < kMaxStackBytes) top = sp;
    if (g_unw_step(&cursor) <= 0) break;
  }
  return top;
}

// The stack words from the stack pointer up to the last frame's, read with a system call so
// that an unreadable page gives an error instead of a second fault.
void WriteStack(uint64_t sp, uint64_t top) {
  if (sp == 0 || top <= sp) return;
  size_t len = size_t(top - sp + 64);
  if (len > sizeof g_stack) len = sizeof g_stack;
  struct iovec local = {g_stack, len};
  struct iovec remote = {reinterpret_cast<void*>(sp), len};
  const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (got <= 0) return;
  g_out.HexLine("stack", sp);
  for (size_t i = 0; i < size_t(got) / 8; ++i) {
    g_out.Put("s ", 2);
    g_out.Hex(g_stack[i]);
    g_out.Put("\n", 1);
  }
}

// What the runtime knows of the thread: read last, since it follows pointers.
void WriteThreadFacts() {
  g_out.DecLine("thread", rt::Current());
  if (rt::Window* w = rt::CurrentWindow()) {
    g_out.DecLine("field", w->Field());
    g_out.DecLine("event", w->EventNo());
    g_out.DecLine("keycode", w->Keycode());
  }
}

// The record's name within the folder kept at the start, or nullptr when it lies elsewhere.
const char* NameInRecordFolder() {
  const size_t n = std::strlen(g_folder);
  if (n == 0 || std::strncmp(g_record_path, g_folder, n) != 0 || g_record_path[n] != '/')
    return nullptr;
  const char* name = g_record_path + n + 1;
  return *name && !std::strchr(name, '/') ? name : nullptr;
}

void WriteRecord(int sig, siginfo_t* si, ucontext_t* uc, long tid) {
  // Made anew in the folder opened at the start, by its descriptor: never through a link put in
  // place of the folder or at the name since (nor into a file linked there). An earlier record
  // is removed first, and a name taken again meanwhile is left alone. The new run reads it by
  // the descriptor, which passes to it.
  const int folder = g_folder_fd.load();
  const char* name = folder >= 0 ? NameInRecordFolder() : nullptr;
  g_out.fd = -1;
  if (name) {
    ::unlinkat(folder, name, 0);
    const int flags = (rt::WriteOpenFlags(rt::WriteOpen::New) & ~O_WRONLY) | O_RDWR;
    g_out.fd = ::openat(folder, name, flags, 0600);
  }
  if (g_out.fd < 0) {
    // No folder kept for the dump file, or no room there: the record lives in memory.
    g_out.fd = int(::syscall(SYS_memfd_create, "crash-record", 0));
    if (g_out.fd < 0) return;
  }
  std::memcpy(g_record_path, kRecordFdPrefix, std::strlen(kRecordFdPrefix) + 1);
  char num[12];
  int i = 12, fd = g_out.fd;
  num[--i] = 0;
  do {
    num[--i] = char('0' + fd % 10);
    fd /= 10;
  } while (fd != 0);
  Append(g_record_path, sizeof g_record_path, num + i);
  g_out.n = 0;
  g_out.Str("crash record 1\n");
  g_out.DecLine("signal", sig);
  g_out.DecLine("code", si ? si->si_code : 0);
  g_out.HexLine("addr", si ? reinterpret_cast<uint64_t>(si->si_addr) : 0);
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  g_out.DecLine("time", now.tv_sec);
  g_out.DecLine("tid", tid);
  // kill(), tgkill() or sigqueue() from another process: no fault, a sender.
  if (si && (si->si_code == SI_USER || si->si_code == SI_TKILL || si->si_code == SI_QUEUE) &&
      si->si_pid != ::getpid())
    g_out.DecLine("sender", si->si_pid);
  g_out.Key("program");
  g_out.Str(g_exe);
  g_out.Put("\n", 1);
  if (const char* restarted = EnvValue(kRestartedEnv)) {
    g_out.Key("restarted");
    g_out.Line(restarted, std::strlen(restarted));
    g_out.Put("\n", 1);
  }
  if (g_note[0]) {
    g_out.Key("note");
    g_out.Line(g_note, std::strlen(g_note));
    g_out.Put("\n", 1);
  }
  uint64_t pc = 0, sp = 0;
  WriteRegisters(uc, pc, sp);
  WriteSettings(*g_reporter);
  g_out.Flush();
  if (g_record_hook) g_record_hook();
  g_out.Str("maps\n");
  g_out.File("/proc/self/maps");
  g_out.Str("end maps\n");
  g_out.Flush();
  const uint64_t top = WriteFrames(uc, sp);
  g_out.Flush();
  WriteStack(sp, top);
  g_out.Flush();
  WriteThreadFacts();
  g_out.Str("end\n");
  g_out.Flush();
}

// The fresh run: this program file with this command line, and the record's path.
void ExecReportingRun() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t len = 0;
  ssize_t r;
  while (len + 1 < sizeof g_cmdline &&
         (r = ::read(fd, g_cmdline + len, sizeof g_cmdline - 1 - len)) > 0)
    len += size_t(r);
  ::close(fd);
  g_cmdline[len] = 0;
  size_t argc = 0;
  for (size_t i = 0; i < len && argc + 1 < sizeof g_argv / sizeof *g_argv;) {
    g_argv[argc++] = g_cmdline + i;
    i += std::strlen(g_cmdline + i) + 1;
  }
  if (argc == 0) g_argv[argc++] = g_exe;
  g_argv[argc] = nullptr;

  g_env_record[0] = 0;
  Append(g_env_record, sizeof g_env_record, kRecordEnv);
  Append(g_env_record, sizeof g_env_record, "=");
  Append(g_env_record, sizeof g_env_record, g_record_path);
  size_t envc = 0;
  const size_t name_len = std::strlen(kRecordEnv);
  for (char** e = environ; e && *e && envc + 2 < sizeof g_envp / sizeof *g_envp; ++e)
    if (!(std::strncmp(*e, kRecordEnv, name_len) == 0 && (*e)[name_len] == '='))
      g_envp[envc++] = *e;
  g_envp[envc++] = g_env_record;
  g_envp[envc] = nullptr;

  // Only the record's descriptor passes to the new run.
  const unsigned keep = g_out.fd >= 0 ? unsigned(g_out.fd) : ~0u;
  if (keep != ~0u) ::fcntl(g_out.fd, F_SETFD, 0);
  if (keep == ~0u) {
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  } else {
    if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 4u);
    ::syscall(SYS_close_range, keep + 1, ~0u, 4u);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::alarm(0);  // an alarm outlives execve: the reporting run sets its own
  // By the program's path, so that the process keeps its name; the running file when the path
  // no longer leads to it.
  if (g_exe[0]) ::execve(g_exe, g_argv, g_envp);
  ::execve("/proc/self/exe", g_argv, g_envp);
}

// One line to standard error (the journal under a service manager) before anything else.
void Say(int sig) {
  static Out err;  // not g_out: the record may be half written
  err.fd = 2;
  err.n = 0;
  err.Str(program_invocation_short_name);
  err.Str(": fatal signal ");
  err.Dec(sig);
  err.Str(" (SIG");
  const char* abbrev = ::sigabbrev_np(sig);
  err.Str(abbrev ? abbrev : "?");
  err.Str("); writing the crash report\n");
  err.Flush();
}

}  // namespace

// Ends the process by the signal's default action.
void DieBy(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  ::sigaction(sig, &sa, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::_exit(128 + sig);  // a signal that does not end a process
}

namespace {

void OnFatalSignal(int sig, siginfo_t* si, void* context) {
  const long tid = long(::syscall(SYS_gettid));
  long expected = 0;
  if (!g_reporting_tid.compare_exchange_strong(expected, tid)) {
    // A fault while this run reports: end here.
    if (expected == -1) DieBy(sig);
    // A fault while this thread writes its record: the record so far (the first fault and the
    // settings come first) is reported; a fault on that way too ends the process.
    if (expected == tid) {
      if (g_nested++ == 0 && g_out.fd >= 0) {
        g_out.n = 0;
        static const char kEnd[] = "nested\nend\n";
        [[maybe_unused]] ssize_t n = ::write(g_out.fd, kEnd, sizeof kEnd - 1);
        ExecReportingRun();
      }
      DieBy(sig);
    }
    // Another thread reports: its new run replaces this process.
    for (int i = 0; i < kOtherThreadWaitSeconds * 10; ++i) {
      struct timespec t = {0, 100 * 1000 * 1000};
      ::nanosleep(&t, nullptr);
    }
    DieBy(sig);
  }
  if (!g_reporter || g_reporter->DISABLE.load()) DieBy(sig);
  ::alarm(kWatchdogSeconds);
  Say(sig);
  RecordPath(*g_reporter);
  WriteRecord(sig, si, static_cast<ucontext_t*>(context), tid);
  ExecReportingRun();
  DieBy(sig);
}

// An uncaught C++ exception: its type and text are noted, then abort() raises SIGABRT.
void OnTerminate() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (type) {
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, nullptr);
    g_note[0] = 0;
    Append(g_note, sizeof g_note, "uncaught exception ");
    Append(g_note, sizeof g_note, name ? name : type->name());
    std::free(name);
    try {
      throw;
    } catch (const std::exception& e) {
      Append(g_note, sizeof g_note, ": ");
      Append(g_note, sizeof g_note, e.what());
    } catch (...) {
    }
  } else {
    CopyClipped(g_note, sizeof g_note, "std::terminate called", 21);
  }
  std::abort();
}

}  // namespace

void InstallHandlers(qvGPF& reporter) {
  g_reporter = &reporter;
  const ssize_t n = ::readlink("/proc/self/exe", g_exe, sizeof g_exe - 1);
  g_exe[n > 0 ? n : 0] = 0;
  LoadUnwinder();
  PrepareThread();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFatalSignal;
  // SA_NODEFER: a fault inside the handler reaches it again (see OnFatalSignal) instead of
  // ending the process before the record is reported.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  // A signal something else already handles (a sanitizer of a test build, a debugger's helper)
  // is left to it.
  for (int s : kSignals) {
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) != 0) continue;
    const bool free = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
    if (free || old.sa_sigaction == OnFatalSignal) ::sigaction(s, &sa, nullptr);
  }
  std::set_terminate(OnTerminate);
}

void SetReporting(bool on) {
  g_reporting_tid = on ? -1 : 0;
}

void SetRecordFolder(int fd, const char* folder) {
  const int old = g_folder_fd.exchange(-1);
  if (old >= 0) ::close(old);
  g_folder[0] = 0;
  if (fd < 0) return;
  CopyClipped(g_folder, sizeof g_folder, folder, std::strlen(folder));
  g_folder_fd = fd;
}

void SetRecordHook(void (*hook)()) {
  g_record_hook = hook;
}

}  // namespace crashreport::detail

namespace crashreport {

void PrepareThread() {
  rt::GiveSignalStack();
}

void ReleaseThread() {
  rt::TakeBackSignalStack();
}

}  // namespace crashreport
