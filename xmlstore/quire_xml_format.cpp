// The document text of QuireXML: writing it from the bound records and scanning it back.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rt/fixed.h"
#include "rt/trace.h"
#include "xmlstore/notice.h"
#include "xmlstore/quire_xml.h"
#include "xmlstore/xml_codec.h"

namespace xmlstore {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An opening tag's text: the element name, whether attributes follow it, and whether the tag
// closes itself ("<name/>", an empty element).
struct ElementTag {
  std::string_view name;
  bool attributes = false;
  bool empty = false;
};

ElementTag SplitTag(std::string_view text) {
  ElementTag t;
  if (!text.empty() && text.back() == '/') {
    t.empty = true;
    text.remove_suffix(1);
  }
  text = rt::Clip(text);
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  t.name = text.substr(0, end);
  t.attributes = end < text.size();
  return t;
}

// The position of the closing tag "</" name ">" (blanks allowed before ">") at or after `from`.
size_t FindClosingTag(std::string_view s, size_t from, std::string_view name) {
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
    if (!s.substr(at + 2).starts_with(name)) continue;
    size_t k = at + 2 + name.size();
    while (k < s.size() && s[k] == ' ') ++k;
    if (k < s.size() && s[k] == '>') return at;
  }
  return std::string_view::npos;
}

template <class I>
std::string_view Decimal(const char* field, char (&buf)[24]) {
  I v;
  std::memcpy(&v, field, sizeof v);
  return {buf, size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)};
}

// The text of field `f` as rt::RecordLayout::Get gives it, without allocating for the common
// kinds (`buf` holds a number's digits; `spare` a value of any other kind).
std::string_view FieldText(const rt::RecordLayout& layout, const void* rec, int n, char (&buf)[24],
                           std::string& spare) {
  const rt::FieldDesc& f = layout.Field(n);
  const char* p = static_cast<const char*>(rec) + f.offset;
  switch (f.type) {
    case rt::FieldType::Text:
      return {p, f.size};
    case rt::FieldType::CText:
      return {p, ::strnlen(p, f.size)};
    case rt::FieldType::Byte:
      return Decimal<uint8_t>(p, buf);
    case rt::FieldType::Short:
      return Decimal<int16_t>(p, buf);
    case rt::FieldType::UShort:
      return Decimal<uint16_t>(p, buf);
    case rt::FieldType::Long:
      return Decimal<int32_t>(p, buf);
    case rt::FieldType::ULong:
      return Decimal<uint32_t>(p, buf);
    case rt::FieldType::Int64:
      return Decimal<int64_t>(p, buf);
    default:
      spare = layout.Get(rec, n);
      return spare;
  }
}

}  // namespace

std::string QuireXML::BuildDocument() {
  const rt::RecordLayout& layout = *BoundLayout();
  _REPLACECOLONS = !DONTREPLACECOLONS && layout.FieldName(1).find(':') != std::string_view::npos;
  struct Column {
    int field;
    std::string name;
  };
  std::vector<Column> columns;
  for (int j = 1; j <= _INTERNALSAVEFIELDS; ++j)
    if (!COLUMNDISABLED[size_t(j - 1)])
      columns.push_back({j, ElementName(layout.FieldName(j), _REPLACECOLONS != 0)});

  size_t n = _USEGROUP ? 1 : Q->Records();
  if (MAXNUMBEROFRECORDS > 0 && n > size_t(MAXNUMBEROFRECORDS)) n = size_t(MAXNUMBEROFRECORDS);
  const bool one_line = _SAVEONELINEPERITEM != 0;
  const std::string_view eol = one_line ? "" : "\r\n";

  std::string doc;
  doc.reserve(std::min<size_t>(size_t(_WRITEBUFFERSIZE > 0 ? _WRITEBUFFERSIZE : 0),
                               64 + n * (32 + columns.size() * 48)));
  doc += "<?xml version=\"1.0\"?>\r\n<";
  doc += _CFILEBOUNDARY;
  doc += ">\r\n";
  char digits[24];
  std::string spare;
  for (size_t i = 1; i <= n; ++i) {
    const void* rec = _USEGROUP ? G.data : Q->Row(i);
    doc += '<';
    doc += _CRECORDBOUNDARY;
    doc += '>';
    doc += eol;
    for (const Column& c : columns) {
      const std::string_view value =
          rt::Clip(FieldText(layout, rec, c.field, digits, spare));  // leading blanks stay
      if (DONTSAVEBLANKSTRINGS && value.empty()) continue;
      doc += _CINDENT;
      doc += '<';
      doc += c.name;
      doc += '>';
      if (_NOENCODEDECODE)
        doc += value;
      else
        AppendEscaped(doc, value);
      doc += "</";
      doc += c.name;
      doc += '>';
      doc += eol;
    }
    doc += "</";
    doc += _CRECORDBOUNDARY;
    doc += ">\r\n";  // always ends its line
  }
  doc += "</";
  doc += _CFILEBOUNDARY;
  doc += ">\r\n";
  return doc;
}

