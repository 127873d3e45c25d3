// The options window's extra tab: the lookup test and the crash test button.
#include "core/globals.h"
#include "core/recipients.h"
#include "rt/prompt.h"
#include "ui/tools_options.h"

namespace ui {

bool OptionsWindow::TakeExtraAccepted(int f) {
  const std::string use = Get(f).use;
  if (use == "?Lookup" || use == "?Lookup2") {
    const int32_t only_local =
        use == "?Lookup" ? core::TRQ_LocalOrRemote : core::TRQ_LocalOrSpecificRemote;
    SetValue(Feq("?Feedback"), ConfigSession::LookupFeedback(Value(Feq("?LookUp1")), only_local));
  } else if (use == "?ButtonGPF") {
    // A crash on request needs the crash reporter to catch and report it; until then the button
    // must not take the server down from the console.
    ShowConfigMessage(
        "The crash test is not available: this build has no crash reporter to catch and report "
        "the fault. The server keeps running.",
        rt::BUTTON_OK, rt::BUTTON_OK);
  } else {
    return false;
  }
  return true;
}

}  // namespace ui
