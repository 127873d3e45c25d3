#include "help/tip_markup.h"

#include <gtest/gtest.h>

#include <random>

namespace help {
namespace {

// Items as "type:name:text" (plus " alias=" and the shown text of a link), for compact tables.
std::vector<std::string> Brief(const ParsedTip& t) {
  std::vector<std::string> out;
  for (const TipItem& i : t.items)
    out.push_back(i.type + ":" + i.name + ":" + i.text +
                  (i.shortname.empty() ? "" : " alias=" + i.shortname));
  return out;
}

struct ParseCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> items;
  std::vector<int> bad = {};
};

TEST(TipMarkup, ParsesLinesIntoItems) {
  const ParseCase cases[] = {
      {"word, button, word",
       {"Press <B1> now"},
       {"String:S  1:Press ", "BUTTON:B1:", "String:S  2: now"}},
      {"two bars give an empty run",
       {"one||two"},
       {"String:S  1:one", "String:S  2:", "String:S  3:two"}},
      {"bullet then a word of a tag letter", {"<T>Hello"}, {"BULLET:T:", "String:S  1:Hello"}},
      {"bullet then W, F, S, L",
       {"<T>World <T>Save"},
       {"BULLET:T:", "String:S  1:World ", "BULLET:T:", "String:S  2:Save"}},
      {"doubled < shows one", {"a << b"}, {"String:S  1:a < b"}},
      {"<< at the end is not an escape", {"a <<"}, {"String:S  1:a "}},
      {"rule takes the whole line", {"text <hr> more"}, {"Line::"}},
      {"blank line is an empty row", {"  "}, {"String::"}},
      {"button tag too long", {"x <B1234> y"}, {"String:S  1:x ", "String:S  2: y"}, {1}},
      {"unclosed button", {"x <B1"}, {"String:S  1:x "}, {1}},
      {"web link",
       {"see <http://example.org/a> ok"},
       {"String:S  1:see ", "HTTP:HTTP1:http://example.org/a",
        "REGION:Region1:", "String:S  2: ok"}},
      {"link with a shown text",
       {"<S\"Home\"http://example.org>"},
       {"HTTP:HTTP1:http://example.org alias=Home", "REGION:Region1:"}},
      {"drive path and chm",
       {"<c:\\a.txt> <help.chm::/x.htm>"},
       {"HTTP:HTTP1:c:\\a.txt", "REGION:Region1:", "String:S  1: ", "HTTP:HTTP2:help.chm::/x.htm",
        "REGION:Region2:"}},
      {"tip link", {"<LNK=Page 2>"}, {"LNK:LNK1:Page 2", "REGION:Region1:"}},
      {"regions counted across both link kinds",
       {"<LNK=a><www.x.org>"},
       {"LNK:LNK1:a", "REGION:Region1:", "HTTP:HTTP1:www.x.org", "REGION:Region2:"}},
      {"other letter drops the <", {"a <Zed> b"}, {"String:S  1:a ", "String:S  2:Zed> b"}},
      {"link wrapped onto the next line",
       {"go <http://exa", "mple.org> end"},
       {"String:S  1:go ", "HTTP:HTTP1:http://example.org", "REGION:Region1:", "String:S  2: end"}},
      {"link wrapped over two lines",
       {"<http://a", "b", "c>"},
       {"HTTP:HTTP1:http://abc", "REGION:Region1:"}},
      {"unclosed link", {"<http://never closed"}, {}, {1}},
      {"link over 80 characters", {"<http://" + std::string(80, 'a') + ">"}, {}, {1}},
  };
  for (const ParseCase& c : cases) {
    const ParsedTip t = ParseTip(c.lines);
    EXPECT_EQ(Brief(t), c.items) << c.what;
    EXPECT_EQ(t.bad_lines, c.bad) << c.what;
  }
}

// A link with a shown text anywhere on the line.
TEST(TipMarkup, ShownTextLinkTakesTheAddressAfterTheQuotes) {
  const ParsedTip t = ParseTip({"Go <S\"Home page\"http://example.org/> now"});
  ASSERT_EQ(t.items.size(), 4u);
  EXPECT_EQ(t.items[1].shortname, "Home page");
  EXPECT_EQ(t.items[1].text, "http://example.org/");
}

TEST(TipMarkup, ItemsKeepTheirLine) {
  const ParsedTip t = ParseTip({"one", "<HR>", "", "two <B2>"});
  std::vector<int> lines;
  for (const TipItem& i : t.items) lines.push_back(i.line);
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 4}));
  EXPECT_EQ(t.items[4].name, "B2");
}

TEST(TipMarkup, WrapsAtBlanksAndLineBreaks) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {}},
      {"short", 10, {"short"}},
      {"one\r\ntwo\nthree\rfour", 10, {"one", "two", "three", "four"}},
      {"ends\n", 10, {"ends", ""}},
      {"the quick brown fox", 10, {"the quick ", "brown fox"}},
      {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapTipLines(c.text, c.width), c.lines) << c.text;
}

