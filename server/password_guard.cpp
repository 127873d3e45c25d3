#include "server/password_guard.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "rt/bounded_map.h"
#include "rt/clock.h"
#include "rt/fixed.h"

namespace server {
namespace {

// Wrong passwords of one account remembered, so that a repeat counts once.
constexpr size_t kAccountTried = 32;

size_t PairHash(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += '\0';
  pair += password;
  const size_t hash = std::hash<std::string>{}(pair);
  std::fill(pair.begin(), pair.end(), '\0');
  return hash;
}

std::string AccountKey(std::string_view user) {
  return rt::Lower(rt::Trim(user));
}

}  // namespace

std::string PasswordGuard::AddressKey(std::string_view address) {
  if (address.substr(0, 4) == "127.") return "127.0.0.0/8";
  return std::string(address);
}

bool PasswordGuard::Stale(const Entry& e, int64_t now) {
  return e.refusedUntil != 0 ? now >= e.refusedUntil : now - e.first >= kWindowMs;
}

bool PasswordGuard::Stale(const Account& a, int64_t now) {
  // Forgotten only a window after the wait ended: a guesser who comes back as each wait ends
  // keeps meeting the longest one.
  return now - a.until >= kWindowMs && now - a.last >= kWindowMs;
}

bool PasswordGuard::RoomForAddress(int64_t now) {
  // The oldest window that refuses nothing goes; a refusal in force is never forgotten.
  return rt::MakeRoom(
      entries_, kMaxAddresses, [&](const Entry& e) { return Stale(e, now); },
      [](const Entry& e) -> std::optional<int64_t> {
        if (e.refusedUntil != 0) return std::nullopt;
        return e.first;
      });
}

bool PasswordGuard::RoomForAccount(int64_t now) {
  return rt::MakeRoom(
      accounts_, kMaxAccounts, [&](const Account& a) { return Stale(a, now); },
      [now](const Account& a) -> std::optional<int64_t> {
        if (a.until > now) return std::nullopt;
        return a.last;
      });
}

bool PasswordGuard::AddressRefused(std::string_view address, int64_t now) {
  const auto it = entries_.find(AddressKey(address));
  if (it == entries_.end()) return false;
  if (Stale(it->second, now)) {
    entries_.erase(it);
    return false;
  }
  return it->second.refusedUntil != 0;
}

bool PasswordGuard::Refused(std::string_view address) {
  rt::MutexGuard lock(mutex_);
  return AddressRefused(address, rt::GetClock().MonoMs());
}

bool PasswordGuard::Refused(std::string_view address, std::string_view user) {
  rt::MutexGuard lock(mutex_);
  const int64_t now = rt::GetClock().MonoMs();
  if (AddressRefused(address, now)) return true;
  const auto it = accounts_.find(AccountKey(user));
  return it != accounts_.end() && now < it->second.until;
}

PasswordGuard::Failure PasswordGuard::Failed(std::string_view address, std::string_view user,
                                             std::string_view password) {
  const size_t hash = PairHash(user, password);
  Failure out;
  rt::MutexGuard lock(mutex_);
  const int64_t now = rt::GetClock().MonoMs();

  // The account: a repeat of a wrong password counts once, whichever address sends it.
  const std::string account = AccountKey(user);
  auto a = accounts_.find(account);
  if (a != accounts_.end() && Stale(a->second, now)) a->second = Account{};
  if (a == accounts_.end() && RoomForAccount(now)) a = accounts_.emplace(account, Account{}).first;
  if (a != accounts_.end()) {
    Account& acc = a->second;
    if (std::find(acc.tried.begin(), acc.tried.end(), hash) == acc.tried.end()) {
      if (acc.tried.size() >= kAccountTried) acc.tried.erase(acc.tried.begin());
      acc.tried.push_back(hash);
      ++acc.failures;
      acc.last = now;
      if (acc.failures > kAccountFreeFailures) {
        const int doublings = std::min(acc.failures - kAccountFreeFailures - 1, 16);
        out.account_wait_ms = std::min(kAccountFirstDelayMs << doublings, kWindowMs);
        acc.until = now + out.account_wait_ms;
      }
    }
    out.account_failures = acc.failures;
  }

  const std::string key = AddressKey(address);
  auto it = entries_.find(key);
  if (it != entries_.end() && Stale(it->second, now)) it->second = Entry{};
  if (it == entries_.end()) {
    if (!RoomForAddress(now)) return out;
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& e = it->second;
  if (e.refusedUntil != 0) return out;
  if (e.tried.empty()) e.first = now;
  if (std::find(e.tried.begin(), e.tried.end(), hash) != e.tried.end()) return out;
  e.tried.push_back(hash);
  if (int32_t(e.tried.size()) < kMaxFailures) return out;
  e.refusedUntil = now + kWindowMs;
  e.tried.clear();
  e.tried.shrink_to_fit();
  out.address_refused = true;
  return out;
}

void PasswordGuard::Succeeded(std::string_view user) {
  rt::MutexGuard lock(mutex_);
  accounts_.erase(AccountKey(user));
}

std::string GuardRefusalText(std::string_view address) {
  const std::string key = PasswordGuard::AddressKey(address);
  return "Warning: " + std::to_string(PasswordGuard::kMaxFailures) + " failed logins from " +
         std::string(address) + (key != address ? " (counted as " + key + ")" : "") +
         ". Its logins are refused for " + std::to_string(PasswordGuard::kWindowMs / 60000) +
         " minutes.";
}

std::vector<std::string> GuardFailureLines(const PasswordGuard::Failure& f,
                                           std::string_view address, std::string_view user) {
  std::vector<std::string> lines;
  if (f.address_refused) lines.push_back(GuardRefusalText(address));
  if (f.account_wait_ms > 0)
    lines.push_back("Warning: " + std::to_string(f.account_failures) + " failed logins for [" +
                    std::string(user.substr(0, 64)) + "] from any address: its next login waits " +
                    std::to_string(f.account_wait_ms / 1000) + " seconds.");
  return lines;
}

}  // namespace server
