#include "server/mail_hops.h"

#include "rt/fixed.h"

namespace server {

int32_t CountHops(std::string_view message) {
  constexpr std::string_view kName = "Received:";
  int32_t n = 0;
  for (size_t line = 0; line < message.size();) {
    if (message.compare(line, 2, "\r\n") == 0) break;  // the empty line ends the header
    if (message.size() - line >= kName.size() &&
        rt::EqualNoCase(message.substr(line, kName.size()), kName))
      ++n;
    const size_t crlf = message.find("\r\n", line);
    if (crlf == std::string_view::npos) break;
    line = crlf + 2;
  }
  return n;
}

}  // namespace server
