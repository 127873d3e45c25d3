// Auto-responses after a message was stored: each mailbox that holds a copy and answers
// automatically writes back to the sender. Used by the SMTP server's host and the collector.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/find_types.h"
#include "rt/record.h"

namespace server {

// Composes and stores one auto-response, as core::SendAutoResponse does (to, from text, envelope
// sender, subject, text, action, the answering mailbox, the answered message's header).
using AutoResponseSender = std::function<void(
    std::string_view to, std::string_view from, std::string_view envelope, std::string_view subject,
    std::string_view text, uint8_t action, std::string_view mailbox, std::string_view header)>;
// Replaces core::SendAutoResponse (tests); empty: core::SendAutoResponse again.
void SetAutoResponseSender(AutoResponseSender sender);

// For each mailbox of `responses` (in order) whose auto-response is on: one auto-response to the
// first address of `sender`. Nothing without such an address. `message`: the message answered
// (its header is enough).
void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                   std::string_view message);

}  // namespace server
