#include "core/send_summary.h"

#include "core/date_text.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "rt/date.h"

namespace core {

std::string SendCountText(int32_t sent, int32_t unsent, int32_t skipped) {
  if (sent < 0 || unsent < 0) return {};
  std::string t = std::to_string(sent) + (sent == 1 ? " email sent" : " emails sent");
  if (unsent > 0) t += ", " + std::to_string(unsent) + " unsent";
  if (skipped > 0) t += ", " + std::to_string(skipped) + " skipped";
  if (t.size() > 80) t.resize(80);
  return t;
}

std::string SendSummaryLine(int32_t date, int32_t time, std::string_view counts) {
  std::string line = "Last  send  - " + StampText(date, time) + "  (" + std::string(counts) + ")";
  if (line.size() > 80) line.resize(80);
  return line;
}

void AddSendSummary(int32_t sent, int32_t unsent, int32_t skipped) {
  if (sent == -1 || unsent == -1) return;
  const std::string counts = SendCountText(sent, unsent, skipped);
  {
    GlobalLock g;
    const rt::Stamp now = rt::Now();
    GlobalInfo.LASTSEND = SendSummaryLine(now.date, now.time, counts);
    PrependLogText(GlobalLogData, GlobalInfo.LASTSEND.Raw());
    GlobalEmailCommon().SetStatus(ES_SendStatus, GlobalInfo.LASTSEND.Raw());
  }
  SaveInfo();
}

}  // namespace core
