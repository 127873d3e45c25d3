#include "help/tip_layout.h"

#include <algorithm>
#include <cstdlib>

#include "rt/fixed.h"

namespace help {
namespace {

constexpr double u = kTipUnit;
constexpr int kBlue = 0xFF0000;                 // 0xBBGGRR
constexpr int kUnderline = 0x2000;              // font style
constexpr double kPixelsPerPoint = 13.0 / 8.0;  // the console's 13 pixels for an 8-point font

int Px(double v) {
  return int(v);  // positions are cut to whole pixels
}

// Blanks at either end of a run are drawn: the console would drop them.
std::string KeepBlanks(std::string text) {
  static const std::string kNbsp = "\u00A0";
  size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  size_t trail = 0;
  while (trail < text.size() - lead && text[text.size() - 1 - trail] == ' ') ++trail;
  std::string out;
  for (size_t i = 0; i < lead; ++i) out += kNbsp;
  out += text.substr(lead, text.size() - lead - trail);
  for (size_t i = 0; i < trail; ++i) out += kNbsp;
  return out;
}

}  // namespace

std::string FontPart(const std::string& font, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = font.find(',', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return std::string(rt::Trim(font.substr(at, font.find(',', at) - at)));
}

int TipWidth(int stored) {
  if (u * 169 < stored && stored < u * 500) return stored;
  return Px(u * 169);
}

int TextWidth(const std::string& text, const std::string& font) {
  const int size = std::atoi(FontPart(font, 1).c_str());
  const int weight = std::atoi(FontPart(font, 3).c_str()) & 0xFFF;
  const double scale =
      (size > 0 ? size * kPixelsPerPoint / 13.0 : 1.0) * (weight >= 600 ? 1.15 : 1.0);
  double w = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte: one character is counted once
    if (std::string_view("iljt.,:;'|!I ()[]f").find(char(c)) != std::string_view::npos)
      w += 4.4;
    else if (c >= 'A' && c <= 'Z')
      w += 9.4;
    else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c >= 0x80)
      w += 11.5;
    else
      w += 7.8;
  }
  return int(w * scale + 0.999);
}

TipLayout LayOutTip(const std::vector<TipItem>& items, const TipSettings& settings, int width) {
  TipLayout out;
  out.width = width;
  double x = 11 * u, y = 5 * u;
  int last_line = 0;
  bool after_rule = false;
  for (size_t k = 0; k < items.size(); ++k) {
    const TipItem& it = items[k];
    if (k > 0 && it.line != last_line && !after_rule) {
      y += 9 * u;
      x = 11 * u;
    }
    after_rule = false;
    last_line = it.line;
    MadeControl c;
    const std::string& type = it.type;
    if (rt::EqualNoCase(type, kItemString)) {
      c.kind = rt::ControlKind::String;
      const std::string run(rt::Clip(it.text.substr(0, 100)));
      c.text = KeepBlanks(run);
      c.font = FindSetting(settings, it.name, "FONT");
      c.x = Px(x), c.y = Px(y), c.h = Px(9 * u);
      x += TextWidth(run, c.font);
    } else if (rt::EqualNoCase(type, kItemLine)) {
      c.kind = rt::ControlKind::Line;
      c.x = Px(x), c.y = Px(y + 2 * u), c.w = Px(width * 0.85), c.h = 0;
      x = 11 * u;
      y += 5 * u;
      after_rule = true;  // the next line goes on from this row
    } else if (rt::EqualNoCase(type, kItemBullet)) {
      c.kind = rt::ControlKind::String;
      c.text = "\u25AA";
      c.x = Px(x), c.y = Px(y), c.h = Px(9 * u);
      x += TextWidth(c.text, "") + 3 * u;
    } else if (rt::EqualNoCase(type, kItemButton)) {
      c.kind = rt::ControlKind::Button;
      c.picture = "~ds_default.ico";
      c.tip = FindSetting(settings, it.name, "TOOLTIP");
      if (c.tip.empty()) c.tip = kNoTipTooltip;
      c.x = Px(x + 2 * u), c.y = Px(y), c.w = Px(9 * u), c.h = Px(9 * u);
      x += c.w + 4 * u;
    } else if (rt::EqualNoCase(type, kItemHttp) || rt::EqualNoCase(type, kItemLnk)) {
      x += 2 * u;
      c.kind = rt::ControlKind::Link;
      c.text = (!it.shortname.empty() ? it.shortname : it.text).substr(0, 100);
      c.font = ",," + std::to_string(kBlue) + "," + std::to_string(kUnderline);
      c.tip = FindSetting(settings, it.name, "TOOLTIP");
      if (c.tip.empty()) c.tip = kNoTipTooltip;
      c.x = Px(x), c.y = Px(y), c.h = Px(10 * u);
      x += TextWidth(c.text, "");
    } else {
      // The link's click region: the link itself takes the clicks here.
      c.kind = rt::ControlKind::Box;
      c.visible = false;
      c.x = Px(x), c.y = Px(y);
    }
    out.controls.push_back(std::move(c));
  }
  y += 15 * u;
  out.content = Px(y);
  out.height = y > 235 * u ? Px(235 * u) : Px(y + 10 * u);
  return out;
}

rt::Rect DialogRect(int x, int y, int w, int h) {
  return {int(x / kPixelsPerDuX), int(y / kPixelsPerDuY), int(w / kPixelsPerDuX),
          int(h / kPixelsPerDuY)};
}

}  // namespace help
