#include "rt/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "rt/signal_stack.h"
#include "rt/trace.h"

extern char** environ;

namespace rt {

void OccupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the lower ones are open by now.
    const int got = ::open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) ::close(got);
  }
}

int ShellOpen(std::string_view target, pid_t* child) {
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos)
    return EINVAL;
  return ShellRun({"xdg-open", std::string(target)}, child);
}

int ShellRun(const std::vector<std::string>& args, pid_t* child) {
  if (args.empty() || args[0].empty()) return EINVAL;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return EINVAL;
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  // The program starts with no blocked signals and default handlers, whatever this thread has.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    Trace("Shell", "Could not start " + args[0] + (args.size() > 1 ? " for " + args[1] : "") +
                       ": " + std::to_string(e));
    return e;
  }
  if (child) {
    *child = pid;
  } else {
    std::thread([pid] {
      SignalStackScope stack;
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return 0;
}

void PlaySound(std::string_view) {}

}  // namespace rt
