// The options window's send tab: the settings sheet that follows the send type, the entries that
// follow their check boxes, the postmaster description and the DNS server buttons.
#include "core/globals.h"
#include "core/options.h"
#include "ui/property_dialogs.h"
#include "ui/tools_options.h"

namespace ui {

SendTypeView SendTypeControls(int32_t send_type, int32_t pop_before_smtp) {
  SendTypeView v;
  v.sheet_visible = send_type == 2 || send_type == 3;
  v.front_tab = send_type == 2 ? 1 : send_type == 3 ? 2 : 0;
  v.pop_server_enabled = pop_before_smtp != 0;
  return v;
}

void OptionsWindow::EnableSendTypeControls() {
  const core::OptionsRecord& d = core::DupOptions;
  const SendTypeView v = SendTypeControls(d.SendType, d.SendRelayPOPBeforeSMTP);
  const int sheet = Feq("?SheetSendSettings");
  SetVisible(sheet, v.sheet_visible);
  if (v.front_tab) SetValue(sheet, std::to_string(v.front_tab));
  SetEnabled(Feq("?DupOptions:SendRelayPOPBeforeSMTPServer"), v.pop_server_enabled);
}

bool OptionsWindow::TakeSendAccepted(int f) {
  using namespace core;
  const std::string use = Get(f).use;
  OptionsRecord& d = DupOptions;
  dialog_result_ = 0;
  if (use == "?DupOptions:SendType" || use == "?DupOptions:SendRelayPOPBeforeSMTP") {
    EnableSendTypeControls();
  } else if (use == "?DupOptions:SMTPSendErrorsToEmailAddress") {
    SetEnabled(Feq("?DupOptions:SMTPErrorsToThisEmailAddress"),
               d.SMTPSendErrorsToEmailAddress != 0);
  } else if (use == "?DupOptions:PostMasterEmail") {
    // The description follows the address each time the address is entered.
    d.PostMasterName = d.PostMasterEmail.View();
    Display();
  } else if (use == "?DNSUp" || use == "?DNSDown") {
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
    UpdateDNS(dialog_result_, r);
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

}  // namespace ui
