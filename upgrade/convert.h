// Converting a record of an older layout into the current one, field by field: each field of
// the current layout takes the value of the old field with the same name (the table's prefix
// aside), converted to its type; a field the old layout lacks starts blank or zero.
//
// Nothing is lost without being counted: a number too large for its new type is clamped to
// the nearest value it can hold, a real becomes an integer by truncation toward zero, a text
// too long for its new field is cut, a text that is no number gives 0; each such field counts
// in the result. A number becomes text as it reads (0 stays "0").
#pragma once

#include <cstddef>
#include <vector>

#include "rt/record.h"

namespace upgrade {

// For each field of `dst` (from 1), the field of `src` with its name; 0 when none.
using FieldMap = std::vector<int>;
FieldMap MapFields(const rt::RecordLayout& src, const rt::RecordLayout& dst);

// Fills `to` (a record of layout `dst`, cleared first) from `from` (of layout `src`); returns
// the number of fields whose value could not be kept whole.
size_t CopyRec(const rt::RecordLayout& src, const void* from, const rt::RecordLayout& dst,
               void* to);
// The same with the fields mapped already (a whole table's records).
size_t CopyRec(const FieldMap& map, const rt::RecordLayout& src, const void* from,
               const rt::RecordLayout& dst, void* to);

}  // namespace upgrade
