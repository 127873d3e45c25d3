// The service host: decides how the program runs (in the foreground, or as a systemd service),
// handles the service switches, keeps a second copy of the program off the same data folder, and
// runs the program body.
//
// The service is a systemd unit (service_unit.h) written, enabled, started and removed through
// the service manager (service_manager.h). The program runs as the service when systemd starts
// it: with "/service" (the unit's command line) or systemd's environment; "/exe" keeps it in the
// foreground whatever the environment says.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/fixed.h"
#include "server/window/main_window_service.h"

namespace app {

// True when systemd started the program with these arguments (program name first) and it runs
// as the service: "/service" on the unit's command line or a notify socket, and no "/exe".
bool StartedAsService(const std::vector<std::string>& args);

// Exit statuses of the process.
enum : int {
  kExitOk = 0,           // a normal close
  kExitStartFailed = 1,  // data folder unusable, second instance, failed login, failed switch
  kExitUnclean = 1,      // threads still running at the end, or a third stop signal
  // kExitRestart (service_unit.h): the service asks systemd to start it again
};

// The single-instance lock of a data folder: an exclusive lock on a file in it, held while this
// object keeps its descriptor (not inherited by a program the process starts).
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock() { Release(); }
  // 0 when taken (or held already); EWOULDBLOCK when another process holds it; else the error
  // number, with `error` saying what failed.
  int Take(const std::string& path, std::string& error);
  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

// "<folder>/Stillrun_<service>.lock" ("." for an empty folder).
std::string InstanceLockPath(const std::string& folder, std::string_view service);
// The line a second copy on a data folder shows before it ends.
std::string AlreadyRunningText(std::string_view display_name);

class Stillrun : public server::ServiceControl {
 public:
  Stillrun();
  ~Stillrun() override;

  rt::CText<256> SERVICENAME;
  rt::CText<256> DISPLAYNAME;
  rt::CText<256> DESCRIPTION;
  rt::CText<PATH_MAX> EXECUTABLE;  // any path: the unit names the program file whole
  int32_t INTERACTWITHDESKTOP = 1;
  int32_t AUTOMATIC = 1;
  int32_t ALLOWCOMMANDLINE = 0;
  int32_t SETPATHTOEXEFOLDER = 1;
  int32_t LOGGINGON = 0;
  int32_t NOMUTEX = 0;
  int32_t ALLOWONLYONEINSTANCE = 0;
  int32_t FIRSTINSTANCE = 0;
  int32_t AMSERVICE = 0;
  int32_t _RUNAPPLICATIONCALLED = 0;
  std::string INSTALLANDSTARTSWITCH = "/iss";
  std::string INSTALLSWITCH = "/is";
  std::string REMOVESWITCH = "/rs";
  std::string SILENTSWITCH = "/silent";
  rt::CText<80> INSTALLASUSERNAME;
  rt::CText<80> INSTALLASPASSWORD;
  std::string ERRORSTRING;

  // The command-line words after the program name.
  void SetArguments(std::vector<std::string> args) { args_ = std::move(args); }
  // The folder whose single-instance lock this process takes.
  void SetInstanceFolder(std::string folder) { folder_ = std::move(folder); }
  // The lock taken before the program wrote anything in the folder: kept as this process's.
  void AdoptInstanceLock(InstanceLock lock) { lock_ = std::move(lock); }

  // Decides the mode and runs; returns the process's exit status.
  virtual int _Start();
  // The service switches: -1 when none is given, else the exit status of the operation. A
  // switch counts only as a whole argument, so a path that contains one is not taken for it.
  virtual int ProcessCommandLine();
  // The single-instance rule: 0 when this process may run.
  virtual int ManageInstance();
  virtual void ShowAlreadyRunning();
  virtual void ReleaseInstance();
  // The program body; returns the exit status.
  virtual int RunApplication() { return kExitOk; }

  // Each returns 0 on success, else a negative code of the operation or an errno; ERRORSTRING
  // holds the outcome, shown unless silent.
  int32_t InstallService(uint8_t silent) override;
  int32_t InstallAndStartService(uint8_t silent) override;
  int32_t StartService(const std::string& name, uint8_t silent);
  int32_t RemoveService(uint8_t silent) override;
  // ERRORSTRING on one line ("|" and line breaks as blanks).
  std::string Outcome() const override;
  bool ServiceUsable(std::string& why) override;
  // The system's text for an errno, then " (" code ")".
  static std::string ErrorText(int code);

  // "<folder>/Stillrun_<SERVICENAME>.lock".
  std::string InstanceLockPath() const;

 protected:
  // Shows a result unless silent: to standard error (no desktop to show a box on).
  void Show(uint8_t silent);
  bool HasArgument(std::string_view word) const;

 private:
  // " |Name = [...] |DisplayName = [...] |Executable = [...]".
  std::string NameParts() const;
  std::string UnitPath() const;
  std::vector<std::string> args_;
  std::string folder_;
  InstanceLock lock_;
};

}  // namespace app
