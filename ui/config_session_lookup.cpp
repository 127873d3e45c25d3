// The extra tab's lookup test in the configuration session (ui/config_session.h).
#include <string>

#include "core/email_common.h"
#include "core/recipients.h"
#include "rt/fixed.h"
#include "ui/config_session.h"

namespace ui {

std::string ConfigSession::LookupFeedback(std::string_view address, int32_t only_local) {
  rt::Queue<core::FindQueueType> found;
  rt::Queue<core::AutoResponseQueueType> responses;
  int32_t reject = 0, type = 0, done = 0;
  core::GlobalEmailCommon().FindMailBoxesQueue(rt::Clip(address), core::TRQ_DontUsePostMaster,
                                               only_local, found, reject, type, done, responses);
  std::string out;
  if (found.Records() == 0) out += "Ignored\r\n";
  if (reject != 0) out += "Rejected\r\n";
  if (done == 0) out += "Nothing found (notDone = 0)\r\n";
  size_t n = 0;
  for (const core::FindQueueType& r : found.Rows()) {
    if (out.size() >= 1024) break;
    out += std::to_string(++n) + ": " + std::string(r.MailBox.View()) + " (" +
           std::string(r.ExternalAddress.View()) + ")\r\n";
  }
  return out.substr(0, 1024);
}

}  // namespace ui
