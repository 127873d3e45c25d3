// The editor's and the formatter's rules: button numbers, the record action, the status line,
// the right-click menu, the values the settings dialog stores.
#include "help/tip_edit.h"

#include <gtest/gtest.h>

#include "help/tip_item_settings.h"
#include "help/tip_store.h"

namespace help {
namespace {

TEST(TipEdit, NextButtonNumber) {
  const struct {
    const char* text;
    int next;
  } cases[] = {
      {"", 1},
      {"no buttons <HR> <T> <BX>", 1},
      {"<B1> and <B3>", 4},     // the highest, not the count
      {"<b2>", 3},              // the parser takes either case
      {"<B9> then <B1>", 10},   // over the limit
      {"<B", 1},                // cut short
      {"<<B5", 6},              // a literal "<" before still reads "<B5"
      {"a <B12> tag: <B1", 2},  // only the digit right after "<B"
  };
  for (const auto& c : cases) EXPECT_EQ(NextButtonNumber(c.text), c.next) << c.text;
  EXPECT_GT(NextButtonNumber("<B9>"), kMaxTipButtons);
  EXPECT_EQ(ButtonTag(4), "<B4>");
}

TEST(TipEdit, InsertAtTheCaret) {
  const struct {
    std::string text;
    size_t at;
    std::string out;
  } cases[] = {
      {"ab", 1, "a<T>b"},
      {"ab", 0, "<T>ab"},
      {"ab", 99, "ab<T>"},                               // beyond the end: at the end
      {"\xC3\xA9t\xC3\xA9", 1, "<T>\xC3\xA9t\xC3\xA9"},  // never inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(InsertAt(c.text, c.at, "<T>"), c.out) << c.at;
  EXPECT_EQ(InsertAt(std::string(kTipTextMax, 'x'), 0, "<T>").size(), kTipTextMax);
}

TEST(TipEdit, RecordActionOfOK) {
  const struct {
    const char* text;
    bool exists;
    int loaded, action;
  } cases[] = {
      {"", true, kTipChange, kTipDelete},  // blank text on a stored tip deletes it
      {"   ", true, kTipChange, kTipDelete},
      {"", false, kTipInsert, kTipInsert},  // a new tip is stored even empty
      {"text", true, kTipChange, kTipChange},
      {"text", false, kTipInsert, kTipInsert},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseTipAction(c.text, c.exists, c.loaded), c.action) << c.text << c.exists;
}

TEST(TipEdit, StatusLineRunsOutAndCycles) {
  StatusStep s = NextStatus("", 0);
  EXPECT_EQ(s.text, kFormatStatus[1]);
  EXPECT_EQ(s.timer, 500);
  s = NextStatus("abc", 1);
  EXPECT_EQ(s.text, "bc");
  EXPECT_EQ(s.index, 1);
  EXPECT_EQ(s.timer, 20);
  // From the first text, the line runs through all four (the fourth blank) and back.
  s = {kFormatStatus[0], 0, 500};
  std::vector<int> started;
  for (int n = 0; n < 1000 && started.size() < 5; ++n) {
    const int before = s.index;
    s = NextStatus(s.text, s.index);
    if (s.index != before) started.push_back(s.index);
  }
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 0, 1}));
}

