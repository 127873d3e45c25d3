#include "hyperlink/linkglow.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "rt/browser_open.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/switches.h"
#include "rt/table.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace hyperlink {
namespace {

rt::Mutex g_opener_mutex{rt::LockRank::kLeaf, "the link opener"};
Opener g_opener;

// Addresses open in the operator's browser, never on the server; one written without a scheme
// is a web address, as a browser takes it.
int Open(const std::string& command, const Opener& own) {
  Opener o;
  {
    rt::MutexGuard g(g_opener_mutex);
    o = g_opener;
  }
  if (o) return o(command);
  if (own) return own(command);
  return rt::OpenInBrowser(rt::BrowserTarget(command));
}

// The designed library's texts for the errors an opener can give.
std::string OpenErrorText(int error) {
  switch (error) {
    case EINVAL:
      return "Only web and mail addresses are opened. Address:|";
    case ENOENT:
      return "The specified file was not found. File:|";
    case EACCES:
    case EPERM:
      return "The operating system denied access to the specified file. File:|";
    case ENOMEM:
      return "There was not enough memory to complete the operation. File:|";
    case EAGAIN:
      return "The Operating system is out of memory/resources. File:|";
    default:
      return "Unknown ShellExecute Error occured. File:|";
  }
}

}  // namespace

void SetOpener(Opener opener) {
  rt::MutexGuard g(g_opener_mutex);
  g_opener = std::move(opener);
}

namespace {

constexpr size_t kMaxCommand = 4095;

void CutKeepingEscapes(std::string& s, size_t n) {
  s.resize(EscapeSafeLength(s, n));
}

bool HexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

size_t EscapeSafeLength(std::string_view s, size_t n) {
  if (s.size() <= n) return s.size();
  for (size_t back = 1; back <= 2 && back <= n; ++back)
    if (s[n - back] == '%') return n - back;
  return n;
}

std::string MakeEmailURLSafe(std::string_view address) {
  std::string a(rt::Clip(address));
  const std::string lower = rt::Lower(a);
  const size_t body = lower.find("&body=");
  std::string out = body == std::string::npos ? "" : a.substr(0, body + 1);
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = out.size(); i < a.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(a[i]);
    bool encode = c <= 32 || c == ';' || c == '<' || c == '>' || c > 127;
    if (c == '%') encode = !(i + 2 < a.size() && HexDigit(a[i + 1]) && HexDigit(a[i + 2]));
    if (c == '?' || c == '&') {
      const std::string after = lower.substr(i + 1, 7);
      encode = !(after.starts_with("body") || after.starts_with("subject") ||
                 after.starts_with("cc") || after.starts_with("bcc"));
    }
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"')
    out = out.substr(1, out.size() - 2);
  CutKeepingEscapes(out, kMaxCommand);
  return out;
}

std::string LinkCommand(std::string_view url, int32_t max_length, bool encode) {
  std::string u(rt::Trim(url));
  if (u.empty()) return u;
  const bool mail = u.find('@') != std::string::npos && !rt::StartsWithNoCase(u, "http://") &&
                    !rt::StartsWithNoCase(u, "https://");
  if (!mail) return u;
  const bool has_scheme = rt::Lower(u).find("mailto:") != std::string::npos;
  if (encode) u = MakeEmailURLSafe(u);
  std::string command = (has_scheme ? "" : "mailto:") + u;
  CutKeepingEscapes(command, kMaxCommand);
  if (max_length > 0) CutKeepingEscapes(command, size_t(max_length));
  return command;
}

std::string LinkglowClass::GetItemURL(std::string_view address, std::string_view first,
                                      std::string_view last, int control, bool plain,
                                      bool no_last_name) {
  if (!Find(control)) return LISTURL = "";
  const std::string a(rt::Clip(address));
  if (a.find('@') == std::string::npos || plain) return LISTURL = a;
  std::string name(rt::Clip(first));
  const std::string_view l = rt::Clip(last);
  if (!no_last_name && !l.empty()) name += (name.empty() ? "" : " ") + std::string(l);
  return LISTURL = "\"" + name + " <" + a + ">\"";
}

std::string LinkglowClass::MakeLinks(std::string_view text, std::string_view, int32_t mode) {
  const std::string t(rt::Clip(text));
  const std::string lower = rt::Lower(t);
  if (mode == 0 && lower.find("<a href=") != std::string::npos) return t;
  std::string target = t;
  if (t.find('@') != std::string::npos) {
    if (lower.find("mailto:") == std::string::npos) target = "mailto:" + t;
  } else if (lower.find("http://") == std::string::npos) {
    target = "http://" + t;
  }
  if (mode == 0)
    return !t.empty() && t[0] == '"' ? "<a href=" + target + ">" : "<a href=\"" + target + "\">";
  if (mode == 1) return "\"" + target + "\"";
  return target;
}

uint8_t LinkglowClass::GetOpenProgram(std::string_view address) {
  // What Run would open, as Run would make it.
  const std::string command = LinkCommand(address);
  const bool opens = !command.empty() && rt::BrowserAddress(rt::BrowserTarget(command));
  OPENPROGRAM = opens ? "the operator's browser" : "";
  return opens ? 1 : 0;
}

std::string LinkglowClass::GetBetween(std::string_view text, std::string_view delimiter) {
  if (delimiter.empty()) return "";
  const size_t first = text.find(delimiter);
  if (first == std::string_view::npos) return "";
  const size_t from = first + delimiter.size();
  const size_t second = text.find(delimiter, from);
  if (second == std::string_view::npos) return "";
  return std::string(text.substr(from, second - from));
}

namespace {

using K = rt::ControlKind;

// Controls whose text is the link: the runtime's strings and prompts; here a link control too.
bool TextKind(K k) {
  return k == K::Prompt || k == K::String || k == K::Link;
}

constexpr int32_t kRegular = 400;
constexpr int32_t kUnderline = 0x2000;
constexpr size_t kMaxListColumns = 1024;
constexpr size_t kMaxColumnMoves = 64;
constexpr int kMaxColumnNumber = 4096;

// The parts of a font text "name,size,colour,style".
struct Font {
  std::string name, size;
  int32_t colour = 0;  // 0: the console's own
  int32_t style = 0;   // 0: the console's own

