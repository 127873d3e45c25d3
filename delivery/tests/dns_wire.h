// Builds DNS messages byte by byte for the tests of the answer reader and the look-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dnswire {

struct Msg {
  std::string b;
  Msg& Raw(std::string_view s) {
    b += s;
    return *this;
  }
  Msg& U16(uint32_t v) {
    b += char((v >> 8) & 0xFF);
    b += char(v & 0xFF);
    return *this;
  }
  Msg& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
  Msg& Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar) {
    return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
  }
  // A name as labels ("" is the root).
  Msg& Name(std::string_view dotted) {
    b += Labels(dotted);
    return *this;
  }
  Msg& Ptr(uint16_t offset) { return U16(0xC000u | offset); }
  // Type, class, TTL, RDLENGTH and the data, after an owner name.
  Msg& Rr(uint16_t type, uint16_t cls, uint32_t ttl, std::string_view data) {
    return U16(type).U16(cls).U32(ttl).U16(uint32_t(data.size())).Raw(data);
  }
  Msg& Mx(uint32_t ttl, uint16_t pref, std::string_view exchange) {
    std::string data;
    data += char(pref >> 8);
    data += char(pref & 0xFF);
    data += Labels(exchange);
    return Rr(15, 1, ttl, data);
  }
  static std::string Labels(std::string_view dotted) {
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string_view::npos) dot = dotted.size();
      out += char(dot - start);
      out += dotted.substr(start, dot - start);
      start = dot + 1;
    }
    out += '\0';
    return out;
  }
};

// SOA data with serial 1, refresh 2, retry 3, expire 4, minimum 5. A "\." in `rname` stays a
// dot inside its label.
inline std::string Soa(std::string_view mname, std::string_view rname) {
  std::string r;
  std::string label;
  for (size_t i = 0; i < rname.size(); ++i) {
    if (rname[i] == '\\' && i + 1 < rname.size()) {
      label += rname[++i];
    } else if (rname[i] == '.') {
      r += char(label.size()) + label;
      label.clear();
    } else {
      label += rname[i];
    }
  }
  if (!label.empty()) r += char(label.size()) + label;
  r += '\0';
  Msg m;
  m.Name(mname).Raw(r).U32(1).U32(2).U32(3).U32(4).U32(5);
  return m.b;
}

}  // namespace dnswire
