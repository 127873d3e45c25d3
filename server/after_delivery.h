// Auto-responses after a message was stored: each mailbox that holds a copy and answers
// automatically writes back to the sender. Used by the SMTP server's host and the collector.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/find_types.h"
#include "rt/record.h"

namespace server {

// Composes and stores one auto-response (to, from text, envelope sender, subject, text,
// action): the auto-response procedure of the application core.
using AutoResponseSender =
    std::function<void(std::string_view to, std::string_view from, std::string_view envelope,
                       std::string_view subject, std::string_view text, uint8_t action)>;
// Installs the procedure (empty: none; AfterDelivery then only traces what it would send).
void SetAutoResponseSender(AutoResponseSender sender);

// For each mailbox of `responses` (in order) whose auto-response is on: one auto-response to the
// first address of `sender`. Nothing without such an address.
void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses);

}  // namespace server
