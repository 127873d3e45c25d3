// Stand-ins for the shell services: opening an address, file or folder with the desktop's
// handler, and playing a sound.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace rt {

// Opens a web or mail address, a file or a folder with "xdg-open", found on PATH and started
// directly with an argument array (never through a shell, so nothing in `target` is
// interpreted), with its input from /dev/null, and not waited for. Returns 0 once the opener
// runs, else an errno: EINVAL for an empty target, one holding a zero byte or one starting
// with "-" (the opener would take it for an option), ENOENT when there is no opener.
// Given `child`, the caller gets the opener's process and must reap it; otherwise it is
// reaped in the background.
int ShellOpen(std::string_view target, pid_t* child = nullptr);

// Runs a program found on PATH with these arguments (args[0] is the program), the same way:
// directly, input from /dev/null, not waited for. 0 once it runs, else an errno.
int ShellRun(const std::vector<std::string>& args, pid_t* child = nullptr);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no socket or file
// the program opens later takes one of them (a datagram sender takes socket 0 to mean "a
// temporary socket", and a stray write to 1 or 2 would land in a file). Call it first thing.
void OccupyStandardDescriptors();

// Plays a sound file. A server has no one to hear it: nothing happens and nothing is reported.
void PlaySound(std::string_view file);

}  // namespace rt
