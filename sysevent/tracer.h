// The window-event library's tracer: with "/debug" on the command line, one line for every error
// the library records and every event reported to it, naming the window, the event by number
// and by name, and the caller's text. Lines go to the program's trace (rt/trace.h). Without
// "/debug" nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sysevent {

// Writes one line: window (at most 40 characters) + " " + event + " " + text + the event's name
// (the event left out when 0). Control events name their field (and carry the choice or key
// code) when the calling thread has a window.
void ds_DebugView(int32_t event, int32_t field, std::string_view text,
                  std::string_view window = "");
// The line ds_DebugView writes, for given field facts (pure; the tests' way in).
struct TraceFacts {
  std::string field_name;  // the control's name ("?OK"); "" when not known
  int64_t value = 0;       // the choice, key code or scroll position the event carries
  int32_t hookwise = 0;    // the last alerted message (event 1280)
  int32_t sys_event = 0;   // the last system command's message (6782)
  int32_t wts_event = 0, wts_id = 0;  // the last session change (6786)
};
std::string TraceLine(int32_t event, int32_t field, std::string_view text, std::string_view window,
                      const TraceFacts& facts);
// The text without trailing blanks (at most 1023 characters) to the trace as one line (the
// trace ends each line itself, so `line_end` changes nothing).
void DebugOut(std::string_view text, bool line_end);
// The time of day in hundredths of a second with fractions, from the monotonic clock anchored
// once to the wall clock.
double ds_PreciseTime();
// "HH:MM:SS.dddddd" of such a time (taken modulo one day), with `decimals` decimals.
std::string ds_PreciseTimeText(double time, int decimals = 6);
// A pairing check of the calling thread: ds_SaveStack opens a level (at most 255; one more is
// traced and not opened), ds_TestStack closes the last one, and with none open shows the
// "pair mismatch" box. There are no registers to compare in this language: only the pairing is
// checked.
void ds_SaveStack();
void ds_TestStack();

}  // namespace sysevent
