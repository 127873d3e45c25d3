// Every thread of this process as a wait that ran out of its bound shows it: each thread's name,
// state and kernel wait channel (/proc), then each one's stack from gdb when it is installed. A
// test that waited far longer than its step can take prints where the program stood instead of
// a bare "false".
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rt_test {

inline std::string ReadSmall(const std::string& path) {
  std::ifstream f(path);
  std::string text;
  std::getline(f, text, '\0');
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "?" : text;
}

// `gdb_seconds` bounds gdb (it is killed then): a sanitizer build's symbols load slowly on a
// busy machine. gdb writes to a file, not a pipe: this process stands still while it is attached
// and could not empty a pipe.
inline std::string ThreadDump(int gdb_seconds = 30) {
  std::ostringstream out;
  std::vector<int> tids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(tasks))
      if (e->d_name[0] != '.') tids.push_back(std::atoi(e->d_name));
    ::closedir(tasks);
  }
  std::sort(tids.begin(), tids.end());
  for (const int tid : tids) {
    const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
    const std::string stat = ReadSmall(task + "stat");
    const size_t paren = stat.rfind(')');
    const std::string state = paren == std::string::npos ? "?" : stat.substr(paren + 2, 1);
    out << "thread " << tid << " " << ReadSmall(task + "comm") << " state " << state << " waits in "
        << ReadSmall(task + "wchan") << "\n";
  }
  if (::access("/usr/bin/gdb", X_OK) != 0) return out.str() + "(no gdb for the stacks)\n";
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // where only a parent may attach
  char name[] = "/tmp/thread-dump-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return out.str() + "(no file for gdb's output)\n";
  ::close(fd);
  const std::string command = "timeout -s KILL " + std::to_string(gdb_seconds) +
                              " /usr/bin/gdb -p " + std::to_string(::getpid()) +
                              " -batch -nx -ex 'thread apply all bt' >" + name + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream f(name);
  out << f.rdbuf();
  if (status != 0) out << "(gdb ended with status " << status << ")\n";
  ::unlink(name);
  return out.str();
}

}  // namespace rt_test
