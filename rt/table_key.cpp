#include "rt/table_key.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rt::table_detail {
namespace {

template <class T>
T LoadField(const void* rec, const FieldDesc& f) {
  T v;
  std::memcpy(&v, static_cast<const char*>(rec) + f.offset, sizeof v);
  return v;
}

template <class T>
void StoreField(void* rec, const FieldDesc& f, T v) {
  std::memcpy(static_cast<char*>(rec) + f.offset, &v, sizeof v);
}

void PutBigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutSigned(std::string& out, int64_t v, int bytes) {
  const uint64_t sign = uint64_t(1) << (8 * bytes - 1);
  PutBigEndian(out, uint64_t(v) ^ sign, bytes);
}

// IEEE reals in an order memcmp keeps: positives get the sign bit set, negatives are
// complemented. -0 is taken as 0, as comparisons treat them.
void PutReal(std::string& out, double d) {
  if (d == 0) d = 0;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
  PutBigEndian(out, bits, 8);
}

char UpperByte(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

void PutText(std::string& out, const char* p, size_t n, bool nocase) {
  for (size_t i = 0; i < n; ++i) out.push_back(nocase ? UpperByte(p[i]) : p[i]);
}

void EncodeField(std::string& out, const FieldDesc& f, const void* rec, bool nocase) {
  const char* p = static_cast<const char*>(rec) + f.offset;
  switch (f.type) {
    case FieldType::Byte:
    case FieldType::UShort:
    case FieldType::ULong:
      PutBigEndian(out, uint64_t(LoadInteger(rec, f)), int(f.size));
      break;
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Int64:
      PutSigned(out, LoadInteger(rec, f), int(f.size));
      break;
    case FieldType::Real:
    case FieldType::SReal:
      PutReal(out, LoadReal(rec, f));
      break;
    case FieldType::Text:
      PutText(out, p, f.size, nocase);
      break;
    case FieldType::CText:
      // The text has no zero byte, so the terminator sorts a prefix before its extensions.
      PutText(out, p, ::strnlen(p, f.size), nocase);
      out.push_back('\0');
      break;
  }
}

bool FieldIsEmpty(const FieldDesc& f, const void* rec) {
  const char* p = static_cast<const char*>(rec) + f.offset;
  switch (f.type) {
    case FieldType::Text:
      for (size_t i = 0; i < f.size; ++i)
        if (p[i] != ' ') return false;
      return true;
    case FieldType::CText:
      return f.size == 0 || p[0] == 0;
    case FieldType::Real:
      return LoadField<double>(rec, f) == 0;
    case FieldType::SReal:
      return LoadField<float>(rec, f) == 0;
    default:
      for (size_t i = 0; i < f.size; ++i)
        if (p[i] != 0) return false;
      return true;
  }
}

const struct {
  FieldType type;
  const char* name;
} kTypeNames[] = {
    {FieldType::Byte, "BYTE"},     {FieldType::Short, "SHORT"}, {FieldType::UShort, "USHORT"},
    {FieldType::Long, "LONG"},     {FieldType::ULong, "ULONG"}, {FieldType::Int64, "INT64"},
    {FieldType::Real, "REAL"},     {FieldType::SReal, "SREAL"}, {FieldType::Text, "STRING"},
    {FieldType::CText, "CSTRING"},
};

// Bytes of a numeric field.
long long NaturalSize(FieldType type) {
  switch (type) {
    case FieldType::Byte:
      return 1;
    case FieldType::Short:
    case FieldType::UShort:
      return 2;
    case FieldType::Long:
    case FieldType::ULong:
    case FieldType::SReal:
      return 4;
    default:
      return 8;
  }
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

bool ParseNumber(std::string_view s, long long& v) {
  if (s.empty() || s.size() > 20) return false;
  std::string tmp(s);
  char* end = nullptr;
  v = std::strtoll(tmp.c_str(), &end, 10);
  return *end == 0;
}

std::string KeyLine(const KeyDef& k) {
  std::string line = "key\t" + k.name + "\t" + std::to_string(k.attr) + "\t";
  for (size_t i = 0; i < k.fields.size(); ++i) {
    if (i) line += ',';
    line += std::to_string(k.fields[i]);
  }
  line += '\n';
  return line;
}

}  // namespace

bool IsIntegerField(FieldType type) {
  return !IsRealField(type) && type != FieldType::Text && type != FieldType::CText;
}
bool IsRealField(FieldType type) {
  return type == FieldType::Real || type == FieldType::SReal;
}

int64_t LoadInteger(const void* rec, const FieldDesc& f) {
  switch (f.type) {
    case FieldType::Byte:
      return LoadField<uint8_t>(rec, f);
    case FieldType::Short:
      return LoadField<int16_t>(rec, f);
    case FieldType::UShort:
      return LoadField<uint16_t>(rec, f);
    case FieldType::Long:
      return LoadField<int32_t>(rec, f);
    case FieldType::ULong:
      return LoadField<uint32_t>(rec, f);
    case FieldType::Int64:
      return LoadField<int64_t>(rec, f);
    default:
      return 0;
  }
}

void StoreInteger(void* rec, const FieldDesc& f, int64_t v) {
  switch (f.type) {
    case FieldType::Byte:
      StoreField(rec, f, uint8_t(v));
      break;
    case FieldType::Short:
      StoreField(rec, f, int16_t(v));
      break;
    case FieldType::UShort:
      StoreField(rec, f, uint16_t(v));
      break;
    case FieldType::Long:
      StoreField(rec, f, int32_t(v));
      break;
    case FieldType::ULong:
      StoreField(rec, f, uint32_t(v));
      break;
    case FieldType::Int64:
      StoreField(rec, f, v);
      break;
    default:
      break;
  }
}

double LoadReal(const void* rec, const FieldDesc& f) {
  return f.type == FieldType::SReal ? LoadField<float>(rec, f) : LoadField<double>(rec, f);
}

void StoreReal(void* rec, const FieldDesc& f, double v) {
  if (f.type == FieldType::SReal)
    StoreField(rec, f, float(v));
  else
    StoreField(rec, f, v);
}

std::string EncodeKey(const RecordLayout& layout, const KeySpec& fields, unsigned attr,
                      const void* rec) {
  std::string out;
  for (int n : fields) {
    const size_t start = out.size();
    EncodeField(out, layout.Field(n < 0 ? -n : n), rec, attr & KEY_NoCase);
    if (n < 0)
      for (size_t i = start; i < out.size(); ++i) out[i] = char(~out[i]);
  }
  return out;
}

bool KeyLeavesOut(const RecordLayout& layout, const KeyDef& key, const void* rec) {
  if (!(key.attr & KEY_Opt)) return false;
  for (int n : key.fields)
    if (!FieldIsEmpty(layout.Field(n < 0 ? -n : n), rec)) return false;
  return true;
}

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

const char* FieldTypeName(FieldType type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t.name;
  return "?";
}

std::string DeclarationText(const TableDef& def) {
  const RecordLayout& l = *def.layout;
  std::string out = "label\t" + def.label + "\nsize\t" + std::to_string(l.Size()) + "\n";
  for (int i = 1; i <= l.Count(); ++i) {
    const FieldDesc& f = l.Field(i);
    out += std::string("field\t") + f.name + "\t" + FieldTypeName(f.type) + "\t" +
           std::to_string(f.size) + "\t" + std::to_string(f.offset) + "\n";
  }
  for (const auto& k : def.keys) out += KeyLine(k);
  return out;
}

std::string Signature(const TableDef& def) {
  const RecordLayout& l = *def.layout;
  std::string out;
  for (int i = 1; i <= l.Count(); ++i) {
    const FieldDesc& f = l.Field(i);
    out +=
        std::string(f.name) + "\t" + FieldTypeName(f.type) + "\t" + std::to_string(f.size) + "\n";
  }
  for (const auto& k : def.keys) out += KeyLine(k);
  return out;
}

bool ParseDeclaration(std::string_view text, StoredTableDef& out) {
  out = StoredTableDef{};
  std::vector<FieldDesc> fields;
  long long size = -1;
  size_t end_of_fields = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty()) continue;
    const auto parts = SplitTabs(line);
    if (parts[0] == "label" && parts.size() == 2) {
      out.label = std::string(parts[1]);
    } else if (parts[0] == "size" && parts.size() == 2) {
      if (!ParseNumber(parts[1], size) || size < 0 || size > (1 << 25)) return false;
    } else if (parts[0] == "field" && parts.size() == 5) {
      FieldDesc f{};
      bool known = false;
      for (const auto& t : kTypeNames)
        if (parts[2] == t.name) f.type = t.type, known = true;
      long long fsize, offset;
      if (!known || !ParseNumber(parts[3], fsize) || !ParseNumber(parts[4], offset) || fsize <= 0 ||
          fsize > (1 << 20) || offset < 0 || offset > (1 << 24) ||
          (f.type != FieldType::Text && f.type != FieldType::CText && fsize != NaturalSize(f.type)))
        return false;
      out.names.push_back(std::make_unique<std::string>(parts[1]));
      f.name = out.names.back()->c_str();
      f.size = uint32_t(fsize);
      f.offset = uint32_t(offset);
      fields.push_back(f);
      end_of_fields = std::max(end_of_fields, size_t(offset + fsize));
    } else if (parts[0] == "key" && parts.size() == 4) {
      KeyDef k;
      k.name = std::string(parts[1]);
      long long attr;
      if (!ParseNumber(parts[2], attr)) return false;
      k.attr = unsigned(attr);
      std::string_view list = parts[3];
      while (!list.empty()) {
        const size_t comma = list.find(',');
        long long n;
        if (!ParseNumber(list.substr(0, comma), n) || n == 0 || std::llabs(n) > 100000)
          return false;
        k.fields.push_back(int(n));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
      out.keys.push_back(std::move(k));
    } else {
      return false;
    }
  }
  if (size < 0 || end_of_fields > size_t(size)) return false;
  for (const auto& k : out.keys)
    for (int n : k.fields)
      if (std::abs(n) > int(fields.size())) return false;
  out.layout = std::make_unique<RecordLayout>(out.label, size_t(size), std::move(fields));
  return true;
}

}  // namespace rt::table_detail
