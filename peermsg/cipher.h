// The peer packets' cipher: a block cipher built from the DES tables, not interchangeable with
// standard DES (no initial or final permutation, its own bit order, key selection and S-box
// table, and an overlapping last block for lengths that are not a multiple of 8).
//
// It hides bytes from a casual reader and no more: the scheme is deterministic block by block
// and carries no integrity check, so a wrong key on an enciphered payload yields garbage that
// nothing rejects. A service must check the payloads it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace peermsg {

// The key text as 24 characters: trailing blanks removed, then doubled and cut to 24 until it
// is that long ("ABC" -> eight copies); an empty text stays 24 blanks, a longer one is cut.
std::string NormaliseKeyText(std::string_view key);

// The 512-byte S-box table: box 1 holds S1 column by column (row 3 of column 0 is 5, not 15);
// boxes 2 to 8 hold the first 448 characters of S2 to S8 written as decimal text.
const std::array<uint8_t, 512>& SBoxTable();

// Flags of a pass; only 0 is taken: chaining has no defined first block.
inline constexpr uint32_t kChainBlocks = 1;

// One key's round keys and the passes over a buffer. A local object: calls on different
// objects never meet.
class NetDES {
 public:
  // Fills the 16 round keys (48 bits each, bit n of the key at bit n - 1) from the key text.
  void NetDESKeySchedule(std::string_view key_text);
  const std::array<uint64_t, 16>& RoundKeys() const { return keys_; }

  // Enciphers `n` bytes in place: every whole block from the start, then the last 8 bytes once
  // more. Fewer than 8 bytes are left as they are. False (nothing done) with the chaining flag.
  bool Encipher(uint8_t* data, size_t n, uint32_t flags = 0) const;
  // The inverse: the last 8 bytes first, then every whole block from the start.
  bool NetDESDecrypt(uint8_t* data, size_t n, uint32_t flags = 0) const;

  // One 8-byte block (no permutation before or after the 16 rounds).
  void EncipherBlock(uint8_t block[8]) const { Block(block, true); }
  void DecipherBlock(uint8_t block[8]) const { Block(block, false); }

 private:
  void Block(uint8_t block[8], bool encipher) const;
  std::array<uint64_t, 16> keys_{};
};

}  // namespace peermsg
