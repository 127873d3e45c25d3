#include "help/tip_edit.h"

#include <algorithm>
#include <mutex>

#include "help/tip_store.h"
#include "rt/fixed.h"
#include "rt/mutex.h"

namespace help {
namespace {

constexpr size_t kLastFontMax = 255;

rt::Mutex g_last_font_mutex{rt::LockRank::kLeaf, "the tip editor's last font"};
std::string g_last_font;

std::string Clipped(std::string_view s) {
  return std::string(rt::Clip(s));
}

}  // namespace

int NextButtonNumber(std::string_view text) {
  int highest = 0;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '<' || (text[i + 1] != 'B' && text[i + 1] != 'b')) continue;
    const char d = text[i + 2];
    if (d >= '0' && d <= '9') highest = std::max(highest, d - '0');
  }
  return highest + 1;
}

std::string ButtonTag(int n) {
  return "<B" + std::to_string(n) + ">";
}

std::string InsertAt(std::string_view text, size_t at, std::string_view what) {
  at = std::min(at, text.size());
  // Never inside a UTF-8 character: back to its first byte.
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  std::string out;
  out.reserve(text.size() + what.size());
  out.append(text.substr(0, at)).append(what).append(text.substr(at));
  return CutText(out, kTipTextMax);
}

int ChooseTipAction(std::string_view tip_text, bool record_exists, int loaded_action) {
  if (rt::Trim(tip_text).empty() && record_exists) return kTipDelete;
  return loaded_action;
}

StatusStep NextStatus(std::string_view shown, int index) {
  StatusStep s;
  if (rt::Trim(shown).empty()) {
    s.index = (index + 1) % 4;
    s.text = kFormatStatus[s.index];
    s.timer = 500;
  } else {
    s.index = index;
    s.text = std::string(shown.substr(1));
    s.timer = 20;
  }
  return s;
}

std::string FormatterMenu(bool selected, bool run_selected, bool last_font_known) {
  if (!selected) return "~Properties|~Repeat Last Format|-|Save and Exit|Exit";
  if (run_selected && last_font_known) return "Properties|Repeat Last Format|-|Save and Exit|Exit";
  return "Properties|~Repeat Last Format|-|Save and Exit|Exit";
}

std::string ComposeCall(const CallParts& p) {
  std::string out;
  switch (p.type) {
    case kCallMsg:
      out = "MSG" + Clipped(p.event) + "," + Clipped(p.thread);
      break;
    case kCallHlp:
      out = "HLP" + Clipped(p.file) + "," + Clipped(p.topic);
      break;
    default:
      out = "EXE" + Clipped(p.command);
      break;
  }
  return CutText(out, kSettingMax);
}

CallParts SplitCall(std::string_view call) {
  CallParts p;
  const std::string kind = rt::Upper(std::string(call.substr(0, 3)));
  const std::string rest(call.size() > 3 ? call.substr(3) : "");
  const size_t comma = rest.find(',');
  const std::string first = rest.substr(0, comma);
  const std::string second = comma == std::string::npos ? "" : rest.substr(comma + 1);
  if (kind == "MSG") {
    p.type = kCallMsg;
    p.event = first;
    p.thread = second;
  } else if (kind == "HLP") {
    p.type = kCallHlp;
    p.file = first;
    p.topic = second;
  } else if (kind == "EXE") {
    p.command = rest;
  }
  return p;
}

std::string FontText(std::string_view name, std::string_view size, std::string_view colour,
                     std::string_view style) {
  return Clipped(Clipped(name) + "," + Clipped(size) + "," + Clipped(colour) + "," +
                 Clipped(style));
}

std::string LastFont() {
  rt::MutexGuard g(g_last_font_mutex);
  return g_last_font;
}

void SetLastFont(std::string_view font) {
  rt::MutexGuard g(g_last_font_mutex);
  g_last_font = std::string(font.substr(0, kLastFontMax));
}

}  // namespace help
