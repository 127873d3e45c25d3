// Auto-responses: the answer a mailbox with an auto-response sends to whoever wrote to it,
// stored like a received message in every place the writer's address resolves to.
//
// An auto-response goes out with the null sender and "Auto-Submitted: auto-replied", and is
// never sent to an automatic message, a list message, a postmaster or mailer-daemon, the
// answering mailbox itself, nor twice within 24 hours from one mailbox to one sender (the
// memory of answers lasts until the program restarts). Two auto-responding mailboxes therefore
// cannot answer each other without end.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

// `to`: the writer's address (blank, null or holding a line break: nothing happens);
// `from_text`, `envelope_sender`, `subject`, `text`: the mailbox's auto-response fields
// (the envelope sender is not used: the answer always has the null sender); `action` goes to
// SaveMessage. `mailbox`: the mailbox that answers; `header`: the header of the message being
// answered (as much of it as is at hand, "" when none), looked at for "Auto-Submitted",
// "Precedence" and "List-" fields. Any thread; takes the global lock only inside the recipient
// resolution and SaveMessage.
void SendAutoResponse(std::string_view to, std::string_view from_text,
                      std::string_view envelope_sender, std::string_view subject,
                      std::string_view text, uint8_t action, std::string_view mailbox,
                      std::string_view header);

// True when a message with this header is one no auto-response may answer: an
// "Auto-Submitted" field other than "no", a "Precedence" of bulk, list or junk, or any
// "List-" field.
bool IsAutomaticOrListMessage(std::string_view header);

// True when `mailbox` answered `to` within the last day: an answer now would be refused. A look
// only; SendAutoResponse decides again as it answers.
bool AnsweredToday(std::string_view mailbox, std::string_view to);

// Forgets every answer given (the daily limit starts again). For tests.
void ResetAutoResponseMemory();

}  // namespace core
