// The library's registry helpers: single typed values under a root and a key path, kept in
// the program's settings store (rt::Settings, the stand-in for the Windows registry).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/settings.h"

namespace net {

using rt::HKEY_CURRENT_USER;
using rt::HKEY_LOCAL_MACHINE;
using rt::REG_BINARY;
using rt::REG_DWORD;
using rt::REG_SZ;

// The value, or "" with `found` 0 when the key or value is missing or has another type (a
// type mismatch is not traced). Binary values come back byte for byte; a double word as its
// decimal text; a string as stored, and an empty string counts as not found.
std::string NetGetRegValue(uint32_t root, std::string_view path, std::string_view name,
                           int32_t type, uint8_t& found);
// Writes a value: binary as all the bytes given, a double word from its decimal text, a string
// without trailing blanks. 0, -1 (the key cannot be made) or -2 (the write failed).
int32_t NetPutRegValue(uint32_t root, int32_t type, std::string_view path, std::string_view name,
                       std::string_view value);

}  // namespace net
