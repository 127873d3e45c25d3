#include <algorithm>
#include <array>

#include "net/codec/encoding.h"

namespace net {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each character; -1 = skipped, -2 = the pad.
constexpr std::array<int8_t, 256> MakeValues() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[uint8_t(kAlphabet[i])] = int8_t(i);
  v[uint8_t('=')] = -2;
  return v;
}
constexpr std::array<int8_t, 256> kValues = MakeValues();

// Bytes of a group that ends after `have` characters (2 -> 1 byte, 3 -> 2 bytes).
void FlushPartial(uint32_t bits, int have, std::string& out) {
  if (have == 2) {
    out.push_back(char(bits >> 4));
  } else if (have == 3) {
    out.push_back(char(bits >> 10));
    out.push_back(char(bits >> 2));
  }
}

}  // namespace

std::string NetBase64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4 + (in.size() / 57 + 1) * 2);
  int groups = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (n > 1) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (n > 2) v |= uint32_t(uint8_t(in[i + 2]));
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
    if (++groups == 19) {
      out += "\r\n";
      groups = 0;
    }
  }
  return out;
}

void NetBase64Decoder::Feed(std::string_view chars, std::string& out) {
  for (char c : chars) {
    const int8_t v = kValues[uint8_t(c)];
    if (v == -1) continue;
    if (v == -2) {
      // A pad ends the current group; pads after the group's end are skipped.
      FlushPartial(bits_, have_, out);
      bits_ = 0;
      have_ = 0;
      continue;
    }
    bits_ = (bits_ << 6) | uint32_t(v);
    if (++have_ == 4) {
      out.push_back(char(bits_ >> 16));
      out.push_back(char(bits_ >> 8));
      out.push_back(char(bits_));
      bits_ = 0;
      have_ = 0;
    }
  }
}

void NetBase64Decoder::Finish(std::string&) {
  bits_ = 0;
  have_ = 0;
}

std::string NetBase64Decode(std::string_view chars) {
  std::string out;
  out.reserve(chars.size() / 4 * 3 + 3);
  NetBase64Decoder d;
  d.Feed(chars, out);
  d.Finish(out);
  return out;
}

}  // namespace net
