// The command line: the switches the program and its libraries know, the usage text, and the
// refusal of any other word, so that a mistyped switch never starts a server with defaults.
#pragma once

#include <string>

#include "rt/switches.h"

namespace app {

// One line per switch.
std::string Usage();

// Whether every word is a known switch (with a value where it needs one); when not, `word` is
// the first that is not.
bool KnownSwitches(const rt::Switches& sw, std::string& word);

}  // namespace app
