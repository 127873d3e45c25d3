// The pppd dial-up backend: a phone-book entry is a pppd peer file (in /etc/ppp/peers or the
// folder the settings name), a dial is `pppd call ENTRY nodetach` followed through its log
// lines and its exit status, a connection is a running pppd link, a device is a serial port.
//
// Settings (HKEY_LOCAL_MACHINE "SOFTWARE\Orvendale\Wirelace\DialUp"): "PeersFolder" and
// "Pppd" (the program) replace the defaults. Without the program the service is missing.
#pragma once

#include <memory>
#include <string>

#include "net/dialup/dun_backend.h"

namespace net {

struct PppdConfig {
  std::string program;      // empty: /usr/sbin/pppd, then /sbin/pppd
  std::string peersFolder;  // empty: /etc/ppp/peers
  std::string devFolder = "/dev";
  std::string runFolder = "/var/run";  // where pppd writes "<interface>.pid"
};

std::shared_ptr<DUNBackend> MakePppdBackend(const PppdConfig& config);
// The configuration from the settings.
std::shared_ptr<DUNBackend> MakePppdBackend();

// The dial-up error number of a pppd exit status (before the link was up).
int32_t PppdExitError(int status);

}  // namespace net
