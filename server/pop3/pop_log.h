// The POP3 server's log lines go to the POP3 server log of the server logs
// (server/server_log.h), whose capture lets tests see them (with kind 0).
#pragma once

#include <string_view>

#include "server/server_log.h"

namespace server {

// One line of the POP3 server log.
void POPAddressLog(std::string_view text);

inline void POPLog(std::string_view text) {
  POPAddressLog(text);
}

}  // namespace server
