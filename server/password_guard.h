// Failed password checks counted per caller address, across connections and across the SMTP
// (AUTH LOGIN and ADMIN) and POP3 (PASS) ports when the servers share one guard. Reconnecting
// costs a guesser nothing, so the count belongs to the address, not the connection.
//
// A repeat of a wrong password already counted for the same user from the same address counts
// once: a phone retrying an old password is not a guesser. After kMaxFailures counted failures
// within kWindowMs the address is refused for kWindowMs: every check from it is answered without
// looking at the password. Times come from the process clock (tests inject one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class PasswordGuard {
 public:
  static constexpr int32_t kMaxFailures = 10;
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  static constexpr size_t kMaxAddresses = 4096;  // the oldest entries go first beyond this

  // True while checks from this address are refused.
  bool Refused(std::string_view address);
  // Counts a failed check of `user`'s `password` (kept only as a hash, only in memory). True
  // when this failure started the refusal: the caller logs it, once for the whole window.
  bool Failed(std::string_view address, std::string_view user, std::string_view password);

 private:
  struct Entry {
    int64_t first = 0;          // monotonic ms of the window's first failure
    int64_t refusedUntil = 0;   // monotonic ms; 0 while not refused
    std::vector<size_t> tried;  // hashes of the failed user and password pairs of the window
  };
  void Forget(int64_t now);
  static bool Stale(const Entry& e, int64_t now);

  std::mutex mutex_;  // the servers may run on different threads in tests
  std::map<std::string, Entry, std::less<>> entries_;
};

// The log line written once when an address's refusal begins.
std::string GuardRefusalText(std::string_view address);

}  // namespace server
