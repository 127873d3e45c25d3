// The message window and the tip of the day, driven as the console drives them, the tip's
// count-down on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/brand.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/clock.h"
#include "rt/prompt.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"
#include "ui/tests/window_driver.h"
#include "ui/tool_windows.h"
#include "ui/ui.h"

namespace {

using rt_test::Eventually;

bool TipOpen() {
  for (const rt::WindowInfo& w : rt::SnapshotWindows())
    if (w.procedure == "TipOfTheDay") return true;
  return false;
}

class ToolWindowsTest : public core_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    rt::Attach("test");
    rt::SetConsoleAttached(true);
  }
  void TearDown() override {
    w_.Stop();
    rt::SetConsoleAttached(false);
    rt::Detach();
    StoreTest::TearDown();
  }
  rt::ScopedManualClock clock_;
  ui_test::WindowDriver w_;
};

// The caption is the product's name; "sad" and "happy" in any case choose the picture, any
// other name shows none.
TEST_F(ToolWindowsTest, TheMessageWindowShowsItsPictureHeadingAndText) {
  const struct {
    const char* picture;
    bool sad, happy;
  } cases[] = {{"Sad", true, false}, {"HAPPY", false, true}, {"", false, false},
               {"Angry", false, false}};
  for (const auto& c : cases) {
    w_.Start("ThreadedMessage", [&] {
      return std::make_unique<ui::MessageWindow>(c.picture, "It went wrong.", "Error");
    });
    EXPECT_EQ(w_.Info().title, core::GlobalBrand().INFO.APPNAME.Str()) << c.picture;
    EXPECT_EQ(w_.Info().task_name, "Error") << c.picture;  // told from the main window
    EXPECT_EQ(w_.C("?ImageSad").visible, c.sad) << c.picture;
    EXPECT_EQ(w_.C("?ImageHappy").visible, c.happy) << c.picture;
    EXPECT_EQ(w_.C("?OURHEADING").text, "Error");
    EXPECT_EQ(w_.C("?OurMessage").value, "It went wrong.");
    w_.Press("?Close");
    w_.Stop();
  }
}

// Left alone the tip closes itself after a minute, counting down on its Close button; Next shows
// the next tip (after the fifth, the first) and stops the count-down.
TEST_F(ToolWindowsTest, TheTipOfTheDayCountsDownAndNextStopsIt) {
  const std::vector<std::string> tips = ui::TipsOfTheDay();
  ASSERT_EQ(tips.size(), 5u);
  w_.Start("TipOfTheDay", [] { return std::make_unique<ui::TipOfTheDayWindow>(4); });
  EXPECT_EQ(w_.Info().title, "Devev Udizev Tip of the Day");
  EXPECT_EQ(w_.C("?tip:TipOfTheDay").value, tips[4]);
  ASSERT_TRUE(Eventually([&] { return w_.C("?Close").text == "Close (60)"; }));
  clock_->Advance(1000);
  ASSERT_TRUE(Eventually([&] { return w_.C("?Close").text == "Close (59)"; }));
  w_.Press("?Next");
  ASSERT_TRUE(Eventually([&] { return w_.C("?tip:TipOfTheDay").value == tips[0]; }));
  EXPECT_EQ(w_.C("?Close").text, "Close");
  clock_->Advance(120000);
  EXPECT_TRUE(TipOpen());  // stopped: it stays
  w_.Press("?Close");
  EXPECT_TRUE(Eventually([] { return !TipOpen(); }));
  w_.Stop();

  w_.Start("TipOfTheDay", [] { return std::make_unique<ui::TipOfTheDayWindow>(1); });
  ASSERT_TRUE(Eventually([&] { return w_.C("?Close").text == "Close (60)"; }));
  for (int i = 1; i < 60; ++i) {
    clock_->Advance(1000);
    ASSERT_TRUE(Eventually([&] {
      return w_.C("?Close").text == "Close (" + std::to_string(60 - i) + ")";
    }));
  }
  EXPECT_TRUE(TipOpen());
  clock_->Advance(1000);
  EXPECT_TRUE(Eventually([] { return !TipOpen(); }));
  w_.Stop();
}

// The check box is saved in the options at once, and the window goes.
TEST_F(ToolWindowsTest, DontShowTipsAtStartupIsSavedAtOnce) {
  w_.Start("TipOfTheDay", [] { return std::make_unique<ui::TipOfTheDayWindow>(1); });
  EXPECT_EQ(w_.C("?GlobalOptions:TipsDisabled").value, "0");
  w_.Input("?GlobalOptions:TipsDisabled", rt::EVENT_Accepted, "1", true);
  EXPECT_TRUE(Eventually([] { return !TipOpen(); }));
  w_.Stop();
  {
    core::GlobalLock g;
    EXPECT_EQ(core::GlobalOptions.TipsDisabled, 1);
  }
  EXPECT_NE(core_test::ReadFile(dir_ + "/Options.xml").find("<tipsdisabled>1</tipsdisabled>"),
            std::string::npos);
}

}  // namespace
