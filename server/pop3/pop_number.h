// Message numbers and line counts in POP3 command arguments.
#pragma once

#include <cstdint>
#include <string_view>

namespace server {

enum class PopNumber { None, Given, Invalid };

// The argument (blanks around it ignored) as a decimal number of at most nine digits: None with
// n = 0 when it is empty, Invalid for anything else than digits.
inline PopNumber ParsePopNumber(std::string_view arg, int64_t& n) {
  n = 0;
  while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
  while (!arg.empty() && arg.back() == ' ') arg.remove_suffix(1);
  if (arg.empty()) return PopNumber::None;
  if (arg.size() > 9) return PopNumber::Invalid;
  for (char c : arg) {
    if (c < '0' || c > '9') return PopNumber::Invalid;
    n = n * 10 + (c - '0');
  }
  return PopNumber::Given;
}

}  // namespace server
