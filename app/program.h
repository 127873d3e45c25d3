// The program's spine: the globals built in order before the program's own logic runs, the
// program body the service host runs, the per-thread set-up, and the globals taken down in
// reverse order at the end.
#pragma once

#include <string>
#include <vector>

namespace app {

// Runs the whole program with its command line (program name first) and returns the process's
// exit status. Switches of its own, besides those of the libraries:
//   /data=DIR        the data folder (default: Data below the current folder)
//   /smtpport=N      listen for SMTP on port N instead of the options' port (0: any free port)
//   /popport=N       the same for POP3
//   /show            show the main window at start
//   /oneprocessor    keep the process to one processor (by default it uses every one)
int ProgramMain(const std::vector<std::string>& args);

}  // namespace app
