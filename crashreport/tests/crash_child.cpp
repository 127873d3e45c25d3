// The program the crash reporter's tests run and crash.
//
// Usage: crash_child HOW WHERE [--dump=FILE] [--restart] [--once=MARKER] [--email=ADDRESS]
//                              [--details] [--crash-in-report]
// HOW: write, gpf, bus, fpe, ill, abort, throw, overflow, deep, two (two threads fault at
// once), wait (until a signal comes), hang-in-handler, fault-in-handler; WHERE: main, thread (a runtime
// thread) or plain (a thread the runtime does not know, as the console's request threads).
// The faults below are real ones: the sanitizers are kept out of the functions that fault, so
// that the fault itself reaches the reporter.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crashreport/crash_handler.h"
#include "crashreport/crash_reporter.h"
#include "crashreport/raise_fault.h"
#include "rt/signal_stack.h"
#include "rt/thread.h"

namespace {

std::string g_how, g_dump, g_once, g_email;
bool g_restart = false, g_details = false, g_crash_in_report = false, g_ignore = false;

#define FAULTS __attribute__((noinline, no_sanitize("address", "undefined")))

// The pointer passes through an empty asm statement: an optimiser that knew it null would drop
// the write.
FAULTS void WriteNull() {
  int* p = nullptr;
  asm volatile("" : "+r"(p));
  *static_cast<volatile int*>(p) = 1;  // fault: write
}

FAULTS void TouchPastEnd() {
  char path[] = "/tmp/crash_child_bus_XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  std::printf("%d\n", p[0]);  // fault: bus
}

FAULTS int Divide(int d) {
  volatile int divisor = d;
  return 100 / divisor;  // fault: fpe
}

FAULTS void Trap() {
  __builtin_trap();  // fault: ill
}

[[noreturn]] void ThrowIt() {
  throw std::runtime_error("boom");  // fault: throw
}

// Deeper until the stack ends: the bound is never reached.
FAULTS int Recurse(int n) {
  volatile char pad[512];
  pad[0] = char(n);
  if (n == 1 << 30) return 0;
  return Recurse(n + 1) + pad[0];
}

FAULTS int Deep(int n) {
  if (n == 0) {
    WriteNull();
    return 0;
  }
  return Deep(n - 1) + 1;
}

// Two threads fault at one moment: one report, and the process ends.
void TwoAtOnce() {
  std::atomic<int> ready{0};
  auto fault = [&] {
    crashreport::PrepareThread();
    ++ready;
    while (ready.load() < 2) {
    }
    WriteNull();
  };
  std::thread a(fault), b(fault);
  a.join();
  b.join();
}

void HangForEver() {
  for (;;) ::pause();
}

void Crash() {
  if (g_how == "write") WriteNull();
  if (g_how == "gpf") crashreport::RaiseAccessViolation();
  if (g_how == "two") TwoAtOnce();
  if (g_how == "hang-in-handler") {
    crashreport::detail::SetRecordHook(HangForEver);
    WriteNull();
  }
  if (g_how == "wait") {
    std::puts("waiting");
    std::fflush(stdout);
    HangForEver();
  }
  if (g_how == "fault-in-handler") {
    crashreport::detail::SetRecordHook(WriteNull);
    WriteNull();
  }
  if (g_how == "bus") TouchPastEnd();
  if (g_how == "fpe") std::printf("%d\n", Divide(0));
  if (g_how == "ill") Trap();
  if (g_how == "abort") std::abort();
  if (g_how == "throw") ThrowIt();
  if (g_how == "overflow") std::printf("%d\n", Recurse(0));
  if (g_how == "deep") std::printf("%d\n", Deep(40));
}

// Three calls deep, so that the stack shows the callers.
__attribute__((noinline)) void Level3() {
  Crash();
}
__attribute__((noinline)) void Level2() {
  Level3();
}
__attribute__((noinline)) void Level1() {
  Level2();
}

class ChildReporter : public crashreport::qvGPF {
 public:
  void Init() override {
    WINDOWTITLE = "Crash Child";
    SetVersionNumber("9.8.7");
    DUMPFILENAME = g_dump;
    EMAILADDRESS = g_email;
    DUMPFILEAPPEND = 1;
    SPLITEMAIL = 1;
    CLOSEQUIETLY = g_email.empty() ? 1 : 0;
    JUSTEMAIL = g_email.empty() ? 0 : 1;
    RESTARTPROGRAM = g_restart ? 1 : 0;
    SHOWDETAILS = g_details ? 1 : 0;
    qvGPF::Init();
  }
  void BeforeReport() override {
    if (g_ignore) IGNORETHISEXCEPTION = 1;
  }
  void ExtraReportText() override {
    if (g_crash_in_report) WriteNull();
    REPORTTEXT = "extra from the child";
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_how = argv[1];
  const std::string where = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) { return a.substr(std::strlen(name)); };
    if (a.rfind("--dump=", 0) == 0) g_dump = value("--dump=");
    if (a.rfind("--once=", 0) == 0) g_once = value("--once=");
    if (a.rfind("--email=", 0) == 0) g_email = value("--email=");
    if (a == "--restart") g_restart = true;
    if (a == "--ignore") g_ignore = true;
    if (a == "--details") g_details = true;
    if (a == "--crash-in-report") g_crash_in_report = true;
  }
  rt::Attach("main");
  static ChildReporter* reporter = new ChildReporter;  // outlives everything, as in the program
  crashreport::InstallExceptionFilter(*reporter);
  if (!g_once.empty()) {
    if (::access(g_once.c_str(), F_OK) == 0) {
      // Under its own name, as ps and systemd show it.
      char comm[64] = "";
      const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
      const ssize_t n = fd >= 0 ? ::read(fd, comm, sizeof comm - 1) : 0;
      if (fd >= 0) ::close(fd);
      comm[n > 0 ? n : 0] = 0;
      std::printf("started again as %s", comm);
      // With no signal blocked and no descriptor of the crashed run but 0 to 2.
      std::FILE* st = std::fopen("/proc/self/status", "r");
      char line[256];
      while (st && std::fgets(line, sizeof line, st))
        if (std::strncmp(line, "SigBlk:", 7) == 0) std::printf("%s", line);
      if (st) std::fclose(st);
      int fds = 0;
      if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
          if (e->d_name[0] != '.') ++fds;
        ::closedir(d);
      }
      std::printf("fds %d\n", fds - 1);  // the listing's own descriptor not counted
      return 7;
    }
    const int fd = ::open(g_once.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(fd);
  }
  if (where == "thread") {
    std::thread t([] {
      crashreport::PrepareThread();
      rt::Attach("worker");
      Level1();
      crashreport::ReleaseThread();
    });
    t.join();
  } else if (where == "plain") {
    std::thread t([] {
      rt::SignalStackScope stack;
      Level1();
    });
    t.join();
  } else {
    Level1();
  }
  return 0;
}
