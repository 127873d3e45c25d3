// The options window's extra tab: the lookup test and the crash test button.
#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/recipients.h"
#include "crashreport/raise_fault.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "ui/tools_options.h"

namespace ui {

bool ValidListenAddress(std::string_view text) {
  text = rt::Trim(text);
  return text.empty() || text == "All IPs" || core::ParseRuleAddress(text).has_value();
}

bool OptionsWindow::TakeExtraAccepted(int f) {
  const std::string use = Get(f).use;
  if (use == "?Lookup" || use == "?Lookup2") {
    const int32_t only_local =
        use == "?Lookup" ? core::TRQ_LocalOrRemote : core::TRQ_LocalOrSpecificRemote;
    SetValue(Feq("?Feedback"), ConfigSession::LookupFeedback(Value(Feq("?LookUp1")), only_local));
  } else if (use == "?SMTPIPList" || use == "?POPIPList") {
    // A text the server cannot listen on would keep it from starting next time: the address
    // goes back to the one in use.
    rt::Text<16>& mine =
        use == "?SMTPIPList" ? core::DupOptions.SMTPSERVERIP : core::DupOptions.POPSERVERIP;
    if (ValidListenAddress(mine.View())) return true;
    const std::string typed(mine.View());
    {
      core::GlobalLock g;
      mine = use == "?SMTPIPList" ? core::GlobalOptions.SMTPSERVERIP.View()
                                  : core::GlobalOptions.POPSERVERIP.View();
    }
    SetValue(f, std::string(mine.View()));
    Display();
    ShowConfigMessage("\"" + typed +
                          "\" is not an address this machine can listen on. Leave it blank or "
                          "choose All IPs, or enter an IP address such as 127.0.0.1.",
                      rt::BUTTON_OK, rt::BUTTON_OK);
  } else if (use == "?ButtonGPF") {
    // The values on screen are the window's already (each input updates its variable).
    crashreport::RaiseAccessViolation();
  } else {
    return false;
  }
  return true;
}

}  // namespace ui
