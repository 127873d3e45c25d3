#include "sysevent/alerts.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/switches.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"
#include "sysevent/helpers.h"
#include "sysevent/sysevent.h"

namespace sysevent {
namespace {

struct Alert {
  int window = 0;
  int32_t message = 0;
  int32_t action = 0;
  int thread = 0;  // the thread that alerted: its events and values
};

// The last alerted values of one thread.
struct LastValues {
  int32_t sys_event = 0, sys_param1 = 0, sys_param2 = 0;
  int32_t wts_event = 0, wts_id = 0;
  int32_t hookwise = 0, help_control = 0;
};

// One lock over every list, as the library has; recursive, since the end-of-session handlers run
// under it and may alert.
rt::RecursiveMutex g_mu{rt::rank::kAlerts, "the end-of-session alerts"};
std::vector<Alert> g_alerts;        // in the order alerted
std::vector<int> g_wts_windows;     // callback mode: the windows told of session changes
// By thread; the values outlive the alerts, as the designed library's per-thread values do
// (one small entry per thread that was ever told a message).
std::map<int, LastValues> g_last;
bool g_wts_callback = false;
bool g_help_support = false;

// The answer of a message nothing alerted, or one passed on: the platform lets a session end.
int32_t DefaultAnswer(int32_t message) {
  return message == WM_QUERYENDSESSION ? 1 : 0;
}

int32_t LogOff(int64_t lparam) {
  return (lparam & ENDSESSION_LOGOFF) != 0 ? 1 : 0;
}

int32_t RuntimeEvent(int32_t message) {
  switch (message) {
    case WM_CLOSE:
      return rt::EVENT_CloseWindow;
    case WM_TIMER:
      return rt::EVENT_Timer;
    case WM_MOUSEMOVE:
    case 0xA0:  // WM_NCMOUSEMOVE
      return rt::EVENT_MouseMove;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case 0xA1:
    case 0xA4:
    case 0xA7:  // their non-client forms
      return rt::EVENT_MouseDown;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case 0xA2:
    case 0xA5:
    case 0xA8:
      return rt::EVENT_MouseUp;
    default:
      return 0;
  }
}

int32_t LibraryEvent(int32_t message, int64_t wparam, int64_t lparam) {
  switch (message) {
    case kTrayCallbackMessage:
      return Event_TaskbarCallBack + int32_t(lparam);
    case WM_SYSCOMMAND:
      return Event_SysCommand;
    case WM_QUERYENDSESSION:
      return Event_QueryEndSession;
    case WM_ENDSESSION:
      return wparam == 0 ? Event_EndSessionAborted : Event_EndSessionNow;
    case WM_WTSSESSION_CHANGE:
      return Event_WTSSessionChange;
    default:
      return Event_AlertedMessage;
  }
}

void EndSessionNow(int64_t lparam) {
  if (const EndSessionHandler end = EndSessionHandlerSet()) end(LogOff(lparam));
}

void AddAlerts(int window, int thread, int32_t first, int32_t last, int32_t action) {
  rt::RecursiveGuard g(g_mu);
  for (int32_t m = first; m <= last; ++m) {
    auto it = std::find_if(g_alerts.begin(), g_alerts.end(), [&](const Alert& a) {
      return a.window == window && a.message == m;
    });
    if (it != g_alerts.end()) {
      it->action = action;
      continue;
    }
    g_alerts.push_back({window, m, action, thread});
    if (m == WM_WTSSESSION_CHANGE && g_wts_callback &&
        std::find(g_wts_windows.begin(), g_wts_windows.end(), window) == g_wts_windows.end())
      g_wts_windows.push_back(window);
  }
}

}  // namespace

void WinAlertFor(int window, int thread, int32_t first, int32_t last, int32_t action) {
  AddAlerts(window, thread, first, last, action);
}

void WinAlert(int32_t first, std::optional<int32_t> last, std::optional<int32_t> action) {
  ds_SetProcName("WinAlert");
  rt::Window* w = rt::CurrentWindow();
  if (!w) return;
  AddAlerts(w->Id(), rt::Current(), first, last.value_or(first), action.value_or(kAlertDefault));
}

void WinAlert() {
  ds_SetProcName("WinAlert");
  // By the window's identity, whether or not it is shown or active: alerts never outlive it.
  if (rt::Window* w = rt::CurrentWindow()) RemoveAlerts(w->Id());
}

void RemoveAlerts(int window) {
  rt::RecursiveGuard g(g_mu);
  std::erase_if(g_alerts, [&](const Alert& a) { return a.window == window; });
  std::erase(g_wts_windows, window);
}

size_t AlertCount(int window) {
  rt::RecursiveGuard g(g_mu);
  return size_t(std::count_if(g_alerts.begin(), g_alerts.end(),
                              [&](const Alert& a) { return a.window == window; }));
}

int32_t Dispatch(int window, int32_t message, int64_t wparam, int64_t lparam) {
  rt::RecursiveGuard g(g_mu);
  ds_SetProcName("WinAccept");
  const Alert* alert = nullptr;
  for (auto it = g_alerts.rbegin(); it != g_alerts.rend(); ++it)
    if (it->window == window && it->message == message) {
      alert = &*it;
      break;
    }
  if (!alert) {
    const bool known = std::any_of(g_alerts.begin(), g_alerts.end(),
                                   [&](const Alert& a) { return a.window == window; });
    if (!known) {
      ds_SetErrorDetail("WinAccept get on queue WA failed(2), wa:handel = " +
                        std::to_string(window));
      ds_SetError(kErrWinAccept);
      return 0;
    }
    if (message == WM_ENDSESSION && wparam != 0) {
      EndSessionNow(lparam);
      return 0;
    }
    return DefaultAnswer(message);
  }
  const Alert a = *alert;
  LastValues& v = g_last[a.thread];
  // "/TipwellDebug": lines for the help library's messages, in the debugger output's form.
  const bool help_trace =
      rt::ProgramSwitches().Has("/TipwellDebug", rt::SwitchMatch::Prefix);
  if (message == WM_SYSCOMMAND) {
    if (help_trace) rt::TraceLine("WinAccept WM_SYSCOMMAND\r");
    v.sys_event = message;
    v.sys_param1 = int32_t(wparam);
    v.sys_param2 = int32_t(lparam);
  } else if (message == WM_WTSSESSION_CHANGE) {
    v.wts_event = int32_t(wparam);
    v.wts_id = int32_t(lparam);
  } else if (message != kTrayCallbackMessage) {
    v.hookwise = message;
    if (message == WM_HELP) {
      if (help_trace) rt::TraceLine("WinAccept WM_HELP BEFORE PEEK\r");
      v.help_control = int32_t(lparam);  // the control asked about
      if (help_trace) rt::TraceLine("WinAccept WM_HELP AFTER PEEK\r");
    }
  }
  if (a.action & kAlertRuntimeEvent) {
    if (const int32_t e = RuntimeEvent(message)) rt::Post(a.thread, e, 0, 0, a.window);
  } else if (a.action & kAlertPostEvent) {
    if (!rt::Post(a.thread, LibraryEvent(message, wparam, lparam), 0, 0, a.window)) {
      ds_SetErrorDetail("the window's thread " + std::to_string(a.thread) + " has ended");
      ds_SetError(kErrWinAccept);
    }
  }
  if (message == WM_QUERYENDSESSION) {
    if (const OkToEndSessionHandler ok = OkToEndSessionHandlerSet())
      return ok(LogOff(lparam)) != 0 ? 1 : 0;
  }
  if (message == WM_ENDSESSION && wparam != 0) {
    EndSessionNow(lparam);
    return 0;
  }
  if (a.action & kAlertPassOn) return DefaultAnswer(message);
  return (a.action & kAlertAnswerTrue) ? 1 : 0;
}

int32_t DispatchToAll(int32_t message, int64_t wparam, int64_t lparam) {
  std::vector<int> windows;
  {
    rt::RecursiveGuard g(g_mu);
    for (const Alert& a : g_alerts)
      if (a.message == message && std::find(windows.begin(), windows.end(), a.window) == windows.end())
        windows.push_back(a.window);
  }
  int32_t answer = DefaultAnswer(message);
  for (int w : windows) {
    const int32_t one = Dispatch(w, message, wparam, lparam);
    if (message == WM_QUERYENDSESSION && one == 0) answer = 0;
  }
  return answer;
}

void ds_UseWTSCallBack(int32_t flag) {
  rt::RecursiveGuard g(g_mu);
  g_wts_callback = flag != 0;
}

void ds_WTSCallBack(int32_t event, int32_t session) {
  ds_SetProcName("ds_WTSCallBack");
  std::vector<int> windows;
  {
    rt::RecursiveGuard g(g_mu);
    windows = g_wts_windows;
  }
  for (int w : windows) {
    Dispatch(w, WM_WTSSESSION_CHANGE, event, session);
    if (ds_LastError() != 0) {
      ds_SetProcName("ds_WTSCallBack");
      ds_SetErrorDetail("window " + std::to_string(w));
      ds_SetError(kErrWTSCallBack);
    }
  }
}

void ds_SetHelpSupport() {
  rt::RecursiveGuard g(g_mu);
  g_help_support = true;
}

namespace {
template <class F>
int32_t Read(F f) {
  rt::RecursiveGuard g(g_mu);
  auto it = g_last.find(rt::Current());
  return it == g_last.end() ? 0 : f(it->second);
}
}  // namespace

int32_t WinSysEvent(bool clear) {
  return Read([&](LastValues& v) {
    const int32_t e = v.sys_event;
    if (clear) v.sys_event = 0;
    return e;
  });
}
int32_t WinSysParam1() {
  return Read([](LastValues& v) { return v.sys_param1; });
}
int32_t WinSysParam2() {
  return Read([](LastValues& v) { return v.sys_param2; });
}
int32_t WinWtsEvent(bool clear) {
  return Read([&](LastValues& v) {
    const int32_t e = v.wts_event;
    if (clear) v.wts_event = 0;
    return e;
  });
}
int32_t WinWtsID() {
  return Read([](LastValues& v) { return v.wts_id; });
}
int32_t Hookwise() {
  return Read([](LastValues& v) { return v.hookwise; });
}
int32_t winHelpControl() {
  return Read([](LastValues& v) { return v.help_control; });
}

}  // namespace sysevent
