// The tip window driven as the console drives it: requests, links, buttons and history.
#include <gtest/gtest.h>

#include <atomic>

#include "help/help.h"
#include "help/tip_edit.h"
#include "help/tip_layout.h"
#include "help/tip_markup.h"
#include "help/tip_store.h"
#include "help/tip_window.h"
#include "rt/clock.h"
#include "rt/prompt.h"
#include "rt/switches.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/tests/window_items.h"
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

// The tip window's own controls and the editor's, with their pictures and tips.
TEST_F(TipWindowTest, ShowsItsButtonsPicturesAndTips) {
  Put("P", "?A", "alpha tip");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("alpha tip");
  rt::WindowInfo w;
  for (const rt::WindowInfo& t : Tips())
    if (t.id == id) w = t;
  const rt_test::WindowItems want = {
      "",
      {"Bullet <T>", "Line <HR>", "Button <Bn>", "HelpTip Link ", "Hyper Link ",
       "Hyper Link With Alias", "&Procedure Name:", "&Control Name:", "Control &Type:", "&OK",
       "O&K && Goto Formatter", "&Cancel"},
      {"?BOX1", "?TWH:HELPTIP", "?BULLETBUTTON", "?LINEBUTTON", "?BUTTONBUTTON", "?LINKBUTTON",
       "?HYPERBUTTON", "?HYPER2BUTTON", "?TWH:PROCEDURENAME", "?TWH:CONTROLNAME",
       "?TWH:CONTROLTYPE", "?BUTTON1", "?OK2", "?BUTTON2"},
      {{"?BACK", "Click here to go to the previous Tip."},
       {"?FORWARD", "Click here to go to the next Tip."},
       {"?LINKBUTTON", "<LNK=link text>\r\nExample\r\n<LNK=Page 2>"}},
      {{"?BACK", "ds_back_tiny.ico"},
       {"?FORWARD", "ds_forward_tiny.ico"},
       {"?CLOSEICON", "ds_Close_Tiny.ico"}}};
  EXPECT_EQ(rt_test::MissingItems(w, want), std::vector<std::string>{});
}

TEST_F(TipWindowTest, AControlWithoutATipShowsNoHelp) {
  twShowTip(0, "ENTRY", "?Nothing", "P", kTipFile);
  WaitShowing(kNoTipText);
}

