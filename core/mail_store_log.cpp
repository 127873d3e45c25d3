#include "core/mail_store_log.h"

#include "core/lock.h"
#include "core/mail_store.h"
#include "core/notice.h"
#include "core/status_texts.h"
#include "rt/date.h"

namespace core {

void PrependTimedLine(std::string& log, std::string_view text) {
  PrependLogText(log, rt::TimeText(rt::ClockTime()) + " " + std::string(rt::Clip(text)));
}

void MailStoreLog(uint8_t action, std::string_view text) {
  AppTrace(text);
  std::string* log = nullptr;
  switch (action) {
    case TRQ_ACTION_POPServer:
      log = &GlobalPOPServerLog;
      break;
    case TRQ_ACTION_POPClient:
      log = &GlobalPOPClientLog;
      break;
    case TRQ_ACTION_DUN:
      log = &GlobalDUNLog;
      break;
    default:
      return;  // the SMTP server and client and other callers report the result themselves
  }
  GlobalLock g;
  PrependTimedLine(*log, text);
}

}  // namespace core
