// The options window's send tab: the settings sheet that follows the send type, the entries that
// follow their check boxes and the postmaster description.
#include "core/globals.h"
#include "core/options.h"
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
  if (use == "?DupOptions:SendType" || use == "?DupOptions:SendRelayPOPBeforeSMTP") {
    EnableSendTypeControls();
  } else if (use == "?DupOptions:SMTPSendErrorsToEmailAddress") {
    SetEnabled(Feq("?DupOptions:SMTPErrorsToThisEmailAddress"),
               d.SMTPSendErrorsToEmailAddress != 0);
  } else if (use == "?DupOptions:PostMasterEmail") {
    // The description follows the address each time the address is entered.
    d.PostMasterName = d.PostMasterEmail.View();
    Display();
  } else {
    return false;
  }
  return true;
}

}  // namespace ui
