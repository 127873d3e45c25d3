// The service manager the service host installs, starts and removes the service through: systemd,
// reached by writing a unit file and running `systemctl`. Tests give it a unit folder of their
// own and a stand-in `systemctl` first on PATH.
#pragma once

#include <string>
#include <vector>

namespace app {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // 0 when the manager runs on this machine; otherwise an errno and the reason.
  virtual int Available(std::string& why) = 0;
  // True when this process may write units and run the manager's commands.
  virtual bool MayManage(std::string& why) = 0;
  virtual std::string UnitFolder() = 0;
  // Runs `systemctl` with the arguments; returns its exit status (127 when it could not run,
  // -1 when it died of a signal) and, when `output` is given, its standard output.
  virtual int Systemctl(const std::vector<std::string>& args, std::string* output = nullptr) = 0;
};

// systemd as PID 1 is known by its run-time folder; `systemctl` is looked up on PATH.
class Systemd : public ServiceManager {
 public:
  std::string unit_folder = "/etc/systemd/system";
  std::string booted_marker = "/run/systemd/system";
  bool needs_root = true;

  int Available(std::string& why) override;
  bool MayManage(std::string& why) override;
  std::string UnitFolder() override { return unit_folder; }
  int Systemctl(const std::vector<std::string>& args, std::string* output) override;
};

// The systemd manager of the process (tests replace it; nullptr restores the real one).
ServiceManager& GetServiceManager();
void SetServiceManager(ServiceManager* manager);

}  // namespace app
