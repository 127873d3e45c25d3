// Window alerts: a window asks for chosen system messages (the end of the session, a session
// change, a system command, the help key, the tray's callbacks), and when one arrives the
// library keeps its values for the window's thread, posts the window a numbered event and
// answers the message. The platform's sources (the stop signals, the login manager, the console)
// call Dispatch for one window or DispatchToAll for every window that asked; there is no window
// procedure to pass a message on to, so "pass on" gives the platform's default answer.
//
// Message and event numbers are the designed platform's: the event numbers are computed from
// them, and the tracer names them.
#pragma once

#include <cstdint>
#include <optional>

namespace sysevent {

// Messages.
enum : int32_t {
  WM_CLOSE = 0x10,
  WM_QUERYENDSESSION = 0x11,
  WM_ENDSESSION = 0x16,
  WM_HELP = 0x53,
  WM_SYSCOMMAND = 0x112,
  WM_TIMER = 0x113,
  WM_MOUSEMOVE = 0x200,
  WM_LBUTTONDOWN = 0x201,
  WM_LBUTTONUP = 0x202,
  WM_RBUTTONDOWN = 0x204,
  WM_RBUTTONUP = 0x205,
  WM_MBUTTONDOWN = 0x207,
  WM_MBUTTONUP = 0x208,
  WM_MOUSEWHEEL = 0x20A,
  WM_WTSSESSION_CHANGE = 0x2B1,
  kTrayCallbackMessage = 25000,
};
// wParam of a system command asking for context help; lParam bit of an end of session by log-off.
constexpr int64_t SC_CONTEXTHELP = 0xF180;
constexpr int64_t ENDSESSION_LOGOFF = 0x80000000;

// Library events posted to the window's thread.
enum : int32_t {
  Event_AlertedMessage = 1280,  // any other alerted message; Hookwise() tells which
  Event_TaskbarCallBack = 6280,  // + the tray callback's mouse message
  Event_SysCommand = 6782,
  Event_EndSessionAborted = 6784,
  Event_EndSessionNow = 6785,
  Event_WTSSessionChange = 6786,
  Event_ServiceShutdown = 6787,  // named by the tracer only
};

// Action bits of an alert.
enum : int32_t {
  kAlertAnswerTrue = 1,    // not passed on: answer 1 instead of 0
  kAlertPassOn = 2,        // the platform's default answer
  kAlertPostEvent = 4,     // post the library event
  kAlertRuntimeEvent = 8,  // post the runtime's own event instead
  kAlertDefault = kAlertPostEvent | kAlertPassOn,
};

// Alerts messages `first` to `last` (default `first`) with `action` (default 6) for the calling
// thread's current window; the same message again changes only its action.
void WinAlert(int32_t first, std::optional<int32_t> last = std::nullopt,
              std::optional<int32_t> action = std::nullopt);
// Removes every alert of the calling thread's current window (and its place among the windows
// told of session changes). A window that alerted nothing is left as it is.
void WinAlert();
// Removes every alert of a window by its identity, from any thread (a window that closes).
void RemoveAlerts(int window);

// One message to one window: keeps its values, posts the event, and answers (1 or 0). A message
// the window did not alert is answered by the platform's default (an end of the session still
// reaches the end-session handler); a window without any alert gets 0 and error 0xA0000035.
int32_t Dispatch(int window, int32_t message, int64_t wparam, int64_t lparam);
// One message to every window that alerted it, in the order they alerted. For the end-of-session
// query: 1 when every window's answer lets the session end (and when none alerted it).
int32_t DispatchToAll(int32_t message, int64_t wparam, int64_t lparam);

// Session changes: in callback mode (a service) the windows that alert WM_WTSSESSION_CHANGE are
// listed, and ds_WTSCallBack relays a change to each of them.
void ds_UseWTSCallBack(int32_t flag);
void ds_WTSCallBack(int32_t event, int32_t session);
void ds_SetHelpSupport();

// The calling thread's last alerted values.
int32_t WinSysEvent(bool clear = false);  // the last system command's message
int32_t WinSysParam1();
int32_t WinSysParam2();
int32_t WinWtsEvent(bool clear = false);  // the last session change's code
int32_t WinWtsID();
int32_t Hookwise();  // the last other alerted message
int32_t winHelpControl();

// Tests: alerts for a window and thread given directly (WinAlert takes the calling thread's
// current window).
void WinAlertFor(int window, int thread, int32_t first, int32_t last, int32_t action);
size_t AlertCount(int window);

}  // namespace sysevent
