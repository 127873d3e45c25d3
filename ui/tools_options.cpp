// The options window: opening, the events every tab shares and the buttons at the bottom.
#include "ui/tools_options.h"

#include <algorithm>
#include <sstream>

#include "core/backup.h"
#include "core/brand.h"
#include "core/lock.h"
#include "core/options.h"
#include "net/options.h"
#include "rt/prompt.h"
#include "ui/ui.h"

namespace ui {

OptionsWindow::OptionsWindow() : ToolWindow("ToolsOptions", "", {0, 0, 470, 320}) {
  Declare();
}

std::string OptionsWindow::HelpExcluded() const {
  std::string out;
  for (const char* use : {"?LogoCompany", "?Feedback"})
    if (const int feq = Feq(use)) out += std::to_string(feq) + "|";
  return out + "|";
}

int OptionsWindow::Setup() {
  {
    core::GlobalLock g;
    const std::string caption = core::GlobalBrand().INFO.APPNAME.Str() + " - Tools Options";
    SetTitle(caption);
    SetText(Feq("?TOOLSOPTIONS"), caption);
    SetValue(Feq("?TOOLSOPTIONS"), caption);
    for (int list :
         {schedule_, dns_, collects_, domains_, mailboxes_, aliases_, smtp_rules_, pop_rules_})
      Modify(list, [](rt::Control& c) { c.line_height = core::GlobalOptions.LineHeight; });
  }
  // The whole sheet stays hidden until everything is loaded (the first display).
  SetVisible(sheet_, false);
  // "All IPs", this machine's loopback and its own addresses, each once.
  machine_addresses_ = net::NetGetHostIPList();
  std::vector<std::string> addresses = {"All IPs", "127.0.0.1"};
  std::istringstream in(machine_addresses_);
  for (std::string a; in >> a;)
    if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
  SetItems(smtp_ip_, addresses);
  SetItems(pop_ip_, addresses);
  core::BackupXMLFiles();
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  SetValue(Feq("?VERSION"),
           "Version " + b.VERSION.Str() + " (build " + std::to_string(b.BUILDNUMBER) + ")");
  SetText(our_ip_list_, "IP address(es) of this machine: " + machine_addresses_);
  session_.LoadWorkingCopies();
  ShowLists();
  // The live options as loaded (the message box waits with the lock released).
  if (core::DupOptions.PostMasterEmail == "postmaster")
    ShowConfigMessage(
        "Please note that the postmaster address on the 'Send' tab still needs to be set.",
        rt::BUTTON_OK, rt::BUTTON_OK);
  Post(kFirstDisplay);
  return rt::Level_Benign;
}

int OptionsWindow::TakeEvent() {
  switch (EventNo()) {
    case kCommit: {
      const auto result = session_.SaveWorkingCopies();
      Display();
      ShowLists();
      if (result == ConfigSession::SaveResult::Saved && ok_pressed_) {
        SetResponse(rt::RequestCompleted);
        Close();
      }
      break;
    }
    case kFirstDisplay:
      // Always the Info tab, with the SMTP filter chosen inside the IP tab.
      SetValue(ip_sheet_, "1");
      SetVisible(sheet_, true);
      SetValue(sheet_, "1");
      ShowIntervalMinutes();
      EnableSendTypeControls();
      ShowConnectionGroups();
      ShowCollectGroup();
      break;
    default:
      break;
  }
  return ToolWindow::TakeEvent();
}

int OptionsWindow::TakeNewSelection() {
  if (Field() == sheet_) {
    const std::string tab = Value(sheet_);
    if (tab == "6") SetValue(mailbox_warning_, "");
    if (tab == "7") SetValue(alias_warning_, "");
    if (tab == "3") EnableSendTypeControls();
  } else if (Field() == Feq("?DupOptions:PermanentConnectionInterval")) {
    ShowIntervalMinutes();
  }
  return rt::Level_Benign;
}

void OptionsWindow::ShowIntervalMinutes() {
  int32_t& seconds = core::DupOptions.PermanentConnectionInterval;
  if (seconds < 0) seconds = 0;
  SetValue(minutes_, IntervalMinutesText(seconds));
  Display();
}

int OptionsWindow::TakeAccepted() {
  const int f = Field();
  if (f == ok_ || f == apply_) {
    // The commit runs after this event is done, as its own event.
    ok_pressed_ = f == ok_;
    Post(kCommit);
  } else if (f == Feq("?DupOptions:PermanentConnectionInterval")) {
    ShowIntervalMinutes();
  } else if (f == cancel_) {
    SetResponse(rt::RequestCancelled);
    Close();
  } else if (!TakeSendAccepted(f) && !TakeRuleButton(f) && !TakeConnectionAccepted(f) &&
             !TakeExtraAccepted(f)) {
    TakeListButton(f);
  }
  return rt::Level_Benign;
}

// Insert, Enter (or a double click) and Delete on a list press its New, Edit and Delete buttons.
int OptionsWindow::TakeFieldEvent() {
  const int f = Field();
  if (EventNo() == rt::EVENT_MouseDown && (f == aliases_ || f == smtp_rules_) &&
      rt::ListMouseZone(EventParam()) == rt::ListZone_Header) {
    SortHeader(f, rt::ListMouseColumn(EventParam()));
    return rt::Level_Benign;
  }
  if (EventNo() != rt::EVENT_AlertKey) return rt::Level_Benign;
  const std::string use = Get(f).use;
  struct Buttons {
    const char* list;
    const char* add;
    const char* edit;
    const char* del;
  };
  static const Buttons kButtons[] = {
      {"?ScheduleQList", "?ScheduleNew", "?ScheduleProperties", "?ScheduleDelete"},
      {"?DNSqList", "?DNSNew", "?DNSProperties", "?DNSDelete"},
      {"?CollectsqList", "?CollectsNew", "?CollectsProperties", "?CollectsDelete"},
      {"?DomainsqList", "?DomNew", "?DomProperties", "?DomDelete"},
      {"?MailBoxesqList", "?MailBoxesNew", "?MailBoxesProperties", "?MailBoxesDelete"},
      {"?AliasesqList", "?AliasesNew", "?AliasesProperties", "?AliasesDelete"},
      {"?SMTPIPqList", "?SMTPIPNew", "?SMTPIPProperties", "?SMTPIPDelete"},
      {"?POPIPqList", "?POPIPNew", "?POPIPProperties", "?POPIPDelete"},
  };
  for (const Buttons& b : kButtons) {
    if (use != b.list) continue;
    switch (Keycode()) {
      case rt::Key_Insert:
        PostAccepted(Feq(b.add));
        break;
      case rt::Key_Enter:
      case rt::Key_MouseLeft2:
        PostAccepted(Feq(b.edit));
        break;
      case rt::Key_Delete:
        PostAccepted(Feq(b.del));
        break;
      default:
        break;
    }
  }
  return rt::Level_Benign;
}

void ToolsOptions() {
  OptionsWindow w;
  w.Run();
}

}  // namespace ui
