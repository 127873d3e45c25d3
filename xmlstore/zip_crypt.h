// Traditional zip encryption ("ZipCrypto") and raw deflate for entries written and read in
// minizip's raw mode. Debian's minizip is built without its own encryption code, so the store
// encrypts and decrypts entries itself. This encryption is obfuscation, not protection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xmlstore {

// The 12-byte encryption header (its last byte the check byte) followed by `data` encrypted.
std::string ZipEncrypt(std::string_view password, uint8_t check, std::string_view data);
// Decrypts header and data; false when the header's check byte shows a wrong password.
bool ZipDecrypt(std::string_view password, uint8_t check, std::string_view data, std::string& out);

// Raw deflate (no zlib header) at `level`; false on failure.
bool RawDeflate(std::string_view data, int level, std::string& out);
// Raw inflate of exactly `size` bytes; false when the data is damaged or of another size.
bool RawInflate(std::string_view data, size_t size, std::string& out);

uint32_t Crc32(std::string_view data);

}  // namespace xmlstore
