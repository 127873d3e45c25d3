// The tip markup: a tip's text turned into display items (runs, rules, bullets, buttons, links),
// and the settings text that gives items their fonts, tooltips, button actions and link targets.
//
// Markup: "<HR>" a rule (the whole line), "<T>" a bullet, "<B" + n + ">" button n, "<LNK=" +
// tip name + ">" a link to another tip, "<" + address + ">" a web or file link, "<S" + quote +
// shown text + quote + address + ">" a link with a shown text, "<<" a literal "<", "|" a run
// break. Nothing here draws or shows a message: malformed tags are reported by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace help {

// Bounds of the tip's texts, as the tip store keeps them.
constexpr size_t kTipTextMax = 10000;
constexpr size_t kSettingsTextMax = 10000;
constexpr size_t kItemNameMax = 20;
constexpr size_t kPropMax = 20;
constexpr size_t kSettingMax = 60;
constexpr size_t kSettingTextMax = 80;
constexpr size_t kLinkMax = 80;  // a link tag's content
// The byte that ends a setting in the settings text (a right-pointing double angle quote in the
// Windows Latin-1 code page).
constexpr char kSettingEnd = char(0xAB);

// Item kinds (C:TYPE).
inline constexpr const char* kItemString = "String";
inline constexpr const char* kItemLine = "Line";
inline constexpr const char* kItemButton = "BUTTON";
inline constexpr const char* kItemBullet = "BULLET";
inline constexpr const char* kItemHttp = "HTTP";
inline constexpr const char* kItemLnk = "LNK";
inline constexpr const char* kItemRegion = "REGION";

struct TipItem {
  std::string name;       // the key of its settings: "S  1", "B1", "T", "HTTP1", "Region1"
  std::string type;       // one of the kinds above
  std::string text;       // a run's text, a link's target or tip name
  int line = 0;           // displayed line it came from (1-based)
  std::string shortname;  // shown text of a link written with an alias
  bool operator==(const TipItem&) const = default;
};

struct ParsedTip {
  std::vector<TipItem> items;
  // Line numbers of malformed button, bullet and link tags, one entry per bad tag, in order.
  std::vector<int> bad_lines;
};

// The lines a text box of `width` average characters shows: the text's own line breaks (CR LF,
// LF or CR), long lines wrapped at the last blank that fits (a word longer than the width is
// cut). At most kTipTextMax characters of `text` are read.
std::vector<std::string> WrapTipLines(std::string_view text, size_t width);

// Parses displayed lines into items.
ParsedTip ParseTip(const std::vector<std::string>& lines);

// One setting of one item.
struct TipSetting {
  std::string control;  // item name (S:CONTROLNAME)
  std::string prop;     // "FONT", "TOOLTIP", "CALL", "LINKTIPPROC", "LINKTIPCTL"
  std::string setting;  // value
  std::string text;     // the item's text, filled after each make
  bool operator==(const TipSetting&) const = default;
};
using TipSettings = std::vector<TipSetting>;  // sorted by control, then prop

// Stores a setting: replaces the one with the same control and prop, or inserts it in order.
// Names and values are cut to their widths.
void StoreSetting(TipSettings& list, TipSetting s);
// The setting's value, or "" when there is none.
std::string FindSetting(const TipSettings& list, std::string_view control, std::string_view prop);
bool HasSetting(const TipSettings& list, std::string_view control, std::string_view prop);
// Reads a settings text; settings with a blank value are never stored.
TipSettings ReadSettings(std::string_view text);
// Writes the settings text: "[" name "]" then prop ";" value and the end byte, per item.
std::string WriteSettings(const TipSettings& list);

// The first `n` bytes of `s` at most, never ending inside a UTF-8 character: a cut character
// would take the settings text's end byte for its own.
std::string CutText(std::string_view s, size_t n);

// Run names: "S" + the counter right-aligned in three places.
std::string RunName(int n);
// "Page 2" -> "Page2": the control name a tip link opens when it has no target set.
std::string LinkControlName(std::string_view tip_name);

}  // namespace help
