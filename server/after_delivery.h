// Auto-responses after a message was stored: each mailbox that holds a copy and answers
// automatically writes back to the sender. Used by the SMTP server's host and the collector.
//
// The answers are composed and written on threads of their own, never on the caller's (the main
// thread, which the servers and collection share): one message to many answering mailboxes
// writes as many messages, each with its syncs. Each answer asks the data folder's reserve for its
// copies (core::SendAutoResponse), and the memory of who was answered today has a lock of its
// own, so an answer is given once however the jobs interleave. The caller decides what needs no
// answer (an automatic or list message, a sender answered today) and queues only the sender's
// address, the mailboxes' names and the header's first KB, at most 2,000 answers: the ones past it are
// left out and counted in the collecting log. The program's stop (StopAutoResponses) lets the
// answers under way end and drops the queued ones, named by their count in that log; a crash
// loses those not yet written.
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
// first address of `sender`. Nothing without such an address, for an automatic or list message
// (`message`: the message answered, its header is enough; nothing of it is kept), nor from a
// mailbox that answered the sender today. Returns at once: the mailboxes' settings are read and
// the answers written on the answers' threads (the sender set by SetAutoResponseSender runs
// there, with the header's first KB). Past the queue's bound the answers are left out, counted in
// the collecting log.
void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                   std::string_view message);

// The answers queued and not yet written; whether a stop is dropping them (tests wait on it).
int64_t AutoResponsesWaiting();
bool AutoResponsesStopping();

// Waits until every answer queued is written, then ends the answers' threads (the next
// AfterDelivery starts them again). For tests; it takes no lock meanwhile and must be called
// holding none.
void FinishAutoResponses();

// The program's stop, once the servers and collection have ended: waits for the answers under way
// (one a thread), drops the queued ones and ends the answers' threads. Returns the answers not
// written since the last look (dropped now or left out for want of room), which it names in the
// collecting log. It takes no lock meanwhile and must be called holding none.
int64_t StopAutoResponses();

}  // namespace server
