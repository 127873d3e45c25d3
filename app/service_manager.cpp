#include "app/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace app {
namespace {

// True when `name` is an executable file in a folder of PATH.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ServiceManager* g_manager = nullptr;

}  // namespace

int Systemd::Available(std::string& why) {
  struct stat st;
  if (::stat(booted_marker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "systemd is not running on this machine (" + booted_marker + " is missing)";
    return ENOENT;
  }
  if (!OnPath("systemctl")) {
    why = "systemctl was not found on PATH";
    return ENOENT;
  }
  return 0;
}

bool Systemd::MayManage(std::string& why) {
  if (needs_root && ::geteuid() != 0) {
    why = "This process requires administrator rights in order to create this service.";
    return false;
  }
  if (::access(unit_folder.c_str(), W_OK) != 0) {
    why = "This process requires administrator rights in order to create this service. (" +
          unit_folder + ": " + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

int Systemd::Systemctl(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> words{"systemctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return 127;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int e = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (e != 0) {
    ::close(out[0]);
    return 127;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServiceManager& GetServiceManager() {
  static Systemd real;
  return g_manager ? *g_manager : real;
}

void SetServiceManager(ServiceManager* manager) {
  g_manager = manager;
}

}  // namespace app
