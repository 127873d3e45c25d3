#include "peermsg/cipher.h"

#include <utility>

#include "peermsg/des_tables.h"

namespace peermsg {
namespace {

// Bit n of a value (counted from 1) is bit (n - 1) from the least significant end of its bytes
// taken in order, so a value loaded little-endian has bit n at bit n - 1.
uint64_t Load(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void Store(uint64_t v, uint8_t* p, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = uint8_t(v);
}

bool Bit(uint64_t v, int n) {
  return (v >> (n - 1)) & 1;
}

// Output bit j is input bit table[j].
template <size_t N>
uint64_t Select(const std::array<uint8_t, N>& table, uint64_t in) {
  uint64_t out = 0;
  for (size_t j = 0; j < N; ++j) out |= uint64_t(Bit(in, table[j])) << j;
  return out;
}

constexpr uint32_t kHalfMask = (1u << 28) - 1;

uint32_t RotateTowardBitOne(uint32_t half, int by) {
  return ((half >> by) | (half << (28 - by))) & kHalfMask;
}

std::array<uint8_t, 512> MakeTable() {
  std::array<uint8_t, 512> t{};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 16; ++col)
      t[size_t(4 * col + row)] = des::kS[0][size_t(row)][size_t(col)];
  t[3] = 5;  // row 3 of column 0
  std::string text;
  for (size_t box = 1; box < 8; ++box) {
    if (box > 1) text += '>';
    for (int col = 0; col < 16; ++col)
      for (int row = 0; row < 4; ++row) {
        if (col != 0 || row != 0) text += ',';
        text += std::to_string(des::kS[box][size_t(row)][size_t(col)]);
      }
  }
  for (size_t i = 0; i < 448; ++i) t[64 + i] = uint8_t(text[i]);
  return t;
}

uint32_t Round(uint32_t r, uint64_t key, const std::array<uint8_t, 512>& table) {
  const uint64_t x = Select(des::kE, r) ^ key;
  uint32_t box[8];
  for (int k = 0; k < 8; ++k) {
    const uint32_t g = uint32_t(x >> (6 * k)) & 63;
    const uint32_t row = 2 * ((g >> 5) & 1) + (g & 1);
    const uint32_t col = (g >> 1) & 15;
    box[k] = table[size_t(64 * k + 4 * col + row)];
  }
  uint32_t s = 0;
  for (int b = 0; b < 4; ++b) s |= ((16 * box[2 * b + 1] + box[2 * b]) & 255u) << (8 * b);
  return uint32_t(Select(des::kP, s));
}

}  // namespace

std::string NormaliseKeyText(std::string_view key) {
  std::string text(key.substr(0, 24));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return std::string(24, ' ');
  while (text.size() < 24) text = (text + text).substr(0, 24);
  return text;
}

const std::array<uint8_t, 512>& SBoxTable() {
  static const std::array<uint8_t, 512> table = MakeTable();
  return table;
}

void NetDES::NetDESKeySchedule(std::string_view key_text) {
  const std::string key = NormaliseKeyText(key_text);
  static constexpr int kFirstRound[4] = {0, 5, 10, 16};  // thirds: rounds 1-5, 6-10, 11-16
  for (int third = 0; third < 3; ++third) {
    const uint64_t k = Load(reinterpret_cast<const uint8_t*>(key.data()) + 8 * third, 8);
    // IP takes PC-1's place; each half is filled in reverse.
    uint32_t c = 0, d = 0;
    for (int i = 1; i <= 28; ++i) {
      c |= uint32_t(Bit(k, des::kIP[size_t(28 - i)])) << (i - 1);
      d |= uint32_t(Bit(k, des::kIP[size_t(56 - i)])) << (i - 1);
    }
    for (int r = kFirstRound[third]; r < kFirstRound[third + 1]; ++r) {
      c = RotateTowardBitOne(c, des::kShifts[size_t(r)]);
      d = RotateTowardBitOne(d, des::kShifts[size_t(r)]);
      const uint64_t joined = (uint64_t(c) | uint64_t(d) << 28) & ~(uint64_t(1) << 31);
      keys_[size_t(r)] = Select(des::kPC2, joined);
    }
  }
}

void NetDES::Block(uint8_t block[8], bool encipher) const {
  const std::array<uint8_t, 512>& table = SBoxTable();
  uint32_t l = uint32_t(Load(block, 4)), r = uint32_t(Load(block + 4, 4));
  for (int i = 0; i < 16; ++i) {
    l ^= Round(r, keys_[size_t(encipher ? i : 15 - i)], table);
    std::swap(l, r);
  }
  Store(r, block, 4);
  Store(l, block + 4, 4);
}

bool NetDES::Encipher(uint8_t* data, size_t n, uint32_t flags) const {
  if (flags & kChainBlocks) return false;
  if (n < 8) return true;
  for (size_t at = 0; at + 8 <= n; at += 8) EncipherBlock(data + at);
  EncipherBlock(data + n - 8);
  return true;
}

bool NetDES::NetDESDecrypt(uint8_t* data, size_t n, uint32_t flags) const {
  if (flags & kChainBlocks) return false;
  if (n < 8) return true;
  DecipherBlock(data + n - 8);
  for (size_t at = 0; at + 8 <= n; at += 8) DecipherBlock(data + at);
  return true;
}

}  // namespace peermsg
