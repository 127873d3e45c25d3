#include "app/service_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/service_manager.h"
#include "app/service_unit.h"
#include "rt/durable.h"
#include "rt/safe_path.h"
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

// "/service" is on the unit's command line; a notify socket means systemd waits for our
// readiness. The program's own folder as the current folder says nothing here.
bool StartedAsService(const std::vector<std::string>& args) {
  auto has = [&](std::string_view w) {
    return std::find(args.begin(), args.end(), w) != args.end();
  };
  return !has("/exe") && (has("/service") || std::getenv("NOTIFY_SOCKET") != nullptr);
}

int Stillrun::_Start() {
  const int handled = ProcessCommandLine();
  if (handled >= 0) return handled;
  if (ManageInstance() != 0) return kExitStartFailed;
  // The body runs on this thread in both modes; as a service, systemd's stop request (SIGTERM)
  // takes the same path as in the foreground.
  AMSERVICE = StartedAsService(args_) ? 1 : 0;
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

std::string InstanceLockPath(const std::string& folder, std::string_view service) {
  std::string path = folder.empty() ? "." : folder;
  if (path.back() != '/') path += '/';
  return path + "Stillrun_" + std::string(service) + ".lock";
}

std::string AlreadyRunningText(std::string_view display_name) {
  return "Warning " + std::string(display_name) +
         " cannot load as another instance is already running.";
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int InstanceLock::Take(const std::string& path, std::string& error) {
  if (fd_ >= 0) return 0;
  const int fd = rt::OpenNoLinks(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    const int e = errno;
    error = "Could not open " + path + ": " + std::strerror(e);
    return e;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return 0;
  }
  const int e = errno;
  ::close(fd);
  if (e != EWOULDBLOCK) error = "Could not lock " + path + ": " + std::strerror(e);
  return e;
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string Stillrun::InstanceLockPath() const {
  return app::InstanceLockPath(folder_, SERVICENAME.View());
}

// One process per data folder: an exclusive lock on a file in it, held until the process ends
// (and not inherited by a program it starts).
int Stillrun::ManageInstance() {
  if (NOMUTEX == 1) return 0;
  std::string error;
  const int taken = lock_.Take(InstanceLockPath(), error);
  if (taken == 0) {
    FIRSTINSTANCE = 1;
    return 0;
  }
  FIRSTINSTANCE = 0;
  if (taken != EWOULDBLOCK) {
    ERRORSTRING = error;
    std::fprintf(stderr, "%s\n", ERRORSTRING.c_str());
    return taken;
  }
  if (ALLOWONLYONEINSTANCE == 0) return 0;
  ShowAlreadyRunning();
  return taken;
}

void Stillrun::ShowAlreadyRunning() {
  ERRORSTRING = AlreadyRunningText(DISPLAYNAME.View());
  std::fprintf(stderr, "%s\n", ERRORSTRING.c_str());
}

void Stillrun::ReleaseInstance() {
  lock_.Release();
}

void Stillrun::Show(uint8_t silent) {
  if (silent) return;
  std::string text = ERRORSTRING;
  for (size_t i = 0; (i = text.find("\r\n", i)) != std::string::npos;) text.erase(i, 1);
  for (size_t i = 0; (i = text.find('|', i)) != std::string::npos;) text.replace(i, 1, "\n");
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string Stillrun::Outcome() const {
  std::string text = ERRORSTRING;
  for (char& c : text)
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

bool Stillrun::ServiceUsable(std::string& why) {
  ServiceManager& manager = GetServiceManager();
  if (manager.Available(why) != 0) return false;
  if (manager.MayManage(why)) return true;
  if (why.empty()) why = "this process lacks the rights to install a service.";
  return false;
}

std::string Stillrun::ErrorText(int code) {
  return std::string(std::strerror(code)) + " (" + std::to_string(code) + ")";
}

std::string Stillrun::NameParts() const {
  return " |Name = [" + SERVICENAME.Str() + "]" + " |DisplayName = [" + DISPLAYNAME.Str() + "]" +
         " |Executable = [" + EXECUTABLE.Str() + "]";
}

std::string Stillrun::UnitPath() const {
  return GetServiceManager().UnitFolder() + "/" + SERVICENAME.Str() + ".service";
}

namespace {

// What a service needs when the manager is not there: the way to act on it, not a right.
const char* const kNeedsSystemd =
    "A service is run by systemd: systemd must be running on this machine (as process 1), "
    "with systemctl on PATH.";

std::string Rights(const char* what, const std::string& detail) {
  return std::string(" |Error = This process requires administrator rights in order to ") + what +
         " this service." + (detail.empty() ? "" : " (" + detail + ")");
}

std::string Command(const std::vector<std::string>& args, int status) {
  std::string text = "systemctl";
  for (const auto& a : args) text += " " + a;
  return text +
         (status == 127 ? " could not be run" : " exited with status " + std::to_string(status));
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "/";
}

}  // namespace

// Writes the unit (a new one, or over the old one: install means create or update), then makes
// systemd read it and start it at boot.
int32_t Stillrun::InstallService(uint8_t silent) {
  const std::string name = SERVICENAME.Str();
  if (name.empty()) {
    ERRORSTRING = "Could not install service. ServiceName is blank.";
    Show(silent);
    return -1;
  }
  ServiceManager& manager = GetServiceManager();
  std::string why;
  if (const int e = manager.Available(why)) {
    ERRORSTRING = name + " Service failed to install." +
                  " |Can't create service entry. No Service Control Manager available." +
                  " |Error = " + why + " (" + std::to_string(e) + ")" + " |" + kNeedsSystemd +
                  NameParts();
    Show(silent);
    return -2;
  }
  if (!manager.MayManage(why)) {
    ERRORSTRING = name + " Service failed to install." + " |Can't create service entry." +
                  Rights("create", why) + NameParts();
    Show(silent);
    return -3;
  }
  const std::string path = UnitPath();
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  const std::string failed =
      existed ? " Service was previously installed but failed to update." +
                    std::string(" |Could not be updated.")
              : " Service failed to install." + std::string(" |Can't create service entry.");
  UnitSettings unit;
  unit.description = DESCRIPTION.Empty() ? DISPLAYNAME.Str() : DESCRIPTION.Str();
  unit.executable = EXECUTABLE.Str();
  unit.data_folder = folder_.empty() ? CurrentFolder() : folder_;
  unit.working_folder = CurrentFolder();
  unit.user = ServiceUser(INSTALLASUSERNAME.Str(), unit.data_folder);
  int e = rt::WriteFileDurable(path, UnitText(unit));
  if (e == 0) e = rt::ChmodNoLinks(path, 0644);  // systemctl reads it as any user
  if (e != 0) {
    ERRORSTRING = name + failed + " |Error = " + ErrorText(e) + NameParts();
    Show(silent);
    return e;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"daemon-reload"}, {"enable", name + ".service"}}) {
    const int status = manager.Systemctl(args);
    if (status == 0) continue;
    ERRORSTRING = name + failed + " |Error = " + Command(args, status) + NameParts();
    Show(silent);
    return -4;
  }
  ERRORSTRING = name + (existed ? " Service was installed & updated successfully."
                                : " Service was installed successfully.");
  Show(silent);
  return 0;
}

int32_t Stillrun::InstallAndStartService(uint8_t silent) {
  if (AMSERVICE == 1) silent = 1;
  const int32_t installed = InstallService(1);
  if (installed != 0) {
    ERRORSTRING = "Service could not be started, as it failed to Install.\r\n" + ERRORSTRING;
    Show(silent);
    return installed;
  }
  if (AMSERVICE == 1) {
    ERRORSTRING = "Already running as a service. No need to start it.";
    return 0;
  }
  // The service takes this data folder's instance lock once it starts.
  ReleaseInstance();
  return StartService(SERVICENAME.Str(), silent);
}

// `systemctl start` of a notify service returns once the service reports ready (its ports
// accept) or has failed; then the state says which.
int32_t Stillrun::StartService(const std::string& name, uint8_t silent) {
  if (name.empty()) {
    ERRORSTRING = "Could not start service. ServiceName is blank.";
    Show(silent);
    return -1;
  }
  ServiceManager& manager = GetServiceManager();
  std::string why;
  if (const int e = manager.Available(why)) {
    ERRORSTRING = name + " Service failed to start." +
                  " |Can't open service entry. No Service Control Manager available." +
                  " |Error = " + why + " (" + std::to_string(e) + ")" + " |Name = [" + name + "]";
    Show(silent);
    return -2;
  }
  if (!manager.MayManage(why)) {
    ERRORSTRING =
        name + " Service failed to start." + Rights("start", why) + " |Name = [" + name + "]";
    Show(silent);
    return -3;
  }
  const std::vector<std::string> start{"start", name + ".service"};
  if (const int status = manager.Systemctl(start)) {
    ERRORSTRING = name + " Service failed to start." + " |Can't start service." +
                  " |Error = " + Command(start, status) + " |Name = [" + name + "]";
    Show(silent);
    return -40;
  }
  std::string state;
  manager.Systemctl({"is-active", name + ".service"}, &state);
  if (std::string_view(state).substr(0, state.find_first_of(" \r\n")) == "active") {
    ERRORSTRING = name + " Service was started successfully.";
    return 0;
  }
  ERRORSTRING = name + " Service could not be started.";
  Show(silent);
  return -40;
}

// Disables and removes the unit. A running service that removes itself (the main window's menu)
// runs on until it stops; from outside it is stopped first.
int32_t Stillrun::RemoveService(uint8_t silent) {
  const std::string name = SERVICENAME.Str();
  if (name.empty()) {
    ERRORSTRING = "Could not remove service. ServiceName is blank.";
    return -1;
  }
  const std::string failed = name + " Service failed to be removed as a service.";
  ServiceManager& manager = GetServiceManager();
  std::string why;
  if (manager.Available(why) != 0) {
    ERRORSTRING = failed + " |Cannot open Service Manager." +
                  " |Error = No Service Control Manager available: " + why + ". " + kNeedsSystemd +
                  NameParts();
    Show(silent);
    return -13;
  }
  if (!manager.MayManage(why)) {
    ERRORSTRING = failed + Rights("remove", why) + NameParts();
    Show(silent);
    return -12;
  }
  const std::string path = UnitPath();
  if (::access(path.c_str(), F_OK) != 0) {
    const int e = errno;
    ERRORSTRING = failed + " |Cannot open and remove Service Entry." +
                  " Error = " + std::to_string(e) + NameParts();
    Show(silent);
    return e ? e : -11;
  }
  std::vector<std::string> disable{"disable"};
  if (AMSERVICE == 0) disable.push_back("--now");
  disable.push_back(name + ".service");
  int32_t result = 0;
  if (const int status = manager.Systemctl(disable)) {
    ERRORSTRING = failed + " |Can't remove service entry." +
                  " Error = " + Command(disable, status) + NameParts();
    result = -10;
  } else if (const int e = rt::UnlinkNoLinks(path); e != 0) {
    ERRORSTRING =
        failed + " |Can't remove service entry." + " Error = " + std::to_string(e) + NameParts();
    result = e;
  } else {
    rt::SyncFolder(rt::FolderOf(path));
    manager.Systemctl({"daemon-reload"});
    ERRORSTRING = name + " Service was removed as a service successfully.";
  }
  Show(silent);
  return result;
}

}  // namespace app
