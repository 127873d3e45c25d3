#include "net/text.h"

#include <arpa/inet.h>

#include "rt/fixed.h"

namespace net {

std::string Dotted(uint32_t ip_net) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = ip_net;
  if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return "0.0.0.0";
  return buf;
}

std::optional<uint32_t> ParseDotted(std::string_view s) {
  s = rt::Trim(s);
  if (s.empty() || s.size() >= INET_ADDRSTRLEN) return std::nullopt;
  char buf[INET_ADDRSTRLEN];
  s.copy(buf, s.size());
  buf[s.size()] = 0;
  in_addr a{};
  if (::inet_pton(AF_INET, buf, &a) != 1) return std::nullopt;
  return a.s_addr;
}

std::string CutAddressList(std::string_view list) {
  constexpr size_t kMax = 255;
  if (list.size() <= kMax) return std::string(list);
  const size_t cut = list.rfind(' ', kMax);  // the blank after the last whole address
  return cut == std::string_view::npos ? std::string() : std::string(list.substr(0, cut));
}

}  // namespace net
