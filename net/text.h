// Small text helpers of the library: composing trace lines and IPv4 dotted text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace net {

namespace detail {
inline void Append(std::string& s, std::string_view v) {
  s.append(v);
}
inline void Append(std::string& s, const char* v) {
  s.append(v);
}
inline void Append(std::string& s, const std::string& v) {
  s.append(v);
}
inline void Append(std::string& s, char c) {
  s.push_back(c);
}
template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
void Append(std::string& s, I v) {
  s.append(std::to_string(v));
}
}  // namespace detail

// Joins texts and numbers (numbers in decimal).
template <class... A>
std::string Cat(const A&... parts) {
  std::string s;
  (detail::Append(s, parts), ...);
  return s;
}

// "a.b.c.d" of an IPv4 address in network byte order.
std::string Dotted(uint32_t ip_net);
// The address of a dotted IPv4 text (network byte order); nullopt when it is not one.
// Surrounding blanks are ignored.
std::optional<uint32_t> ParseDotted(std::string_view s);
// A blank-separated address list cut to whole addresses within 255 characters (the machine's
// address list as option 13 gives it).
std::string CutAddressList(std::string_view list);

}  // namespace net
