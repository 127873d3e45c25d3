// Auto-responses after a message was stored: each mailbox that holds a copy and answers
// automatically writes back to the sender. Used by the SMTP server's host and the collector.
//
// The answers are composed and written on threads of their own, never on the caller's (the main
// thread, which the servers and collection share): one message to many answering mailboxes
// writes as many messages, each with its syncs. Each answer asks the data folder's reserve for its
// copies (core::SendAutoResponse), and the memory of who was answered today has a lock of its
// own, so an answer is given once however the jobs interleave. The program's stop waits for the
// answers handed over (FinishAutoResponses); a crash loses those not yet written.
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
// (its header is enough; it is copied). Returns at once: the mailboxes' settings are read and the
// answers written on the answers' threads (the sender set by SetAutoResponseSender runs there).
void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                   std::string_view message);

// Waits until every answer handed over is written, then ends the answers' threads (the next
// AfterDelivery starts them again). The program's stop calls it once the servers and collection
// have ended; it takes no lock meanwhile and must be called holding none.
void FinishAutoResponses();

}  // namespace server
