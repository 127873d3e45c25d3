// Feeds arbitrary bytes to the DNS answer reader as an answer to "example.com", then stores what
// it read in a cache and reads the exchangers back, as the MX lookup does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/dns_cache.h"
#include "delivery/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view msg(reinterpret_cast<const char*>(data), size);
  rt::Queue<delivery::ES_qDNSCacheType> rows;
  delivery::DnsHeader h;
  std::string error;
  const delivery::DnsParse r = delivery::DnsParseAnswer(msg, 1000, 1, rows, h, error);
  // Every name start the message could hold is read on its own too.
  for (size_t p = 0; p < size && p < 64; ++p) {
    size_t pos = p;
    std::string name, e;
    if (delivery::DnsReadName(msg, pos, name, e) && (pos <= p || pos > size)) __builtin_trap();
  }
  if (r != delivery::DnsParse::Ok) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  static delivery::MXQuireXMLCache cache;
  cache.qDNSCache().Free();
  cache.AddToCache(rows);
  delivery::mxDataType mx;
  const int32_t found = cache.Lookup("example.com", 0, mx);
  if (mx.ServerCount < 0 || mx.ServerCount > delivery::TRQ_DNS_MaxMXServers) __builtin_trap();
  if (found == delivery::MXCache_Found && mx.ServerCount == 0) __builtin_trap();
  return 0;
}
