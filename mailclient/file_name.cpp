#include "mailclient/file_name.h"

#include "net/codec/encoding.h"

namespace mailclient {

std::string CleanFileName(std::string_view name) {
  const std::string decoded = net::DecodeEncodedWords(name);
  std::string_view base = decoded;
  const size_t cut = base.find_last_of("\\/");
  if (cut != std::string_view::npos) base.remove_prefix(cut + 1);
  std::string out;
  for (char c : base) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    if (std::string_view("/\\><*?\"|:;").find(c) != std::string_view::npos) continue;
    out += c;
  }
  if (out.size() > 255) out.resize(255);
  if (out.find_first_not_of('.') == std::string::npos) out = "file";
  return out;
}

}  // namespace mailclient