// A window's own text for a tip stands in only where the tip file holds none for the control.
TEST_F(TipWindowTest, AWindowsOwnTextStandsInForATipTheFileLacks) {
  Put("P", "?Stored", "the stored tip");
  const struct {
    const char* control;
    const char* shown;
  } cases[] = {{"?Stored", "the stored tip"}, {"?Unstored", "the window's own words"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    twShowTip(0, "BUTTON", c.control, "P", kTipFile, {.text = "the window's own words"});
    const int id = WaitShowing(c.shown);
    for (const rt::WindowInfo& w : Tips()) {
      if (w.id == id) {
        EXPECT_EQ(Shown(w).find(kNoTipText), std::string::npos);
      }
    }
  }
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

// ---- the editor and the formatter ----

class TipEditTest : public TipWindowTest {
 protected:
  void SetUp() override {
    TipWindowTest::SetUp();
    rt::SetConsoleAttached(true);  // the prompts wait for the test's answers
  }
  void TearDown() override {
    rt::SetConsoleAttached(false);
    twSetEdit(0);
    twSetVariableWidth(0);
    TipWindowTest::TearDown();
  }
  static void Key(int id, int feq, int key) {
    ASSERT_TRUE(rt::InputToWindow(id, feq, rt::EVENT_AlertKey, "", false, key));
  }
  static void Type(int id, const rt::Control& c, const std::string& v, int64_t param = 0) {
    ASSERT_NE(c.feq, 0);
    ASSERT_TRUE(rt::InputToWindow(id, c.feq, rt::EVENT_Accepted, v, true, param));
  }
  static std::string Title(int id) {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id) return w.title;
    return "(closed)";
  }
  static rt::WindowInfo WaitWindow(const std::string& procedure) {
    rt::WindowInfo found;
    EXPECT_TRUE(rt_test::Eventually([&] {
      for (rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == procedure) found = std::move(w);
      return found.id != 0;
    })) << procedure;
    return found;
  }
  static rt::PendingPrompt WaitPrompt() {
    std::vector<rt::PendingPrompt> p;
    EXPECT_TRUE(rt_test::Eventually([&] { return !(p = rt::PendingPrompts()).empty(); }));
    return p.empty() ? rt::PendingPrompt{} : p[0];
  }
  // The shown control with this text.
  static rt::Control Shows(int id, const std::string& text) {
    return Find(id, [&](const rt::Control& c) { return c.use.empty() && c.text == text; });
  }
  std::string Stored(const char* proc, const char* control) {
    TipStore s;
    EXPECT_EQ(s.Open(dir / kTipFile), 0);
    s.Load(proc, control, "BUTTON");
    return s.Record().HELPTIP.Str();
  }
  // Alt+E: the editor is open once its title shows.
  static void Edit(int id) {
    Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
    ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  }
  // Alt+C, then a left click on `feq`: the formatter is open and the item selected.
  static void FormatAndSelect(int id, const std::function<int()>& feq) {
    Key(id, Use(id, "?BOX1").feq, rt::Key_AltC);
    ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?FormatStatus").visible; }));
    Key(id, feq(), rt::Key_MouseLeft);
    ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?FormatSelection").visible; }));
  }
  // A right click on `feq` and a choice from the formatter's menu.
  static void Choose(int id, int feq, int choice) {
    Key(id, feq, rt::Key_MouseRight);
    const rt::PendingPrompt p = WaitPrompt();
    EXPECT_TRUE(rt::AnswerPrompt(p.id, choice));
  }
  std::string StoredSettings(const char* proc, const char* control) {
    TipStore s;
    EXPECT_EQ(s.Open(dir / kTipFile), 0);
    s.Load(proc, control, "BUTTON");
    return s.Record().SETTINGS.Str();
  }
};

// Alt+E edits the tip: a button tag goes in at the caret, OK stores the text and shows the tip
// made from it, without a title again.
TEST_F(TipEditTest, TheEditorStoresTheTip) {
  Put("P", "?A", "old text");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("old text");
  EXPECT_EQ(Title(id), "");
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  EXPECT_TRUE(Use(id, "?TWH:HELPTIP").visible);
  EXPECT_EQ(Use(id, "?TWH:HELPTIP").value, "old text");
  Type(id, Use(id, "?TWH:HELPTIP"), "press  now", 7);  // the caret after "press "
  Press(id, Use(id, "?BUTTONBUTTON"));
  ASSERT_TRUE(
      rt_test::Eventually([&] { return Use(id, "?TWH:HELPTIP").value == "press <B1> now"; }));
  Press(id, Use(id, "?BUTTONBUTTON"));  // the caret moved past the first tag
  ASSERT_TRUE(
      rt_test::Eventually([&] { return Use(id, "?TWH:HELPTIP").value == "press <B1><B2> now"; }));
  Press(id, Use(id, "?BUTTON1"));
  WaitShowing("press");
  EXPECT_EQ(Title(id), "");
  EXPECT_FALSE(Use(id, "?TWH:HELPTIP").visible);
  EXPECT_EQ(Stored("P", "?A"), "press <B1><B2> now");
}

// Widening the editor widens the tip: the width is stored with it, within its limits.
TEST_F(TipEditTest, ResizingTheEditorStoresTheWidth) {
  twSetVariableWidth(1);
  Put("P", "?A", "some text");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("some text");
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  rt::Rect at;
  for (const rt::WindowInfo& w : rt::SnapshotWindows())
    if (w.id == id) at = w.pos;
  const int text_w = Use(id, "?TWH:HELPTIP").pos.w;
  ASSERT_TRUE(rt::PlaceWindow(id, rt::EVENT_Sized, {at.x, at.y, at.w + 40, at.h}));
  ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?TWH:HELPTIP").pos.w == text_w + 40; }));
  ASSERT_TRUE(rt::PlaceWindow(id, rt::EVENT_Sized, {at.x, at.y, 5000, at.h}));  // too wide
  ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?TWH:HELPTIP").pos.w > text_w + 40; }));
  Press(id, Use(id, "?BUTTON1"));
  WaitShowing("some text");
  TipStore s;
  ASSERT_EQ(s.Open(dir / kTipFile), 0);
  s.Load("P", "?A", "BUTTON");
  EXPECT_EQ(StoredTipWidth(s.Record()), int(500 * kTipUnit) - 1);
}

// Mended: Cancel dropped a width the editor had been resized to from the record, but the tip was
// made again at that width all the same.
TEST_F(TipEditTest, CancelDropsAResizedWidth) {
  twSetVariableWidth(1);
  Put("P", "?A", "some text");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("some text");
  auto width = [&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id) return w.pos;
    return rt::Rect{};
  };
  const rt::Rect shown = width();
  Edit(id);
  const rt::Rect at = width();
  const int text_w = Use(id, "?TWH:HELPTIP").pos.w;
  ASSERT_TRUE(rt::PlaceWindow(id, rt::EVENT_Sized, {at.x, at.y, at.w + 80, at.h}));
  ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?TWH:HELPTIP").pos.w == text_w + 80; }));
  Press(id, Use(id, "?BUTTON2"));
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == ""; }));
  WaitShowing("some text");
  // The tip is made again after the text shows: wait for its width, which must come back.
  EXPECT_TRUE(rt_test::Eventually([&] { return width().w == shown.w; })) << width().w;
}

