// The fault handlers: they write the crash record and start the run that reports it.
#pragma once

namespace crashreport {

class qvGPF;

namespace detail {

// Installs the handlers of the fatal signals and of std::terminate for `reporter`, loads the
// unwinder and gives the calling thread its signal stack. Once per process.
void InstallHandlers(qvGPF& reporter);
// Set while this run makes a report: a fault then ends the process by its default action.
void SetReporting(bool on);

}  // namespace detail
}  // namespace crashreport
