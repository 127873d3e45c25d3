// The report as mail links for the desktop's mail program: one link, or several parts when
// the report is longer than a link may be.
#pragma once

#include <cstddef>
#include <string>

namespace crashreport {

// The longest mail link the mail program is handed.
inline constexpr size_t kMaxMailLink = 2007;

// A text as part of a link: every character but letters, digits and "-._~" is percent-encoded
// (line ends as CR LF), except a "&Body=" that starts the body field.
std::string UrlEncodeBody(const std::string& text);
// The length of the longest start of `text` that ends with an encoded line end and is at most
// `length` long; 0 when there is none.
size_t FindSplitPoint(const std::string& text, size_t length);
// Where an encoded text longer than `length` is cut when no line end fits: at `length`, or
// before a "%XX" escape that would be split.
size_t HardSplitPoint(const std::string& text, size_t length);

}  // namespace crashreport
