#include "server/pop3/pop_log.h"

#include <string>

namespace server {

void POPAddressLog(std::string_view text) {
  SMTPLogRow row;
  row.text = std::string(text);
  AddPOPServerLogLine(text);
  TellSMTPLogCapture(row);
}

}  // namespace server
