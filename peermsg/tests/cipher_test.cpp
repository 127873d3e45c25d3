// The peer cipher: its shared DES tables checked against OpenSSL through a standard DES built
// from them (test only), the variant's own table and quirks, the buffer passes, and agreement
// with a second reading of the algorithm in Python.
#include "peermsg/cipher.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "peermsg/des_tables.h"

namespace {

using peermsg::NetDES;
namespace des = peermsg::des;

// Standard DES numbers bits from the most significant end of the first byte.
uint64_t Be(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
template <size_t N>
uint64_t Permute(const std::array<uint8_t, N>& table, uint64_t in, int in_bits) {
  uint64_t out = 0;
  for (size_t j = 0; j < N; ++j) out = out << 1 | ((in >> (in_bits - table[j])) & 1);
  return out;
}

constexpr std::array<uint8_t, 56> kPC1 = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Standard DES from the shared tables, with PC-1 and the final permutation (IP inverted).
uint64_t StandardDes(uint64_t key, uint64_t block) {
  std::array<uint8_t, 64> fp{};
  for (size_t i = 0; i < 64; ++i) fp[des::kIP[i] - 1u] = uint8_t(i + 1);
  const uint64_t cd = Permute(kPC1, key, 64);
  uint32_t c = uint32_t(cd >> 28) & 0xFFFFFFF, d = uint32_t(cd) & 0xFFFFFFF;
  const uint64_t ip = Permute(des::kIP, block, 64);
  uint32_t l = uint32_t(ip >> 32), r = uint32_t(ip);
  for (size_t round = 0; round < 16; ++round) {
    const int s = des::kShifts[round];
    c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF;
    const uint64_t k = Permute(des::kPC2, uint64_t(c) << 28 | d, 56);
    const uint64_t x = Permute(des::kE, r, 32) ^ k;
    uint32_t f = 0;
    for (int b = 0; b < 8; ++b) {
      const uint32_t g = uint32_t(x >> (42 - 6 * b)) & 63;
      f = f << 4 | des::kS[size_t(b)][((g >> 4) & 2) | (g & 1)][(g >> 1) & 15];
    }
    const uint32_t next = l ^ uint32_t(Permute(des::kP, f, 32));
    l = r;
    r = next;
  }
  return Permute(fp, uint64_t(r) << 32 | l, 64);
}

uint64_t OpenSslDes(uint64_t key, uint64_t block) {
  DES_cblock k, in, out;
  for (int i = 0; i < 8; ++i) {
    k[i] = uint8_t(key >> (56 - 8 * i));
    in[i] = uint8_t(block >> (56 - 8 * i));
  }
  DES_key_schedule ks;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
#pragma GCC diagnostic pop
  return Be(out);
}

TEST(PeerCipher, TheSharedTablesMakeStandardDesAsOpenSslComputesIt) {
  EXPECT_EQ(StandardDes(0x133457799BBCDFF1, 0x0123456789ABCDEF), 0x85E813540F0AB405u);
  std::mt19937_64 random(7);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t key = random(), block = random();
    ASSERT_EQ(StandardDes(key, block), OpenSslDes(key, block)) << i;
  }
  for (const des::SBox& box : des::kS)
    for (const auto& row : box) {
      int seen = 0;
      for (uint8_t v : row) seen |= 1 << v;
      EXPECT_EQ(seen, 0xFFFF);
    }
}

TEST(PeerCipher, KeyTexts) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {{"", std::string(24, ' ')},
               {"   ", std::string(24, ' ')},
               {"ABC", "ABCABCABCABCABCABCABCABC"},
               {"ABCDE", "ABCDEABCDEABCDEABCDEABCD"},
               {"ABC  ", "ABCABCABCABCABCABCABCABC"},
               {"A B", "A BA BA BA BA BA BA BA B"},
               {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
               {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwx"}};
  for (const auto& c : cases) EXPECT_EQ(peermsg::NormaliseKeyText(c.in), c.out) << c.in;
}

TEST(PeerCipher, TheTableAndTheVariantsQuirks) {
  const std::array<uint8_t, 512>& t = peermsg::SBoxTable();
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 16; ++col)
      if (row != 3 || col != 0) {
        EXPECT_EQ(t[size_t(4 * col + row)], des::kS[0][size_t(row)][size_t(col)]);
      }
  EXPECT_EQ(t[3], 5);
  // S2 column by column: 15,3,0,13,1,13,14,8,...
  EXPECT_EQ(std::string(t.begin() + 64, t.begin() + 64 + 12), "15,3,0,13,1,");
  EXPECT_EQ(t[215], '>');
  EXPECT_EQ(t[367], '>');
  for (size_t i = 64; i < 512; ++i)
    EXPECT_TRUE((t[i] >= '0' && t[i] <= '9') || t[i] == ',' || t[i] == '>') << i;

  NetDES a, b;
  a.NetDESKeySchedule("AB");
  b.NetDESKeySchedule("ABAB");
  EXPECT_EQ(a.RoundKeys(), b.RoundKeys());
  // Bit 0x40 of a key byte is never selected ("a" and "!" differ only there); round key bit 48
  // comes from the joined bit 32, always 0.
  a.NetDESKeySchedule("a");
  b.NetDESKeySchedule("!");
  EXPECT_EQ(a.RoundKeys(), b.RoundKeys());
  std::mt19937 random(11);
  for (int i = 0; i < 50; ++i) {
    std::string key(24, ' ');
    for (char& ch : key) ch = char(32 + random() % 95);
    a.NetDESKeySchedule(key);
    for (uint64_t k : a.RoundKeys()) EXPECT_EQ(k >> 47, 0u);
  }
  b.NetDESKeySchedule("another key");
  EXPECT_NE(b.RoundKeys(), a.RoundKeys());
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(random());
  return v;
}

TEST(PeerCipher, BufferPasses) {
  NetDES c;
  c.NetDESKeySchedule("peer key");
  // Under 8 bytes nothing changes.
  std::vector<uint8_t> seven = Bytes(7, 1), v = seven;
  EXPECT_TRUE(c.Encipher(v.data(), v.size()));
  EXPECT_EQ(v, seven);
  EXPECT_TRUE(c.NetDESDecrypt(v.data(), v.size()));
  EXPECT_EQ(v, seven);
  // 8 bytes: the block twice (as block 1 and as the last block).
  std::vector<uint8_t> eight = Bytes(8, 2), twice = eight;
  c.EncipherBlock(twice.data());
  c.EncipherBlock(twice.data());
  v = eight;
  c.Encipher(v.data(), 8);
  EXPECT_EQ(v, twice);
  c.NetDESDecrypt(v.data(), 8);
  EXPECT_EQ(v, eight);
  // 13 bytes: bytes 1-8, then the overlapping 6-13.
  const std::vector<uint8_t> thirteen = Bytes(13, 3);
  std::vector<uint8_t> by_hand = thirteen;
  c.EncipherBlock(by_hand.data());
  c.EncipherBlock(by_hand.data() + 5);
  v = thirteen;
  c.Encipher(v.data(), 13);
  EXPECT_EQ(v, by_hand);
  c.NetDESDecrypt(v.data(), 13);
  EXPECT_EQ(v, thirteen);
  // Every length round-trips; chaining is refused and changes nothing.
  for (size_t n = 8; n <= 200; ++n) {
    const std::vector<uint8_t> plain = Bytes(n, uint32_t(n));
    v = plain;
    c.Encipher(v.data(), n);
    EXPECT_NE(v, plain) << n;
    c.NetDESDecrypt(v.data(), n);
    ASSERT_EQ(v, plain) << n;
  }
  v = eight;
  EXPECT_FALSE(c.Encipher(v.data(), 8, peermsg::kChainBlocks));
  EXPECT_FALSE(c.NetDESDecrypt(v.data(), 8, peermsg::kChainBlocks));
  EXPECT_EQ(v, eight);
}

std::string Hex(const std::vector<uint8_t>& v) {
  std::string s;
  char b[3];
  for (uint8_t x : v) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

// A second reading of the algorithm, in Python, from its description (peer_cipher.py) gives
// the same bytes for keys of every form and lengths around the block size.
TEST(PeerCipher, AgreesWithTheSecondReading) {
  const char* keys[] = {"",
                        "k",
                        "AB",
                        "ABCDE",
                        "a much longer key text than 24 characters",
                        "0123456789abcdefghijklmn"};
  const size_t lengths[] = {8, 9, 13, 16, 24, 100};
  std::string args;
  std::vector<std::string> want;
  for (const char* key : keys)
    for (size_t n : lengths) {
      std::vector<uint8_t> v = Bytes(n, uint32_t(n * 31 + std::strlen(key)));
      args += " '" + Hex(std::vector<uint8_t>(key, key + std::strlen(key))) + ":" + Hex(v) + "'";
      NetDES c;
      c.NetDESKeySchedule(key);
      c.Encipher(v.data(), v.size());
      want.push_back(Hex(v));
    }
  const std::string cmd = "python3 " MS_SOURCE_DIR "/peermsg/tests/peer_cipher.py" + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0) << out;
  std::vector<std::string> got;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    got.push_back(out.substr(at, nl - at));
  EXPECT_EQ(got, want);
}

}  // namespace
