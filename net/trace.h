// The library's debug trace: "[NetDLL] [thread] function() : text" lines under the trace
// switches, and the start-up information lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/text.h"

namespace net {

enum : int32_t { NET_LogInfo = 0, NET_LogError = 100 };

// The process-wide trace switches (all off at start).
struct NetTraceSwitches {
  std::atomic<int32_t> ordinary{0};    // "/netdlllog": lines of every level
  std::atomic<int32_t> errorsOnly{0};  // "/netdlllogerrors": only level-100 lines
  std::atomic<int32_t> detailed{0};    // "/netdlllogall": the many detail lines are composed
};
NetTraceSwitches& TraceSwitches();

// True when NetDLLLog would write a line of this level.
inline bool NetLogWrites(int32_t level) {
  auto& s = TraceSwitches();
  return s.ordinary.load(std::memory_order_relaxed) ||
         (level == NET_LogError && s.errorsOnly.load(std::memory_order_relaxed));
}
inline bool NetLogDetailed() {
  return TraceSwitches().detailed.load(std::memory_order_relaxed);
}

// Writes "[NetDLL] [thread] function() : text" when the switches let a line of `level` out.
void NetDLLLog(std::string_view text, std::string_view function, int32_t level);
// Writes the text unchanged, as one line.
int32_t NetOutputDebugString(std::string_view s);

// NetDLLLog of the joined parts; nothing is composed when the line would not be written.
template <class... A>
void NetLog(int32_t level, std::string_view function, const A&... parts) {
  if (NetLogWrites(level)) NetDLLLog(Cat(parts...), function, level);
}
// The same for a detail line: composed only under "/netdlllogall".
template <class... A>
void NetLogDetail(int32_t level, std::string_view function, const A&... parts) {
  if (NetLogDetailed() && NetLogWrites(level)) NetDLLLog(Cat(parts...), function, level);
}

// Unless "/netnolog" is given, "/netall" and "/neterrors" add their switches to the program's
// command line, so that every later test of a switch sees them.
void NetExpandTraceSwitches();
// Applies "/netdlllog", "/netdlllogerrors", "/netdlllogall" (in that order; "/netnolog" stops
// all), writes the banner once, and replays the start-up lines when the ordinary trace is on.
int32_t NetTurnOnLogging();

// Start-up information lines: kept for a later replay and written at once ("[NetDLL] " +
// line) while the ordinary trace is on.
void NetAddStartupLine(std::string line);
std::vector<std::string> NetStartupLines();

// The banner lines ("[NetDLL] ===== [WIRELACE] =====...") and the version constant.
constexpr const char* kNetDLLVersion = "3.90s";
std::string NetBannerRule();
std::string NetProgramPathUpper();

}  // namespace net
