// ICMP echo ("ping") of a host: an unprivileged ICMP socket where the system allows one
// (net.ipv4.ping_group_range), a raw one where the process may open it, else none (-50,
// remembered). The wait for the reply holds no lock of the library.
#pragma once

#include <cstdint>
#include <string_view>

namespace net {

// 0 when an echo socket can be opened; -50 when neither kind can, remembered after the first try.
int32_t RunTimeLoadProcedures_ICMP();

// NetPing (net/layer.h) sends the echo.

}  // namespace net
