// The machine the program runs on: which processors it uses, and the system's name and
// version for the start-up debug line.
#pragma once

#include <string>

namespace core {

// By default the process stays on every processor it may use: keeping it to one would throw
// away the parallelism of the threads that store incoming mail, answer POP3 and deliver.
// With `one_processor` (the switch "/oneprocessor") every thread of the process, those running
// and so those started later, is kept to the first processor it is allowed to use, and the
// debug line "[DevevUdizev] - This machine uses more than one (n) processor or supports
// HyperThreading. Ret = 1" (0 when a thread could not be moved) is written. With one allowed
// processor nothing changes and nothing is written.
void SetProcessorAffinity(bool one_processor = false);

// The system's name (PRETTY_NAME of os-release) and the kernel's version, major.minor (6.12).
// Without a readable os-release the name is "Linux"; when the kernel cannot be asked, 0 and
// "GetVersionEx Failed".
void WindowsVersionName(double& number, std::string& name,
                        const std::string& os_release = "/etc/os-release");

}  // namespace core
