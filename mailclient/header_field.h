// Reading a complete message: header fields, the stored file's envelope, file lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mailclient {

// The value of the given occurrence (1 = first) of header field `name` ("To:", compared without
// regard to case, trailing blanks of the name ignored) in `message`. The header block runs to
// the first CR LF CR LF (or to the end less 2 bytes when there is none); the name is matched at
// line starts; folded lines are joined with one blank each, their leading blanks removed, and
// trailing blanks dropped. Not found, or no CR LF after the value: "".
std::string GetHeaderField(std::string_view message, std::string_view name, int32_t occurrence = 1);

// The values of the first `max` occurrences of `name`, in order, read in one pass by
// GetHeaderField's rules (an occurrence without a CR LF after its value gives "" and ends the
// list): a header of many such fields is read once, not once per field.
std::vector<std::string> GetHeaderFields(std::string_view message, std::string_view name,
                                         size_t max = SIZE_MAX);

// Length of a stored message file's envelope ("MAIL ..." and "RCPT ..." lines, then
// "DATA" CR LF): where the message starts (0-based), 0 when the text has no complete envelope.
size_t StoredEnvelopeLength(std::string_view text);

// "folder|a|b" gives "\"folder/a\", \"folder/b\"" ("/" added when the folder does not end with
// "/" or "\"); a list without "|" is returned unchanged.
std::string NormalizeFileList(std::string_view list);

}  // namespace mailclient
