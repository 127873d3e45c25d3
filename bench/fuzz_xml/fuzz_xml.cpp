// Feeds arbitrary bytes to the check every store's file passes before it is loaded (one whole
// document of the stores' form, or its first fault's line), and to the entity decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xmlstore/xml_check.h"
#include "xmlstore/xml_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const bool entities : {true, false}) {
    const auto fault = xmlstore::CheckDocument(bytes, "queue", "item", 64, entities);
    if (fault && (fault->line < 1 || size_t(fault->line) > size + 1)) __builtin_trap();
  }
  std::string decoded;
  xmlstore::AppendDecoded(decoded, bytes);
  if (decoded.size() > size * 4) __builtin_trap();
  std::string escaped;
  xmlstore::AppendEscaped(escaped, bytes);
  std::string back;
  xmlstore::AppendDecoded(back, escaped);
  if (back != bytes) __builtin_trap();  // escaping then decoding gives the text back
  return 0;
}
