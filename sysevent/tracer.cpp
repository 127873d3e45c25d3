#include "sysevent/tracer.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "rt/window.h"
#include "sysevent/alerts.h"

namespace sysevent {
namespace {

// The runtime's control events 1 to 30.
const char* const kControlEvents[] = {
    "Accepted or MouseDown",
    "NewSelection, Choice()=",
    "ScrollUp",
    "ScrollDown",
    "PageUp",
    "PageDown",
    "ScrollTop",
    "ScrollBottom",
    "Locate",
    "MouseUp",
    "MouseIn",
    "MouseOut",
    "MouseMove",
    "VBXevent",
    "AlertKey, keycode()=",
    "PreAlertKey, keycode()=",
    "Dragging",
    "Drag",
    "Drop",
    "ScrollDrag",
    "TabChanging Choice()=",
    "Expanding",
    "Contracting",
    "Expanded",
    "Contracted",
    "Rejected",
    "DroppingDown",
    "DroppedDown",
    "ScrollTrack, field2{prop:vscrollpos}=",
    "ColumnResize",
};

struct Named {
  int32_t event;
  const char* name;
};
const Named kWindowEvents[] = {
    {513, " CloseWindow"},
    {514, " CloseDown"},
    {515, " OpenWindow"},
    {516, " OpenFailed"},
    {517, " LoseFocus"},
    {518, " GainFocus"},
    {520, " Suspend"},
    {521, " Resume"},
    {523, " Timer"},
    {524, " DDErequest"},
    {525, " DDEadvise"},
    {526, " DDEdata"},
    {527, " DDEcommand"},
    {528, " DDEpoke"},
    {529, " DDEclosed"},
    {544, " Move "},
    {545, " Size"},
    {546, " Restore"},
    {547, " Maximize"},
    {548, " Iconize"},
    {549, " Completed"},
    {560, " Moved"},
    {561, " Sized"},
    {562, " Restored"},
    {563, " Maximized"},
    {564, " Iconized"},
    {565, " Docked"},
    {566, " Undocked"},
    {576, " BuildFile"},
    {577, " BuildKey"},
    {578, " BuildDone"},
};
const Named kLibraryEvents[] = {
    {6781, " Hookwise Message, wm_TaskbarRestart, Reload icons!"},
    {6783, " Hookwise Message, wm_QueryEndSession"},
    {6784, " Hookwise Message, wm_EndSession Aborted"},
    {6785, " Hookwise Message, wm_EndSession Now!"},
    {6787, " Hookwise Message, SERVICE_CONTROL_SHUTDOWN"},
    {6790, " Hookwise Message, Taskbar load icon"},
    {6792, " Hookwise Message, Taskbar mouse move"},
    {6793, " Hookwise Message, Taskbar mouseleft down"},
    {6794, " Hookwise Message, Taskbar mouseleft up"},
    {6795, " Hookwise Message, Taskbar double left click"},
    {6796, " Hookwise Message, Taskbar mouseright down"},
    {6797, " Hookwise Message, Taskbar mouseright up"},
    {6881, " Hookwise Message, Comms Transmit Buffer Empty"},
    {6882, " Hookwise Message, Comms Character(s) Received"},
    {6883, " Hookwise Message, Comms Handshaking lines changed"},
    {7306, " Hookwise Message, Taskbar balloon opened"},
    {7307, " Hookwise Message, Taskbar balloon closed"},
    {7308, " Hookwise Message, Taskbar balloon timeout, closed"},
    {7780, "Tipwell Message, \"Whats This\" selected"},
};
const char* const kMouseMessages[] = {
    "WM_MOUSEMOVE",   "WM_LBUTTONDOWN",   "WM_LBUTTONUP",   "WM_LBUTTONDBLCLK", "WM_RBUTTONDOWN",
    "WM_RBUTTONUP",   "WM_RBUTTONDBLCLK", "WM_MBUTTONDOWN", "WM_MBUTTONUP",     "WM_MBUTTONDBLCLK",
};

// Events whose name is followed by the value they carry.
bool CarriesValue(int32_t event) {
  return event == 2 || event == 15 || event == 16 || event == 21 || event == 29;
}

std::string EventName(int32_t event, int32_t field, const TraceFacts& f) {
  if (event >= 1 && event <= 30) {
    std::string name = kControlEvents[event - 1];
    if (CarriesValue(event)) name += std::to_string(f.value);
    return name + ", Field()=" + std::to_string(field) + " " + f.field_name;
  }
  if (event == 257 || event == 258)
    return std::string(event == 257 ? "Selected" : "Selecting") + ", Field()=" +
           std::to_string(field) + " " + f.field_name;
  for (const Named& n : kWindowEvents)
    if (n.event == event) return n.name;
  if (event == Event_AlertedMessage) {
    if (f.hookwise >= 0x200 && f.hookwise <= 0x209)
      return std::string(" Hookwise Message, Hookwise()=") + kMouseMessages[f.hookwise - 0x200];
    return " Hookwise Message Hookwise()=" + std::to_string(f.hookwise);
  }
  if (event == Event_SysCommand)
    return " Hookwise Message, wm_SysCommand, WinSysEvent()=" + std::to_string(f.sys_event);
  if (event == Event_WTSSessionChange)
    return " Hookwise Message, wm_WTSSESSION_CHANGE, WinWtsEvent()=" +
           std::to_string(f.wts_event) + ", WinWtsID()=" + std::to_string(f.wts_id);
  for (const Named& n : kLibraryEvents)
    if (n.event == event) return n.name;
  if (event >= 6280 && event <= 6380)
    return " Hookwise Message, TaskbarCallBack, Hookwise()=" + std::to_string(f.hookwise);
  if (event >= 1024 && event <= 4095) return "EVENT:User " + std::to_string(event - 1024);
  return "";
}

std::string Clipped(std::string_view s) {
  return std::string(rt::Clip(s));
}

}  // namespace

std::string TraceLine(int32_t event, int32_t field, std::string_view text, std::string_view window,
                      const TraceFacts& facts) {
  const std::string w = Clipped(window.substr(0, 40));
  const std::string t = Clipped(std::string(text) + EventName(event, field, facts));
  return event != 0 ? Clipped(w + " " + std::to_string(event) + " " + t) : Clipped(w + " " + t);
}

void ds_DebugView(int32_t event, int32_t field, std::string_view text, std::string_view window) {
  if (!rt::ProgramSwitches().Has("/debug")) return;
  TraceFacts f;
  f.hookwise = Hookwise();
  f.sys_event = WinSysEvent(false);
  f.wts_event = WinWtsEvent(false);
  f.wts_id = WinWtsID();
  if (rt::Window* w = rt::CurrentWindow(); w && field > 0) {
    const rt::Control c = w->Get(field);
    f.field_name = c.use;
    f.value = event == 2 || event == 21 ? std::strtoll(c.value.c_str(), nullptr, 10) : w->EventParam();
  }
  DebugOut(TraceLine(event, field, text, window, f), true);
}

void DebugOut(std::string_view text, bool) {
  // The trace ends every line itself.
  rt::TraceLine(Clipped(text.substr(0, 1023)));
}

double ds_PreciseTime() {
  // The wall clock's time of day at one moment, and the monotonic clock since then.
  static const auto anchor = [] {
    struct timespec mono;
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    const rt::Stamp now = rt::Now();
    return std::pair<double, double>(double(now.time - 1), mono.tv_sec * 100.0 + mono.tv_nsec / 1e7);
  }();
  struct timespec mono;
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  return anchor.first + (mono.tv_sec * 100.0 + mono.tv_nsec / 1e7 - anchor.second);
}

std::string ds_PreciseTimeText(double time, int decimals) {
  decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // In units of the last decimal, so that rounding carries into the minutes and hours.
  const int64_t day = 86400 * scale;
  int64_t units = std::llround(time / 100.0 * double(scale)) % day;
  if (units < 0) units += day;
  const int64_t secs = units / scale;
  char b[64];
  int n = std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", (long long)(secs / 3600),
                        (long long)(secs / 60 % 60), (long long)(secs % 60));
  if (decimals > 0)
    std::snprintf(b + n, sizeof b - size_t(n), ".%0*lld", decimals, (long long)(units % scale));
  return b;
}

namespace {
constexpr int kMaxStackLevels = 255;
thread_local int t_stack_level = 0;  // saves of this thread not yet tested
}  // namespace

void ds_SaveStack() {
  if (t_stack_level >= kMaxStackLevels) {
    DebugOut("ds_SaveStack : Too many levels, ds_TSLevel=" + std::to_string(t_stack_level + 1),
             true);
    return;
  }
  ++t_stack_level;
}

void ds_TestStack() {
  if (t_stack_level == 0) {
    rt::Message("SaveStack - TestStack pair mismatch", "ds_TestStack", rt::Icon::Exclamation);
    return;
  }
  --t_stack_level;
}

}  // namespace sysevent
