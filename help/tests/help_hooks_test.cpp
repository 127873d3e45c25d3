// A registered window: which controls take help, and what the watch answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "help/help.h"
#include "help/tip_window.h"
#include "rt/tests/temp_folder.h"
#include "rt/switches.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace help {
namespace {

using K = rt::ControlKind;

class Registered : public rt::Window {
 public:
  Registered() : Window("Registered", "Registered") {
    Add(K::Button, "?OK", "OK");
    Add(K::Image, "?Picture");
    const int sheet = Add(K::Sheet, "?Sheet");
    Add(K::Tab, "?Tab1", "One", {}, sheet);
  }
  int Init() override {
    twShowHelp("2|");
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    const int rv = Window::TakeEvent();
    if (EventNo() == rt::EVENT_Help) answer = TipwellWatch("", 1);
    return rv;
  }
  std::atomic<int32_t> answer{-1};
};

bool Alerted(const rt::Control& c) {
  return std::find(c.alert_keys.begin(), c.alert_keys.end(), rt::Key_MouseRight) !=
         c.alert_keys.end();
}

TEST(HelpHooks, RegisteredControlsTakeHelpExcludedOnesAndTabsDoNot) {
  Registered w;
  const rt::ThreadNo t = rt::Start([&] { w.Run(); });
  ASSERT_TRUE(rt_test::Eventually([&] { return w.Opened(); }));
  const rt::WindowInfo info = w.Snapshot();
  EXPECT_TRUE(info.context_help);
  EXPECT_TRUE(Alerted(info.controls[0]));   // the button
  EXPECT_FALSE(Alerted(info.controls[1]));  // excluded
  EXPECT_TRUE(Alerted(info.controls[2]));   // the sheet
  EXPECT_FALSE(Alerted(info.controls[3]));  // a tab page never

  // The question-mark button then a click: the control, or nothing for an excluded one.
  struct Case {
    int feq;
    int32_t answer;
  } cases[] = {{1, 1}, {2, 0}};
  for (const Case& c : cases) {
    w.answer = -1;
    ASSERT_TRUE(rt::InputToWindow(w.Id(), c.feq, rt::EVENT_Help, "", false));
    EXPECT_TRUE(rt_test::Eventually([&] { return w.answer != -1; }));
    EXPECT_EQ(w.answer, c.answer) << c.feq;
  }
  rt::InputToWindow(w.Id(), 0, rt::EVENT_CloseWindow, "", false);
  EXPECT_TRUE(rt::Join(t, 5000));
}

TEST(HelpHooks, TipFilesLieInTheTipFolder) {
  SetTipFolder("/data/");
  EXPECT_EQ(TipFilePath(kTipFile), "/data/tipwell.twh");
  EXPECT_EQ(TipFilePath(" "), "/data/Tipwell.Tps");
  EXPECT_EQ(TipFilePath("/elsewhere/tips.twh"), "/elsewhere/tips.twh");
  SetTipFolder("");
  EXPECT_EQ(TipFilePath(kTipFile), "tipwell.twh");
}

// Closes every tip window, also those that open meanwhile; true when none is left.
bool CloseTips() {
  return rt_test::Eventually([] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "TipwellTipWindow")
        rt::InputToWindow(w.id, 0, rt::EVENT_CloseWindow, "", false);
    return OpenTipWindows() == 0;
  });
}

// Mended: every request opened one more tip window on a thread of its own, however many were
// open, so requests repeated by the console made threads without end.
TEST(HelpHooks, TipWindowsOpenAtOnceAreBounded) {
  rt_test::TempFolder dir;
  SetTipFolder(dir.Path());
  for (int i = 0; i < 3 * kMaxTipWindows; ++i)
    twShowTip(0, "BUTTON", "?OK", "Registered", kTipFile);
  EXPECT_TRUE(rt_test::Eventually([] { return OpenTipWindows() == kMaxTipWindows; }));
  EXPECT_FALSE(rt_test::Eventually([] { return OpenTipWindows() > kMaxTipWindows; }, 500));
  EXPECT_TRUE(CloseTips());
  // Closed ones make room again.
  twShowTip(0, "BUTTON", "?OK", "Registered", kTipFile);
  EXPECT_TRUE(rt_test::Eventually([] { return OpenTipWindows() == 1; }));
  EXPECT_TRUE(CloseTips());
  SetTipFolder("");
}

