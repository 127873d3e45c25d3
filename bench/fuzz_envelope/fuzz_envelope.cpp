// Feeds arbitrary bytes to the reader of a stored message's envelope (the "MAIL FROM:" and
// "RCPT TO:" lines before "DATA"), and each address read to the domain reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/send_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const delivery::StoredEnvelope e = delivery::ReadStoredEnvelope(text);
  if (e.from.size() > size || e.rcpts.size() > size) __builtin_trap();
  size_t total = e.from.size();
  for (const std::string& r : e.rcpts) {
    total += r.size();
    if (delivery::AddressDomain(r).size() > r.size()) __builtin_trap();
  }
  if (total > size) __builtin_trap();
  return 0;
}
