// A small program for the console's browser tests: the console as the switches ask, and the
// demo main window until it really closes (its File menu, or the tray menu's exit).
#include <cstdio>

#include "console/console.h"
#include "demo_window.h"
#include "rt/switches.h"
#include "rt/thread.h"

int main(int argc, char** argv) {
  rt::SetProgramSwitches(rt::Switches(argc, argv));
  rt::Attach("main");
  console::Console console;
  if (!console::StartFromSwitches(console, rt::ProgramSwitches())) return 1;
  {
    demo::MainWindow main;
    main.Run();
  }
  const bool joined = rt::JoinAll(5000);
  console.Stop();
  rt::Detach();
  std::printf("Demo ended\n");
  return joined ? 0 : 2;
}
