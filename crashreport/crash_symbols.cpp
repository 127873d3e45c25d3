#include "crashreport/crash_symbols.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace crashreport {
namespace {

// Separate debug files beside the module or under /usr/lib/debug (the -dbgsym packages).
char g_debuginfo_dirs[] = "-.debug:/usr/lib/debug";
char* g_debuginfo_path = g_debuginfo_dirs;

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &g_debuginfo_path,
};

std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

// Runs a program with arguments (no shell) and returns what it wrote, or empty.
std::string Capture(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int e = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (e == 0) {
    char buf[1024];
    ssize_t r;
    while (out.size() < 65536 &&
           ((r = ::read(fds[0], buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR)))
      if (r > 0) out.append(buf, size_t(r));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  }
  ::close(fds[0]);
  return out;
}

}  // namespace

struct Symbols::Impl {
  Dwfl* dwfl = nullptr;
};

Symbols::Symbols(const std::string& maps) : impl_(new Impl) {
  impl_->dwfl = dwfl_begin(&kCallbacks);
  if (!impl_->dwfl) return;
  dwfl_report_begin(impl_->dwfl);
  std::string copy = maps;
  if (FILE* f = ::fmemopen(copy.data(), copy.size(), "r")) {
    dwfl_linux_proc_maps_report(impl_->dwfl, f);
    std::fclose(f);
  }
  dwfl_report_end(impl_->dwfl, nullptr, nullptr);
}

Symbols::~Symbols() {
  if (impl_->dwfl) dwfl_end(impl_->dwfl);
}

CodePlace Symbols::Lookup(uint64_t address) {
  CodePlace p;
  if (!impl_->dwfl) return p;
  Dwfl_Module* m = dwfl_addrmodule(impl_->dwfl, address);
  if (!m) return p;
  const char* name =
      dwfl_module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  p.in_module = true;
  p.module = name ? name : "";
  if (const char* proc = dwfl_module_addrname(m, address)) {
    p.proc = Demangle(proc);
    p.debug = true;
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(m, address)) {
    int number = 0;
    if (const char* src = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      p.src = src;
      p.line = number;
      p.debug = true;
    }
  }
  return p;
}

std::string PackageVersion(const std::string& file) {
  // The package database names files by their path before /lib was merged into /usr/lib.
  std::vector<std::string> paths{file};
  if (file.rfind("/usr/lib/", 0) == 0) paths.push_back(file.substr(4));
  for (const std::string& path : paths) {
    const std::string owner = Capture({"dpkg-query", "-S", path});
    const size_t colon = owner.find(": ");
    if (owner.empty() || colon == std::string::npos) continue;
    std::string package = owner.substr(0, colon);
    if (package.find(',') != std::string::npos) package.resize(package.find(','));
    std::string version = Capture({"dpkg-query", "-W", "-f=${Version}", package});
    while (!version.empty() && (version.back() == '\n' || version.back() == ' '))
      version.pop_back();
    if (!version.empty()) return version;
  }
  return "";
}

}  // namespace crashreport
