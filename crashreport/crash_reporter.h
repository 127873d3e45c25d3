// The crash reporter object as the program builds and uses it: its fields and switches, its
// set-up, and the restart of the program with its own command line.
//
// The report itself (fault handlers on an alternate stack, the stack walk, the report file and
// mail) is the reporter library's work and is not installed yet: InstallExceptionFilter keeps
// the object and runs its set-up only. The object lives in never-destroyed storage so that it
// outlasts every other global.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rt/fixed.h"

namespace crashreport {

class qvGPF {
 public:
  rt::Text<256> EMAILADDRESS;
  rt::Text<250> WINDOWTITLE;
  rt::Text<260> DUMPFILENAME;
  // Switches any thread may read while the main thread changes them.
  std::atomic<uint8_t> SPLITEMAIL{0};
  std::atomic<uint8_t> CLOSEQUIETLY{0};
  std::atomic<uint8_t> DUMPFILEAPPEND{0};
  std::atomic<uint8_t> RESTARTPROGRAM{0};
  std::atomic<uint8_t> SHOWDETAILS{0};
  std::atomic<uint8_t> DEBUGEMAIL{0};
  std::atomic<uint8_t> DEBUGLOGENABLED{0};
  std::atomic<uint8_t> WAITWINENABLED{0};
  std::atomic<uint8_t> JUSTEMAIL{0};

  virtual ~qvGPF() = default;

  // VERSIONNUMBER: published whole, so a crashing thread never reads half a text.
  void SetVersionNumber(std::string_view version);
  std::string VersionNumber() const;

  // The reporter's own set-up; the program's override sets the fields first.
  virtual void Init();
  // Restarts the program with its own command line once this process has closed (see
  // RestartRequested).
  virtual void Restart();
  // Text added to a report; the base adds none.
  virtual std::string ExtraReportText();
  // Marks the process as ending.
  virtual void Destruct();

  bool Initialised() const { return inited_.load(); }
  bool Ending() const { return ending_.load(); }

 private:
  std::atomic<const char*> version_{nullptr};
  std::atomic<bool> inited_{false};
  std::atomic<bool> ending_{false};
};

// Runs the object's set-up (its Init) and keeps it as the process's reporter.
void InstallExceptionFilter(qvGPF& reporter);
// The reporter kept by InstallExceptionFilter, or null.
qvGPF* ProcessReporter();

// True once Restart was asked for: the program's last act is then RestartProgram.
bool RestartRequested();
void ClearRestartRequest();
// Replaces this process by a new run of the program with `args` (the whole command line,
// program name first). Returns only when that failed, with the errno.
int RestartProgram(const std::vector<std::string>& args);

}  // namespace crashreport
