#include "help/tip_layout.h"

#include <gtest/gtest.h>

namespace help {
namespace {

constexpr double u = kTipUnit;

TEST(TipLayout, WidthStaysWithinItsBounds) {
  const int min = int(169 * u);
  for (auto [stored, width] : std::vector<std::pair<int, int>>{
           {0, min}, {100, min}, {min, min}, {min + 40, min + 40}, {int(500 * u) + 1, min}})
    EXPECT_EQ(TipWidth(stored), width) << stored;
}

TEST(TipLayout, RowsMarginsAndHeight) {
  const ParsedTip t = ParseTip({"one <B1> two", "<HR>", "three"});
  const TipLayout l = LayOutTip(t.items, {}, TipWidth(0));
  ASSERT_EQ(l.controls.size(), 5u);
  EXPECT_EQ(l.controls[0].x, int(11 * u));
  EXPECT_EQ(l.controls[0].y, int(5 * u));
  EXPECT_EQ(l.controls[1].kind, rt::ControlKind::Button);
  EXPECT_EQ(l.controls[1].tip, kNoTipTooltip);
  EXPECT_GT(l.controls[2].x, l.controls[1].x);
  EXPECT_EQ(l.controls[3].kind, rt::ControlKind::Line);
  EXPECT_EQ(l.controls[3].y, int(5 * u + 9 * u + 2 * u));
  EXPECT_EQ(l.controls[3].w, int(TipWidth(0) * 0.85));
  // The line after a rule goes on from the rule's row: 5u further, not another 9u.
  EXPECT_EQ(l.controls[4].y, int(5 * u + 9 * u + 5 * u));
  EXPECT_EQ(l.height, int(5 * u + 9 * u + 5 * u + 15 * u + 10 * u));
}

TEST(TipLayout, ATallTipIsCutTo235Units) {
  std::vector<std::string> lines(40, "line");
  const TipLayout l = LayOutTip(ParseTip(lines).items, {}, TipWidth(0));
  EXPECT_EQ(l.height, int(235 * u));
  EXPECT_GT(l.content, l.height);
}

TEST(TipLayout, LinksAreBlueUnderlinedWithTheirTooltip) {
  TipSettings s;
  StoreSetting(s, {"HTTP1", "TOOLTIP", "Opens the site", ""});
  StoreSetting(s, {"S  1", "FONT", "Arial,10,255,700", ""});
  const TipLayout l =
      LayOutTip(ParseTip({"go <S\"home\"www.example.org> now"}).items, s, TipWidth(0));
  ASSERT_EQ(l.controls.size(), 4u);
  EXPECT_EQ(l.controls[0].font, "Arial,10,255,700");
  EXPECT_EQ(l.controls[1].kind, rt::ControlKind::Link);
  EXPECT_EQ(l.controls[1].text, "home");
  EXPECT_EQ(l.controls[1].font, ",,16711680,8192");
  EXPECT_EQ(l.controls[1].tip, "Opens the site");
  EXPECT_FALSE(l.controls[2].visible);  // the region: the link takes the clicks
}

}  // namespace
}  // namespace help
