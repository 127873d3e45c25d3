#include "server/smtp/smtp_log.h"

#include <string>

namespace server {

void SMTPLog(std::string_view text, int32_t kind, std::string_view ip, std::string_view from,
             std::string_view to, int32_t sockid) {
  SMTPLogRow row{std::string(text), kind,  std::string(ip), std::string(from),
                 std::string(to),   sockid};
  AddSMTPServerLog(text, kind, ip, from, to, sockid);
  TellSMTPLogCapture(row);
}

}  // namespace server
