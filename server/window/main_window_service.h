// What the main window asks of the service host: its menu installs and removes the service, and
// a close with "Install & Start as Service" hands over to it. The program installs the host at
// start; without one the commands say that the service is not available.
#pragma once

#include <cstdint>
#include <string>

namespace server {

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Each returns 0 on success; `silent` 1 shows no result box.
  virtual int32_t InstallService(uint8_t silent) = 0;
  virtual int32_t InstallAndStartService(uint8_t silent) = 0;
  virtual int32_t RemoveService(uint8_t silent) = 0;
  // The last operation's outcome as one line, for the operator's log.
  virtual std::string Outcome() const = 0;
  // True when the service can be installed and started on this machine by this process; else
  // why not.
  virtual bool ServiceUsable(std::string& why) = 0;
};

// The caller keeps it alive until it is replaced (nullptr: none).
void SetServiceControl(ServiceControl* control);
ServiceControl* GetServiceControl();

}  // namespace server
