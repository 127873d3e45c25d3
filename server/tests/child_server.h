// A server in a child process for the SIGKILL tests: this test program run again with a filter
// naming the child's test and an environment variable set; the child prints
// "child FOLDER PORT" and waits to be killed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace servertest {

// The child's side: tells the parent its folder and port, then waits (at most a minute) for the
// parent to kill it.
inline void AnnounceAndWait(const std::string& dir, uint16_t port) {
  std::printf("child %s %u\n", dir.c_str(), unsigned(port));
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) ::usleep(100000);
}

struct ChildServer {
  pid_t pid = -1;
  std::string dir;
  uint16_t port = 0;

  // Runs the test `filter` names with `env`=1 in a child; true once it told its folder and port.
  bool Start(const std::string& filter, const std::string& env) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string self = "/proc/self/exe", flag = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), flag.data(), nullptr};
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.push_back(env + "=1");
    std::vector<char*> envp;
    for (std::string& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int e = ::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (e != 0) {
      ::close(out[0]);
      pid = -1;
      return false;
    }
    // A sanitizer build of the test program takes about a second of processor time to start;
    // on a loaded machine that can stretch past 20 s.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find('\n', text.find("child ")) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char b[512];
      const ssize_t n = ::read(out[0], b, sizeof b);
      if (n <= 0) break;
      text.append(b, size_t(n));
    }
    ::close(out[0]);
    // "child FOLDER PORT": the folder is any path (no length limit), the port its last word.
    const size_t at = text.find("child ");
    if (at == std::string::npos) return false;
    const size_t eol = text.find('\n', at);
    const std::string line = text.substr(at + 6, eol - at - 6);
    const size_t space = line.rfind(' ');
    unsigned p = 0;
    if (space == std::string::npos || space == 0 ||
        std::sscanf(line.c_str() + space, " %u", &p) != 1)
      return false;
    dir = line.substr(0, space);
    port = uint16_t(p);
    return true;
  }
  void Kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }
  ~ChildServer() { Kill(); }
};

}  // namespace servertest
