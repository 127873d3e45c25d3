// The upgrade library's messages, switches and trace.
//
// A message is shown as a stop message ("Shiftwell: " + its text + details): traced, and handed
// to the stop handler the program installs. Nothing waits for an answer, so a message may be
// raised while the library's lock is held and no thread of a headless server blocks on it. Its
// text can be replaced in the library's INI file ("Shiftwell.Ini" in the program's folder), each
// key in its own section ("Message" or "Messages") only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rt/trace.h"

namespace upgrade {

// The messages, by key and section.
enum class Msg {
  M1,          // a layout changed under the same version (registration)
  M2Register,  // the store cannot be opened at registration
  M2Upgrade,   // the store cannot be opened for an upgrade
  M3,          // no field label shows a prefix
  M4,          // the file was never registered (trace only)
  M5,          // no free temporary name
  M6Create,    // the new file cannot be created
  M6Open,      // the new file cannot be opened
  M7,          // the old file cannot be opened
  M8,          // a record cannot be written
  M10,         // a table's driver is not registered
  M12,         // progress: copying records
  M13,         // the old file's memo file is missing
  M14Register, // a layout exceeds the limits: at registration,
  M14Compare,  // while comparing,
  M14Upgrade,  // during an upgrade
  M15,         // the old file is locked
  M16,         // progress: moving the old file aside
  M17,         // progress: building keys
  M18,         // progress: refresh mode
  M19,         // error 90 on a "TPS" file, or error 530
  M19a,        // error 90 on a "BTR" file
  M19b,        // error 90 on any other file
  M,           // the shared open of the old file fails
};

// The library INI file; "<program folder>/Shiftwell.Ini" unless set (tests).
std::string LibraryIniPath();
void SetLibraryIniPath(std::string path);

// The message's text: its key's value in its section of the library INI file, read now, or the
// default text.
std::string MessageText(Msg m);
// Shows the message with STOP: "Shiftwell: " + text + details. Returns the whole text.
std::string Stop(Msg m, std::string_view details = "");
// Shows a text with STOP as it stands (the few stops that are no message of the table).
std::string StopText(std::string_view text);
// Where stop messages go besides the trace (nullptr: the trace only): the runtime's stop box,
// shared with the other libraries. Must not block.
using StopHandler = rt::StopHandler;
void SetStopHandler(StopHandler h);

// The library's switches, read from the program's command line once, at the first call (or
// again after ReloadSwitches, for tests).
struct SwitchSet {
  bool debug = false;        // "/debugsh"
  bool debugGpf = false;     // "/debugshgpf"
  bool debugFull = false;    // "/debugshfull"
  bool debugFields = false;  // "/debugshiftwellf"
  bool debugMake = false;    // "/debugshiftwellmake"
  bool debugDat = false;     // "/debugshiftwelldat"
  bool noProgress = false;   // "/silentupgrading"
  bool silent = false;       // "/SHIFTWELLSILENT", or "Silent" = "TRUE" in [Command]
  bool accept46 = false;     // "/shiftwell46"
  bool upgrade90 = false;    // "/shiftwell90"
  bool buildUpg = false;     // "/buildupg"
  bool loadFast = false;     // "/LoadFast"
  bool downgrade = false;    // "/DOWNGRADE"
  bool addRecords = false;   // "/AddRecords"
  bool copyAside = false;    // "/SHIFTWELLCOPY"
  bool profile = false;      // "/Profile"
  // Any of the first three: the trace of entries and exits is on.
  bool Tracing() const { return debug || debugGpf || debugFull; }
};
const SwitchSet& Switches();
void ReloadSwitches();

// "[Shiftwell] " + the text without trailing blanks, at most 30000 bytes, to the trace and to
// the log handler (what a conversion did, for the program's log).
void UpgradeLog(std::string_view text);
// Where the library's log lines go besides the trace (nullptr: the trace only). Must not block.
void SetLogHandler(StopHandler h);
// UpgradeLog only when the trace is on (any of the three debug switches).
void UpgradeTrace(std::string_view text);

// The phases "/Profile" reports, in hundredths of a second.
enum class Phase { Register, Upgrade, Copy, Convert };
void AddPhaseTime(Phase p, int64_t hundredths);
// Adds the time from its making to its end to a phase (the runtime's clock).
class PhaseTimer {
 public:
  explicit PhaseTimer(Phase p);
  ~PhaseTimer();
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  Phase phase_;
  int64_t started_ms_;
};
// Sums spans too short for the runtime's millisecond clock (one record's fields, many times) and
// adds the sum to a phase when it ends. Reads the fine clock.
class PhaseSum {
 public:
  explicit PhaseSum(Phase p) : phase_(p) {}
  ~PhaseSum();
  PhaseSum(const PhaseSum&) = delete;
  PhaseSum& operator=(const PhaseSum&) = delete;
  void Start();  // a span begins
  void Stop();   // it ends

 private:
  Phase phase_;
  std::chrono::nanoseconds sum_{}, started_{};
};
// The fine clock: monotonic, in nanoseconds. nullptr restores the steady clock (tests install
// their own).
using FineClock = std::chrono::nanoseconds (*)();
void SetFineClock(FineClock c);
// One trace line per phase, with its running total (only with "/Profile").
void ReportPhaseTimes();

}  // namespace upgrade
