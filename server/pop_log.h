// The POP3 server's log lines go to the POP3 server log through the servers' log helpers
// (server/smtp_log.h), whose capture lets tests see them.
#pragma once

#include <string_view>

#include "server/smtp_log.h"

namespace server {

inline void POPLog(std::string_view text) {
  POPAddressLog(text);
}

}  // namespace server
