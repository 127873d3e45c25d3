#include "app/service_unit.h"

#include <pwd.h>
#include <sys/stat.h>

#include <string_view>

#include "rt/fixed.h"

namespace app {
namespace {

// One word of a command line (`exec`: "$" starts a variable there) or of a path list: "%" (a
// specifier) escaped, quoted when it holds blanks, quotes or backslashes.
std::string Word(std::string_view w, bool exec = false) {
  std::string out;
  bool quote = w.empty();
  for (char c : w) {
    if (c == '%') out += '%';
    if (c == '$' && exec) out += '$';
    if (c == '\\' || c == '"') {
      out += '\\';
      quote = true;
    }
    if (c == ' ' || c == '\t' || c == '\'') quote = true;
    out += c;
  }
  return quote ? "\"" + out + "\"" : out;
}

// A setting that takes the rest of the line as one path: only specifiers are escaped.
std::string Path(std::string_view p) {
  std::string out;
  for (char c : p) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool UnderHome(const std::string& p) {
  for (std::string_view top : {"/home", "/root", "/run/user"})
    if (p == top || (p.starts_with(top) && p[top.size()] == '/')) return true;
  return false;
}

}  // namespace

std::string UnitText(const UnitSettings& s) {
  const bool home =
      UnderHome(s.data_folder) || UnderHome(s.working_folder) || UnderHome(s.executable);
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + s.description + "\n";
  t += "After=network-online.target\n";
  t += "Wants=network-online.target\n";
  // Restarted after a failure, but not endlessly when it fails at once each time.
  t += "StartLimitIntervalSec=300\n";
  t += "StartLimitBurst=5\n";
  t += "\n[Service]\n";
  // Ready once both ports accept; the main window's timer feeds the watchdog.
  t += "Type=notify\n";
  t += "NotifyAccess=main\n";
  t += "ExecStart=" + Word(s.executable, true) + " /service " +
       Word("/data=" + s.data_folder, true) + "\n";
  t += "WorkingDirectory=" + Path(s.working_folder) + "\n";
  if (!s.user.empty()) t += "User=" + s.user + "\n";
  t += "UMask=0077\n";
  t += "WatchdogSec=120\n";
  t += "Restart=on-failure\n";
  t += "RestartSec=5\n";
  t += "RestartForceExitStatus=" + std::to_string(kExitRestart) + "\n";
  // The graceful close waits for the connections to end; a second SIGTERM is not sent.
  t += "TimeoutStopSec=120\n";
  // Ports 25 and 110 without any other privilege, whoever the service runs as.
  t += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  t += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
  t += "NoNewPrivileges=yes\n";
  t += "ProtectSystem=strict\n";
  t += "ReadWritePaths=" + Word(s.data_folder) + "\n";
  // A program or data folder below a home folder stays reachable: the homes are then only
  // read-only.
  t += std::string("ProtectHome=") + (home ? "read-only" : "yes") + "\n";
  t += "PrivateTmp=yes\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

std::string ServiceUser(const std::string& install_as, const std::string& data_folder) {
  const std::string lower = rt::Lower(install_as);
  const bool system_account = lower.empty() || lower == "nt authority\\localsystem" ||
                              lower == "localsystem" || lower == ".\\localsystem";
  if (!system_account) {
    if (const passwd* pw = ::getpwnam(install_as.c_str())) return pw->pw_uid == 0 ? "" : install_as;
  }
  struct stat st;
  if (::stat(data_folder.c_str(), &st) != 0 || st.st_uid == 0) return "";
  if (const passwd* pw = ::getpwuid(st.st_uid)) return pw->pw_name;
  return std::to_string(st.st_uid);
}

}  // namespace app
