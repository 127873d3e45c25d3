// One SMTP connection's row: the state of its dialogue, its transaction and its bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/find_types.h"
#include "rt/record.h"
#include "rt/resumed_find.h"
#include "rt/spool_file.h"

namespace server {

// Dialogue states (STATUS).
enum : int32_t {
  SMTP_Quit = 0,
  SMTP_Greeted = 1001,  // also after RSET and after a message
  SMTP_Hello = 1002,    // after HELO/EHLO and after an AUTH exchange
  SMTP_AuthUser = 1004,
  SMTP_AuthPassword = 1005,
  SMTP_Mail = 1007,
  SMTP_Rcpt = 1008,
  SMTP_Data = 1009,
};

// One place a message of the transaction goes to.
struct RecipientQueue {
  std::string NAME;              // the address the copy is for, whole (never cut)
  std::string LOCALMAILBOXNAME;  // the mailbox that stores it; " outbox" to send it on
  bool operator==(const RecipientQueue&) const = default;
};

// How a row's connection ends once its command loop is out; None while it goes on.
enum class SMTPClose : uint8_t { None, Graceful, Abort };

struct SMTPConnectionQueue {
  std::string DATA;  // message data collected so far; its size is DATALEN
  int32_t SOCKET = 0;
  int32_t SOCKID = 0;
  int32_t BADCOUNT = 0;  // counted commands since the last change of state
  std::vector<RecipientQueue> QRCPT;
  std::string FROM;
  int32_t GOTFROM = 0;
  int32_t TOCOUNT = 0;  // RCPT commands answered 250 in this transaction
  int32_t STATUS = SMTP_Greeted;
  std::string FROMIP;
  std::string TEMPBUFFER;     // bytes received and not yet handled
  rt::ResumedFind line_scan;  // the command line end's search in TEMPBUFFER
  std::string LOGIN;
  int32_t AUTHENTICATED = 0;
  std::string HELO;
  int32_t EXTERNALADDRESSQUEUECOUNT = 0;  // external rows of this transaction

  std::string last_recipient;  // the last recipient added to QRCPT (log column)
  int64_t data_bytes = 0;      // bytes of message data received, kept or not
  bool oversize = false;       // the message passed max_message_size: only its tail is kept
  bool storing = false;        // a store runs; input waits in TEMPBUFFER
  bool draining = false;       // replies fill the send window; input waits in TEMPBUFFER
  SMTPClose closing = SMTPClose::None;  // set by a command; the row is erased after the loop
  int32_t auth_failures = 0;
  int32_t admin_failures = 0;
  int32_t rule_kind = 1;  // the caller's kind at its last check
  int64_t opened_ms = 0;  // monotonic ms of the connection's start
  bool mailed = false;    // the session gave a MAIL command that was taken
  int64_t data_ms = 0;    // monotonic ms of the DATA command
  // Why a message was let go before its end, logged once with the reply at its end: the spool's
  // refusal or failure, another connection's need ("" when memory or the size limit).
  std::string dropped_why;
  // Auto-responses owed for the recipients, sent once the message is stored.
  rt::Queue<core::AutoResponseQueueType> responses;
  // A message past the server's spool_above goes on, dot-unstuffed, in a file of the data
  // folder: DATA then holds only the lines not yet moved on, `head` the message's first bytes
  // (for its hops, the recipient check and the auto-responses). The store job takes it over.
  std::shared_ptr<rt::SpoolFile> spool;
  std::string head;
  rt::ResumedFind data_scan;  // the search for DATA's last whole line

  int64_t DATALEN() const { return int64_t(DATA.size()) + (spool ? spool->Size() : 0); }
  // A new transaction: no sender, no recipients, no data.
  void ResetTransaction();
  // Lets the message go (its buffer, first bytes and spool) but for the last bytes of it and
  // of `more`, kept for finding the end marker; it is answered 452 or 552 at its end.
  void DropMessageKeepTail(std::string_view more = {});
  // Message bytes this connection holds in memory: the buffer and the kept first bytes.
  int64_t HeldBytes() const {
    return int64_t(DATA.capacity()) + (head.empty() ? 0 : int64_t(head.capacity()));
  }
  // An AUTH LOGIN exchange waits for the client's next answer.
  bool InAuthExchange() const { return STATUS == SMTP_AuthUser || STATUS == SMTP_AuthPassword; }
};

}  // namespace server