// Mended: blanking the text of a type tip shown for a control, then OK, deleted the type tip
// that every control of the type shares; the control now gets an empty tip of its own.
TEST_F(TipEditTest, BlankingATypeTipKeepsIt) {
  Put("", "", "any button");  // stored for every BUTTON (Put's type)
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("any button");
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  Type(id, Use(id, "?TWH:HELPTIP"), "");
  Press(id, Use(id, "?BUTTON1"));
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == ""; }));
  EXPECT_EQ(Stored("Other", "?X"), "any button");
  TipStore s;
  ASSERT_EQ(s.Open(dir / kTipFile), 0);
  ASSERT_EQ(s.Load("P", "?A", "BUTTON"), 0);
  EXPECT_FALSE(s.FoundByType());
  EXPECT_EQ(s.Record().HELPTIP.Str(), "");
}

// A new tip is inserted and announced to the asking thread; Cancel drops the edits; a blank
// control name and type are refused.
TEST_F(TipEditTest, InsertCancelAndMissingNames) {
  twShowTip(0, "ENTRY", "?New", "P", kTipFile);
  const int id = WaitShowing(kNoTipText);
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  Type(id, Use(id, "?TWH:HELPTIP"), "brand new");
  Type(id, Use(id, "?TWH:CONTROLNAME"), "");
  Type(id, Use(id, "?TWH:CONTROLTYPE"), "");
  Press(id, Use(id, "?BUTTON1"));
  const rt::PendingPrompt p = WaitPrompt();
  EXPECT_EQ(p.text, kNamesMissing);
  EXPECT_EQ(p.caption, "Tipwell Tip");
  EXPECT_TRUE(rt::AnswerPrompt(p.id, rt::BUTTON_OK));
  EXPECT_EQ(Title(id), "Edit Help Tip...");  // still editing
  Type(id, Use(id, "?TWH:CONTROLNAME"), "?New");
  Press(id, Use(id, "?BUTTON1"));
  WaitShowing("brand new");
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 5000));
  EXPECT_EQ(ev.number, kEventTipLinkSet);
  EXPECT_EQ(Stored("P", "?New"), "brand new");

  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  Type(id, Use(id, "?TWH:HELPTIP"), "dropped");
  Press(id, Use(id, "?BUTTON2"));
  WaitShowing("brand new");
  EXPECT_EQ(Stored("P", "?New"), "brand new");
}

