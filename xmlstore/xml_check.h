// Whether a store's file is one whole document of the stores' narrow form, before anything of it
// is loaded: a file that does not parse whole is refused with its line and what was expected,
// so that a typo never drops the rest of a list or lets a setting fall back to its default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xmlstore {

struct XmlFault {
  int line = 0;          // 1-based line of the first fault
  std::string expected;  // what the reader expected there
};

// The form: an optional declaration, comments and blanks, then "<" doc_tag ">" holding records
// ("<" rec_tag ">" ... "</" rec_tag ">") and plain elements, each element holding text only
// ("<name/>" and attributes allowed), every tag closed by its own name, names of at most
// `max_name` bytes, only the entities &lt; &gt; &amp; &quot; &apos; and &#...; (checked unless
// `entities` is false); after the closing document tag only blanks and comments.
std::optional<XmlFault> CheckDocument(std::string_view bytes, std::string_view doc_tag,
                                      std::string_view rec_tag, size_t max_name, bool entities);

}  // namespace xmlstore
