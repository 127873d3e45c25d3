#include "server/password_guard.h"

#include <algorithm>
#include <functional>

#include "rt/clock.h"

namespace server {

bool PasswordGuard::Stale(const Entry& e, int64_t now) {
  return e.refusedUntil != 0 ? now >= e.refusedUntil : now - e.first >= kWindowMs;
}

void PasswordGuard::Forget(int64_t now) {
  std::erase_if(entries_, [&](const auto& kv) { return Stale(kv.second, now); });
  while (entries_.size() >= kMaxAddresses) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.first < oldest->second.first) oldest = it;
    entries_.erase(oldest);
  }
}

bool PasswordGuard::Refused(std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  if (Stale(it->second, rt::GetClock().MonoMs())) {
    entries_.erase(it);
    return false;
  }
  return it->second.refusedUntil != 0;
}

bool PasswordGuard::Failed(std::string_view address, std::string_view user,
                           std::string_view password) {
  std::string pair(user);
  pair += '\0';
  pair += password;
  const size_t hash = std::hash<std::string>{}(pair);
  std::fill(pair.begin(), pair.end(), '\0');

  std::lock_guard lock(mutex_);
  const int64_t now = rt::GetClock().MonoMs();
  auto it = entries_.find(address);
  if (it != entries_.end() && Stale(it->second, now)) it->second = Entry{};
  if (it == entries_.end()) {
    Forget(now);
    it = entries_.emplace(std::string(address), Entry{}).first;
  }
  Entry& e = it->second;
  if (e.refusedUntil != 0) return false;
  if (e.tried.empty()) e.first = now;
  if (std::find(e.tried.begin(), e.tried.end(), hash) != e.tried.end()) return false;
  e.tried.push_back(hash);
  if (int32_t(e.tried.size()) < kMaxFailures) return false;
  e.refusedUntil = now + kWindowMs;
  e.tried.clear();
  e.tried.shrink_to_fit();
  return true;
}

std::string GuardRefusalText(std::string_view address) {
  return "Warning: " + std::to_string(PasswordGuard::kMaxFailures) + " failed logins from " +
         std::string(address) + ". Its logins are refused for " +
         std::to_string(PasswordGuard::kWindowMs / 60000) + " minutes.";
}

}  // namespace server
