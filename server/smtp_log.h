// Where the SMTP server and the address rules write their log rows: the SMTP server log and the
// POP3 server log of the server logs, plus a capture that tests install to see every row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

struct SMTPLogRow {
  std::string text;
  int32_t kind = 0;  // core::ESLOG_* / ESLog_*
  std::string ip, from, to;
  int32_t sockid = 0;
};

// One SMTP server log row (text, kind, caller's address, sender, last recipient, SockID).
void SMTPLog(std::string_view text, int32_t kind, std::string_view ip, std::string_view from,
             std::string_view to, int32_t sockid);
// One line of the POP3 server log.
void POPAddressLog(std::string_view text);

// Tests: every row is also handed to the capture (POP3 lines with kind 0); an empty function
// removes it. Returns the capture set before.
using SMTPLogCapture = std::function<void(const SMTPLogRow&)>;
SMTPLogCapture SetSMTPLogCapture(SMTPLogCapture capture);

}  // namespace server
