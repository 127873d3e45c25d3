// Event-number blocks: every object that receives notifications draws a block of five event
// numbers; the library posts on the first numbers of the block.
#pragma once

#include <cstdint>

namespace net {

constexpr int32_t kFirstEventBlock = 2053;
constexpr int32_t kLastEventNumber = 3077;  // the last block inside the range starts at 3073
constexpr int32_t kEventBlockStep = 5;

// The base of a fresh block: blocks 2053, 2058, ... 3073 first, then freed blocks (freed longest
// ago first), and only when none is free numbers above 3077 (with a warning). 0 on failure.
int32_t NetGetUniqueEvent();
// Gives a block back; an unknown base is traced and changes nothing.
void NetFreeUniqueEvent(int32_t base);

// Tests: forgets every block handed out.
void NetResetUniqueEventsForTest();

}  // namespace net
