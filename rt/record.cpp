#include "rt/record.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rt {

std::string_view RecordLayout::FieldName(int n) const {
  if (n < 1 || n > Count()) return {};
  return Field(n).name;
}

int RecordLayout::Find(std::string_view name) const {
  name = Clip(name);
  for (int i = 1; i <= Count(); ++i)
    if (EqualNoCase(Field(i).name, name)) return i;
  return 0;
}

namespace {

template <class I>
I Load(const void* rec, const FieldDesc& f) {
  I v;
  std::memcpy(&v, static_cast<const char*>(rec) + f.offset, sizeof(I));
  return v;
}

template <class I>
void Store(void* rec, const FieldDesc& f, I v) {
  std::memcpy(static_cast<char*>(rec) + f.offset, &v, sizeof(I));
}

std::string RealText(double d) {
  if (std::isnan(d) || std::isinf(d)) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// Decimal text to an integer: leading and trailing blanks allowed, an optional sign, digits.
// Anything else gives 0; values are cut to 64 bits.
int64_t ParseInt(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return 0;
  std::string tmp(s);
  errno = 0;
  char* end = nullptr;
  if (tmp[0] == '-') {
    long long v = std::strtoll(tmp.c_str(), &end, 10);
    if (*end != 0 || end == tmp.c_str()) return 0;
    return v;
  }
  unsigned long long v = std::strtoull(tmp.c_str(), &end, 10);
  if (*end != 0 || end == tmp.c_str()) return 0;
  return static_cast<int64_t>(v);
}

double ParseReal(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return 0;
  std::string tmp(s);
  char* end = nullptr;
  double v = std::strtod(tmp.c_str(), &end);
  if (*end != 0 || end == tmp.c_str() || std::isnan(v) || std::isinf(v)) return 0;
  return v;
}

}  // namespace

std::string RecordLayout::Get(const void* rec, int n) const {
  if (n < 1 || n > Count()) return {};
  const FieldDesc& f = Field(n);
  switch (f.type) {
    case FieldType::Byte: return std::to_string(Load<uint8_t>(rec, f));
    case FieldType::Short: return std::to_string(Load<int16_t>(rec, f));
    case FieldType::UShort: return std::to_string(Load<uint16_t>(rec, f));
    case FieldType::Long: return std::to_string(Load<int32_t>(rec, f));
    case FieldType::ULong: return std::to_string(Load<uint32_t>(rec, f));
    case FieldType::Int64: return std::to_string(Load<int64_t>(rec, f));
    case FieldType::Real: return RealText(Load<double>(rec, f));
    case FieldType::SReal: return RealText(Load<float>(rec, f));
    case FieldType::Text:
      return std::string(static_cast<const char*>(rec) + f.offset, f.size);
    case FieldType::CText: {
      const char* p = static_cast<const char*>(rec) + f.offset;
      return std::string(p, ::strnlen(p, f.size));
    }
  }
  return {};
}

void RecordLayout::Set(void* rec, int n, std::string_view text) const {
  if (n < 1 || n > Count()) return;
  const FieldDesc& f = Field(n);
  switch (f.type) {
    case FieldType::Byte: Store<uint8_t>(rec, f, uint8_t(ParseInt(text))); break;
    case FieldType::Short: Store<int16_t>(rec, f, int16_t(ParseInt(text))); break;
    case FieldType::UShort: Store<uint16_t>(rec, f, uint16_t(ParseInt(text))); break;
    case FieldType::Long: Store<int32_t>(rec, f, int32_t(ParseInt(text))); break;
    case FieldType::ULong: Store<uint32_t>(rec, f, uint32_t(ParseInt(text))); break;
    case FieldType::Int64: Store<int64_t>(rec, f, ParseInt(text)); break;
    case FieldType::Real: Store<double>(rec, f, ParseReal(text)); break;
    case FieldType::SReal: Store<float>(rec, f, float(ParseReal(text))); break;
    case FieldType::Text: AssignPadded(static_cast<char*>(rec) + f.offset, f.size, text); break;
    case FieldType::CText:
      AssignTerminated(static_cast<char*>(rec) + f.offset, f.size, text);
      break;
  }
}

int RecordLayout::CompareField(const void* a, const void* b, int n) const {
  const FieldDesc& f = Field(n);
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (f.type) {
    case FieldType::Byte: return cmp(Load<uint8_t>(a, f), Load<uint8_t>(b, f));
    case FieldType::Short: return cmp(Load<int16_t>(a, f), Load<int16_t>(b, f));
    case FieldType::UShort: return cmp(Load<uint16_t>(a, f), Load<uint16_t>(b, f));
    case FieldType::Long: return cmp(Load<int32_t>(a, f), Load<int32_t>(b, f));
    case FieldType::ULong: return cmp(Load<uint32_t>(a, f), Load<uint32_t>(b, f));
    case FieldType::Int64: return cmp(Load<int64_t>(a, f), Load<int64_t>(b, f));
    case FieldType::Real: return cmp(Load<double>(a, f), Load<double>(b, f));
    case FieldType::SReal: return cmp(Load<float>(a, f), Load<float>(b, f));
    case FieldType::Text:
      return CompareBlank({static_cast<const char*>(a) + f.offset, f.size},
                          {static_cast<const char*>(b) + f.offset, f.size});
    case FieldType::CText: {
      const char* pa = static_cast<const char*>(a) + f.offset;
      const char* pb = static_cast<const char*>(b) + f.offset;
      std::string_view va(pa, ::strnlen(pa, f.size)), vb(pb, ::strnlen(pb, f.size));
      return va.compare(vb) < 0 ? -1 : (va == vb ? 0 : 1);
    }
  }
  return 0;
}

void RecordLayout::Clear(void* rec) const {
  for (int i = 1; i <= Count(); ++i) {
    const FieldDesc& f = Field(i);
    char* p = static_cast<char*>(rec) + f.offset;
    if (f.type == FieldType::Text)
      std::memset(p, ' ', f.size);
    else
      std::memset(p, 0, f.size);
  }
}

KeySpec MakeKey(const RecordLayout& layout, std::initializer_list<std::string_view> names) {
  KeySpec key;
  for (auto n : names) {
    bool desc = !n.empty() && n[0] == '-';
    if (!n.empty() && (n[0] == '-' || n[0] == '+')) n.remove_prefix(1);
    const int f = layout.Find(n);
    if (f > 0) key.push_back(desc ? -f : f);
  }
  return key;
}

}  // namespace rt
