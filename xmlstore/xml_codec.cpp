#include "xmlstore/xml_codec.h"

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
        continue;
    }
    out.append(value.data() + run, i - run);
    out.append(rep);
    run = i + 1;
  }
  out.append(value.data() + run, value.size() - run);
}

void AppendDecoded(std::string& out, std::string_view value) {
  size_t i = 0;
  while (i < value.size()) {
    const size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(value.data() + i, amp - i);
    i = amp;
    if (value.size() - i - 1 < 3) break;  // the short tail is kept below
    const std::string_view at = value.substr(i);
    if (at.starts_with("&lt;")) {
      out.push_back('<');
      i += 4;
    } else if (at.starts_with("&gt;")) {
      out.push_back('>');
      i += 4;
    } else if (at.starts_with("&amp;")) {
      out.push_back('&');
      i += 5;
    } else {
      out.push_back('&');
      i += 1;
    }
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