TEST_F(TipEditTest, NineButtonsAtMost) {
  Put("P", "?A", "<B9>");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("");
  ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?BOX1").feq != 0; }));
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  Press(id, Use(id, "?BUTTONBUTTON"));
  const rt::PendingPrompt p = WaitPrompt();
  EXPECT_EQ(p.text, kTooManyButtons);
  EXPECT_TRUE(rt::AnswerPrompt(p.id, rt::BUTTON_OK));
  EXPECT_EQ(Use(id, "?TWH:HELPTIP").value, "<B9>");
}

// With the editor off (2), or on only with "/EditTips" (1) when the switch is missing, or for an
// operator without the right to edit, Alt+E and Alt+C do nothing.
TEST_F(TipEditTest, EditModeTurnsTheEditorOff) {
  Put("P", "?A", "some text");
  for (int mode : {2, 1, 0}) {
    twSetEdit(mode);
    if (mode == 0) SetEditRight([] { return false; });
    twShowTip(0, "BUTTON", "?A", "P", kTipFile);
    const int id = WaitShowing("some text");
    Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
    Key(id, Use(id, "?BOX1").feq, rt::Key_AltC);
    // Handled after the keys: an editor or formatter they opened would keep the window open.
    Press(id, Use(id, "?CLOSEICON"));
    EXPECT_TRUE(rt_test::Eventually([] { return Tips().empty(); })) << mode;
  }
  SetEditRight(nullptr);
  twSetEdit(1);
  // With "/EditTips" on the command line (any case, or a word that begins with it) mode 1 edits.
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/edittipsnow"}));
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("some text");
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltE);
  EXPECT_TRUE(rt_test::Eventually([&] { return Title(id) == "Edit Help Tip..."; }));
  rt::SetProgramSwitches(rt::Switches());
}

