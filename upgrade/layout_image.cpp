#include "upgrade/layout_image.h"

#include <cstring>
#include <optional>

#include "rt/fixed.h"
#include "upgrade/messages.h"
#include "upgrade/upgrade.h"

namespace upgrade {
namespace {

constexpr uint8_t kMarker = '1';
constexpr uint8_t kFieldListTag[2] = {0x16, 0x00};
constexpr size_t kFieldListHeader = 14;
// Field flags.
constexpr uint8_t kFlagExtName = 1 << 0, kFlagPicture = 1 << 2, kFlagOver = 1 << 3,
                  kFlagArray = 1 << 4;

bool IsSqlDriver(std::string_view code) {
  return code == "MSS" || code == "ORA" || code == "ASA" || code == "ODB";
}

uint8_t TypeCode(rt::FieldType t) {
  switch (t) {
    case rt::FieldType::Byte: return kTypeByte;
    case rt::FieldType::Short: return kTypeShort;
    case rt::FieldType::UShort: return kTypeUShort;
    case rt::FieldType::Long: return kTypeLong;
    case rt::FieldType::ULong: return kTypeULong;
    case rt::FieldType::Int64: return kTypeInt64;
    case rt::FieldType::Real: return kTypeReal;
    case rt::FieldType::SReal: return kTypeSReal;
    case rt::FieldType::Text: return kTypeString;
    case rt::FieldType::CText: return kTypeCString;
  }
  return kTypeString;
}

bool IsText(uint8_t type) {
  return type == kTypeString || type == kTypeCString || type == kTypePString;
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

void PutText(std::string& s, std::string_view t) {
  s.append(t.substr(0, 255));
  s += '\0';
}

// A text length: one byte below 32; 32 to 8191 as (32 | high five bits) and the low byte;
// larger as 64 and two bytes, high byte first.
void PutLength(std::string& s, uint32_t n) {
  if (n < 32) {
    s += char(n);
  } else if (n < 8192) {
    s += char(32 | (n >> 8));
    s += char(n & 0xFF);
  } else {
    s += char(64);
    s += char((n >> 8) & 0xFF);
    s += char(n & 0xFF);
  }
}

std::string Label(std::string_view prefix, std::string_view name) {
  return rt::Upper(prefix.empty() ? std::string(name) : std::string(prefix) + ":" + std::string(name));
}

// Reads an image with every step checked against its end.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool U8(uint8_t& v) {
    if (p_ >= s_.size()) return false;
    v = uint8_t(s_[p_++]);
    return true;
  }
  bool U32(uint32_t& v) {
    if (s_.size() - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s_[p_ + size_t(i)])) << (8 * i);
    p_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string_view& v) {
    if (s_.size() - p_ < n) return false;
    v = s_.substr(p_, n);
    p_ += n;
    return true;
  }
  // A text ended by a zero byte, at most `most` bytes before it.
  bool Text(std::string& v, size_t most = 4096) {
    const size_t end = s_.find('\0', p_);
    if (end == std::string_view::npos || end - p_ > most) return false;
    v.assign(s_.substr(p_, end - p_));
    p_ = end + 1;
    return true;
  }
  size_t Left() const { return s_.size() - p_; }
  size_t Pos() const { return p_; }

 private:
  std::string_view s_;
  size_t p_ = 0;
};

bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

uint32_t TypeLength(uint8_t type, uint32_t declared) {
  switch (type) {
    case kTypeByte: return 1;
    case kTypeShort: case kTypeUShort: return 2;
    case kTypeDate: case kTypeTime: case kTypeLong: case kTypeULong: case kTypeSReal:
    case kTypeBFloat4: return 4;
    case kTypeReal: case kTypeBFloat8: case kTypeInt64: return 8;
    case kTypeGroup: return 0;
    default: return declared;  // decimals and texts: their declared bytes
  }
}

}  // namespace

