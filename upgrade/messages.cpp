#include "upgrade/messages.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "rt/clock.h"
#include "rt/dll.h"
#include "rt/fixed.h"
#include "rt/ini.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "upgrade/upgrade.h"

namespace upgrade {
namespace {

struct MessageRow {
  Msg msg;
  const char* key;
  const char* section;
  const char* text;
};

constexpr MessageRow kMessages[] = {
    {Msg::M1, "M1", "Messages",
     "Possible file change without changing File Version number. File involved : "},
    {Msg::M2Register, "M2", "Message", "Unable to Open UPG file [1] : cause "},
    {Msg::M2Upgrade, "M2", "Messages", "Unable to Open UPG file : cause "},
    {Msg::M3, "M3", "Message", "Unable to upgrade file which doesn't have a prefix :"},
    {Msg::M4, "M4", "Message", "Unable to upgrade file - Not \"Using\" file "},
    {Msg::M5, "M5", "Message", "Unable to upgrade file - no file name available;"},
    {Msg::M6Create, "M6", "Message",
     "Unable to upgrade file - Error creating destination file : "},
    {Msg::M6Open, "M6", "Message", "Unable to upgrade file - Error opening destination file : "},
    {Msg::M7, "M7", "Message", "Unable to upgrade file - Error reading source file "},
    {Msg::M8, "M8", "Message", "Error Writing destination file "},
    {Msg::M10, "M10", "Message", "Warning - Driver not located - GPF likely"},
    {Msg::M12, "M12", "Messages", "Please wait - Upgrading file"},
    {Msg::M13, "M13", "Message", "MEM file missing"},
    {Msg::M14Register, "M14", "Messages", "Internal File Format Too Large for Shiftwell. File :"},
    {Msg::M14Compare, "M14", "Messages", "Warning - Internal File Format Too Large. File :"},
    {Msg::M14Upgrade, "M14", "Messages", "Internal File Format Too Large. File :"},
    {Msg::M15, "M15", "Message",
     "Unable to upgrade. Access to the existing file has been denied."},
    {Msg::M16, "M16", "Messages", "Please wait - Copying file"},
    {Msg::M17, "M17", "Messages", "Please wait - Building Keys"},
    {Msg::M18, "M18", "Messages", "Please wait - Refreshing file"},
    {Msg::M19, "M19", "Message", "File Corrupt. Restart program to invoke AutoFix."},
    {Msg::M19a, "M19a", "Message",
     "Unable to open file. Check to be sure the Pervasive Database Engine is running."},
    {Msg::M19b, "M19b", "Message", "Unable to open file. Errorcode 90 received."},
    {Msg::M, "M", "Message", "Unable to upgrade. Error occured opening (share) the file."},
};

const MessageRow& Row(Msg m) {
  for (const MessageRow& r : kMessages)
    if (r.msg == m) return r;
  return kMessages[0];  // every Msg has its row
}

constexpr size_t kMaxTrace = 30000;

struct State {
  rt::Mutex m{rt::rank::kConversionTexts, "the conversion's texts"};
  std::string iniPath;  // "" until located
  StopHandler log;
  std::optional<SwitchSet> switches;
  std::array<int64_t, 4> phases{};
};

State& S() {
  static State* s = new State;
  return *s;
}

SwitchSet ReadSwitches(const std::string& iniPath) {
  const rt::Switches& sw = rt::ProgramSwitches();
  SwitchSet s;
  s.debug = sw.Has("/debugsh");
  s.debugGpf = sw.Has("/debugshgpf");
  s.debugFull = sw.Has("/debugshfull");
  s.debugFields = sw.Has("/debugshiftwellf");
  s.debugMake = sw.Has("/debugshiftwellmake");
  s.debugDat = sw.Has("/debugshiftwelldat");
  s.noProgress = sw.Has("/silentupgrading");
  // The key's value must be exactly "TRUE".
  s.silent = sw.Has("/SHIFTWELLSILENT") ||
             rt::Ini(iniPath).Find("Command", "Silent").value_or("") == "TRUE";
  s.accept46 = sw.Has("/shiftwell46");
  s.upgrade90 = sw.Has("/shiftwell90");
  s.buildUpg = sw.Has("/buildupg");
  s.loadFast = sw.Has("/LoadFast");
  s.downgrade = sw.Has("/DOWNGRADE");
  s.addRecords = sw.Has("/AddRecords");
  s.copyAside = sw.Has("/SHIFTWELLCOPY");
  s.profile = sw.Has("/Profile");
  return s;
}

}  // namespace

std::string LibraryIniPath() {
  rt::MutexGuard g(S().m);
  if (S().iniPath.empty()) {
    std::string folder = rt::ProgramFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    S().iniPath = folder + "Shiftwell.Ini";
  }
  return S().iniPath;
}

void SetLibraryIniPath(std::string path) {
  rt::MutexGuard g(S().m);
  S().iniPath = std::move(path);
}

std::string MessageText(Msg m) {
  const MessageRow& r = Row(m);
  // Only the message's own section: a key under the other one is not this message's.
  return rt::Ini(LibraryIniPath()).Find(r.section, r.key).value_or(r.text);
}

std::string Stop(Msg m, std::string_view details) {
  return StopText("Shiftwell: " + MessageText(m) + std::string(details));
}

std::string StopText(std::string_view shown) {
  std::string text(shown);
  rt::StopBox("Shiftwell", text);
  return text;
}

void SetStopHandler(StopHandler h) {
  rt::SetStopHandler(std::move(h));
}

const SwitchSet& Switches() {
  const std::string ini = LibraryIniPath();
  rt::MutexGuard g(S().m);
  if (!S().switches) {
    S().switches = ReadSwitches(ini);
    if (S().switches->Tracing())
      rt::TraceLine(std::string("[Shiftwell] Shiftwell version: ") + kShiftwellVersion);
  }
  return *S().switches;
}

void ReloadSwitches() {
  {
    rt::MutexGuard g(S().m);
    S().switches.reset();
  }
  Switches();
}

void UpgradeLog(std::string_view text) {
  std::string line = "[Shiftwell] " + std::string(rt::Clip(text));
  if (line.size() > kMaxTrace) line.resize(kMaxTrace);
  rt::TraceLine(line);
  StopHandler h;
  {
    rt::MutexGuard g(S().m);
    h = S().log;
  }
  if (h) h(line);
}

void SetLogHandler(StopHandler h) {
  rt::MutexGuard g(S().m);
  S().log = std::move(h);
}

void UpgradeTrace(std::string_view text) {
  if (Switches().Tracing()) UpgradeLog(text);
}

void AddPhaseTime(Phase p, int64_t hundredths) {
  rt::MutexGuard g(S().m);
  S().phases[size_t(p)] += hundredths;
}

PhaseTimer::PhaseTimer(Phase p) : phase_(p), started_ms_(rt::GetClock().MonoMs()) {}

PhaseTimer::~PhaseTimer() {
  AddPhaseTime(phase_, (rt::GetClock().MonoMs() - started_ms_) / 10);
}

namespace {
std::atomic<FineClock> fine_clock{nullptr};

std::chrono::nanoseconds FineNow() {
  if (const FineClock c = fine_clock.load(std::memory_order_relaxed)) return c();
  return std::chrono::steady_clock::now().time_since_epoch();
}
}  // namespace

void SetFineClock(FineClock c) {
  fine_clock.store(c, std::memory_order_relaxed);
}

PhaseSum::~PhaseSum() {
  AddPhaseTime(phase_, std::chrono::duration_cast<std::chrono::milliseconds>(sum_).count() / 10);
}

void PhaseSum::Start() {
  started_ = FineNow();
}

void PhaseSum::Stop() {
  sum_ += FineNow() - started_;
}

void ReportPhaseTimes() {
  if (!Switches().profile) return;
  static constexpr const char* kNames[] = {"Registering", "Upgrading", "Copying records",
                                           "Converting fields"};
  std::array<int64_t, 4> t;
  {
    rt::MutexGuard g(S().m);
    t = S().phases;
  }
  for (size_t i = 0; i < t.size(); ++i)
    UpgradeLog(std::string("Profile: ") + kNames[i] + " = " + std::to_string(t[i]) +
               " hundredths of a second");
}

}  // namespace upgrade