// The scanner: between elements, in a tag, in a value. Elements may come in any order and be
// missing; unknown ones (also those with attributes) are skipped; "<name/>" is an empty element;
// the last of several wins; a record tag inside a record starts the record again; running out
// of bytes ends the scan.
int QuireXML::ParseDocument(std::string_view bytes) {
  const std::string open_doc = "<" + _CFILEBOUNDARY + ">";
  const size_t start = bytes.find(open_doc);
  if (start == std::string_view::npos) return 0;  // nothing to load (the caller warned)
  const std::string_view s = bytes.substr(start + open_doc.size());
  const std::string rec_open = "<" + _CRECORDBOUNDARY + ">";
  const std::string rec_close = "</" + _CRECORDBOUNDARY + ">";
  const std::string doc_close = "</" + _CFILEBOUNDARY + ">";
  const std::string_view rec_tag = rt::Clip(_CRECORDBOUNDARY);

  const rt::RecordLayout& layout = *BoundLayout();
  std::unordered_map<std::string_view, std::vector<int>> fields;
  for (int j = 1; j <= _INTERNALLOADFIELDS; ++j)
    fields[rt::Clip(_CFIELDNAME[size_t(j - 1)])].push_back(j);
  // Every field of the record, loaded or not: an element of none is named once (a misspelt
  // setting would otherwise go unnoticed), at most kMaxNamed of them a load.
  constexpr size_t kMaxNamed = 20;
  std::unordered_set<std::string_view> known, named;
  const int all = std::clamp(std::max(_INTERNALFIELDCOUNT, _INTERNALLOADFIELDS), 0, int(kMaxFields));
  for (int j = 1; j <= all; ++j) known.insert(rt::Clip(_CFIELDNAME[size_t(j - 1)]));
  const size_t body_at = start + open_doc.size();
  size_t counted_to = 0, lines_before = 0;  // newlines in bytes[0, counted_to)
  const bool queue = !_USEGROUP;
  void* rec = BoundRecord();
  if (queue) Q->ClearBuffer();

  enum class End { RanOut, Normal, Limit } end = End::RanOut;
  std::string decoded;
  size_t p = 0;
  for (;;) {
    const size_t lt = s.find('<', p);
    if (lt == std::string_view::npos) break;
    const std::string_view at = s.substr(lt);
    if (at.starts_with(rec_close)) {
      p = lt + rec_close.size();
      if (!queue) continue;
      Q->Add();
      if (MAXNUMBEROFRECORDS > 0 && Q->Records() >= size_t(MAXNUMBEROFRECORDS)) {
        end = End::Limit;
        break;
      }
      continue;
    }
    if (at.starts_with(doc_close)) {
      end = End::Normal;
      break;
    }
    if (at.size() > 1 && at[1] == '/') {  // another closing tag: skipped
      const size_t gt = s.find('>', lt);
      if (gt == std::string_view::npos) break;
      p = gt + 1;
      continue;
    }
    if (at.starts_with(rec_open)) {
      if (queue) Q->ClearBuffer();
      p = lt + rec_open.size();
      continue;
    }
    const size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    const std::string_view name = s.substr(lt + 1, gt - lt - 1);
    p = gt + 1;
    if (rt::Clip(name) == rec_tag) {
      if (queue) Q->ClearBuffer();
      continue;
    }
    if (!name.empty() && (name[0] == '!' || name[0] == '?')) continue;  // comment, declaration
    const ElementTag tag = SplitTag(name);
    std::string_view value = s.substr(p, 0);  // empty, but never a null pointer
    if (!tag.empty) {
      // In a value: wait for "</" name ">" (blanks allowed before the ">").
      const size_t close = FindClosingTag(s, gt + 1, tag.name);
      if (close == std::string_view::npos) break;
      value = s.substr(gt + 1, close - gt - 1);
      p = s.find('>', close) + 1;
    }
    // A tag with attributes names no field: the element is skipped, not the rest of the file.
    if (tag.attributes) continue;
    if (DONTLOADBLANKSTRINGS && value.empty()) continue;
    const auto hit = fields.find(tag.name);
    if (hit == fields.end()) {  // an element of no field loaded
      if (!known.count(tag.name) && named.size() < kMaxNamed && named.insert(tag.name).second) {
        // Lines are counted on from the last one named: the names come in file order.
        lines_before += size_t(
            std::count(bytes.begin() + long(counted_to), bytes.begin() + long(body_at + lt), '\n'));
        counted_to = body_at + lt;
        const size_t line = lines_before + 1;
        const std::string file = std::filesystem::path(_CFILENAME).filename().string();
        LoadWarning(file + " line " + std::to_string(line) + ": unknown element <" +
                    std::string(tag.name.substr(0, 64)) + ">, ignored");
      }
      continue;
    }
    std::string_view v = value;
    if (!_NOENCODEDECODE && value.find('&') != std::string_view::npos) {
      decoded.clear();
      AppendDecoded(decoded, value);
      v = decoded;
    }
    for (int j : hit->second) layout.Set(rec, j, v);
  }
  if (end == End::RanOut)
    rt::Trace("Quires", "Warning. The file " + _CFILENAME + " ends before its </" + _CFILEBOUNDARY +
                            "> tag; what follows the last complete record was "
                            "not loaded");
  if (end != End::Limit && !_NOFREEBEFORELOAD) DIRTYBIT = 0;
  return 0;
}

}  // namespace xmlstore
