// The window-event library's alerts and dispatch, helpers, tracer and placement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "rt/date.h"
#include "rt/prompt.h"
#include "rt/switches.h"
#include "rt/tests/temp_folder.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"
#include "sysevent/alerts.h"
#include "sysevent/helpers.h"
#include "sysevent/placement.h"
#include "sysevent/sysevent.h"
#include "sysevent/tracer.h"

namespace {

using namespace sysevent;

struct Handlers {
  static inline int32_t ok_answer = 1;
  static inline std::vector<int32_t> asked, ended;
  static int32_t Ok(int32_t logoff) {
    asked.push_back(logoff);
    return ok_answer;
  }
  static void End(int32_t logoff) { ended.push_back(logoff); }
};

// Events posted to this thread so far (window, event).
std::vector<std::pair<int, int32_t>> Posted() {
  std::vector<std::pair<int, int32_t>> got;
  rt::Event e;
  while (rt::Pending() > 0 && rt::NextEvent(e, 0)) got.emplace_back(e.window, e.number);
  return got;
}

// What a message does to a window that alerted it with an action, by the rules of the library:
// the event posted, the answer, the handlers called.
TEST(Alerts, DispatchPostsAnswersAndCallsTheHandlers) {
  rt::Attach("alerts");
  const int me = rt::Current();
  const struct {
    int32_t message, action;
    int64_t wparam, lparam;
    bool handlers;
    int32_t ok_answer;
    int32_t event;  // 0: none
    int32_t answer;
    std::vector<int32_t> asked, ended;
  } cases[] = {
      // The end-of-session query with action 5: the event, and the handler decides.
      {WM_QUERYENDSESSION, 5, 0, ENDSESSION_LOGOFF, true, 1, Event_QueryEndSession, 1, {1}, {}},
      {WM_QUERYENDSESSION, 5, 0, 0, true, 0, Event_QueryEndSession, 0, {0}, {}},
      // Without a handler: action 5 answers 1 itself; action 6 passes it on (the platform lets
      // the session end).
      {WM_QUERYENDSESSION, 5, 0, 0, false, 0, Event_QueryEndSession, 1, {}, {}},
      {WM_QUERYENDSESSION, 6, 0, 0, false, 0, Event_QueryEndSession, 1, {}, {}},
      {WM_QUERYENDSESSION, 2, 0, 0, false, 0, 0, 1, {}, {}},
      // The end itself: the end handler, answer 0; an aborted end only the event.
      {WM_ENDSESSION, 6, 1, 0, true, 1, Event_EndSessionNow, 0, {}, {0}},
      {WM_ENDSESSION, 6, 0, 0, true, 1, Event_EndSessionAborted, 0, {}, {}},
      // The tray's right button up; a system command; any other message; a runtime event.
      {kTrayCallbackMessage, 6, 0, WM_RBUTTONUP, false, 0, 6797, 0, {}, {}},
      {WM_SYSCOMMAND, 5, SC_CONTEXTHELP, 7, false, 0, Event_SysCommand, 1, {}, {}},
      {WM_HELP, 5, 0, 12, false, 0, Event_AlertedMessage, 1, {}, {}},
      {WM_TIMER, 8, 0, 0, false, 0, rt::EVENT_Timer, 0, {}, {}},
  };
  int window = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " action " << c.action);
    ++window;
    Handlers::asked.clear();
    Handlers::ended.clear();
    Handlers::ok_answer = c.ok_answer;
    ds_SetOkToEndSessionHandler(c.handlers ? Handlers::Ok : nullptr);
    ds_SetEndSessionHandler(c.handlers ? Handlers::End : nullptr);
    WinAlertFor(window, me, c.message, c.message, c.action);
    EXPECT_EQ(Dispatch(window, c.message, c.wparam, c.lparam), c.answer);
    const auto posted = Posted();
    if (c.event) {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0], std::make_pair(window, c.event));
    } else {
      EXPECT_TRUE(posted.empty());
    }
    EXPECT_EQ(Handlers::asked, c.asked);
    EXPECT_EQ(Handlers::ended, c.ended);
    RemoveAlerts(window);
  }
  EXPECT_EQ(WinSysEvent(true), WM_SYSCOMMAND);
  EXPECT_EQ(WinSysParam1(), SC_CONTEXTHELP);
  EXPECT_EQ(WinSysEvent(), 0);  // cleared by the first reading
  EXPECT_EQ(winHelpControl(), 12);
  EXPECT_EQ(Hookwise(), WM_TIMER);

  // The end of the session reaches the end handler also where it was not alerted; a window
  // without any alert answers 0 and records the library's error.
  ds_SetEndSessionHandler(Handlers::End);
  Handlers::ended.clear();
  WinAlertFor(300, me, WM_QUERYENDSESSION, WM_QUERYENDSESSION, 5);
  EXPECT_EQ(Dispatch(300, WM_ENDSESSION, 1, ENDSESSION_LOGOFF), 0);
  EXPECT_EQ(Handlers::ended, std::vector<int32_t>{1});
  EXPECT_EQ(Dispatch(301, WM_QUERYENDSESSION, 0, 0), 0);
  EXPECT_EQ(ds_LastError(), kErrWinAccept);
  EXPECT_EQ(ds_ErrorText(), "WinAccept error, WinAccept get on queue WA failed(2), wa:handel = 301, "
                            "WinAccept");
  RemoveAlerts(300);
  ds_SetOkToEndSessionHandler(nullptr);
  ds_SetEndSessionHandler(nullptr);
  rt::Detach();
}

