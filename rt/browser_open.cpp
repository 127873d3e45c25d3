#include "rt/browser_open.h"

#include <cctype>
#include <cerrno>
#include <deque>
#include <mutex>

#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace rt {
namespace {

struct Opens {
  rt::Mutex m{rt::LockRank::kLeaf, "the browser opens waiting"};
  int64_t serial = 0;
  std::deque<std::pair<int, std::string>> queue;  // desk (0: every desk), address
};

Opens& O() {
  static Opens* o = new Opens;
  return *o;
}

}  // namespace

bool BrowserAddress(std::string_view url) {
  if (url.empty() || url.size() > kMaxBrowserAddress) return false;
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return (StartsWithNoCase(url, "http://") && url.size() > 7) ||
         (StartsWithNoCase(url, "https://") && url.size() > 8) ||
         (StartsWithNoCase(url, "mailto:") && url.size() > 7);
}

std::string BrowserTarget(std::string_view address) {
  const std::string a(Trim(address));
  if (a.empty()) return a;
  // A scheme: a letter, then letters, digits, "+", "-" or "."; then ":" and no port number.
  size_t i = 0;
  if (std::isalpha(static_cast<unsigned char>(a[0]))) {
    while (i < a.size() && (std::isalnum(static_cast<unsigned char>(a[i])) || a[i] == '+' ||
                            a[i] == '-' || a[i] == '.'))
      ++i;
    if (i < a.size() && a[i] == ':' &&
        !(i + 1 < a.size() && std::isdigit(static_cast<unsigned char>(a[i + 1]))))
      return a;
  }
  return "http://" + a;
}

int OpenInBrowser(std::string_view url) {
  if (!BrowserAddress(url)) return EINVAL;
  if (!ConsoleAttached()) return ENOENT;
  {
    rt::MutexGuard g(O().m);
    const int desk = CurrentDesk();
    size_t mine = 0;
    for (const auto& [d, u] : O().queue) mine += d == desk;
    if (mine >= kMaxBrowserQueue)
      for (auto it = O().queue.begin(); it != O().queue.end(); ++it)
        if (it->first == desk) {
          O().queue.erase(it);
          break;
        }
    O().queue.emplace_back(desk, std::string(url));
    ++O().serial;
  }
  NotifyUiChange();
  return 0;
}

int64_t BrowserOpenSerial() {
  rt::MutexGuard g(O().m);
  return O().serial;
}

std::vector<std::string> TakeBrowserOpens(int desk) {
  std::vector<std::string> out;
  rt::MutexGuard g(O().m);
  std::erase_if(O().queue, [&](const auto& e) {
    if (e.first != desk && e.first != 0) return false;
    out.push_back(e.second);
    return true;
  });
  return out;
}

}  // namespace rt
