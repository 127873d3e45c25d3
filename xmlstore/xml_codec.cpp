#include "xmlstore/xml_codec.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "rt/fixed.h"
#include "xmlstore/quire_xml.h"

namespace xmlstore {

void AppendEscaped(std::string& out, std::string_view value) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < value.size(); ++i) {
    const char* rep = nullptr;
    switch (value[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      default:
        break;
    }
    // Control bytes become character references: a raw one makes the file ill-formed. TAB, LF
    // and CR stay as they are (multi-line values are written so); NUL is not a character.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    char ref[8];
    if (!rep && c != 0 && ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)) {
      std::snprintf(ref, sizeof ref, "&#%u;", unsigned(c));
      rep = ref;
    }
    if (!rep) continue;
    out.append(value.data() + run, i - run);
    out.append(rep);
    run = i + 1;
  }
  out.append(value.data() + run, value.size() - run);
}

size_t CharRefLength(std::string_view s, uint32_t& code) {
  if (!s.starts_with("&#")) return 0;
  const bool hex = s.size() > 2 && s[2] == 'x';
  size_t i = hex ? 3 : 2;
  const size_t first = i;
  uint32_t v = 0;
  for (; i < s.size() && i - first < 8; ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = uint32_t(c - '0');
    else if (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
      d = uint32_t((c | 0x20) - 'a' + 10);
    else
      break;
    v = v * (hex ? 16 : 10) + d;
  }
  if (i == first || i >= s.size() || s[i] != ';' || v == 0 || v > 0x10FFFF) return 0;
  code = v;
  return i + 1;
}

namespace {

// Appends the byte or UTF-8 text of "&#N;"/"&#xN;" at the start of `s` (a code below 256 is that
// byte, as the writer keeps bytes); 0 when `s` does not start with one.
size_t AppendCharRef(std::string& out, std::string_view s) {
  uint32_t v = 0;
  const size_t n = CharRefLength(s, v);
  if (n == 0) return 0;
  if (v < 0x100) {
    out.push_back(char(v));
  } else if (v < 0x800) {
    out.push_back(char(0xC0 | (v >> 6)));
    out.push_back(char(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(char(0xE0 | (v >> 12)));
    out.push_back(char(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(char(0x80 | (v & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (v >> 18)));
    out.push_back(char(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(char(0x80 | (v & 0x3F)));
  }
  return n;
}

}  // namespace

void AppendDecoded(std::string& out, std::string_view value) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  size_t i = 0;
  while (i < value.size()) {
    const size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(value.data() + i, amp - i);
    i = amp;
    if (value.size() - i - 1 < 3) break;  // the short tail is kept below
    const std::string_view at = value.substr(i);
    size_t used = 0;
    for (const auto& [name, c] : kNamed) {
      if (!at.starts_with(name)) continue;
      out.push_back(c);
      used = name.size();
      break;
    }
    if (used == 0) used = AppendCharRef(out, at);
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    i += used;
  }
  out.append(value.data() + i, value.size() - i);
}

std::string ElementName(std::string_view field_name, bool replace_colons) {
  std::string name = rt::Lower(rt::Clip(field_name));
  if (replace_colons)
    for (char& c : name)
      if (c == ':') c = '.';
  if (name.size() > size_t(kMaxNameLength)) name.resize(size_t(kMaxNameLength));
  return name;
}

}  // namespace xmlstore
