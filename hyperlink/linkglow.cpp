#include "hyperlink/linkglow.h"

#include <algorithm>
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
int Open(const std::string& command) {
  Opener o;
  {
    std::lock_guard<std::mutex> g(g_opener_mutex);
    o = g_opener;
  }
  if (o) return o(command);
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

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && rt::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

void SetOpener(Opener opener) {
  std::lock_guard<std::mutex> g(g_opener_mutex);
  g_opener = std::move(opener);
}

std::string LinkCommand(std::string_view url, int32_t max_length) {
  std::string u(rt::Trim(url));
  if (u.empty()) return u;
  const bool mail = u.find('@') != std::string::npos && !StartsNoCase(u, "http://") &&
                    !StartsNoCase(u, "https://");
  if (!mail) return u;
  const bool has_scheme = rt::Lower(u).find("mailto:") != std::string::npos;
  std::string command = (has_scheme ? "" : "mailto:") + u;
  if (command.size() > 4095) command.resize(4095);
  if (max_length > 0 && command.size() > size_t(max_length)) command.resize(size_t(max_length));
  return command;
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
  const std::string command = LinkCommand(URLTORUN, max_length);
  if (command.empty()) return 0;
  rt::Trace("Linkglow", "Command to run: [" + command + "]");
  const int error = Open(command);
  if (error == 0) return 0;
  rt::Message("(" + std::to_string(error) + ") " + OpenErrorText(error) + command,
              "Shell Execute Error:" + std::to_string(error), rt::Icon::Exclamation);
  return error;
}

std::string LinkglowClass::GetItemURL(int) {
  return "";
}

}  // namespace hyperlink
