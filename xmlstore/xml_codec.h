// The text rules of the store's XML: escaping, decoding and element names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xmlstore {

// Appends `value` with "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", a control byte other than
// NUL, TAB, LF and CR -> "&#N;" (N decimal); every other byte as it is.
void AppendEscaped(std::string& out, std::string_view value);

// Appends `value` decoded in one left-to-right pass: "&lt;", "&gt;", "&amp;", "&quot;",
// "&apos;" and "&#N;"/"&#xN;" (a byte below 256, else UTF-8) become the character; any other "&"
// stays; a produced character is not examined again ("&amp;lt;" gives
// "&lt;"). Fewer than three bytes after an "&" end decoding and are kept as they are.
void AppendDecoded(std::string& out, std::string_view value);

// The length of the character reference "&#N;" or "&#xN;" (code 1 to 0x10FFFF) at the start of
// `s`, its code in `code`; 0 when `s` does not start with one.
size_t CharRefLength(std::string_view s, uint32_t& code);

// The element name of a field: trailing blanks cut, lower-cased, ':' -> '.' when asked, at most
// 79 bytes.
std::string ElementName(std::string_view field_name, bool replace_colons);

}  // namespace xmlstore