TEST(TipMarkup, SettingsRoundTrip) {
  const std::string end(1, kSettingEnd);
  const std::string text = "[S  1]FONT;Arial,10,255,700" + end + "[B1]CALL;MSG1030,5" + end +
                           "TOOLTIP;Press me" + end + "[LNK1]LINKTIPCTL;Page2" + end +
                           "LINKTIPPROC;" + end;
  const TipSettings s = ReadSettings(text);
  ASSERT_EQ(s.size(), 4u);  // the blank LINKTIPPROC is not stored
  EXPECT_EQ(FindSetting(s, "S  1", "FONT"), "Arial,10,255,700");
  EXPECT_EQ(FindSetting(s, "B1", "CALL"), "MSG1030,5");
  EXPECT_EQ(FindSetting(s, "B1", "TOOLTIP"), "Press me");
  EXPECT_FALSE(HasSetting(s, "LNK1", "LINKTIPPROC"));
  EXPECT_EQ(s[0].control, "B1");  // sorted by item name, then setting name
  EXPECT_EQ(s[0].prop, "CALL");
  EXPECT_EQ(s[1].prop, "TOOLTIP");
  EXPECT_EQ(ReadSettings(WriteSettings(s)), s);
  EXPECT_EQ(WriteSettings(s).substr(0, 13), "[B1]CALL;MSG1");
}

// Mended: values the formatter's dialogs take came back changed after a save: a character whose
// UTF-8 bytes hold the end byte 0xAB ("ë", "«") ended the value there, and brackets in a value
// started a new item, its rest read as settings of their own; a value cut to its width could end
// inside a character.
TEST(TipMarkup, SettingsKeepWhatTheOperatorTyped) {
  const std::string e_diaeresis = "\xC3\xAB", guillemet = "\xC2\xAB";
  const char* const values[] = {
      "Noel",
      "No\xC3\xABl",
      "\xC2\xAB quoted \xC2\xBB",
      "Opens the [Options] window",
      "EXEsh -c \"[ -f x ] && ls\"",
      "a]b[c;d",
  };
  for (const char* v : values) {
    TipSettings s;
    StoreSetting(s, {"B1", "TOOLTIP", v, ""});
    StoreSetting(s, {"B1", "CALL", "MSG1030,5", ""});
    StoreSetting(s, {"LNK1", "LINKTIPCTL", v, ""});
    EXPECT_EQ(ReadSettings(WriteSettings(s)), s) << v;
  }
  // Cut to the setting's 60 bytes, never inside a character: 59 ASCII bytes and then "ë".
  TipSettings s;
  StoreSetting(s, {"B1", "TOOLTIP", std::string(59, 'x') + e_diaeresis + "z", ""});
  EXPECT_EQ(FindSetting(s, "B1", "TOOLTIP"), std::string(59, 'x'));
  StoreSetting(s, {"B2", "TOOLTIP", std::string(58, 'x') + guillemet + "z", ""});
  EXPECT_EQ(FindSetting(s, "B2", "TOOLTIP"), std::string(58, 'x') + guillemet);
  EXPECT_EQ(ReadSettings(WriteSettings(s)), s);
}

TEST(TipMarkup, StoringReplacesAndCutsToWidths) {
  TipSettings s;
  StoreSetting(s, {"B1", "TOOLTIP", "first", ""});
  StoreSetting(s, {"B1", "TOOLTIP", "second", ""});
  StoreSetting(s, {"A", "FONT", std::string(100, 'x'), std::string(200, 'y')});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].control, "A");
  EXPECT_EQ(s[0].setting.size(), kSettingMax);
  EXPECT_EQ(s[0].text.size(), kSettingTextMax);
  EXPECT_EQ(FindSetting(s, "B1", "TOOLTIP"), "second");
}

TEST(TipMarkup, NamesOfRunsAndLinks) {
  EXPECT_EQ(RunName(1), "S  1");
  EXPECT_EQ(RunName(12), "S 12");
  EXPECT_EQ(LinkControlName("Page 2"), "Page2");
}

// Whatever the text, parsing and reading settings end, stay within bounds and never crash.
TEST(TipMarkup, MalformedInputIsBounded) {
  std::mt19937 rng(7);
  const std::string alphabet = "<>|BTLHWFS#:\"=. abc\n[];\xAB";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t n = rng() % 400;
    for (size_t i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    const auto lines = WrapTipLines(text, 1 + rng() % 50);
    const ParsedTip t = ParseTip(lines);
    for (const TipItem& i : t.items) {
      EXPECT_LE(i.text.size(), kLinkMax + 4 * 50);
      EXPECT_GE(i.line, 1);
      EXPECT_LE(size_t(i.line), lines.size());
    }
    for (const TipSetting& s : ReadSettings(text)) {
      EXPECT_LE(s.control.size(), kItemNameMax);
      EXPECT_LE(s.setting.size(), kSettingMax);
    }
  }
  // Huge input is read only up to the store's bounds.
  const std::string huge(200000, '<');
  EXPECT_LE(WrapTipLines(huge, 40).size(), kTipTextMax / 40 + 1);
  EXPECT_TRUE(ReadSettings(std::string(200000, '[')).empty());
}

}  // namespace
}  // namespace help