// Alt+C: a font set on the first run through Properties and the font dialog, Repeat Last
// Format on the second, Save and Exit stores both and makes the tip with them.
TEST_F(TipEditTest, TheFormatterSetsFonts) {
  SetLastFont("");
  Put("P", "?A", "one|two");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("two");
  Key(id, Use(id, "?BOX1").feq, rt::Key_AltC);
  ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?FormatStatus").visible; }));
  EXPECT_EQ(Use(id, "?FormatStatus").text, kFormatStatus[0]);

  // Nothing selected: only Save and Exit and Exit are live.
  Key(id, Shows(id, "one").feq, rt::Key_MouseRight);
  rt::PendingPrompt p = WaitPrompt();
  EXPECT_EQ(p.items, (std::vector<std::string>{"~Properties", "~Repeat Last Format", "-",
                                               "Save and Exit", "Exit"}));
  EXPECT_TRUE(rt::AnswerPrompt(p.id, 0));

  Key(id, Shows(id, "one").feq, rt::Key_MouseLeft);
  ASSERT_TRUE(rt_test::Eventually([&] { return Use(id, "?FormatSelection").visible; }));
  Key(id, Shows(id, "one").feq, rt::Key_MouseRight);
  p = WaitPrompt();
  EXPECT_EQ(p.items[1], "~Repeat Last Format");  // no font chosen yet
  EXPECT_TRUE(rt::AnswerPrompt(p.id, kChoiceProperties));
  const rt::WindowInfo props = WaitWindow("twLinkTipSettings");
  EXPECT_EQ(props.title, "Update Control Settings");
  auto in = [](const rt::WindowInfo& w, const char* use) {
    for (const rt::Control& c : w.controls)
      if (c.use == use) return c.feq;
    return 0;
  };
  ASSERT_TRUE(rt::InputToWindow(props.id, in(props, "?ChooseFont"), rt::EVENT_Accepted, "", false));
  const rt::WindowInfo font = WaitWindow("twSelectFont");
  EXPECT_EQ(font.title, "Select the Font for this String");
  std::vector<int> entries;
  for (const rt::Control& c : font.controls)
    if (c.kind == rt::ControlKind::Entry) entries.push_back(c.feq);
  ASSERT_EQ(entries.size(), 4u);
  const char* values[] = {"Serif", "12", "255", "700"};
  for (size_t i = 0; i < 4; ++i)
    ASSERT_TRUE(rt::InputToWindow(font.id, entries[i], rt::EVENT_Accepted, values[i], true));
  ASSERT_TRUE(rt::InputToWindow(font.id, in(font, "?OK"), rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(rt_test::Eventually([&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == props.id)
        for (const rt::Control& c : w.controls)
          if (c.use == "?FontText") return c.value == "Serif,12,255,700";
    return false;
  }));
  ASSERT_TRUE(rt::InputToWindow(props.id, in(props, "?OK"), rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(rt_test::Eventually([&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "twLinkTipSettings") return false;
    return true;
  }));

  Key(id, Shows(id, "two").feq, rt::Key_MouseLeft);
  Key(id, Shows(id, "two").feq, rt::Key_MouseRight);
  p = WaitPrompt();
  EXPECT_EQ(p.items[1], "Repeat Last Format");
  EXPECT_TRUE(rt::AnswerPrompt(p.id, kChoiceRepeat));
  Key(id, Shows(id, "two").feq, rt::Key_MouseRight);
  p = WaitPrompt();
  EXPECT_TRUE(rt::AnswerPrompt(p.id, kChoiceSave));
  ASSERT_TRUE(rt_test::Eventually([&] { return !Use(id, "?FormatStatus").visible; }));
  EXPECT_TRUE(rt_test::Eventually([&] { return Shows(id, "two").font == "Serif,12,255,700"; }));
  const TipSettings stored = ReadSettings(StoredSettings("P", "?A"));
  EXPECT_EQ(FindSetting(stored, "S  1", "FONT"), "Serif,12,255,700");
  EXPECT_EQ(FindSetting(stored, "S  2", "FONT"), "Serif,12,255,700");
  SetLastFont("");
}

// Mended: once a control had its own copy of a type tip, blanking it and pressing OK stored an
// empty tip instead of deleting the copy, so the type tip never showed for it again.
TEST_F(TipEditTest, BlankingAControlsCopyOfATypeTipDeletesTheCopy) {
  Put("", "", "any button");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("any button");
  for (const char* text : {"mine", ""}) {
    Edit(id);
    Type(id, Use(id, "?TWH:HELPTIP"), text);
    Press(id, Use(id, "?BUTTON1"));
    ASSERT_TRUE(rt_test::Eventually([&] { return Title(id) == ""; })) << text;
    EXPECT_EQ(Stored("P", "?A"), *text ? text : "any button") << text;
  }
  EXPECT_EQ(Stored("Other", "?X"), "any button");
}

// Mended: a tip link whose settings were confirmed without a tip chosen from the list got a
// blank target, and a click on it opened whatever tip is stored under blank names (here the
// type tip of every button) instead of the tip its name gives. Both ways out of the formatter.
TEST_F(TipEditTest, ALinkWithoutAChosenTargetOpensTheTipItNames) {
  Put("P", "?A", "go <LNK=Page 2>");
  Put("", "Page2", "second page");
  Put("", "", "any button");
  for (int leave : {kChoiceExit, kChoiceSave}) {
    twShowTip(0, "BUTTON", "?A", "P", kTipFile);
    const int id = WaitShowing("go");
    auto link = [&] {
      return Find(id, [](const rt::Control& c) {
        return c.kind == rt::ControlKind::Link && c.text == "Page 2";
      });
    };
    FormatAndSelect(id, [&] { return link().feq; });
    Choose(id, link().feq, kChoiceProperties);
    const rt::WindowInfo props = WaitWindow("twLinkTipSettings");
    int ok = 0;
    for (const rt::Control& c : props.controls)
      if (c.use == "?OK") ok = c.feq;
    ASSERT_TRUE(rt::InputToWindow(props.id, ok, rt::EVENT_Accepted, "", false));
    ASSERT_TRUE(rt_test::Eventually([&] {
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == "twLinkTipSettings") return false;
      return true;
    }));
    Choose(id, link().feq, leave);
    ASSERT_TRUE(rt_test::Eventually([&] { return !Use(id, "?FormatStatus").visible; }));
    Press(id, link());
    WaitShowing("second page");
    Press(id, Use(id, "?CLOSEICON"));
    ASSERT_TRUE(rt_test::Eventually([] { return Tips().empty(); })) << leave;
  }
}

// Mended: settings left unsaved by the formatter's Exit were written by the editor's next OK;
// only Save and Exit writes them.
TEST_F(TipEditTest, TheEditorDoesNotSaveWhatTheFormatterLeftUnsaved) {
  SetLastFont("Serif,12,255,700");
  Put("P", "?A", "one|two");
  twShowTip(0, "BUTTON", "?A", "P", kTipFile);
  const int id = WaitShowing("two");
  FormatAndSelect(id, [&] { return Shows(id, "one").feq; });
  for (int choice : {kChoiceRepeat, kChoiceExit}) Choose(id, Shows(id, "one").feq, choice);
  ASSERT_TRUE(rt_test::Eventually([&] { return !Use(id, "?FormatStatus").visible; }));
  Edit(id);
  Type(id, Use(id, "?TWH:HELPTIP"), "one|two|three");
  Press(id, Use(id, "?BUTTON1"));
  WaitShowing("three");
  EXPECT_EQ(Stored("P", "?A"), "one|two|three");
  EXPECT_EQ(StoredSettings("P", "?A"), "");
  EXPECT_EQ(Shows(id, "one").font, "");
  SetLastFont("");
}

// Mended: in a window opened in formatting mode, Save and Exit from the close icon closed the
// window even when the settings could not be written, as if they had been; the window now stays
// in the formatter with them, as any failed write leaves it.
TEST_F(TipEditTest, AFailedSaveKeepsAFormattingWindowOpen) {
  rt::ScopedManualClock clock;  // the status line steps only when the test moves the clock
  Put("P", "?A", "one|two");
  TipRequest r;
  r.type = "BUTTON", r.control = "?A", r.procedure = "P", r.file = dir / kTipFile, r.caller = me_;
  rt::Start([r] { TipwellTipWindow(r, "2"); }, "tip");
  int id = 0;
  ASSERT_TRUE(rt_test::Eventually([&] {
    for (const rt::WindowInfo& w : Tips())
      for (const rt::Control& c : w.controls)
        if (c.use == "?FormatStatus" && c.visible) id = w.id;
    return id != 0;
  }));
  {  // Someone else deletes the tip meanwhile: its settings cannot be written back.
    TipStore s;
    ASSERT_EQ(s.Open(dir / kTipFile), 0);
    s.Load("P", "?A", "BUTTON");
    ASSERT_EQ(s.Write(kTipDelete, ""), 0);
  }
  Press(id, Use(id, "?CLOSEICON"));
  rt::PendingPrompt p = WaitPrompt();
  EXPECT_EQ(p.items, (std::vector<std::string>{"Save and Exit", "Exit"}));
  EXPECT_TRUE(rt::AnswerPrompt(p.id, 1));
  // A close the choice made would come before the status line's next step.
  clock->Advance(5000);
  ASSERT_TRUE(rt_test::Eventually(
      [&] { return Tips().empty() || Use(id, "?FormatStatus").text != kFormatStatus[0]; }));
  ASSERT_EQ(Tips().size(), 1u);
  EXPECT_TRUE(Use(id, "?FormatStatus").visible);
  Press(id, Use(id, "?CLOSEICON"));
  p = WaitPrompt();
  EXPECT_TRUE(rt::AnswerPrompt(p.id, 2));  // Exit: a window opened to format closes
  EXPECT_TRUE(rt_test::Eventually([] { return OpenTipWindows() == 0; }));
}

}  // namespace
}  // namespace help
