// The bound of an outgoing session's reply, on the runtime's clock (tests inject theirs).
#pragma once

#include <cstdint>

#include "rt/clock.h"

namespace mailclient {

// The monotonic time `seconds` from now; 0 (no bound) when `seconds` is not above 0.
inline int64_t DeadlineAfter(int32_t seconds) {
  return seconds > 0 ? rt::GetClock().MonoMs() + int64_t(seconds) * 1000 : 0;
}

}  // namespace mailclient
