// The layout image: a table's declaration (driver, options, keys, memos, field list) as the
// byte string the upgrade store keeps for each layout version, and the field lists read back
// from it for the record converter.
//
// Our tables declare fields of the runtime's types (rt::FieldType) with no pictures, arrays,
// groups, memos or over-fields; their images hold the type codes the image format gives
// (BYTE 1, SHORT 2, USHORT 3, LONG 6, ULONG 7, SREAL 8, REAL 9, STRING 18, CSTRING 19) and 15,
// a code of ours, for the runtime's 64-bit integer. Reading takes every form the format has,
// with every length, count and nesting checked against the image: a stored image is a file's
// content.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/table.h"

namespace upgrade {

// Field type codes of the image.
enum : uint8_t {
  kTypeByte = 1, kTypeShort = 2, kTypeUShort = 3, kTypeDate = 4, kTypeTime = 5, kTypeLong = 6,
  kTypeULong = 7, kTypeSReal = 8, kTypeReal = 9, kTypeDecimal = 10, kTypePDecimal = 11,
  kTypeBFloat4 = 13, kTypeBFloat8 = 14, kTypeInt64 = 15, kTypeString = 18, kTypeCString = 19,
  kTypePString = 20, kTypeGroup = 22, kTypeMemo = 200,
};

// Limits of an image.
constexpr size_t kMaxKeys = 74;
constexpr size_t kMaxMemos = 250;
constexpr size_t kMaxImage = 39999;  // the store's memo holds 40000 bytes

// ReadFormat's results besides the image length plus one.
enum : int { kImageNoDriver = 1, kImageTooLarge = 2 };

// One entry of a field list (DST for the current layout, SRC for a stored one).
struct FieldEntry {
  uint8_t type = 0;
  uint8_t attrib = 0;  // the field's flags byte
  uint8_t chars = 0;   // DECIMAL: the byte length
  uint8_t places = 0;
  uint32_t len = 0;     // bytes per element
  uint32_t offset = 0;  // position in the record
  uint32_t grplen = 0, grpnum = 0, grpdef = 0;
  std::string name;     // upper-case label with the table's prefix
  std::string extname;  // DST only
  uint8_t dims = 0;
  std::array<int32_t, 4> dim{1, 1, 1, 1};
  std::string picture;
  uint8_t overed = 0;   // DST only: declared over another field
  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

// The layout image of a declared table whose driver is `driver` ("TPS") and whose field labels
// take `prefix` ("TOD" gives "TOD:NAME"), with its option and owner texts. Returns the image
// length plus one, kImageNoDriver when the driver is not registered (ds_AddDriver), or
// kImageTooLarge past a limit; `image` is left empty then.
int ReadFormat(const rt::TableDef& def, std::string_view driver, std::string_view prefix,
               std::string& image, std::string_view options = "", std::string_view owner = "");

// The field list of a declared table (DST).
std::vector<FieldEntry> LoadDstQueue(const rt::TableDef& def, std::string_view prefix);

// The field list of a stored image (SRC: no external names, over-field marks or autonumber),
// and its record size. False, with the reason, for an image that does not read whole or whose
// fields reach past its record.
bool LoadSrcQueue(std::string_view image, std::vector<FieldEntry>& out, std::string* why = nullptr,
                  uint32_t* recordSize = nullptr);

// A table declaration through which a file of a stored image's layout can be opened; nullopt
// (with the reason) when the image does not read whole, its driver is not registered (message
// M10), or it holds fields the runtime's tables cannot have (decimals, groups, arrays, memos).
std::optional<rt::StoredTableDef> MakeFile(std::string_view image, std::string* why = nullptr);

}  // namespace upgrade
