#include "delivery/send_log.h"

#include "core/notice.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "rt/date.h"

namespace delivery {

std::string LogAddress(std::string_view address) {
  std::string a(address);
  if (!a.empty() && a.front() == '<') a.erase(0, 1);
  if (!a.empty() && a.back() == '>') a.back() = ' ';
  return a;
}

void AddSMTPClientLog(int32_t thread, int32_t detailed, std::string_view text, int32_t kind,
                      std::string_view from, std::string_view to, int32_t email_id,
                      std::string_view server, std::string_view server_ip) {
  if (kind == core::ESLOG_TextOnly && detailed != 1) return;
  const rt::Stamp now = rt::Now();
  const std::string f = LogAddress(from), t = LogAddress(to);
  core::xmlLogSMTPClient._AddRecord({now.date, now.time, thread, kind, text, kind, f, kind, t, kind,
                                     email_id, kind, server, kind, server_ip, kind});
}

void SaveSMTPClientLog() {
  if (const int rc = core::xmlLogSMTPClient.Save(); rc != 0)
    core::AppTrace("SMTP client log: save failed (" + std::to_string(rc) + ")");
}

}  // namespace delivery