int ReadFormat(const rt::TableDef& def, std::string_view driver, std::string_view prefix,
               std::string& image, std::string_view options, std::string_view /*owner*/) {
  image.clear();
  const std::string code = rt::Upper(driver.substr(0, 3));
  if (!IsDriverRegistered(driver)) return kImageNoDriver;
  if (def.keys.size() > kMaxKeys) return kImageTooLarge;
  const rt::RecordLayout& layout = *def.layout;
  std::string s;
  s += char(kMarker);
  s += code;
  if (IsSqlDriver(code)) {
    s.append(2, '\0');
  } else {
    PutText(s, options);
    // The owner text is a password: it is never kept in the store (an empty text stands for it).
    PutText(s, "");
  }
  s += char(0);  // attributes
  s += char(def.keys.size());
  s += char(0);  // memos: the runtime's tables have none
  Put32(s, uint32_t(layout.Size()));
  for (const rt::KeyDef& k : def.keys) {
    s += char(k.fields.size() & 0xFF);
    Put32(s, k.attr);
    PutText(s, "");
    PutText(s, k.name);
    for (int f : k.fields) Put32(s, uint32_t(f));
  }
  std::string fields;
  for (int n = 1; n <= layout.Count(); ++n) {
    const rt::FieldDesc& f = layout.Field(n);
    const uint8_t type = TypeCode(f.type);
    fields += char(type);
    fields += char(0);  // flags
    if (IsText(type)) PutLength(fields, f.size);
    PutText(fields, Label(prefix, f.name));
  }
  s.append(reinterpret_cast<const char*>(kFieldListTag), 2);
  Put32(s, uint32_t(layout.Size()));
  Put32(s, uint32_t(layout.Count()));
  Put32(s, uint32_t(kFieldListHeader + fields.size()));
  s += fields;
  if (s.size() > kMaxImage) return kImageTooLarge;
  image = std::move(s);
  return int(image.size()) + 1;
}