  explicit Font(std::string_view text) {
    std::string parts[4];
    size_t i = 0;
    for (char c : text) {
      if (c == ',' && i < 3)
        ++i;
      else
        parts[i] += c;
    }
    name = std::string(rt::Trim(parts[0]));
    size = std::string(rt::Trim(parts[1]));
    colour = int32_t(std::strtol(parts[2].c_str(), nullptr, 10));
    style = int32_t(std::strtol(parts[3].c_str(), nullptr, 10));
  }
  std::string Text() const {
    if (name.empty() && size.empty() && colour == 0 && style == 0) return "";
    return name + "," + size + "," + (colour ? std::to_string(colour) : "") + "," +
           (style ? std::to_string(style) : "");
  }
};

// The font text of a look: a colour and a style of 0 keep the console's own.
std::string LookFont(std::string_view base, int32_t colour, int32_t style) {
  Font f(base);
  f.colour = colour;
  f.style = style;
  return f.Text();
}

int ToInt(std::string_view s) {
  return int(std::strtol(std::string(rt::Trim(s)).c_str(), nullptr, 10));
}

// Up to 64 LONGs of a byte image; only whole ones are read.
std::vector<int32_t> Longs(std::string_view image) {
  std::vector<int32_t> v;
  for (size_t at = 0; at + 4 <= image.size() && v.size() < kMaxColumnMoves; at += 4) {
    uint32_t x = 0;
    for (int b = 3; b >= 0; --b) x = (x << 8) | static_cast<unsigned char>(image[at + size_t(b)]);
    v.push_back(int32_t(x));
  }
  return v;
}

}  // namespace

void LinkglowClass::Init(rt::Window* window, int32_t hover_event) {
  window_ = window;
  items_.clear();
  tracker_.clear();
  HANDCURSOR = hover_event;
  INITED = 1;
}

bool LinkglowClass::Debugging() {
  if (!DEBUGSET) {
    // A word that begins with the switch counts: "/LGDebugList" traces too.
    DEBUGON = rt::ProgramSwitches().Has("/LGDebug", rt::SwitchMatch::Prefix) ? 1 : 0;
    DEBUGSET = 1;
  }
  return DEBUGON != 0;
}

void LinkglowClass::Debug(std::string_view text) {
  if (Debugging()) rt::Trace("Linkglow", text.substr(0, 1023));
}

// The items' order: by control, then column.
bool LinkglowClass::ByControlColumn(const Item& a, const Item& b) {
  return a.control != b.control ? a.control < b.control : a.column < b.column;
}

LinkglowClass::Item* LinkglowClass::FindMutable(int control, int column) {
  return const_cast<Item*>(Find(control, column));
}

const LinkglowClass::Item* LinkglowClass::Find(int control, int column) const {
  for (const auto& i : items_)
    if (i.control == control && i.column == column) return &i;
  return nullptr;
}

// One row per control and column: adding a link again replaces it.
void LinkglowClass::Insert(Item item) {
  auto at = std::lower_bound(items_.begin(), items_.end(), item, ByControlColumn);
  if (at != items_.end() && at->control == item.control && at->column == item.column)
    *at = std::move(item);
  else
    items_.insert(at, std::move(item));
}

void LinkglowClass::AddItem(int control, std::string_view column_or_url,
                            std::optional<int32_t> normal, std::optional<int32_t> bright,
                            std::optional<int32_t> style, int32_t std_action) {
  rt::Control c;
  if (window_) c = window_->Get(control);
  Item item;
  item.control = control;
  item.inactive_color = Font(c.font).colour;
  if (c.kind == K::List) {
    int32_t top = -1;
    for (const auto& i : items_)
      if (i.control == control) top = std::max(top, i.style);
    item.style = top < 0 ? 0 : top + 2;
    item.column = ToInt(column_or_url);
    if (normal && *normal != -1) item.normal = *normal;
    if (bright && *bright != -1) item.bright = *bright;
    if (style) {
      const int32_t a = *style < 0 ? -*style : *style;
      if (a > item.style && a > 1)
        item.style = a;
      else if (item.style == 0 && item.normal != 0)
        item.style = 2;
      if (*style < 0) item.hand_cursor = true;
    } else if (item.style == 0 && item.normal != 0) {
      item.style = 2;
    }
  } else {
    item.url = std::string(rt::Clip(column_or_url));
    if (normal)
      item.normal = *normal;
    else if (TextKind(c.kind))
      item.normal = Font(c.font).colour;
    if (bright) item.bright = *bright;
    if (style) {
      item.underline = (*style & 1) != 0;
      item.use_event = *style >> 1;
      item.normal_style = kRegular | kUnderline;
    }
    if (std_action != 0 && c.kind == K::Entry && window_) {
      item.use_std_action = std_action;
      item.use_event = rt::EVENT_AlertKey;
    }
  }
  Debug("In AddItem: " + std::to_string(control) + " URL: " + item.url +
        " Norm: " + std::to_string(item.normal) + " Brt: " + std::to_string(item.bright) +
        " InActCol: " + std::to_string(item.inactive_color) +
        " Style: " + std::to_string(item.style) + " Col: " + std::to_string(item.column) +
        " UnderLine: " + std::to_string(item.underline) +
        " Event: " + std::to_string(item.use_event) + " Cur: " + std::to_string(item.hand_cursor) +
        " NStl: " + std::to_string(item.normal_style) + std::to_string(item.bright_style) +
        " StdA: " + std::to_string(std_action));
  Insert(std::move(item));
  SetControlProperties(control, true);
}

void LinkglowClass::AddControl(int control, std::string_view url, std::optional<int32_t> normal,
                               std::optional<int32_t> bright, std::optional<int32_t> normal_style,
                               std::optional<int32_t> bright_style) {
  rt::Control c;
  if (window_) c = window_->Get(control);
  if (!TextKind(c.kind)) return;
  const Font f(c.font);
  Item item;
  item.control = control;
  item.inactive_color = f.colour;
  item.url = rt::Clip(url).empty() ? std::string(rt::Clip(c.text)) : std::string(rt::Clip(url));
  item.normal = normal ? *normal : f.colour;
  if (bright) item.bright = *bright;
  item.normal_style = normal_style ? *normal_style : f.style;
  if (bright_style) item.bright_style = *bright_style;
  Insert(std::move(item));
  SetControlProperties(control, true);
}

void LinkglowClass::SetControlProperties(int control, bool create) {
  if (!window_) return;
  const rt::Control c = window_->Get(control);
  switch (c.kind) {
    case K::DropCombo:
    case K::Button:
      return;
    case K::List: {
      window_->Modify(control, [&](rt::Control& m) {
        const size_t n = m.columns.size();
        m.column_fonts.assign(n, "");
        m.hand_columns.assign(n, false);
        for (const auto& i : items_) {
          if (i.control != control || i.column < 1 || size_t(i.column) > n) continue;
          const size_t k = size_t(i.column) - 1;
          const int32_t colour = i.working && i.bright ? i.bright : i.normal;
          m.column_fonts[k] = i.normal ? LookFont("", i.active ? colour : i.inactive_color,
                                                  kRegular | (i.active ? kUnderline : 0))
                                       : "";
          m.hand_columns[k] = i.hand_cursor && i.active;
        }
      });
      return;
    }
    case K::DropList:
    case K::Text:
    case K::Entry: {
      const Item* i = Find(control);
      if (!i) return;
      const int32_t style = Font(c.font).style & ~kUnderline;
      window_->Modify(control, [&](rt::Control& m) {
        m.font = i->active ? LookFont(m.font, i->normal, style | (i->underline ? kUnderline : 0))
                           : LookFont(m.font, i->inactive_color, style);
        auto& keys = m.alert_keys;
        const auto at = std::find(keys.begin(), keys.end(), i->use_std_action);
        if (i->use_std_action && i->active && at == keys.end()) keys.push_back(i->use_std_action);
        if (i->use_std_action && !i->active && at != keys.end()) keys.erase(at);
      });
      return;
    }
    default:
      break;
  }
  const Item* i = Find(control);
  if (!i) {
    Debug("Setting control properties: \r\nError getting from queue: " + std::to_string(control) +
          "\r\nStyle: " + std::to_string(kRegular));
    return;
  }
  // A text control is its own pointer region here: the page reports the pointer on it.
  int32_t colour = i->working ? i->bright : i->normal;
  int32_t style = i->working ? i->bright_style : i->normal_style;
  if (!i->working && i->underline) style = (style ? style : kRegular) | kUnderline;
  if (!i->active) colour = style = 0;  // the parent's look: the console's own
  const bool track = TextKind(c.kind) && (create || c.track_mouse);
  window_->Modify(control, [&](rt::Control& m) {
    m.track_mouse = track;
    if (TextKind(m.kind)) m.font = LookFont(m.font, colour, style);
    m.enabled = i->active;
  });
}

void LinkglowClass::SetURL(int control, std::string_view url) {
  if (window_ && window_->Get(control).kind == K::List) return;
  Item* i = FindMutable(control, 0);
  if (!i) return;
  const std::string u(rt::Clip(url));
  if (i->url != u) {
    i->url = u;
    Refresh(control);
  }
}

void LinkglowClass::Refresh(int control) {
  for (auto& i : items_) {
    if (control != 0 && i.control != control) continue;
    const K kind = window_ ? window_->Get(i.control).kind : K::Link;
    if (kind == K::DropCombo || kind == K::Button || kind == K::List || kind == K::DropList ||
        kind == K::Text)
      continue;
    if (kind == K::Entry) i.url = window_->Value(i.control);
    if (CHECKURLS) {
      i.active = GetOpenProgram(i.url) != 0;
      if (!i.active) Debug("Failed Reg Check on: " + i.url);
    }
    SetControlProperties(i.control, false);
  }
}

int32_t LinkglowClass::SetActive(int control, bool active) {
  Item* i = FindMutable(control, 0);
  if (!i) {
    for (auto& j : items_)
      if (j.control == control) i = &j;
    if (!i) return 0;
  }
  if (i->active != active) {
    i->active = active;
    SetControlProperties(control, false);
  }
  return 1;
}

void LinkglowClass::TakeEvent() {
  if (!window_) return;
  const int32_t event = window_->EventNo();
  const int field = window_->Field();
  if (field > 0) {
    const K kind = window_->Get(field).kind;
    if (kind == K::List) {
      if (event == rt::EVENT_MouseDown &&
          rt::ListMouseZone(window_->EventParam()) == rt::ListZone_Rows)
        last_list_column_ = rt::ListMouseColumn(window_->EventParam());
      if (event == rt::EVENT_Accepted) {
        window_->Display();
        Refresh(0);
      }
      Item* i = FindMutable(field, last_list_column_);
      if (rt::ProgramSwitches().Has("/LGDebugList", rt::SwitchMatch::Prefix))
        rt::Trace("Linkglow", "UpField: " + std::to_string(last_list_column_) + " error: " +
                                  (i ? "" : rt::TableErrorText(rt::TABLE_RecordNotFound)));
      if (i) HandleItem(*i, event);
    } else {
      for (size_t n = 0; n < items_.size(); ++n)
        if (items_[n].control == field) HandleItem(items_[n], event);
    }
  }
  if (event == rt::EVENT_Selected) LASTFIELDSELECTED = field;
  if (event == rt::EVENT_Sized) Refresh(0);
  CheckMouseOver();
}

void LinkglowClass::HandleItem(Item& item, int32_t event) {
  // Every event of the window passes here: the line is made only when it is written.
  if (Debugging())
    Debug("In TakeEvent: Ctrl: " + std::to_string(window_->Field()) + "(" +
          std::to_string(item.control) + ") Event: " + std::to_string(event) + " UseEvent: " +
          std::to_string(item.use_event) + " LastSel: " + std::to_string(LASTFIELDSELECTED));
  if (!item.active || event == 0) return;
  const bool list = window_->Get(item.control).kind == K::List;
  switch (event) {
    case rt::EVENT_MouseIn:
    case rt::EVENT_MouseMove:
      if (!list && !item.working) {
        item.working = true;
        SetControlProperties(item.control, false);
      }
      return;
    case rt::EVENT_MouseOut:
      if (!list && item.working) {
        item.working = false;
        SetControlProperties(item.control, false);
      }
      return;
    case rt::EVENT_Accepted:
      if (item.use_event == 0 || item.use_event == 1) OpenItem(item);
      return;
    default:
      if (event == item.use_event &&
          (item.control == LASTFIELDSELECTED || item.use_std_action != 1))
        OpenItem(item);
  }
}

void LinkglowClass::CheckMouseOver() {
  if (!window_ || HANDCURSOR == 0 || window_->EventNo() != HANDCURSOR) return;
  for (auto& i : items_) {
    if (!i.working) continue;
    const rt::Control c = window_->Get(i.control);
    const bool gone = !c.visible || !c.enabled || !window_->Shown();
    if (!gone) continue;
    if (c.kind == K::List) {
      TakeHoverChange(i.control, i.column, true, i.style);
      i.working = false;
      SetControlProperties(i.control, false);
      TakeHoverChange(i.control, i.column, false, i.style);
    } else {
      window_->Post(rt::EVENT_MouseOut, i.control);
    }
  }
}

void LinkglowClass::TakeHoverChange(int, int, bool, int32_t) {}

void LinkglowClass::SaveListFormat(int control, int32_t mode) {
  if (mode & 2) tracker_.clear();
  if (!window_) return;
  const std::vector<rt::ListColumn> cols = window_->Get(control).columns;
  for (size_t n = 0; n < cols.size() && n < kMaxListColumns; ++n) {
    const std::string format = rt::ColumnFormat(cols[n]);
    const int column = int(n + 1);
    if ((mode & 3) == 0) {
      auto row = std::find_if(tracker_.begin(), tracker_.end(), [&](const ColumnRow& r) {
        return r.control == control && r.format == format;
      });
      if (row != tracker_.end()) {
        row->column = column;
        continue;
      }
    }
    tracker_.push_back({control, format, column});
  }
}

std::string LinkglowClass::SetColors(int control, std::string_view old_columns,
                                     std::string_view new_columns, bool flag_a, bool flag_b) {
  std::vector<int32_t> from, to;
  std::string text;
  if (!flag_a && !flag_b) {
    from = Longs(old_columns);
    to = Longs(new_columns);
    from.resize(std::min(from.size(), to.size()));
  } else {
    text = "Which Cols: ";
    const std::vector<rt::ListColumn> cols =
        window_ ? window_->Get(control).columns : std::vector<rt::ListColumn>{};
    for (size_t n = 0; n < cols.size() && n < kMaxListColumns && from.size() < kMaxColumnMoves;
         ++n) {
      const std::string format = rt::ColumnFormat(cols[n]);
      for (const auto& r : tracker_)
        if (r.control == control && r.format == format && r.column != int(n + 1)) {
          from.push_back(r.column);
          to.push_back(int32_t(n + 1));
          text += std::to_string(r.column) + " to " + std::to_string(n + 1) + ";";
          break;
        }
    }
    text += "\r\nTemp Change: ";
  }
  // Two passes: first find each move's items under their old columns, then renumber them, so
  // that columns trading places do not disturb each other.
  std::vector<std::pair<size_t, int>> moves;
  std::string applied;
  for (size_t n = 0; n < from.size(); ++n) {
    if (from[n] <= 0 || from[n] > kMaxColumnNumber || to[n] <= 0 || to[n] > kMaxColumnNumber)
      continue;
    bool any = false;
    for (size_t k = 0; k < items_.size(); ++k)
      if (items_[k].control == control && items_[k].column == from[n]) {
        moves.emplace_back(k, int(to[n]));
        any = true;
      }
    if (any) applied += std::to_string(from[n]) + " to " + std::to_string(to[n]) + ";";
  }
  for (const auto& [k, column] : moves) {
    Item& i = items_[k];
    i.column = column;
    Debug("Color(" + std::to_string(column) + "): " + std::to_string(i.bright) + " " +
          std::to_string(i.normal) + " Style: " + std::to_string(i.style));
  }
  std::stable_sort(items_.begin(), items_.end(), ByControlColumn);
  text += "\r\nPerm Change: " + applied;
  SetControlProperties(control, false);
  if (rt::ProgramSwitches().Has("/XPCheck")) rt::Message(text, "Linkglow", rt::Icon::Exclamation);
  return text;
}

void LinkglowClass::OpenItem(const Item& item) {
  rt::Control c;
  if (window_) c = window_->Get(item.control);
  c.text = window_ ? c.text : item.url;
  if (c.kind == K::Entry)
    URLTORUN = c.value;
  else if (c.kind == K::List)
    URLTORUN = GetItemURL("", "", std::to_string(item.column), item.control, true, true);
  else if (!rt::Clip(item.url).empty())
    URLTORUN = item.url;
  else
    URLTORUN = c.text;
  if (!rt::Clip(URLTORUN).empty()) Run(0);
}

int32_t LinkglowClass::Run(int32_t max_length) {
  const std::string command = LinkCommand(URLTORUN, max_length, ENCODEEMAILS != 0);
  if (command.empty()) return 0;
  Debug("Command to run: [" + command + "]");
  const int error = Open(command, own_opener_);
  if (error == 0) return 0;
  rt::Message("(" + std::to_string(error) + ") " + OpenErrorText(error) + command,
              "Shell Execute Error:" + std::to_string(error), rt::Icon::Exclamation);
  return error;
}

std::string LinkglowClass::GetItemURL(int) {
  return "";
}

}  // namespace hyperlink
