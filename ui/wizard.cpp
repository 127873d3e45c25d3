// The wizard: its navigation, opening, the buttons below the pages and the controls that show or
// hide others. The lists' buttons are the configuration windows' (ui/config_window.h).
#include "ui/wizard.h"

#include <algorithm>

#include "core/backup.h"
#include "core/brand.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/options.h"
#include "help/help.h"
#include "net/options.h"
#include "rt/prompt.h"
#include "ui/help_pages.h"
#include "ui/ui.h"

namespace ui {

int WizardClampPage(int page) {
  return std::clamp(page, 1, kWizardPages);
}

// Each skip is tested on the page as the test before left it.
int WizardNextPage(int page, const WizardChoices& c) {
  if (page == 3 && c.connection_type != 2) page += 3;  // no dial-up pages
  if (page == 5 && c.schedule_type != 2) page += 1;    // no schedule times
  if (page == 8 && c.send_type == 1) page += 1;        // no sending settings
  if (page == 10 && c.collect_type != 2) page += 1;    // no collection accounts
  return WizardClampPage(page + 1);
}

int WizardBackPage(int page, const WizardChoices& c) {
  if (page == 7 && c.connection_type != 2) page -= 3;
  if (page == 7 && c.schedule_type != 2) page -= 1;
  if (page == 10 && c.send_type == 1) page -= 1;
  if (page == 12 && c.collect_type != 2) page -= 1;
  return WizardClampPage(page - 1);
}

WizardButtons WizardPageButtons(int page) {
  page = WizardClampPage(page);
  WizardButtons b;
  b.back_enabled = page != 1;
  b.next_enabled = page != kWizardPages;
  b.finish_text = page == kWizardPages ? "Sa&ve" : "Finish";
  return b;
}

WizardGroups WizardGroupsFor(const WizardChoices& c) {
  WizardGroups g;
  g.dialup = c.connection_type == 2;
  g.schedule_times = c.schedule_type == 2;
  g.relay = c.send_type == 3;
  g.dns = c.send_type == 2;
  return g;
}

WizardWindow::WizardWindow() : ConfigWindow("Wizard", "", {0, 0, 438, 316}) {
  Declare();
}

std::string WizardWindow::HelpExcluded() const {
  std::string out;
  for (int feq : {logo_, setup_box_, company_logo_})
    if (feq) out += std::to_string(feq) + "|";
  return out + "|";
}

WizardChoices WizardWindow::Choices() const {
  const core::OptionsRecord& d = core::DupOptions;
  return {d.ConnectionType, d.ScheduleType, d.SendType, d.CollectType};
}

int WizardWindow::Setup() {
  {
    core::GlobalLock g;
    const std::string caption = core::GlobalBrand().INFO.APPNAME.Str() + " - Configuration Wizard";
    SetTitle(caption);
    SetValue(Feq("?CONFIGURATIONWIZARD"), caption);
    for (int list :
         {schedule_, dns_, collects_, domains_, mailboxes_, aliases_, smtp_rules_, pop_rules_})
      Modify(list, [](rt::Control& c) { c.line_height = core::GlobalOptions.LineHeight; });
  }
  core::BackupXMLFiles();
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  SetValue(Feq("?VERSION"), core::VersionText(b));
  // Hidden until everything is loaded (the first display).
  for (int feq : {sheet_, logo_, setup_box_}) SetVisible(feq, false);
  SetText(our_ip_list_, "IP address(es) of this machine: " + net::NetGetHostIPList());
  SetValue(alias_warning_, "");
  session_.LoadWorkingCopies();
  ShowLists();
  ShowGroups();
  // The message box waits with the lock released.
  if (core::DupOptions.PostMasterEmail == "postmaster")
    rt::Message(
        "Please note that the postmaster address in the Send configuration still needs "
        "to be set.",
        kConfigCaption, rt::Icon::Information, rt::BUTTON_OK, rt::BUTTON_OK);
  Post(kFirstDisplay);
  return rt::Level_Benign;
}

void WizardWindow::ShowGroups() {
  const WizardGroups g = WizardGroupsFor(Choices());
  SetVisible(Feq("?GROUPDIALUP"), g.dialup);
  SetVisible(Feq("?GROUPSCHEDULETIMES"), g.schedule_times);
  SetVisible(Feq("?GROUPRELAYSERVER"), g.relay);
  SetVisible(Feq("?GROUPDNSSERVER"), g.dns);
}

void WizardWindow::ShowPage() {
  page_ = WizardClampPage(page_);
  const WizardButtons b = WizardPageButtons(page_);
  // The page and its buttons change in one step: the console never shows a page with the
  // buttons of another. Enter presses the button the page leads on with.
  const std::string page = std::to_string(page_);
  ModifyAll([&](rt::Control& c) {
    if (c.feq == sheet_) {
      c.value = page;
    } else if (c.feq == back_) {
      c.enabled = b.back_enabled;
    } else if (c.feq == next_) {
      c.enabled = b.next_enabled;
      c.is_default = b.next_enabled;
    } else if (c.feq == finish_) {
      c.text = b.finish_text;
      c.is_default = !b.next_enabled;
    } else {
      return false;
    }
    return true;
  });
  // A page shows the warnings of its own list only while it is shown.
  if (page_ == 13) SetValue(mailbox_warning_, "");
  Display();
}

int WizardWindow::TakeEvent() {
  switch (EventNo()) {
    case kCommit: {
      const auto result = session_.SaveWorkingCopies();
      ShowLists();
      Display();
      if (result == ConfigSession::SaveResult::Saved && close_after_save_) {
        SetResponse(rt::RequestCompleted);
        Close();
      }
      close_after_save_ = false;
      break;
    }
    case kFirstDisplay:
      SetValue(ip_sheet_, "1");
      for (int feq : {sheet_, logo_, setup_box_}) SetVisible(feq, true);
      ShowPage();
      break;
    default:
      break;
  }
  return ToolWindow::TakeEvent();
}

int WizardWindow::TakeAccepted() {
  using namespace core;
  const int f = Field();
  const std::string use = Get(f).use;
  dialog_result_ = 0;
  if (f == next_) {
    page_ = WizardNextPage(page_, Choices());
    ShowPage();
  } else if (f == back_) {
    page_ = WizardBackPage(page_, Choices());
    ShowPage();
  } else if (f == finish_) {
    if (page_ == kWizardPages) {
      PostAccepted(ok_);
    } else {
      page_ = kWizardPages;
      ShowPage();
    }
  } else if (f == ok_) {
    if (PostmasterRefused()) return rt::Level_Benign;
    close_after_save_ = true;
    Post(kCommit);
  } else if (f == cancel_) {
    SetResponse(rt::RequestCancelled);
    Close();
  } else if (use == "?ButtonHelp") {
    OpenHelpPage(Procedure(), page_);
  } else if (use == "?ButtonDocumentation") {
    OpenHelpPage("index");
  } else if (use == "?DupOptions:ConnectionType" || use == "?DupOptions:ScheduleType" ||
             use == "?DupOptions:SendType") {
    ShowGroups();
  } else if (use == "?DupOptions:PostMasterEmail") {
    // The description follows the address each time the address is entered.
    DupOptions.PostMasterName = DupOptions.PostMasterEmail.View();
    SetText(postmaster_refused_, "");  // said of the address as it was; judged again at Save
    Display();
  } else if (use == "?NewDunEntry" || use == "?DUNSettings") {
    ShowConfigMessage(kNoDialUpEditor, rt::BUTTON_OK, rt::BUTTON_OK);
  } else if (use == "?UseSelectedEntryDefaults") {
    // Without a phone book no entry can be chosen, so there is nothing to copy.
  } else if (!TakeDNSButton(f) && !TakeRuleButton(f) && !TakeScheduleButton(f)) {
    TakeListButton(f);
  }
  return rt::Level_Benign;
}

bool WizardWindow::PostmasterRefused() {
  const ConfigSession::Refusal r =
      ConfigSession::PostmasterProblem(core::DupOptions.PostMasterEmail.View());
  SetText(postmaster_refused_, r.why);
  if (r.why.empty()) return false;
  page_ = kPostmasterPage;
  ShowPage();
  core::PlayErrorSound();
  FocusField(Feq(r.field));
  return true;
}

int WizardWindow::TakeFieldEvent() {
  if (EventNo() == rt::EVENT_AlertKey) TakeListKey();
  return rt::Level_Benign;
}

void Wizard() {
  WizardWindow w;
  w.Run();
}

}  // namespace ui