// A system command keeps its message, command code and lParam for the thread that alerted it,
// each command replacing the last; the help-support flag changes nothing in the dispatch.
TEST(Alerts, TheLastSystemCommandIsKept) {
  rt::Attach("syscommand");
  const int me = rt::Current();
  const struct {
    int64_t wparam, lparam;
    bool help_support;
  } cases[] = {
      {SC_CONTEXTHELP, 7, false},
      {0xF020, 0x00500040, false},  // minimise, with the pointer's place
      {SC_CONTEXTHELP, 0, true},
      {0xF060, -1, true},
  };
  WinAlertFor(400, me, WM_SYSCOMMAND, WM_SYSCOMMAND, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wparam << " " << c.lparam);
    if (c.help_support) ds_SetHelpSupport();
    Dispatch(400, WM_SYSCOMMAND, c.wparam, c.lparam);
    EXPECT_EQ(Posted(), (std::vector<std::pair<int, int32_t>>{{400, Event_SysCommand}}));
    EXPECT_EQ(WinSysEvent(true), WM_SYSCOMMAND);
    EXPECT_EQ(WinSysParam1(), int32_t(c.wparam));
    EXPECT_EQ(WinSysParam2(), int32_t(c.lparam));
  }
  std::atomic<int32_t> other{-1};
  rt::Join(rt::Start([&] { other = WinSysParam2(); }, "other"), 5000);
  EXPECT_EQ(other, 0);  // another thread alerted nothing
  RemoveAlerts(400);
  rt::Detach();
}

