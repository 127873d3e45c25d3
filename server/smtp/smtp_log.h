// The SMTP server's log rows go to the SMTP server log of the server logs (server/server_log.h),
// whose capture lets tests see them.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/server_log.h"

namespace server {

// One SMTP server log row (text, kind, caller's address, sender, last recipient, SockID).
void SMTPLog(std::string_view text, int32_t kind, std::string_view ip, std::string_view from,
             std::string_view to, int32_t sockid);

}  // namespace server
