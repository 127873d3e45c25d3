#include "upgrade/convert.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "rt/fixed.h"

namespace upgrade {
namespace {

bool IsText(rt::FieldType t) {
  return t == rt::FieldType::Text || t == rt::FieldType::CText;
}
bool IsReal(rt::FieldType t) {
  return t == rt::FieldType::Real || t == rt::FieldType::SReal;
}

// The range of an integer type.
void Range(rt::FieldType t, long double& lo, long double& hi) {
  switch (t) {
    case rt::FieldType::Byte: lo = 0, hi = 255; break;
    case rt::FieldType::Short: lo = INT16_MIN, hi = INT16_MAX; break;
    case rt::FieldType::UShort: lo = 0, hi = UINT16_MAX; break;
    case rt::FieldType::Long: lo = INT32_MIN, hi = INT32_MAX; break;
    case rt::FieldType::ULong: lo = 0, hi = UINT32_MAX; break;
    default: lo = (long double)INT64_MIN, hi = (long double)INT64_MAX; break;
  }
}

// The field's name without the table's prefix ("TOD:FILENAME" and "FILENAME" are one).
std::string_view Bare(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

int FindByName(const rt::RecordLayout& l, std::string_view name) {
  const std::string wanted = rt::Upper(Bare(name));
  for (const std::string& n : {wanted, "MEMAUX_" + wanted})  // a memo's field took this name
    for (int i = 1; i <= l.Count(); ++i)
      if (rt::Upper(Bare(l.FieldName(i))) == n) return i;
  return 0;
}

// A field the old layout lacks: blank or zero, but a new 16-character "GUID..." field gets an
// identifier of its own, 16 random bytes none of which is 0 or a quote.
void ClearField(const rt::RecordLayout& l, void* rec, int n) {
  const rt::FieldDesc& f = l.Field(n);
  if (f.type != rt::FieldType::Text || f.size != 16 ||
      rt::Upper(Bare(l.FieldName(n))).rfind("GUID", 0) != 0)
    return;
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> byte(1, 254);
  char* p = static_cast<char*>(rec) + f.offset;
  for (size_t i = 0; i < 16; ++i) {
    int b = byte(random);
    if (b >= '\'') ++b;  // 1..255 without the quote
    p[i] = char(b);
  }
}

// The old value as a number; false for a text that holds none.
bool Number(const rt::RecordLayout& l, const void* rec, int n, long double& v) {
  const std::string text = l.Get(rec, n);
  const std::string trimmed(rt::Trim(text));
  if (!IsText(l.Field(n).type)) {
    v = std::strtold(trimmed.c_str(), nullptr);
    return true;
  }
  if (trimmed.empty()) {
    v = 0;
    return true;
  }
  char* end = nullptr;
  v = std::strtold(trimmed.c_str(), &end);
  return end && *end == '\0';
}

// One field; true when its value was kept whole.
bool ConvertField(const rt::RecordLayout& src, const void* from, int s, const rt::RecordLayout& dst,
                  void* to, int d) {
  const rt::FieldType st = src.Field(s).type, dt = dst.Field(d).type;
  if (IsText(dt)) {
    const std::string value = IsText(st) ? std::string(rt::Clip(src.Get(from, s))) : src.Get(from, s);
    dst.Set(to, d, value);
    return std::string(rt::Clip(dst.Get(to, d))) == std::string(rt::Clip(value));
  }
  long double v = 0;
  bool whole = Number(src, from, s, v);
  if (std::isnan(v)) v = 0, whole = false;
  if (IsReal(dt)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Lg", v);
    dst.Set(to, d, buf);
    return whole;
  }
  long double lo, hi;
  Range(dt, lo, hi);
  const long double t = std::trunc(v);
  whole = whole && t == v;
  const long double c = t < lo ? lo : t > hi ? hi : t;
  whole = whole && c == t;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0Lf", c);
  dst.Set(to, d, buf);
  return whole;
}

}  // namespace

FieldMap MapFields(const rt::RecordLayout& src, const rt::RecordLayout& dst) {
  FieldMap map(size_t(dst.Count()) + 1, 0);
  for (int d = 1; d <= dst.Count(); ++d) map[size_t(d)] = FindByName(src, dst.FieldName(d));
  return map;
}

size_t CopyRec(const rt::RecordLayout& src, const void* from, const rt::RecordLayout& dst,
               void* to) {
  return CopyRec(MapFields(src, dst), src, from, dst, to);
}

size_t CopyRec(const FieldMap& map, const rt::RecordLayout& src, const void* from,
               const rt::RecordLayout& dst, void* to) {
  dst.Clear(to);
  size_t lost = 0;
  for (int d = 1; d <= dst.Count(); ++d) {
    const int s = map[size_t(d)];
    if (s == 0) {
      ClearField(dst, to, d);
      continue;
    }
    if (!ConvertField(src, from, s, dst, to, d)) ++lost;
  }
  return lost;
}

}  // namespace upgrade
