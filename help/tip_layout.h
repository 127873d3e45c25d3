// Laying a parsed tip out: one control per display item, left to right and line by line, in
// pixels of the layout unit u, then the window's height.
#pragma once

#include <string>
#include <vector>

#include "help/tip_markup.h"
#include "rt/window.h"

namespace help {

// Pixels per dialog unit as the console draws windows.
constexpr double kPixelsPerDuX = 1.75;
constexpr double kPixelsPerDuY = 1.875;
// The layout unit: pixels per unit, from a 165-pixel window's width in dialog units.
constexpr double kTipUnit = 165.0 / (165.0 / kPixelsPerDuX) * 1.0376;
constexpr int kTipColour = 0xECFFFE;  // 0xBBGGRR
inline constexpr const char* kNoTipTooltip = "Click here..";

struct MadeControl {
  rt::ControlKind kind = rt::ControlKind::String;
  std::string text;
  int x = 0, y = 0, w = 0, h = 0;  // pixels; w 0: as wide as its text
  std::string font;
  std::string tip;
  std::string picture;
  int fill = -1;
  bool visible = true;
};

struct TipLayout {
  std::vector<MadeControl> controls;  // one per item, in item order
  int width = 0;                      // W, pixels
  int height = 0;                     // H, pixels
  int content = 0;                    // y after the last item, pixels
};

// Part n (0: name, 1: size, 2: colour, 3: style) of a font text, without blanks; "" when none.
std::string FontPart(const std::string& font, int n);

// The tip width from the stored one: kept between 169u and 500u, else 169u.
int TipWidth(int stored);
// The width (pixels) the console gives a text in a font ("name,size,colour,style").
int TextWidth(const std::string& text, const std::string& font);

TipLayout LayOutTip(const std::vector<TipItem>& items, const TipSettings& settings, int width);

// Pixels to dialog units (truncated), for the window model.
rt::Rect DialogRect(int x, int y, int w, int h);

}  // namespace help
