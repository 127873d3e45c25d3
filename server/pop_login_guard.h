// Failed POP3 logins counted per caller address. Each failed PASS closes the connection, but
// reconnecting is free: after kMaxFailures failures from one address, each within kWindowMs of
// the one before, PASS from that address is refused until kWindowMs have passed since the last
// failure. Times come from the process clock (tests inject one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace server {

class PopLoginGuard {
 public:
  static constexpr int32_t kMaxFailures = 5;
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  static constexpr size_t kMaxAddresses = 4096;  // the oldest entries go first beyond this

  // True while PASS from this address is refused.
  bool Refused(std::string_view address);
  void Failed(std::string_view address);
  // A good login forgets the address's failures.
  void Succeeded(std::string_view address);

 private:
  struct Entry {
    int32_t failures = 0;
    int64_t last = 0;  // monotonic ms of the last failure
  };
  void Forget(int64_t now);
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace server