TEST(TipEdit, FormatterMenuGreysWhatCannotBeDone) {
  const struct {
    bool selected, run, font;
    const char* menu;
  } cases[] = {
      {false, false, true, "~Properties|~Repeat Last Format|-|Save and Exit|Exit"},
      {true, true, true, "Properties|Repeat Last Format|-|Save and Exit|Exit"},
      {true, true, false, "Properties|~Repeat Last Format|-|Save and Exit|Exit"},
      {true, false, true, "Properties|~Repeat Last Format|-|Save and Exit|Exit"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatterMenu(c.selected, c.run, c.font), c.menu);
}

TEST(TipEdit, CallValues) {
  const struct {
    CallParts parts;
    std::string call;
  } cases[] = {
      {{kCallExe, "xdg-open /tmp/a  ", "", "", "", ""}, "EXExdg-open /tmp/a"},
      {{kCallMsg, "", "1030 ", "5  ", "", ""}, "MSG1030,5"},
      {{kCallHlp, "", "", "", "guide.hlp ", "\"Topic\" "}, "HLPguide.hlp,\"Topic\""},
      // cut to the setting's 60 characters
      {{kCallExe, std::string(100, 'c'), "", "", "", ""}, "EXE" + std::string(57, 'c')},
      {{kCallHlp, "", "", "", std::string(40, 'f'), std::string(40, 't')},
       "HLP" + std::string(40, 'f') + "," + std::string(16, 't')},
      // never inside a character: "\xC3\xAB" would end 1 byte over
      {{kCallExe, std::string(56, 'c') + "\xC3\xAB", "", "", "", ""}, "EXE" + std::string(56, 'c')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeCall(c.parts), c.call);
    EXPECT_LE(ComposeCall(c.parts).size(), kSettingMax);
  }
  // A stored value fills the dialog again.
  EXPECT_EQ(SplitCall("MSG1030,5"), (CallParts{kCallMsg, "", "1030", "5", "", ""}));
  EXPECT_EQ(SplitCall("HLPa.hlp,b"), (CallParts{kCallHlp, "", "", "", "a.hlp", "b"}));
  EXPECT_EQ(SplitCall("EXEls -l"), (CallParts{kCallExe, "ls -l", "", "", "", ""}));
  EXPECT_EQ(FontText("DejaVu Sans ", "10", "255", "700  "), "DejaVu Sans,10,255,700");
  EXPECT_EQ(FontText("", "", "", ""), ",,,");
}

// What "&OK" of "Update Control Settings" stores, by kind of item.
TEST(TipEdit, ItemSettingsByKind) {
  ItemSettingsForm form;
  form.font = "Serif,12,255,700";
  form.tooltip = "Hello";
  form.call = {kCallMsg, "", "1030", "5", "", ""};
  form.link_proc = "P";
  form.link_control = "Page2";
  const struct {
    TipItem item;
    std::string settings;
  } cases[] = {
      {{"S  1", kItemString, "run", 1, ""}, "[S  1]FONT;Serif,12,255,700\xAB"},
      {{"B1", kItemButton, "", 1, ""}, "[B1]CALL;MSG1030,5\xABTOOLTIP;Hello\xAB"},
      {{"HTTP1", kItemHttp, "x.org", 1, ""}, "[HTTP1]TOOLTIP;Hello\xAB"},
      {{"LNK1", kItemLnk, "Page 2", 1, ""},
       "[LNK1]LINKTIPCTL;Page2\xABLINKTIPPROC;P\xABTOOLTIP;Hello\xAB"},
      {{"T", kItemBullet, "", 1, ""}, ""},
  };
  for (const auto& c : cases) {
    TipSettings s;
    StoreItemSettings(KindOfItem(c.item), c.item, form, s);
    EXPECT_EQ(WriteSettings(s), c.settings) << c.item.name;
  }
  // A button without a tooltip offers the default one.
  EXPECT_EQ(FormFor(TipItemKind::Button, {"B1", kItemButton, "", 1, ""}, {}).tooltip,
            kDefaultButtonTooltip);
  EXPECT_EQ(KindOfItem({"", kItemString, "", 1, ""}), TipItemKind::None);  // an empty row
  EXPECT_EQ(KindOfItem({"", kItemLine, "", 1, ""}), TipItemKind::None);
}

// A font set on one run becomes the last font; Repeat Last Format gives it to another run.
TEST(TipEdit, RepeatLastFormat) {
  SetLastFont("");
  TipSettings s;
  ItemSettingsForm form;
  form.font = "Serif,12,255,700";
  const TipItem first{"S  1", kItemString, "one", 1, ""}, second{"S  2", kItemString, "two", 1, ""};
  StoreItemSettings(TipItemKind::Run, first, form, s);
  EXPECT_EQ(LastFont(), form.font);
  StoreSetting(s, {second.name, "FONT", LastFont(), second.text});
  EXPECT_EQ(FindSetting(s, "S  1", "FONT"), FindSetting(s, "S  2", "FONT"));
  SetLastFont("");
}

}  // namespace
}  // namespace help
