// The result rows of recipient resolution.
#pragma once

#include <cstdint>

#include "rt/record.h"

namespace core {

// Where a message for one recipient must go.
struct FindQueueType {
  rt::Text<80> MailBox;           // a mailbox, or " outbox" to send the message on
  rt::Text<256> ExternalAddress;  // for an " outbox" row: the address to send to; wide
                                  // enough for any path SMTP allows, so it is never cut
  uint8_t CanRemove = 0;          // 1: from a "*" alias; dropped when other rows exist
  static const rt::RecordLayout& Layout();
};

// A mailbox that wants an auto-response.
struct AutoResponseQueueType {
  rt::Text<80> MailBox;
  static const rt::RecordLayout& Layout();
};

}  // namespace core
