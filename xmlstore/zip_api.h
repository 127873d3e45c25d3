// The zip container's functions: minizip and zlib, loaded at run time once per process. A
// failed load is remembered, so the library is never tried again and its notice is shown once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xmlstore {

class LinkDLL;

// The library the zip functions come from (zlib's functions are found through its
// dependencies).
inline constexpr const char* kZipLibrary = "libminizip.so.1";

// Links the functions on first use. Returns the loader when every function is present, else
// null; `show_message` allows the one-time notice of a failed load.
LinkDLL* ZipLinker(bool show_message);
// zlib's version text ("" when not linked).
std::string ZipVersion();

// Writes `data` as the single entry "boo.xml" (dated 2004-01-01 00:00:00, deflated at `level`,
// encrypted with `password` when not empty) of a new archive at `path`, whose file must exist
// already (created with its mode by the caller). 0, or -1, -101, -102, -112 with `text`.
int ZipWriteArchive(const std::string& path, const std::string& name_in_text, std::string_view data,
                    int level, const std::string& password, std::string& text);
// Reads the first entry of the archive at `path`. 0, or -121 ... -126, -113 with `text`.
int ZipReadArchive(const std::string& path, const std::string& name_in_text,
                   const std::string& password, std::string& bytes, std::string& text);

// Tests: forget the linked functions and load them from `library` next time.
void ResetZipForTest(const std::string& library);

}  // namespace xmlstore
