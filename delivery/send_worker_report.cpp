// The worker's side of a report: what it knows of the undelivered message, and who is told.
#include <algorithm>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/generated_mail.h"
#include "core/lock.h"
#include "core/status_records.h"
#include "delivery/send_report.h"
#include "delivery/send_worker.h"
#include "rt/fixed.h"

namespace delivery {

void EmailSendWorker::E_MasterErrorTrapSendWarning(int32_t which) {
  // Only the envelope names the sender: a header's "From:" may be anyone, or a display name.
  const std::string_view whole =
      std::string_view(WHOLEMESSAGE)
          .substr(0, size_t(std::clamp<int64_t>(WHOLEMESSAGELEN, 0, int64_t(WHOLEMESSAGE.size()))));
  const StoredEnvelope env = ReadStoredEnvelope(E_EmailLoaded ? whole : std::string_view());
  std::string_view sender = rt::Trim(env.from);
  if (sender.size() >= 2 && sender.front() == '<' && sender.back() == '>')
    sender = rt::Trim(sender.substr(1, sender.size() - 2));
  // No report about a report: a message with the null sender gets none.
  if (sender.empty()) return;

  ReportFacts f;
  f.kind = ReportKind(which);
  f.email_id = E_EmailID;
  f.sender = std::string(sender);
  f.loaded = E_EmailLoaded != 0;
  std::string list;
  for (const std::string& r : env.rcpts) list += (list.empty() ? "" : ",") + r;
  f.recipients = list;
  f.subject = _GetHeaderField("SUBJECT:");
  const int64_t start = core::GetStartOfEmail(whole);
  const std::string_view message = whole.substr(start > 1 ? size_t(start - 1) : 0);
  f.size_kb = core::BytesToKB(int64_t(message.size()));
  f.date = slot_.Date;
  f.time = slot_.Time;
  f.hours = AgeHours();
  f.error = E_WorstError;
  f.error_text = E_WorstErrorcStr;
  f.error_server = E_WorstErrorcServer;
  f.system_message = slot_.eSystemMessage != 0;
  f.pm_name = std::string(rt::Clip(opt_.PostMasterName.View()));
  f.pm_email = std::string(rt::Clip(opt_.PostMasterEmail.View()));
  if (f.pm_name.empty()) f.pm_name = f.pm_email = "postmaster";
  f.no_html = opt_.PostMasterNoHTML == 1;
  f.give_up_hours = opt_.SendTimeOutGiveUp;
  f.host = core::GeneratedHostName();
  f.ips = core::GeneratedIPList();
  std::string maker;
  {
    core::GlobalLock lock;
    maker = std::string(rt::Clip(core::GlobalBrand().SECURITY.ESREPORTEMAIL.View()));
  }
  const bool to_maker = !maker.empty() && list.find(maker) != std::string::npos;
  if (opt_.SendCopyWithErrors == 1 && f.loaded && !message.empty() && !to_maker &&
      int64_t(message.size()) <= int64_t(opt_.SendCopyMaxSize) * 1024)
    f.copy = std::string(message);

  const std::string to = f.system_message ? std::string("postmaster") : f.sender;
  if (f.kind == ReportKind::FinalAfterTime || f.kind == ReportKind::FinalError)
    E_Log("Sending Error Message to " + to, core::ESLog_ErrorFinal);
  else
    E_Log(std::string(f.kind == ReportKind::Warning2 ? "Sending 2nd Warning to "
                                                     : "Sending 1st Warning to ") +
              to,
          core::ESLOG_Info);
  const bool send_now = E_WorstError == 550;
  StoreReport(f, to, send_now);
  if (opt_.SMTPSendErrorsToPostmaster == 1 && !f.system_message)
    StoreReport(f, "postmaster", send_now);
  const std::string extra(rt::Clip(opt_.SMTPErrorsToThisEmailAddress.View()));
  if (opt_.SMTPSendErrorsToEmailAddress != 0 && !extra.empty()) StoreReport(f, extra, send_now);
}

}  // namespace delivery