// Alerting again changes only the action; a range gives one alert per message; every window
// that alerted the query hears it, and one that refuses keeps the session; session changes reach
// the windows listed in callback mode, never one that removed its alerts.
TEST(Alerts, RegistryAndFanOut) {
  rt::Attach("alerts2");
  const int me = rt::Current();
  WinAlertFor(1, me, 0x200, 0x20A, 6);
  EXPECT_EQ(AlertCount(1), 11u);
  WinAlertFor(1, me, 0x200, 0x200, 5);
  EXPECT_EQ(AlertCount(1), 11u);
  EXPECT_EQ(Dispatch(1, 0x200, 0, 0), 1);  // action 5 now: answers 1
  RemoveAlerts(1);
  EXPECT_EQ(AlertCount(1), 0u);
  Posted();

  Handlers::ok_answer = 0;
  WinAlertFor(2, me, WM_QUERYENDSESSION, WM_QUERYENDSESSION, 5);
  WinAlertFor(3, me, WM_QUERYENDSESSION, WM_QUERYENDSESSION, 5);
  EXPECT_EQ(DispatchToAll(WM_QUERYENDSESSION, 0, 0), 1);
  ds_SetOkToEndSessionHandler(Handlers::Ok);
  EXPECT_EQ(DispatchToAll(WM_QUERYENDSESSION, 0, 0), 0);
  ds_SetOkToEndSessionHandler(nullptr);
  EXPECT_EQ(Posted().size(), 4u);
  RemoveAlerts(2);
  RemoveAlerts(3);

  ds_UseWTSCallBack(1);
  WinAlertFor(4, me, WM_WTSSESSION_CHANGE, WM_WTSSESSION_CHANGE, 6);
  WinAlertFor(5, me, WM_WTSSESSION_CHANGE, WM_WTSSESSION_CHANGE, 6);
  RemoveAlerts(5);
  ds_WTSCallBack(7, 3);  // the session is locked
  EXPECT_EQ(Posted(), (std::vector<std::pair<int, int32_t>>{{4, Event_WTSSessionChange}}));
  EXPECT_EQ(WinWtsEvent(), 7);
  EXPECT_EQ(WinWtsID(), 3);
  RemoveAlerts(4);
  ds_WTSCallBack(8, 3);
  EXPECT_TRUE(Posted().empty());
  ds_UseWTSCallBack(0);
  rt::Detach();
}

TEST(Helpers, HexErrorTextsAndTheSystemName) {
  const struct {
    int64_t value;
    int digits;
    const char* text;
  } hex[] = {{0xC0000005, 8, "C0000005"}, {255, 2, "FF"}, {256, 2, "#0"},
             {0xFFFFFFFF, 9, "FFFFFFFF"},  // 9 digits are 8: no overflow of the divisor
             {5, 0, "5"},                   // at least one digit
             {0x1234, 4, "1234"}};
  for (const auto& h : hex) EXPECT_EQ(ds_FormatHex(h.value, h.digits), h.text) << h.value;
  EXPECT_EQ(ds_Nib2Hex(16), "#");
  EXPECT_EQ(ds_ErrorText(0), "");
  EXPECT_EQ(ds_ErrorText(int32_t(0xA0000059)), "Unknown Hookwise error code");
  EXPECT_EQ(ds_ErrorText(int32_t(0xA0000001)),
            "ds_GetTempPath failed, TempPath is longer than 260 chars");
  EXPECT_EQ(ds_ErrorText(int32_t(0xA0000058)), "ds_StatusGrip error");
  EXPECT_EQ(ds_ErrorText(13), "Permission denied");
  EXPECT_EQ(ds_GetWinVersion().substr(0, 8), "Linux   ");
  const auto start = std::chrono::steady_clock::now();
  ds_Sleep(1.5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  ds_Sleep(-5);  // not a sleep for ever
}

TEST(Helpers, FilesWrittenReadAndDeleted) {
  rt_test::TempFolder dir;
  const std::string f = dir / "out.txt";
  EXPECT_EQ(ds_String2File("one   ", f, std::nullopt, false), 0);
  EXPECT_EQ(ds_String2File("two", f, std::nullopt, true), 0);
  EXPECT_EQ(ds_String2File("xyz", f, 100, true), 0);  // a length beyond the text: the text
  std::ifstream in(f);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "onetwoxyz");
  EXPECT_EQ(ds_String2File("three", f, 2, false), 0);
  std::ifstream again(f);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "th");
  EXPECT_EQ(ds_String2File("x", "  ", std::nullopt, false), kErrString2FileNoName);
  EXPECT_EQ(ds_String2File("x", dir / "no/such", std::nullopt, false),
            kErrString2FileOpen);
  EXPECT_NE(ds_ErrorText().find("ds_String2File API call to CreateFile failed, "), std::string::npos);

  // Changed at exactly midnight (local time): the time is 1.
  const rt::Stamp today = rt::Now();
  const int64_t midnight = rt::UnixMsFromLocal(today.date, 1) / 1000;
  struct utimbuf t = {time_t(midnight), time_t(midnight)};
  ASSERT_EQ(::utime(f.c_str(), &t), 0);
  DirEntry e;
  ASSERT_EQ(ds_GetFileDirEntry(f, e), 1);
  EXPECT_EQ(e.NAME, "out.txt");
  EXPECT_EQ(e.DATE, today.date);
  EXPECT_EQ(e.TIME, 1);
  EXPECT_EQ(e.SIZE, 2);
  EXPECT_EQ(e.ATTRIB & kAttrReadOnly, 0);

  ASSERT_EQ(::chmod(f.c_str(), 0400), 0);
  ASSERT_EQ(ds_GetFileDirEntry(f, e), 1);
  EXPECT_NE(e.ATTRIB & kAttrReadOnly, 0);
  EXPECT_NE(ds_DeleteFile(f), 0);  // read-only, deleted all the same
  EXPECT_FALSE(std::filesystem::exists(f));
  EXPECT_EQ(ds_DeleteFile(f), 0);
  EXPECT_EQ(ds_GetFileDirEntry(f, e), 0);
  EXPECT_EQ(e.NAME, "");
}

