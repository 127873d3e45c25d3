// Names of files made from what a message says: attachment names, uuencoded file names.
#pragma once

#include <string>
#include <string_view>

namespace mailclient {

// A file name that stays in its folder: encoded words decoded, only the part after the last
// "\" or "/", the characters / \ > < * ? " | : ; and the control bytes (0-31, 127) removed, cut
// to 255 bytes; a name of nothing but dots, or nothing, becomes "file".
std::string CleanFileName(std::string_view name);

}  // namespace mailclient
