// The mailserver executable.
#include <cstdio>
#include <cstring>

#include "rt/switches.h"
#include "rt/thread.h"
#include "rt/trace.h"

int main(int argc, char** argv) {
  rt::SetProgramSwitches(rt::Switches(argc, argv));
  const auto& sw = rt::ProgramSwitches();
  if (sw.Has("--version") || sw.Has("/version")) {
    std::printf("mailserver %s\n", MS_VERSION);
    return 0;
  }
  rt::Attach("main");
  if (sw.Has("/debugtrace")) rt::TraceToStderr();
  if (auto f = sw.Value("/debugtrace")) rt::TraceToFile(*f);
  std::printf("mailserver %s\n", MS_VERSION);
  return 0;
}
