// NetOptions: reading and setting the library's process-wide settings, timers and information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/types.h"

namespace net {

// Option `option` on the caller's buffer: `size` bytes, read and written in place; texts are
// blank-padded or cut to the buffer, binary records (30, 32, 36, 37, 47) are bytes. Returns
// 0, -2 (needs an inactive library), -56 (needs an active one), -4 (a binary record that does
// not fit the buffer) or -50. Options 12 and 13 return their look-up's result instead: non-zero
// when the host name resolved. Unlisted numbers do nothing and return 0.
int32_t NetOptions(int32_t option, char* p_Value, size_t size);
// The same on a string whose current size is the buffer.
int32_t NetOptions(int32_t option, std::string& p_Value);

// Typed forms of the options the program uses.
std::string NetGetHostName();       // 12
std::string NetGetHostIPList();     // 13: dotted addresses separated by one blank
std::string NetGetDNSList();        // 45: "a,b"; "" when none
Net_DLLStatsType NetGetDLLStats();  // 30
int32_t NetSetRecoveryOptions(const Net_RecoveryOptionsType& r);  // 47
Net_RecoveryOptionsType NetGetRecoveryOptions();

}  // namespace net