// One trace line per call with "/debug", named by the event; nothing without it.
TEST(Tracer, LinesNameTheEvent) {
  TraceFacts none;
  TraceFacts field;
  field.field_name = "?OK";
  field.value = 3;
  TraceFacts mouse;
  mouse.hookwise = WM_RBUTTONUP;
  TraceFacts wts;
  wts.wts_event = 7;
  wts.wts_id = 2;
  const struct {
    int32_t event, field;
    const char* text;
    const char* window;
    const TraceFacts& facts;
    const char* line;
  } cases[] = {
      {1028, 0, "abc", "Main", none, "Main 1028 abcEVENT:User 4"},
      {0, 0, "just text  ", "Main", none, "Main just text"},
      {1, 4, "", "Options", field, "Options 1 Accepted or MouseDown, Field()=4 ?OK"},
      {2, 4, "x ", "Options", field, "Options 2 x NewSelection, Choice()=3, Field()=4 ?OK"},
      {523, 0, "", "Main", none, "Main 523  Timer"},
      {6786, 0, "", "Main", wts,
       "Main 6786  Hookwise Message, wm_WTSSESSION_CHANGE, WinWtsEvent()=7, WinWtsID()=2"},
      {1280, 0, "", "Main", mouse, "Main 1280  Hookwise Message, Hookwise()=WM_RBUTTONUP"},
      {6790, 0, "", "Main", none, "Main 6790  Hookwise Message, Taskbar load icon"},
      {6300, 0, "", "Main", mouse, "Main 6300  Hookwise Message, TaskbarCallBack, Hookwise()=517"},
      {9000, 0, "t", "A window name that is longer than forty characters", none,
       "A window name that is longer than forty 9000 t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TraceLine(c.event, c.field, c.text, c.window, c.facts), c.line);

  std::vector<std::string> lines;
  const int capture = rt::AddTraceCapture([&](std::string_view l) { lines.emplace_back(l); });
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
  ds_DebugView(1028, 0, "abc", "Main");
  EXPECT_TRUE(lines.empty());
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/debug"}));
  ds_DebugView(1028, 0, "abc", "Main");
  ds_String2File("x", "", std::nullopt, false);  // an error, traced with its text
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
  rt::RemoveTraceCapture(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Main 1028 abcEVENT:User 4");
  EXPECT_EQ(lines[1], " ds_String2File error, No filename specified, , ds_String2File");

  EXPECT_EQ(ds_PreciseTimeText(4523456.7891), "12:33:54.567891");
  EXPECT_EQ(ds_PreciseTimeText(8640000.0 + 100.5, 2), "00:00:01.01");  // a day later
  EXPECT_EQ(ds_PreciseTimeText(5999.99999999, 3), "00:01:00.000");     // rounding carries
  const double now = ds_PreciseTime();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 8640000.0 + 100);
}

// Each test of the stack closes the last save of its thread: balanced pairs say nothing; a
// test without a save shows the mismatch box, and a save past 255 levels is traced and not kept,
// so that its test closes a level of the one outside it.
TEST(Tracer, StackSavesAndTestsArePaired) {
  rt::Attach("stack");
  rt::SetConsoleAttached(false);
  std::vector<std::string> lines, boxes;
  const int capture = rt::AddTraceCapture([&](std::string_view l) {
    if (l.find("ds_TSLevel") != std::string_view::npos) lines.emplace_back(l);
  });
  rt::SetUnansweredPromptLog([&](const std::string& line) { boxes.push_back(line); });
  const struct {
    int saves, tests;
    size_t traced, mismatches;
  } cases[] = {
      {1, 1, 0, 0}, {3, 3, 0, 0}, {255, 255, 0, 0}, {0, 1, 0, 1}, {2, 3, 0, 1}, {256, 256, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.saves << " saves, " << c.tests << " tests");
    lines.clear();
    boxes.clear();
    for (int i = 0; i < c.saves; ++i) ds_SaveStack();
    for (int i = 0; i < c.tests; ++i) ds_TestStack();
    ASSERT_EQ(lines.size(), c.traced);
    if (c.traced) {
      EXPECT_NE(lines[0].find("ds_SaveStack : Too many levels, ds_TSLevel=256"), std::string::npos);
    }
    ASSERT_EQ(boxes.size(), c.mismatches);
    if (c.mismatches) {
      EXPECT_NE(boxes[0].find("SaveStack - TestStack pair mismatch"), std::string::npos);
    }
  }
  // The levels are the thread's own: another thread's test finds none of them.
  boxes.clear();
  ds_SaveStack();
  rt::Join(rt::Start([] { ds_TestStack(); }, "other"), 5000);
  EXPECT_EQ(boxes.size(), 1u);
  ds_TestStack();
  EXPECT_EQ(boxes.size(), 1u);
  rt::SetUnansweredPromptLog(nullptr);
  rt::RemoveTraceCapture(capture);
  rt::Detach();
}

TEST(Placement, ARectangleIsMovedOntoTheDesktop) {
  const rt::Rect screen{0, 0, 1024, 768};
  const rt::Rect taskbar_bottom{0, 0, 1024, 738};
  const struct {
    rt::Rect r, area, work;
    bool avoid;
    rt::Rect placed;
  } cases[] = {
      {{-300, 10, 200, 100}, screen, screen, false, {0, 10, 200, 100}},
      {{100, 10, 1200, 100}, screen, screen, false, {0, 10, 1024, 100}},
      {{100, 568, 300, 200}, screen, taskbar_bottom, true, {100, 538, 300, 200}},
      {{100, 568, 300, 200}, screen, taskbar_bottom, false, {100, 568, 300, 200}},
      // A strip of more than half the height is not a task bar.
      {{100, 568, 300, 200}, screen, {0, 0, 1024, 300}, true, {100, 568, 300, 200}},
      // A task bar on the left.
      {{0, 100, 200, 100}, screen, {60, 0, 964, 768}, true, {60, 100, 200, 100}},
      // Two screens side by side: the union is the area.
      {{1500, -20, 300, 200}, {0, 0, 2944, 1080}, {0, 0, 1920, 1050}, false, {1500, 0, 300, 200}},
  };
  for (const auto& c : cases) {
    const rt::Rect p = PlaceOnDesktop(c.r, c.area, c.work, c.avoid);
    EXPECT_EQ(p, c.placed) << c.r.x << "," << c.r.y << " -> " << p.x << "," << p.y << " " << p.w
                           << "x" << p.h;
  }
  rt::Rect r{-50, -50, 100, 100};
  EXPECT_EQ(ds_VisibleOnDesktop(&r, true), 0);
  EXPECT_EQ(r, (rt::Rect{0, 0, 100, 100}));
  EXPECT_EQ(ds_VisibleOnDesktop(nullptr, true), 1);  // no window on this thread
  EXPECT_EQ(ds_LastError(), kErrVisibleOnDesktop);
}

}  // namespace
// A window that runs each step on its own thread and keeps what the window was after it.
class Steps : public rt::Window {
 public:
  explicit Steps(std::vector<std::function<void()>> steps)
      : Window("Steps", "Steps"), steps_(std::move(steps)) {}
  std::vector<rt::WindowInfo> after;

 protected:
  int Init() override {
    Post(rt::EVENT_User);
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    if (EventNo() == rt::EVENT_User) {
      for (const auto& step : steps_) {
        step();
        after.push_back(Snapshot());
      }
      Close();
    }
    return Window::TakeEvent();
  }

 private:
  std::vector<std::function<void()>> steps_;
};

// On top, not on top, and shown: what each does to the thread's window, from the state before;
// without a window each records its error.
TEST(Placement, OnTopAndShowChangeTheCurrentWindow) {
  rt::Attach("placement");
  const struct {
    const char* what;
    bool hidden, on_top;  // before
    std::function<void()> call;
    bool on_top_after;
    int raised;  // times brought to the front
  } cases[] = {
      {"WinOnTop", false, false, WinOnTop, true, 0},
      {"WinOnTop again", false, true, WinOnTop, true, 0},
      {"WinNotOnTop", false, true, WinNotOnTop, false, 0},
      {"ds_ShowWindow hidden", true, false, [] { ds_ShowWindow(false); }, false, 1},
      {"ds_ShowWindow on top", true, true, [] { ds_ShowWindow(false); }, false, 1},
      {"ds_ShowWindow foreground", false, true, [] { ds_ShowWindow(true); }, false, 1},
  };
  std::vector<std::function<void()>> steps;
  Steps* window = nullptr;
  for (const auto& c : cases) {
    steps.push_back([&window, &c] {
      if (c.hidden) window->Hide();
      window->SetOnTop(c.on_top);
    });
    steps.push_back(c.call);
  }
  std::vector<rt::WindowInfo> after;
  const rt::ThreadNo t = rt::Start([&] {
    Steps w(steps);
    window = &w;
    w.Run();
    after = w.after;
  });
  ASSERT_TRUE(rt::Join(t, 10000));
  ASSERT_EQ(after.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const rt::WindowInfo& before = after[2 * i];
    const rt::WindowInfo& now = after[2 * i + 1];
    EXPECT_TRUE(now.visible);
    EXPECT_EQ(now.on_top, c.on_top_after);
    EXPECT_EQ(now.raised - before.raised, c.raised);
  }

  const struct {
    void (*call)();
    int32_t error;
  } no_window[] = {
      {WinOnTop, kErrOnTop},
      {WinNotOnTop, kErrNotOnTop},
      {[] { ds_ShowWindow(true); }, kErrShowWindow},
  };
  for (const auto& c : no_window) {
    c.call();
    EXPECT_EQ(ds_LastError(), c.error);
  }
  rt::Detach();
}

// The screen's size is the desk that windows are kept on: a window past its far corner comes
// back to end at it.
TEST(Placement, TheScreenIsTheDeskWindowsAreKeptOn) {
  const int32_t w = ScreenWidth(), h = ScreenHeight();
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  const struct {
    rt::Rect r, placed;
  } cases[] = {
      {{w - 10, h - 10, 100, 50}, {w - 100, h - 50, 100, 50}},
      {{0, 0, w + 20, h + 20}, {0, 0, w, h}},
      {{w - 100, h - 50, 100, 50}, {w - 100, h - 50, 100, 50}},
  };
  for (const auto& c : cases) {
    rt::Rect r = c.r;
    EXPECT_EQ(ds_VisibleOnDesktop(&r, false), 0);
    EXPECT_EQ(r, c.placed) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
}
