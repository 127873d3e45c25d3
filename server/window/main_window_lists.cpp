// The lists and text logs of the main window, copied from the shared lists into the model once a
// second and when the status changes; only what changed is set.
#include <algorithm>

#include "core/date_text.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/status_records.h"
#include "core/status_texts.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "server/window/main_window_lists.h"

namespace server {

std::string LogKindStyle(int32_t kind) {
  switch (kind) {
    case core::ESLOG_TextOnly:
    case core::ESLog_Skip:
      return "muted";
    case core::ESLOG_OK:
      return "success";
    case core::ESLog_Warning:
      return "warning";
    case core::ESLog_Error:
    case core::ESLog_ErrorFinal:
      return "error";
    case core::ESLog_Separator:
      return "bold";
    default:
      return "";
  }
}

namespace {

// "count|date|time|text" of a log's first row: a new row (inserted first) or a clear changes it.
template <class Row>
std::string LogStamp(const rt::Queue<Row>& q) {
  if (q.Records() == 0) return "0";
  const Row& r = q.At(1);
  return std::to_string(q.Records()) + "|" + std::to_string(r.DATE) + "|" + std::to_string(r.TIME) +
         "|" + r.TEXT.Str();
}

}  // namespace

void MainWindow::RefreshDisplay() {
  if (rt::GetClock().MonoMs() - lists_refreshed_ms_ >= kListsRefreshMs) RefreshLists();
}

void MainWindow::RefreshLists() {
  const Fields& f = *f_;
  lists_refreshed_ms_ = rt::GetClock().MonoMs();
  ListStamps now;
  std::vector<std::vector<std::string>> client_rows, server_rows;
  std::vector<std::string> client_styles, server_styles;
  {
    core::GlobalLock g;
    for (const core::MailBoxRecord& m : core::qMailBoxes.Rows()) {
      const int icon = std::clamp(m.ICON + 1, 1, 20);
      now.mailboxes.push_back({std::to_string(icon), m.MAILBOXNAME.Str(),
                               std::to_string(m.MESSAGECOUNT), std::to_string(m.TOTALKB)});
    }
    now.client_log = LogStamp(core::qLogSMTPClient);
    now.server_log = LogStamp(core::qLogSMTPServer);
    if (now.client_log != stamps_->client_log) {
      const size_t n = std::min(core::qLogSMTPClient.Records(), kShownLogRows);
      for (size_t i = 1; i <= n; ++i) {
        const core::LogSMTPClientRecord& r = core::qLogSMTPClient.At(i);
        client_rows.push_back({core::DayMonthYearText(r.DATE), rt::TimeText(r.TIME),
                               std::to_string(r.THREAD), r.TEXT.Str(), r.FROMLIST.Str(),
                               r.TOLIST.Str(), std::to_string(r.EMAILID), r.SERVER.Str(),
                               r.SERVERIP.Str()});
        client_styles.push_back(LogKindStyle(r.TYPE_TEXT));
      }
    }
    if (now.server_log != stamps_->server_log) {
      const size_t n = std::min(core::qLogSMTPServer.Records(), kShownLogRows);
      for (size_t i = 1; i <= n; ++i) {
        const core::LogSMTPServerRecord& r = core::qLogSMTPServer.At(i);
        server_rows.push_back({core::DayMonthYearText(r.DATE), rt::TimeText(r.TIME), r.TEXT.Str(),
                               r.IP.Str(), r.FROMLIST.Str(), r.TOLIST.Str()});
        server_styles.push_back(LogKindStyle(r.TYPE_TEXT));
      }
    }
    now.log_data = core::GlobalLogData;
    now.pop_client_log = core::GlobalPOPClientLog;
    now.dun_log = core::GlobalDUNLog;
    now.pop_server_log = core::GlobalPOPServerLog;
  }
  // The model is changed outside the process lock.
  if (now.mailboxes != stamps_->mailboxes) SetRows(f.MAILBOXESLIST2, now.mailboxes);
  if (now.client_log != stamps_->client_log)
    SetRows(f.LISTSENDLOG, std::move(client_rows), std::move(client_styles));
  if (now.server_log != stamps_->server_log)
    SetRows(f.GSMTPSERVERLOG, std::move(server_rows), std::move(server_styles));
  const std::pair<int, const std::string*> texts[] = {{f.GLOBALLOGDATA, &now.log_data},
                                                      {f.GLOBALPOPCLIENTLOG, &now.pop_client_log},
                                                      {f.GLOBALDUNLOG, &now.dun_log},
                                                      {f.GLOBALPOPSERVERLOG, &now.pop_server_log}};
  const std::string* before[] = {&stamps_->log_data, &stamps_->pop_client_log, &stamps_->dun_log,
                                 &stamps_->pop_server_log};
  for (size_t i = 0; i < 4; ++i)
    if (*texts[i].second != *before[i]) SetValue(texts[i].first, *texts[i].second);
  *stamps_ = std::move(now);
}

void MainWindow::RefreshLogData(std::string text) {
  if (text == stamps_->log_data) return;
  SetValue(f_->GLOBALLOGDATA, text);
  stamps_->log_data = std::move(text);
}

}  // namespace server
