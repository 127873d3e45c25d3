#include "app/service_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "rt/trace.h"

namespace app {

Stillrun::Stillrun() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  EXECUTABLE = n > 0 ? std::string_view(path, size_t(n)) : std::string_view();
}

Stillrun::~Stillrun() {
  ReleaseInstance();
}

bool Stillrun::HasArgument(std::string_view word) const {
  if (word.empty()) return false;
  for (const auto& a : args_)
    if (a == word) return true;
  return false;
}

int Stillrun::_Start() {
  const int handled = ProcessCommandLine();
  if (handled >= 0) return handled;
  if (ManageInstance() != 0) return kExitStartFailed;
  // No service manager runs this program yet: it always runs in the foreground ("/exe" asks
  // for that explicitly).
  AMSERVICE = 0;
  return RunApplication();
}

int Stillrun::ProcessCommandLine() {
  if (ALLOWCOMMANDLINE == 0) return -1;
  const uint8_t silent = HasArgument(SILENTSWITCH) ? 1 : 0;
  if (HasArgument(INSTALLANDSTARTSWITCH)) return InstallAndStartService(silent) == 0 ? 0 : 1;
  if (HasArgument(INSTALLSWITCH)) return InstallService(silent) == 0 ? 0 : 1;
  if (HasArgument(REMOVESWITCH)) return RemoveService(silent) == 0 ? 0 : 1;
  return -1;
}

std::string Stillrun::InstanceLockPath() const {
  std::string folder = folder_.empty() ? "." : folder_;
  if (folder.back() != '/') folder += '/';
  return folder + "Stillrun_" + SERVICENAME.Str() + ".lock";
}

// One process per data folder: an exclusive lock on a file in it, held until the process ends
// (and not inherited by a program it starts).
int Stillrun::ManageInstance() {
  if (NOMUTEX == 1) return 0;
  const std::string path = InstanceLockPath();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ERRORSTRING = "Could not open " + path + ": " + std::strerror(error);
    std::fprintf(stderr, "%s\n", ERRORSTRING.c_str());
    return error;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_fd_ = fd;
    FIRSTINSTANCE = 1;
    return 0;
  }
  const int error = errno;
  ::close(fd);
  FIRSTINSTANCE = 0;
  if (error != EWOULDBLOCK) {
    ERRORSTRING = "Could not lock " + path + ": " + std::strerror(error);
    std::fprintf(stderr, "%s\n", ERRORSTRING.c_str());
    return error;
  }
  if (ALLOWONLYONEINSTANCE == 0) return 0;
  ShowAlreadyRunning();
  return error;
}

void Stillrun::ShowAlreadyRunning() {
  ERRORSTRING =
      "Warning " + DISPLAYNAME.Str() + " cannot load as another instance is already running.";
  std::fprintf(stderr, "%s\n", ERRORSTRING.c_str());
}

void Stillrun::ReleaseInstance() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void Stillrun::Show(uint8_t silent) {
  if (silent) return;
  std::string text = ERRORSTRING;
  for (size_t i = 0; (i = text.find('|', i)) != std::string::npos;) text.replace(i, 1, "\n");
  std::fprintf(stderr, "%s\n", text.c_str());
}

int32_t Stillrun::NotAvailable(uint8_t silent) {
  ERRORSTRING = SERVICENAME.Str() +
                " Service: running as a service is not available in this version; the program "
                "runs in the foreground only.";
  Show(silent);
  return -2;
}

int32_t Stillrun::InstallService(uint8_t silent) {
  return NotAvailable(silent);
}

int32_t Stillrun::InstallAndStartService(uint8_t silent) {
  return NotAvailable(silent);
}

int32_t Stillrun::RemoveService(uint8_t silent) {
  return NotAvailable(silent);
}

}  // namespace app
