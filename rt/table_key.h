// Internals of the table files: key encoding and the declaration text stored in each file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/table.h"

namespace rt::table_detail {

// The key's fields of `rec` as bytes whose memcmp order is the key's order: numbers big-endian
// with the sign flipped, reals in their order-preserving bit form, blank-padded texts at full
// width (so trailing blanks never count), zero-terminated texts up to their zero plus one zero
// byte; case-insensitive keys upper-case their texts; descending fields are complemented.
std::string EncodeKey(const RecordLayout& layout, const KeySpec& fields, unsigned attr,
                      const void* rec);
// True when a KEY_Opt key leaves the record out: every field blank (texts) or zero (numbers).
bool KeyLeavesOut(const RecordLayout& layout, const KeyDef& key, const void* rec);

// The declaration as stored in a file: one line per item, fields separated by tabs.
//   label <label>      size <record size>
//   field <name> <TYPE> <size> <offset>      key <name> <attr> <n,-n,...>
std::string DeclarationText(const TableDef& def);
// Reads a declaration text; false when it is malformed.
bool ParseDeclaration(std::string_view text, StoredTableDef& out);
// What must match between a file and a program's declaration: the fields (name, type, size,
// in order) and the keys (name, attributes, fields). Label and offsets may differ.
std::string Signature(const TableDef& def);

const char* FieldTypeName(FieldType type);

// Numeric fields of a record, whatever their width.
bool IsIntegerField(FieldType type);
bool IsRealField(FieldType type);
int64_t LoadInteger(const void* rec, const FieldDesc& f);
void StoreInteger(void* rec, const FieldDesc& f, int64_t v);  // cut to the field's width
double LoadReal(const void* rec, const FieldDesc& f);
void StoreReal(void* rec, const FieldDesc& f, double v);
// A name as an SQL identifier: in double quotes, inner quotes doubled.
std::string QuoteName(std::string_view name);

}  // namespace rt::table_detail
