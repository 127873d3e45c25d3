// The report as mail links for the desktop's mail program: one link, or several parts when
// the report is longer than a link may be.
#pragma once

#include <cstddef>
#include <string>

namespace crashreport {

// The longest mail link the mail program is handed.
inline constexpr size_t kMaxMailLink = 2007;

// A text as part of a link: line ends, tabs, blanks, quotes and the characters that would end
// or escape a link are encoded; an "&" stays only where it starts "&Body".
std::string UrlEncodeBody(const std::string& text);
// The length of the longest start of `text` that ends with an encoded line end and is at most
// `length` long; 0 when there is none.
size_t FindSplitPoint(const std::string& text, size_t length);

}  // namespace crashreport
