#include "help/tip_markup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "rt/fixed.h"

namespace help {
namespace {

constexpr size_t kLineMax = 10000;  // the parser's line buffer

char UpperAt(std::string_view s, size_t i) {
  return i < s.size() ? char(std::toupper(static_cast<unsigned char>(s[i]))) : '\0';
}

bool Blank(std::string_view s) {
  return rt::Trim(s).empty();
}

// The continuation bytes a UTF-8 lead byte announces (0 for any other byte).
int Continuations(unsigned char c) {
  return c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : 0;
}

// A line holds a ">" with no "<" before it: the end of a tag the text box wrapped.
bool ClosesTag(std::string_view line) {
  const size_t gt = line.find('>');
  return gt != std::string_view::npos && line.substr(0, gt).find('<') == std::string_view::npos;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& lines) : lines_(lines) {}

  ParsedTip Run() {
    for (size_t i = 0; i < lines_.size(); ++i) ParseLine(i);
    return std::move(out_);
  }

 private:
  void Add(std::string name, const char* type, std::string text, std::string shortname = "") {
    out_.items.push_back(
        TipItem{std::move(name), type, std::move(text), line_, std::move(shortname)});
  }
  void AddRun(std::string_view run) { Add(RunName(++runs_), kItemString, std::string(run)); }
  void Bad() { out_.bad_lines.push_back(line_); }

  void ParseLine(size_t& i) {
    std::string line = CutText(lines_[i], kLineMax);
    line_ = int(i + 1);
    if (rt::Upper(line).find("<HR>") != std::string::npos) return Add("", kItemLine, "");
    if (Blank(line)) return Add("", kItemString, "");
    size_t first = line.find_first_not_of(' ');
    size_t last = line.find_last_not_of(' ');
    std::string run;
    size_t p = first;
    while (p <= last && p < line.size()) {
      const char ch = line[p];
      if (ch == '<' && p + 1 < last && line[p + 1] == '<') {
        run += '<';
        p += 2;
        continue;
      }
      if (ch == '|') {
        AddRun(run);
        run.clear();
        ++p;
        continue;
      }
      if (ch != '<') {
        run += ch;
        ++p;
        continue;
      }
      // A tag.
      if (!run.empty()) AddRun(run);
      run.clear();
      const char kind = UpperAt(line, p + 1);
      if (kind == 'B' || kind == 'T') {
        p = ShortTag(line, p, kind == 'B' ? kItemButton : kItemBullet);
        continue;
      }
      if (line.find('>', p + 1) == std::string::npos) {
        // The text box wrapped the tag: its end is on the next line or the one after.
        if (i + 1 < lines_.size() && ClosesTag(lines_[i + 1])) {
          line = CutText(line + lines_[i + 1], kLineMax);
          i += 1;
        } else if (i + 2 < lines_.size() && ClosesTag(lines_[i + 2])) {
          line = CutText(line + lines_[i + 1] + lines_[i + 2], kLineMax);
          i += 2;
        }
        line_ = int(i + 1);
        last = line.find_last_not_of(' ');
      }
      const size_t gt = line.find('>', p + 1);
      const std::string_view content = std::string_view(line).substr(
          p + 1, gt == std::string::npos ? std::string::npos : gt - p - 1);
      const bool web = kind == 'H' || kind == 'W' || kind == 'F' || kind == '#' || kind == 'S' ||
                       (p + 2 < line.size() && line[p + 2] == ':') ||
                       rt::Upper(content).find(".CHM") != std::string::npos;
      if (web) {
        p = WebLink(line, p, gt);
      } else if (kind == 'L') {
        p = TipLink(line, p, gt);
      } else {
        ++p;  // not a tag: the "<" is dropped, the rest is text
      }
    }
    if (!Blank(run)) AddRun(run);
  }

  // "<B1>", "<T>": at most 4 characters up to the ">". Returns where scanning goes on.
  size_t ShortTag(const std::string& line, size_t p, const char* type) {
    const size_t gt = line.find('>', p + 1);
    if (gt == std::string::npos || gt - (p + 1) > 4) {
      Bad();
      return gt == std::string::npos ? line.size() : gt + 1;
    }
    Add(line.substr(p + 1, gt - p - 1), type, "");
    return gt + 1;
  }

  size_t WebLink(const std::string& line, size_t p, size_t gt) {
    if (gt == std::string::npos || gt - (p + 1) > kLinkMax) {
      Bad();
      return gt == std::string::npos ? line.size() : gt + 1;
    }
    std::string target = line.substr(p + 1, gt - p - 1);
    std::string shortname;
    if (target.size() > 1 && (target[0] == 'S' || target[0] == 's') && target[1] == '"') {
      const size_t q = target.find('"', 2);
      if (q != std::string::npos) {
        shortname = target.substr(2, q - 2);
        target = target.substr(q + 1);
      }
    }
    Add("HTTP" + std::to_string(++http_), kItemHttp, target, shortname);
    Add("Region" + std::to_string(++regions_), kItemRegion, "");
    return gt + 1;
  }

