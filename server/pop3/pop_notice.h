// The message the POP3 server sends in place of one whose file is gone (SendUnreadableNotice).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// The notice: headers from the postmaster, then a body naming the mailbox and the file. Every
// line ends in CR LF; the last line is empty. `host` and `addresses` are the local host name and
// its address list; `thread` the server's thread number, which the Message-ID names.
std::string UnreadableNotice(std::string_view user, std::string_view file, std::string_view host,
                             std::string_view addresses, int32_t thread);

}  // namespace server
