// The tip window driven as the console drives it: requests, links, buttons and history.
#include <gtest/gtest.h>

#include <atomic>

#include "help/help.h"
#include "help/tip_markup.h"
#include "help/tip_store.h"
#include "help/tip_window.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace help {
namespace {

class TipWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    me_ = rt::Attach("tip test");
    SetTipFolder(dir.Path());
  }
  void TearDown() override {
    for (const rt::WindowInfo& w : Tips())
      rt::InputToWindow(w.id, 0, rt::EVENT_CloseWindow, "", false);
    EXPECT_TRUE(rt_test::Eventually([] { return OpenTipWindows() == 0; }));
    SetTipFolder("");
  }

  void Put(const std::string& proc, const std::string& control, const std::string& text,
           const std::string& settings = "") {
    TipStore s;
    ASSERT_EQ(s.Open(dir / kTipFile), 0);
    s.Load(proc, control, "BUTTON");
    s.Record().HELPTIP = text;
    ASSERT_EQ(s.Write(s.Action(), settings), 0);
  }

  static std::vector<rt::WindowInfo> Tips() {
    std::vector<rt::WindowInfo> out;
    for (rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "TipwellTipWindow") out.push_back(std::move(w));
    return out;
  }
  // The text a shown tip window shows (its runs and links), "" when none is shown.
  static std::string Shown(const rt::WindowInfo& w) {
    if (!w.visible) return "";
    std::string out;
    for (const rt::Control& c : w.controls)
      if (c.use.empty() && c.visible && !c.text.empty()) out += c.text + "|";
    return out;
  }
  // Waits until exactly one tip window shows a text containing `part`; its id.
  int WaitShowing(const std::string& part) {
    int id = 0;
    EXPECT_TRUE(rt_test::Eventually([&] {
      for (const rt::WindowInfo& w : Tips())
        if (Shown(w).find(part) != std::string::npos) id = w.id;
      return id != 0;
    })) << part;
    return id;
  }
  static rt::Control Find(int id, const std::function<bool(const rt::Control&)>& pred) {
    for (const rt::WindowInfo& w : Tips())
      if (w.id == id)
        for (const rt::Control& c : w.controls)
          if (pred(c)) return c;
    return {};
  }
  static void Press(int id, const rt::Control& c) {
    ASSERT_NE(c.feq, 0);
    ASSERT_TRUE(rt::InputToWindow(id, c.feq, rt::EVENT_Accepted, "", false));
  }
  static rt::Control Use(int id, const char* use) {
    return Find(id, [&](const rt::Control& c) { return c.use == use; });
  }

  rt_test::TempFolder dir;
  rt::ThreadNo me_ = 0;
};

// Each request travels with its own tip window: two asked at once never show the same tip.
TEST_F(TipWindowTest, TwoRequestsAtOnceShowTheirOwnTips) {
  Put("P", "?A", "alpha tip");
  Put("P", "?B", "beta tip");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  twShowTip(0, "BUTTON", "?B", "P", kTipFile);
  WaitShowing("alpha tip");
  WaitShowing("beta tip");
  EXPECT_EQ(Tips().size(), 2u);
}

TEST_F(TipWindowTest, AControlWithoutATipShowsNoHelp) {
  twShowTip(0, "ENTRY", "?Nothing", "P", kTipFile);
  WaitShowing(kNoTipText);
}

// Following two tip links, Back twice returns to the first tip through the second; Forward
// goes on and is hidden at the end. The first use of a link stores its target and tells the
// asking thread.
TEST_F(TipWindowTest, TipLinksBuildAHistory) {
  Put("P", "?A", "first <LNK=Page 2>");
  Put("", "Page2", "second <LNK=Page 3>");
  Put("", "Page3", "third");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  int id = WaitShowing("first");
  auto link = [&](const char* name) {
    return Find(id, [&](const rt::Control& c) {
      return c.kind == rt::ControlKind::Link && c.text == name;
    });
  };
  Press(id, link("Page 2"));
  WaitShowing("second");
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 5000));
  EXPECT_EQ(ev.number, kEventTipLinkSet);
  Press(id, link("Page 3"));
  WaitShowing("third");
  ASSERT_TRUE(rt::NextEvent(ev, 5000));
  EXPECT_EQ(ev.number, kEventTipLinkSet);
  EXPECT_FALSE(Use(id, "?FORWARD").visible);
  Press(id, Use(id, "?BACK"));
  WaitShowing("second");
  EXPECT_TRUE(Use(id, "?FORWARD").visible);
  Press(id, Use(id, "?BACK"));
  WaitShowing("first");
  EXPECT_FALSE(Use(id, "?BACK").enabled);
  Press(id, Use(id, "?FORWARD"));
  WaitShowing("second");

  TipStore s;
  ASSERT_EQ(s.Open(dir / kTipFile), 0);
  s.Load("P", "?A", "BUTTON");
  EXPECT_EQ(FindSetting(ReadSettings(s.Record().SETTINGS.View()), "LNK1", "LINKTIPCTL"), "Page2");
}

// A button whose action posts a message closes the tip and posts the event to that thread.
TEST_F(TipWindowTest, AMessageButtonPostsAndCloses) {
  Put("P", "?A", "press <B1>",
      "[B1]CALL;MSG1030," + std::to_string(me_) + kSettingEnd + "TOOLTIP;Tell the test" +
          kSettingEnd);
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("press");
  const rt::Control b = Find(
      id, [](const rt::Control& c) { return c.kind == rt::ControlKind::Button && c.use.empty(); });
  EXPECT_EQ(b.tip, "Tell the test");
  Press(id, b);
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 5000));
  EXPECT_EQ(ev.number, 1030);
  EXPECT_TRUE(rt_test::Eventually([] { return OpenTipWindows() == 0; }));
}

TEST_F(TipWindowTest, TheCloseIconCloses) {
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing(kNoTipText);
  Press(id, Use(id, "?CLOSEICON"));
  EXPECT_TRUE(rt_test::Eventually([] { return OpenTipWindows() == 0; }));
}

}  // namespace
}  // namespace help
