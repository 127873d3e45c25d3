#include "net/codec/encoding.h"

namespace net {

std::string NetUUDecodeLine(std::string_view line) {
  if (line.empty()) return {};
  const int count = uint8_t(line[0]) - 32;
  if (count <= 0 || count >= 64) return {};
  auto value = [&](size_t i) -> uint32_t {
    const uint8_t c = i < line.size() ? uint8_t(line[i]) : uint8_t(' ');
    return uint32_t(c - 32) & 63;
  };
  std::string out;
  const size_t groups = (size_t(count) + 2) / 3;
  for (size_t g = 0; g < groups; ++g) {
    const size_t i = 1 + g * 4;
    const uint32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    out.push_back(char(((a << 2) | (b >> 4)) & 0xFF));
    out.push_back(char(((b << 4) | (c >> 2)) & 0xFF));
    out.push_back(char(((c << 6) | d) & 0xFF));
  }
  out.resize(size_t(count));
  return out;
}

}  // namespace net
