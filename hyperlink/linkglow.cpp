#include "hyperlink/linkglow.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/browser_open.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace hyperlink {
namespace {

std::mutex g_opener_mutex;
Opener g_opener;

// Addresses open in the operator's browser, never on the server; one written without a scheme
// is a web address, as a browser takes it.
int Open(const std::string& command, const Opener& own) {
  Opener o;
  {
    std::lock_guard<std::mutex> g(g_opener_mutex);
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
  std::lock_guard<std::mutex> g(g_opener_mutex);
  g_opener = std::move(opener);
}

namespace {

constexpr size_t kMaxCommand = 4095;

// Cuts `s` to at most `n` bytes, never inside a "%XX" escape.
void CutKeepingEscapes(std::string& s, size_t n) {
  if (s.size() <= n) return;
  size_t cut = n;
  for (size_t back = 1; back <= 2 && back <= cut; ++back)
    if (s[cut - back] == '%') cut -= back;
  s.resize(cut);
}

bool HexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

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
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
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
    return !t.empty() && t[0] == '"' ? "<a href=" + target + ">"
                                      : "<a href=\"" + target + "\">";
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

void LinkglowClass::Init(rt::Window* window, int32_t hover_event) {
  window_ = window;
  HANDCURSOR = hover_event;
  INITED = 1;
}

void LinkglowClass::AddItem(int control, std::string_view url, int32_t normal, int32_t bright) {
  Item item;
  item.control = control;
  item.url = std::string(rt::Clip(url));
  item.normal = normal;
  item.bright = bright;
  auto at = std::lower_bound(items_.begin(), items_.end(), control,
                             [](const Item& i, int c) { return i.control < c; });
  if (at != items_.end() && at->control == control)
    *at = item;
  else
    items_.insert(at, item);
  Refresh(control);
}

void LinkglowClass::SetURL(int control, std::string_view url) {
  for (auto& i : items_) {
    if (i.control != control) continue;
    const std::string u(rt::Clip(url));
    if (i.url != u) {
      i.url = u;
      Refresh(control);
    }
  }
}

void LinkglowClass::Refresh(int control) {
  if (!window_) return;
  for (const auto& i : items_) {
    if (control != 0 && i.control != control) continue;
    window_->SetEnabled(i.control, i.active);
  }
}

const LinkglowClass::Item* LinkglowClass::Find(int control) const {
  for (const auto& i : items_)
    if (i.control == control) return &i;
  return nullptr;
}

int32_t LinkglowClass::SetActive(int control, bool active) {
  for (auto& i : items_) {
    if (i.control != control) continue;
    if (i.active != active) {
      i.active = active;
      Refresh(control);
    }
    return 1;
  }
  return 0;
}

void LinkglowClass::TakeEvent() {
  if (!window_ || window_->EventNo() != rt::EVENT_Accepted) return;
  const Item* item = Find(window_->Field());
  if (item && item->active) OpenItem(*item);
}

void LinkglowClass::OpenItem(const Item& item) {
  URLTORUN = item.url.empty() && window_ ? window_->Text(item.control) : item.url;
  if (!rt::Clip(URLTORUN).empty()) Run(0);
}

int32_t LinkglowClass::Run(int32_t max_length) {
  const std::string command = LinkCommand(URLTORUN, max_length, ENCODEEMAILS != 0);
  if (command.empty()) return 0;
  rt::Trace("Linkglow", "Command to run: [" + command + "]");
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