// The library's debug switches: boxes (as notices) and trace lines where each is tested. A word
// that begins with a switch sets it: "/TWHTEST" also gives the box of "/twh".
TEST(HelpHooks, DebugSwitchesShowTheirBoxesAndLines) {
  const rt::Switches saved = rt::ProgramSwitches();
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{
      "/twtrace", "/TWHTEST", "/debugtipwell", "/tipwelldebug", "/TWDEBUG"}));
  std::mutex m;
  std::vector<std::string> boxes, lines;
  rt::SetStopHandler([&](std::string_view t) {
    std::lock_guard<std::mutex> g(m);
    boxes.emplace_back(t);
  });
  const int capture = rt::AddTraceCapture([&](std::string_view l) {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(l);
  });
  const auto boxed = [&](const std::string& text) {
    return rt_test::Eventually([&] {
      std::lock_guard<std::mutex> g(m);
      return std::find(boxes.begin(), boxes.end(), text) != boxes.end();
    });
  };
  const auto traced = [&](const std::string& start) {
    return rt_test::Eventually([&] {
      std::lock_guard<std::mutex> g(m);
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    });
  };
  const HelpSettings before = CurrentHelpSettings();
  twSetEdit(2);
  twSetStayOpen(1);
  twSetVariableWidth(0);
  EXPECT_TRUE(boxed(" Set Edit : 2"));
  EXPECT_TRUE(boxed(" Stay Open : 1"));
  EXPECT_TRUE(boxed(" Set Variable Width : 0"));

  {
    Registered w;
    const rt::ThreadNo t = rt::Start([&] { w.Run(); });
    ASSERT_TRUE(rt_test::Eventually([&] { return w.Opened(); }));
    EXPECT_TRUE(traced("twShowHelp, alerting MouseRight for control=1 a{prop:type}="));
    EXPECT_TRUE(traced("twShowHelp, after alerting MouseRight for control=1 "));
    ASSERT_TRUE(rt::InputToWindow(w.Id(), 1, rt::EVENT_Help, "", false));
    EXPECT_TRUE(traced("TwWatch, target{prop:nextfield,a}=1"));
    rt::InputToWindow(w.Id(), 0, rt::EVENT_CloseWindow, "", false);
    EXPECT_TRUE(rt::Join(t, 5000));
  }

  // A tip: the thread's box, and the box of the tip's loading (no tip stored: not found).
  rt_test::TempFolder dir;
  SetTipFolder(dir.Path());
  twShowTip(0, "BUTTON", "?OK", "Registered", kTipFile);
  EXPECT_TRUE(rt_test::Eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return std::any_of(boxes.begin(), boxes.end(), [](const std::string& b) {
      return b.rfind("Start returned : ", 0) == 0 && b != "Start returned : 0";
    });
  }));
  EXPECT_TRUE(rt_test::Eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return std::any_of(boxes.begin(), boxes.end(), [](const std::string& b) {
      return b.rfind("Loading tip from : ", 0) == 0 &&
             b.find(" proc = Registered control ?OK 35 ") != std::string::npos;
    });
  }));
  EXPECT_TRUE(CloseTips());
  SetTipFolder("");

  rt::RemoveTraceCapture(capture);
  rt::SetStopHandler(nullptr);
  rt::SetProgramSwitches(saved);
  twSetEdit(before.edit);
  twSetStayOpen(before.stay_open);
  twSetVariableWidth(before.variable_width);
}

}  // namespace
}  // namespace help
