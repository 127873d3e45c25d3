// The mailserver executable.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/stop_signals.h"
#include "app/usage.h"
#include "core/brand.h"
#include "rt/shell.h"
#include "rt/switches.h"
#include "rt/thread.h"
#include "rt/trace.h"

int main(int argc, char** argv) {
  rt::OccupyStandardDescriptors();
  rt::SetProgramSwitches(rt::Switches(argc, argv));
  const auto& sw = rt::ProgramSwitches();
  if (sw.Has("--help") || sw.Has("-h")) {
    std::fputs(app::Usage().c_str(), stdout);
    return 0;
  }
  if (std::string word; !app::KnownSwitches(sw, word)) {
    std::fprintf(stderr, "mailserver: unknown switch %s (mailserver --help lists them)\n",
                 word.c_str());
    return 1;
  }
  if (sw.Has("--version") || sw.Has("/version")) {
    std::printf("mailserver: %s %s (build %d)\n", core::kProductName, core::kProductVersion,
                core::kProductBuild);
    return 0;
  }
  // Mail and settings are private: every file and folder the server makes is its owner's only.
  ::umask(077);
  // Before any thread exists, so that only the signal thread takes SIGTERM, SIGINT and SIGHUP.
  app::BlockStopSignals();
  rt::Attach("main");
  // A word that begins with "/debug" turns the trace on, as every switch is tested: "/debugtipwell"
  // and the other libraries' "/debug..." switches need it for their lines.
  if (sw.Has("/debug", rt::SwitchMatch::Prefix)) rt::TraceToStderr();
  // A trace file is opened once the data folder is known (app/program.cpp).
  if (auto f = sw.Value("/debugtrace")) rt::TraceToFileLater(*f);
  return app::ProgramMain(std::vector<std::string>(argv, argv + argc));
}
