#include "app/usage.h"

#include <iterator>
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

// The libraries' switches for logging and debugging, listed under a heading of their own. A
// switch whose library has nothing to act on here is accepted, and its line says so.
constexpr Switch kLibrarySwitches[] = {
    {"/SecDbg", Arg::None,
     "/SecDbg            access library: says which access file could not be opened, and why"},
    {"/debugkeyvane", Arg::None,
     "/debugkeyvane      access library: a stop box for each row Browse Users fills"},
    {"/LGDebug", Arg::None, "/LGDebug           hyperlink library: its debug trace"},
    {"/LGDebugList", Arg::None,
     "/LGDebugList       hyperlink library: a line for each click on a list's link column; also /LGDebug"},
    {"/LGdbg", Arg::None,
     "/LGdbg             hyperlink library: registry look-ups (none here: xdg-open opens links)"},
    {"/LGdbgReg", Arg::None,
     "/LGdbgReg          hyperlink library: registry tries (none here: xdg-open opens links)"},
    {"/XPCheck", Arg::None,
     "/XPCheck           hyperlink library: a box when a link cannot be shown as a link"},
    {"/EditTips", Arg::None,
     "/EditTips          help library: the tip editor opens where editing is by switch only"},
    {"/twDebug", Arg::None,
     "/twDebug           help library: boxes for each right click, each tip loaded and lost focus"},
    {"/twtrace", Arg::None,
     "/twtrace           help library: a box for each setting made at the start"},
    {"/twq", Arg::None,
     "/twq               help library: hover check stop box (accepted; no hover tips here)"},
    {"/twh", Arg::None,
     "/twh               help library: a box with the thread of each tip window started"},
    {"/TWHTEST", Arg::None,
     "/TWHTEST           help library: a box naming the browser a tip's link opens in; also /twh"},
    {"/TipwellDebug", Arg::None,
     "/TipwellDebug      help libraries: lines for each help request and the control it finds"},
    {"/debugtipwell", Arg::None,
     "/debugtipwell      help library: What's This? alert lines; also turns on /debug"},
    {"/debugsh", Arg::None, "/debugsh           upgrade library: entries, exits and details"},
    {"/debugshgpf", Arg::None,
     "/debugshgpf        upgrade library: also step markers and field conversions"},
    {"/debugshfull", Arg::None, "/debugshfull       upgrade library: every trace line"},
    {"/debugshiftwellf", Arg::None,
     "/debugshiftwellf   upgrade library: a stop box each time the stored field lists are loaded"},
    {"/debugshiftwellmake", Arg::None,
     "/debugshiftwellmake upgrade library: trace of each table built from a stored layout"},
    {"/debugshiftwelldat", Arg::None,
     "/debugshiftwelldat upgrade library: legacy file headers (none here: no legacy files)"},
    {"/silentupgrading", Arg::None, "/silentupgrading   upgrade library: no progress windows"},
    {"/SHIFTWELLSILENT", Arg::None,
     "/SHIFTWELLSILENT   upgrade library: silent mode (no box for a file without a prefix)"},
    {"/shiftwell46", Arg::None,
     "/shiftwell46       upgrade library: error 46 upgrades too (keys to be rebuilt)"},
    {"/shiftwell90", Arg::None,
     "/shiftwell90       upgrade library: error 90 upgrades instead of stopping the program"},
    {"/buildupg", Arg::None,
     "/buildupg          upgrade library: rebuild the layout store's keys at the first use"},
    {"/LoadFast", Arg::None,
     "/LoadFast          upgrade library: no layout comparison at registration"},
    {"/DOWNGRADE", Arg::None,
     "/DOWNGRADE         upgrade library: search stored layouts from the newest, after a warning"},
    {"/AddRecords", Arg::None,
     "/AddRecords        upgrade library: add converted records with their keys as they go"},
    {"/AppendRecords", Arg::None, "/AppendRecords     upgrade library: recognised; no effect"},
    {"/SHIFTWELLCOPY", Arg::None,
     "/SHIFTWELLCOPY     upgrade library: copy the old file aside (here it is always copied)"},
    {"/Profile", Arg::None,
     "/Profile           upgrade library: the upgrade's timings in the trace"},
    {"/QUICKSCAN", Arg::Optional,
     "/QUICKSCAN[=on|off] table driver's read-ahead (accepted; SQLite reads ahead itself)"},
};

constexpr Switch kSwitches[] = {
    {"/data", Arg::Needed,
     "/data=DIR          the data folder (default: Data below the current folder)"},
    {"/smtpport", Arg::Needed, "/smtpport=N        the SMTP port for this run (0: any free port)"},
    {"/popport", Arg::Needed, "/popport=N         the POP3 port for this run (0: any free port)"},
    {"/console", Arg::Needed,
     "/console=PORT      the web console's port on 127.0.0.1 (default 8025)"},
    {"/consolequiet", Arg::Needed,
     "/consolequiet=S    a console page quiet for S seconds ends its session (default 90)"},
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
  out += "The libraries' switches (their traces go to the debug trace):\n";
  for (const Switch& s : kLibrarySwitches) out += std::string("  ") + s.help + "\n";
  return out;
}

bool KnownSwitches(const rt::Switches& sw, std::string& word) {
  for (const std::string& a : sw.Args()) {
    const size_t eq = a.find_first_of("=:");
    const std::string_view name = std::string_view(a).substr(0, eq);
    bool known = false;
    for (const auto* table : {std::begin(kSwitches), std::begin(kLibrarySwitches)}) {
      const Switch* end = table == std::begin(kSwitches) ? std::end(kSwitches)
                                                         : std::end(kLibrarySwitches);
      for (const Switch* s = table; s != end && !known; ++s) {
        if (!rt::EqualNoCase(name, s->name)) continue;
        known = s->arg == Arg::Optional || (s->arg == Arg::Needed) == (eq != std::string::npos);
      }
    }
    if (!known) {
      word = a;
      return false;
    }
  }
  return true;
}

}  // namespace app
