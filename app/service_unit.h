// The systemd unit of the service: how systemd starts, watches, confines and restarts it.
#pragma once

#include <string>

namespace app {

// Exit status that asks systemd to start the service again (a restart after a crash report).
constexpr int kExitRestart = 75;

struct UnitSettings {
  std::string description;
  std::string executable;
  std::string data_folder;     // the installing run's data folder: the service's only writable one
  std::string working_folder;  // the installing run's current folder
  std::string user;            // the account to run as; empty: the owner of the data folder
};

// The unit file's text.
std::string UnitText(const UnitSettings& s);

// The account the service runs as: `install_as` when it names an account of this machine (the
// names of the local system account do not), else the owner of the data folder; empty when that
// is root, so that the service runs as root confined to binding low ports.
std::string ServiceUser(const std::string& install_as, const std::string& data_folder);

}  // namespace app
