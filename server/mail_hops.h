// The hop limit against mail loops (RFC 5321 6.3): a message that has passed more mail servers
// than this is going round. The SMTP server refuses it and the collection does not forward it.
#pragma once

#include <cstdint>
#include <string_view>

namespace server {

constexpr int32_t kMaxHops = 30;

// The "Received:" lines of a message's header (up to its first empty line; at line starts, case
// ignored), counted in one pass.
int32_t CountHops(std::string_view message);

}  // namespace server
