#include "server/pop_login_guard.h"

#include "rt/clock.h"

namespace server {

void PopLoginGuard::Forget(int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.last >= kWindowMs ? entries_.erase(it) : std::next(it);
  while (entries_.size() >= kMaxAddresses) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.last < oldest->second.last) oldest = it;
    entries_.erase(oldest);
  }
}

bool PopLoginGuard::Refused(std::string_view address) {
  const auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  if (rt::GetClock().MonoMs() - it->second.last >= kWindowMs) {
    entries_.erase(it);
    return false;
  }
  return it->second.failures >= kMaxFailures;
}

void PopLoginGuard::Failed(std::string_view address) {
  const int64_t now = rt::GetClock().MonoMs();
  auto it = entries_.find(address);
  if (it != entries_.end() && now - it->second.last >= kWindowMs) it->second = Entry{};
  if (it == entries_.end()) {
    Forget(now);
    it = entries_.emplace(std::string(address), Entry{}).first;
  }
  ++it->second.failures;
  it->second.last = now;
}

void PopLoginGuard::Succeeded(std::string_view address) {
  const auto it = entries_.find(address);
  if (it != entries_.end()) entries_.erase(it);
}

}  // namespace server
