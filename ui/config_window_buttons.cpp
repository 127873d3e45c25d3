// The configuration windows' list buttons beyond the master lists: the SMTP and POP3 exceptions,
// the DNS servers, the schedule times and the collection accounts. Each calls its property
// dialog and hands what comes back to the session.
#include "core/globals.h"
#include "core/ip_rules.h"
#include "ui/config_window.h"
#include "ui/property_dialogs.h"

namespace ui {

bool ConfigWindow::TakeRuleButton(int f) {
  using namespace core;
  const std::string use = Get(f).use;
  if (use == "?ButtonDeleteAutoBlocks") {
    session_.DeleteAutoBlocks();
    ShowLists();
    return true;
  }
  const bool smtp = use.rfind("?SMTPIP", 0) == 0;
  if (!smtp && use.rfind("?POPIP", 0) != 0) return false;
  const int32_t list = smtp ? kRulesSMTP : kRulesPOP;
  const int rules = smtp ? smtp_rules_ : pop_rules_;
  const std::string button = use.substr(smtp ? 7 : 6);
  if (button == "Delete") {
    session_.DeleteIPRule(list, Chosen(rules));
    ShowLists();
    return true;
  }
  if (button != "New" && button != "Properties") return false;
  const size_t row = button == "New" ? 0 : Chosen(rules);
  if (button == "Properties" && row == 0) return true;
  IPFilterFields fields;
  fields.kind = smtp ? 1 : 0;
  if (row) {
    auto take = [&](const auto& r) {
      fields.start_ip = r.STARTIPSTR.Str();
      fields.end_ip = r.ENDIPSTR.Str();
      fields.kind = uint8_t(r.DISALLOW);
    };
    if (smtp)
      take(qEditIpRulesSMTP.Rows()[row - 1]);
    else
      take(qEditIpRulesPOP.Rows()[row - 1]);
  }
  dialog_result_ = 0;
  UpdateIPFilter(dialog_result_, list, fields, [&] {
    return ConfigSession::IPRuleProblem(list, fields.start_ip, fields.end_ip, fields.kind);
  });
  if (dialog_result_ != 1) return true;
  const size_t at = session_.PutIPRule(list, row, fields.start_ip, fields.end_ip, fields.kind);
  ShowLists();
  if (at) Choose(rules, at);
  return true;
}

bool ConfigWindow::TakeDNSButton(int f) {
  using namespace core;
  const std::string use = Get(f).use;
  dialog_result_ = 0;
  if (use == "?DNSUp" || use == "?DNSDown") {
    Choose(dns_, session_.MoveDNSServer(Chosen(dns_), use == "?DNSUp" ? -1 : 1));
    ShowLists();
  } else if (use == "?DNSNew" || use == "?DNSProperties") {
    const size_t row = use == "?DNSNew" ? 0 : Chosen(dns_);
    if (use == "?DNSProperties" && row == 0) return true;
    DNSServerRecord r;
    if (row)
      r = qEditDNSServers.Rows()[row - 1];
    else
      r.DNSSERVER = "<Enter IP Address>";
    UpdateDNS(dialog_result_, r, [&r] { return ConfigSession::DNSServerProblem(r); });
    if (dialog_result_ != 1) return true;
    const size_t at = session_.PutDNSServer(row, r);
    ShowLists();
    Choose(dns_, at);
  } else if (use == "?DNSDelete") {
    session_.DeleteDNSServer(Chosen(dns_));
    ShowLists();
  } else if (use == "?AddDefaultDNSServers") {
    session_.AddDNSServers(ConfigSession::MachineDNSServers());
    ShowLists();
  } else {
    return false;
  }
  return true;
}

bool ConfigWindow::TakeScheduleButton(int f) {
  using namespace core;
  const std::string use = Get(f).use;
  dialog_result_ = 0;
  if (use == "?ScheduleNew" || use == "?ScheduleProperties") {
    const size_t row = use == "?ScheduleNew" ? 0 : Chosen(schedule_);
    if (use == "?ScheduleProperties" && row == 0) return true;
    ScheduleRecord r = row ? qEditScheduleDialUp.Rows()[row - 1] : ConfigSession::NewScheduleRow();
    UpdateSchedule(dialog_result_, r);
    if (dialog_result_ != 1) return true;
    const size_t at = session_.PutSchedule(row, r);
    ShowLists();
    Choose(schedule_, at);
  } else if (use == "?ScheduleDelete") {
    session_.DeleteSchedule(Chosen(schedule_));
    ShowLists();
  } else if (use == "?CollectsNew" || use == "?CollectsProperties") {
    const size_t row = use == "?CollectsNew" ? 0 : Chosen(collects_);
    if (use == "?CollectsProperties" && row == 0) return true;
    POPCollectRecord r = row ? qEditPOPCollects.Rows()[row - 1] : ConfigSession::NewCollectRow();
    UpdateCollect(dialog_result_, r, [&r] { return ConfigSession::CollectProblem(r); });
    if (dialog_result_ != 1) return true;
    const size_t at = session_.PutCollect(row, r);
    ShowLists();
    if (at) Choose(collects_, at);
  } else if (use == "?CollectsDelete") {
    session_.DeleteCollect(Chosen(collects_));
    ShowLists();
  } else {
    return false;
  }
  return true;
}

}  // namespace ui