std::vector<FieldEntry> LoadDstQueue(const rt::TableDef& def, std::string_view prefix) {
  std::vector<FieldEntry> out;
  const rt::RecordLayout& layout = *def.layout;
  for (int n = 1; n <= layout.Count(); ++n) {
    const rt::FieldDesc& f = layout.Field(n);
    FieldEntry e;
    e.type = TypeCode(f.type);
    e.len = f.size;
    e.offset = f.offset;
    e.name = Label(prefix, f.name);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// What an image holds besides its field list.
struct ImageHead {
  std::string driver;
  uint32_t recordSize = 0;
  std::vector<rt::KeyDef> keys;
};

bool ParseImage(std::string_view image, std::vector<FieldEntry>& out, ImageHead& head,
                std::string* why);

}  // namespace

bool LoadSrcQueue(std::string_view image, std::vector<FieldEntry>& out, std::string* why,
                  uint32_t* recordSizeOut) {
  ImageHead head;
  if (!ParseImage(image, out, head, why)) return false;
  if (recordSizeOut) *recordSizeOut = head.recordSize;
  return true;
}

std::optional<rt::StoredTableDef> MakeFile(std::string_view image, std::string* why) {
  std::vector<FieldEntry> entries;
  ImageHead head;
  if (!ParseImage(image, entries, head, why)) return std::nullopt;
  if (!IsDriverRegistered(head.driver)) {
    Stop(Msg::M10);
    if (why) *why = "driver " + head.driver + " not registered";
    return std::nullopt;
  }
  rt::StoredTableDef def;
  std::vector<rt::FieldDesc> fields;
  for (const FieldEntry& e : entries) {
    rt::FieldType type;
    switch (e.type) {
      case kTypeByte: type = rt::FieldType::Byte; break;
      case kTypeShort: type = rt::FieldType::Short; break;
      case kTypeUShort: type = rt::FieldType::UShort; break;
      case kTypeDate: case kTypeTime: case kTypeLong: type = rt::FieldType::Long; break;
      case kTypeULong: type = rt::FieldType::ULong; break;
      case kTypeInt64: type = rt::FieldType::Int64; break;
      case kTypeSReal: type = rt::FieldType::SReal; break;
      case kTypeReal: type = rt::FieldType::Real; break;
      case kTypeString: type = rt::FieldType::Text; break;
      case kTypeCString: type = rt::FieldType::CText; break;
      default:
        // Decimals, groups, memos and the like have no form in the runtime's tables.
        if (why) *why = e.name + ": a field of type " + std::to_string(e.type) + " has no table form";
        return std::nullopt;
    }
    if (e.dims > 0 || e.attrib & kFlagOver) {
      if (why) *why = e.name + ": arrays and over-fields have no table form";
      return std::nullopt;
    }
    const size_t colon = e.name.find(':');
    def.names.push_back(
        std::make_unique<std::string>(colon == std::string::npos ? e.name : e.name.substr(colon + 1)));
    fields.push_back(rt::FieldDesc{def.names.back()->c_str(), type, e.len, e.offset});
  }
  def.layout = std::make_unique<rt::RecordLayout>("Stored", head.recordSize, std::move(fields));
  def.keys = std::move(head.keys);
  if (Switches().debugMake) {
    // "/debugshiftwellmake": the table definition built from the stored layout.
    UpgradeLog("MakeFile: driver " + head.driver + ", record length " +
               std::to_string(head.recordSize) + ", " + std::to_string(def.keys.size()) +
               " keys, " + std::to_string(def.names.size()) + " fields");
    for (size_t i = 0; i < def.names.size(); ++i)
      UpgradeLog("MakeFile: field " + *def.names[i] + " at " +
                 std::to_string(def.layout->Field(int(i) + 1).offset) + ", " +
                 std::to_string(def.layout->Field(int(i) + 1).size) + " bytes");
    for (const rt::KeyDef& k : def.keys)
      UpgradeLog("MakeFile: key " + k.name + " of " + std::to_string(k.fields.size()) +
                 " fields, attributes " + std::to_string(k.attr));
  }
  return def;
}

namespace {

bool ParseImage(std::string_view image, std::vector<FieldEntry>& out, ImageHead& head,
                std::string* why) {
  out.clear();
  Reader r(image);
  uint8_t b = 0;
  std::string_view code;
  if (!image.empty() && uint8_t(image[0]) == kMarker) r.U8(b);
  if (!r.Bytes(3, code)) return Fail(why, "no driver code");
  head.driver.assign(code);
  std::string text;
  if (IsSqlDriver(code)) {
    std::string_view zeros;
    if (!r.Bytes(2, zeros)) return Fail(why, "cut in the option texts");
  } else if (!r.Text(text, 255) || !r.Text(text, 255)) {
    return Fail(why, "bad option or owner text");
  }
  uint8_t attributes = 0, keys = 0, memos = 0;
  uint32_t record_length = 0;
  if (!r.U8(attributes) || !r.U8(keys) || !r.U8(memos) || !r.U32(record_length))
    return Fail(why, "cut in the header");
  if (keys > kMaxKeys || memos > kMaxMemos) return Fail(why, "too many keys or memos");
  head.recordSize = record_length;
  for (int k = 0; k < keys; ++k) {
    uint8_t parts = 0;
    uint32_t flags = 0, field = 0;
    rt::KeyDef key;
    if (!r.U8(parts) || !r.U32(flags) || !r.Text(text) || !r.Text(key.name))
      return Fail(why, "cut in key " + std::to_string(k + 1));
    key.attr = flags;
    for (int p = 0; p < parts; ++p) {
      if (!r.U32(field)) return Fail(why, "cut in key " + std::to_string(k + 1));
      key.fields.push_back(int32_t(field));
    }
    head.keys.push_back(std::move(key));
  }
  std::vector<FieldEntry> memo_entries;
  for (int m = 0; m < memos; ++m) {
    uint8_t flags = 0;
    FieldEntry e;
    e.type = kTypeMemo;
    e.dims = 1;
    if (!r.U8(flags) || !r.U32(e.len) || !r.Text(text) || !r.Text(e.name))
      return Fail(why, "cut in memo " + std::to_string(m + 1));
    memo_entries.push_back(std::move(e));
  }
  std::string_view tag;
  uint32_t record_size = 0, count = 0, total = 0;
  if (!r.Bytes(2, tag) || std::memcmp(tag.data(), kFieldListTag, 2) != 0)
    return Fail(why, "no field list");
  const size_t list_start = r.Pos() - 2;
  if (!r.U32(record_size) || !r.U32(count) || !r.U32(total))
    return Fail(why, "cut in the field list");
  if (total < kFieldListHeader || total - kFieldListHeader > r.Left() || count > r.Left() / 3)
    return Fail(why, "field list longer than the image");
  uint32_t offset = 0;
  size_t overed_left = 0;  // members of a group declared over another field
  for (uint32_t i = 0; i < count; ++i) {
    FieldEntry e;
    uint8_t flags = 0;
    uint32_t declared = 0;
    const std::string at = "field " + std::to_string(i + 1);
    if (!r.U8(e.type) || !r.U8(flags)) return Fail(why, "cut in " + at);
    e.attrib = flags;
    if (IsText(e.type)) {
      uint8_t c = 0, d = 0;
      if (!r.U8(b)) return Fail(why, "cut in " + at);
      if (b < 32) {
        declared = b;
      } else if (b < 64) {
        if (!r.U8(c)) return Fail(why, "cut in " + at);
        declared = uint32_t(b & 0x1F) << 8 | c;
      } else {
        if (!r.U8(c) || !r.U8(d)) return Fail(why, "cut in " + at);
        declared = uint32_t(c) << 8 | d;
      }
    } else if (e.type == kTypeDecimal || e.type == kTypePDecimal) {
      if (!r.U8(e.chars) || !r.U8(e.places)) return Fail(why, "cut in " + at);
      declared = e.chars;
    } else if (e.type == kTypeGroup) {
      if (!r.U32(e.grplen) || !r.U32(e.grpnum) || !r.U32(e.grpdef)) return Fail(why, "cut in " + at);
    }
    if ((flags & kFlagPicture) && !r.Text(e.picture, 255)) return Fail(why, "cut in " + at);
    if (!r.Text(e.name, 255)) return Fail(why, "cut in " + at);
    if ((flags & kFlagExtName) && !r.Text(text, 255)) return Fail(why, "cut in " + at);
    bool over = false;
    if (flags & kFlagOver) {
      uint8_t c = 0;
      if (!r.U8(b)) return Fail(why, "cut in " + at);
      const uint8_t v = b & 0x7F;
      if (v >= 32 && !r.U8(c)) return Fail(why, "cut in " + at);
      if (v >= 64 && !r.U8(c)) return Fail(why, "cut in " + at);
      over = (b & 0x80) != 0;  // a clear top bit cancels the overlay
    }
    e.dims = 0;
    if (flags & kFlagArray) {
      if (!r.U8(e.dims) || e.dims > 4) return Fail(why, "bad dimensions in " + at);
      for (int d = 0; d < e.dims; ++d) {
        uint8_t c = 0, c2 = 0;
        if (!r.U8(b)) return Fail(why, "cut in " + at);
        if (b < 32) {
          e.dim[size_t(d)] = b;
        } else if (b <= 64) {  // 32 to 64: one more byte
          if (!r.U8(c)) return Fail(why, "cut in " + at);
          e.dim[size_t(d)] = int32_t(b - 32) * 256 + c;
        } else {
          if (!r.U8(c) || !r.U8(c2)) return Fail(why, "cut in " + at);
          e.dim[size_t(d)] = int32_t(b - 64) * 65536 + c * 256 + c2;
        }
      }
    }
    e.len = TypeLength(e.type, declared);
    const bool overed = over || overed_left > 0;
    if (overed_left > 0) --overed_left;
    if (e.type == kTypeGroup && over) overed_left += e.grpnum;
    e.offset = offset;
    if (e.type != kTypeGroup && !overed) {
      uint64_t n = e.len;
      for (int32_t d : e.dim) n *= uint64_t(d < 1 ? 1 : d);
      if (n > record_size || offset + n > record_size)
        return Fail(why, at + " lies past the record");
      offset += uint32_t(n);
    }
    out.push_back(std::move(e));
  }
  if (r.Pos() - list_start != total) return Fail(why, "the field list's length does not match");
  if (record_size != record_length) return Fail(why, "two record lengths");
  // A key names fields of the list (negative: descending).
  for (const rt::KeyDef& k : head.keys)
    for (int f : k.fields)
      if (f == 0 || uint32_t(f < 0 ? -int64_t(f) : f) > count) return Fail(why, "a key names no field");
  for (FieldEntry& m : memo_entries) out.push_back(std::move(m));
  return true;
}

}  // namespace

}  // namespace upgrade