  size_t TipLink(const std::string& line, size_t p, size_t gt) {
    const size_t from = std::min(p + 5, line.size());  // past "<LNK="
    if (gt == std::string::npos || gt < from || gt - from > kLinkMax) {
      Bad();
      return gt == std::string::npos ? line.size() : gt + 1;
    }
    Add("LNK" + std::to_string(++lnk_), kItemLnk, line.substr(from, gt - from));
    Add("Region" + std::to_string(++regions_), kItemRegion, "");
    return gt + 1;
  }

  const std::vector<std::string>& lines_;
  ParsedTip out_;
  int line_ = 0;
  int runs_ = 0, http_ = 0, lnk_ = 0, regions_ = 0;
};

}  // namespace

std::vector<std::string> WrapTipLines(std::string_view text, size_t width) {
  text = text.substr(0, kTipTextMax);
  width = std::max<size_t>(width, 1);
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t at = 0;
  while (true) {
    size_t end = text.find_first_of("\r\n", at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    while (line.size() > width) {
      // Break after the last blank that fits; the blank stays on the upper line.
      size_t cut = line.substr(0, width + 1).find_last_of(' ');
      cut = cut == std::string_view::npos || cut == 0 ? width : cut + 1;
      out.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
    }
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

ParsedTip ParseTip(const std::vector<std::string>& lines) {
  return Parser(lines).Run();
}

std::string CutText(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string RunName(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "S%3d", n);
  return buf;
}

std::string LinkControlName(std::string_view tip_name) {
  std::string out;
  for (char c : tip_name)
    if (c != ' ') out += c;
  return out;
}

void StoreSetting(TipSettings& list, TipSetting s) {
  s.control = CutText(rt::Clip(s.control), kItemNameMax);
  s.prop = CutText(rt::Clip(s.prop), kPropMax);
  s.setting = CutText(s.setting, kSettingMax);
  s.text = CutText(s.text, kSettingTextMax);
  auto less = [](const TipSetting& a, const TipSetting& b) {
    return std::tie(a.control, a.prop) < std::tie(b.control, b.prop);
  };
  auto it = std::lower_bound(list.begin(), list.end(), s, less);
  if (it != list.end() && it->control == s.control && it->prop == s.prop)
    *it = std::move(s);
  else
    list.insert(it, std::move(s));
}

std::string FindSetting(const TipSettings& list, std::string_view control, std::string_view prop) {
  for (const TipSetting& s : list)
    if (s.control == rt::Clip(control) && s.prop == rt::Clip(prop)) return s.setting;
  return "";
}

bool HasSetting(const TipSettings& list, std::string_view control, std::string_view prop) {
  for (const TipSetting& s : list)
    if (s.control == rt::Clip(control) && s.prop == rt::Clip(prop)) return true;
  return false;
}

TipSettings ReadSettings(std::string_view text) {
  text = text.substr(0, kSettingsTextMax);
  TipSettings list;
  std::string name, prop, value;
  enum { Name, Prop, Value } field = Prop;
  int continuing = 0;  // continuation bytes still due in the value's current UTF-8 character
  auto store = [&] {
    if (!Blank(value)) StoreSetting(list, TipSetting{name, prop, std::string(rt::Clip(value)), ""});
    prop.clear();
    value.clear();
    continuing = 0;
  };
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (field == Value && !(c == kSettingEnd && continuing == 0)) {
      // A value ends only at an end byte that is no part of a character: brackets, and the
      // bytes of characters such as a guillemet, are the operator's text.
      continuing = (b & 0xC0) == 0x80 && continuing > 0 ? continuing - 1 : Continuations(b);
      if (value.size() < kSettingMax + kSettingTextMax) value += c;
    } else if (c == '[') {
      store();
      name.clear();
      field = Name;
    } else if (c == ']' || c == kSettingEnd) {
      store();
      field = Prop;
    } else if (c == ';') {
      field = Value;
    } else {
      std::string& f = field == Name ? name : prop;
      if (f.size() < kSettingMax + kSettingTextMax) f += c;
    }
  }
  store();
  return list;
}

std::string WriteSettings(const TipSettings& list) {
  std::string out;
  const std::string* current = nullptr;
  for (const TipSetting& s : list) {
    if (!current || *current != s.control) {
      out += "[" + std::string(rt::Clip(s.control)) + "]";
      current = &s.control;
    }
    out += std::string(rt::Clip(s.prop)) + ";" + std::string(rt::Clip(s.setting)) + kSettingEnd;
  }
  return CutText(out, kSettingsTextMax);
}

}  // namespace help
