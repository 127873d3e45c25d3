#include "core/machine.h"

#include <dirent.h>
#include <sched.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "rt/trace.h"

namespace core {

void SetProcessorAffinity(bool one_processor) {
  if (!one_processor) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count <= 1) return;
  // The first processor the process may use: processor 0 may be outside its cpuset.
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // The call acts on one thread: every thread that runs already is moved, and later threads
  // inherit the mask of the thread that starts them.
  int ret = 1;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) {
      const pid_t tid = pid_t(std::atoi(e->d_name));
      if (tid > 0 && ::sched_setaffinity(tid, sizeof one, &one) != 0) ret = 0;
    }
    ::closedir(d);
  } else if (::sched_setaffinity(0, sizeof one, &one) != 0) {
    ret = 0;
  }
  rt::TraceLine("[DevevUdizev] - This machine uses more than one (" + std::to_string(count) +
                ") processor or supports HyperThreading. Ret = " + std::to_string(ret));
}

void WindowsVersionName(double& number, std::string& name, const std::string& os_release) {
  number = 0;
  name.clear();
  utsname u;
  if (::uname(&u) != 0) {
    name = "GetVersionEx Failed";
    return;
  }
  // "6.12.48-amd64" gives 6.12: the minor number as the decimals (6 + 12/10 would be 7.2).
  number = std::strtod(u.release, nullptr);
  std::ifstream f(os_release);
  for (std::string line; std::getline(f, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string_view v = std::string_view(line).substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    name = v;
  }
  if (name.empty()) name = "Linux";
}

}  // namespace core
