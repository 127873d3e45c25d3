#include "app/usage.h"

#include <string_view>

#include "rt/fixed.h"

namespace app {
namespace {

enum class Arg { None, Needed, Optional };

struct Switch {
  const char* name;
  Arg arg;
  const char* help;  // empty: a library's switch, known but not listed
};

constexpr Switch kSwitches[] = {
    {"/data", Arg::Needed,
     "/data=DIR          the data folder (default: Data below the current folder)"},
    {"/smtpport", Arg::Needed, "/smtpport=N        the SMTP port for this run (0: any free port)"},
    {"/popport", Arg::Needed, "/popport=N         the POP3 port for this run (0: any free port)"},
    {"/console", Arg::Needed,
     "/console=PORT      the web console's port on 127.0.0.1 (default 8025)"},
    {"/noconsole", Arg::None, "/noconsole         no web console"},
    {"/newtoken", Arg::None, "/newtoken          a new console token (the old address stops working)"},
    {"/show", Arg::None, "/show              the main window starts visible"},
    {"/debugtrace", Arg::Optional,
     "/debugtrace[=FILE] the debug trace to standard error or a file"},
    {"/debug", Arg::None, "/debug             the window-event library's trace (to standard error)"},
    {"/oneprocessor", Arg::None, "/oneprocessor      run on one processor"},
    {"/installservice", Arg::None, "/installservice    install the systemd service and enable it"},
    {"/startservice", Arg::None, "/startservice      install the service and start it"},
    {"/removeservice", Arg::None, "/removeservice     stop and remove the service"},
    {"/silent", Arg::None, "/silent            with the service switches: no message boxes"},
    {"/service", Arg::None, "/service           run as the systemd service (the unit passes it)"},
    {"/exe", Arg::None, "/exe               run as a desktop program even under systemd"},
    {"--version", Arg::None, "--version          print the version and exit"},
    {"/version", Arg::None, ""},
    {"--help", Arg::None, "--help, -h         print this list and exit"},
    {"-h", Arg::None, ""},
    // The networking library's trace switches.
    {"/netdlllog", Arg::None, ""},
    {"/netdlllogerrors", Arg::None, ""},
    {"/netdlllogall", Arg::None, ""},
    {"/netnolog", Arg::None, ""},
    {"/netall", Arg::None, ""},
    {"/neterrors", Arg::None, ""},
    {"/netdebugtrace", Arg::None, ""},
    {"/netwindow", Arg::None, ""},
    {"/netdllshow", Arg::None, ""},
    {"/wirelacelog", Arg::None, ""},
    {"/wirelacelogerrors", Arg::None, ""},
};

}  // namespace

std::string Usage() {
  std::string out = "usage: mailserver [switches]\n";
  for (const Switch& s : kSwitches)
    if (*s.help) out += std::string("  ") + s.help + "\n";
  out +=
      "  /netdlllog, /netdlllogerrors, /netdlllogall, /netall, /neterrors, /netnolog,\n"
      "  /netdebugtrace, /netwindow, /netdllshow, /wirelacelog, /wirelacelogerrors\n"
      "                     the networking library's trace\n";
  return out;
}

bool KnownSwitches(const rt::Switches& sw, std::string& word) {
  for (const std::string& a : sw.Args()) {
    const size_t eq = a.find_first_of("=:");
    const std::string_view name = std::string_view(a).substr(0, eq);
    bool known = false;
    for (const Switch& s : kSwitches) {
      if (!rt::EqualNoCase(name, s.name)) continue;
      known = s.arg == Arg::Optional || (s.arg == Arg::Needed) == (eq != std::string::npos);
      break;
    }
    if (!known) {
      word = a;
      return false;
    }
  }
  return true;
}

}  // namespace app
