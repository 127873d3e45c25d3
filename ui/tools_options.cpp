// The options window: opening, the events every tab shares and the buttons at the bottom.
#include "ui/tools_options.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/backup.h"
#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "net/options.h"
#include "rt/prompt.h"
#include "ui/help_pages.h"
#include "ui/ui.h"

namespace ui {

OptionsWindow::OptionsWindow() : ConfigWindow("ToolsOptions", "", {0, 0, 470, 320}) {
  Declare();
}

std::string OptionsWindow::HelpExcluded() const {
  std::string out;
  for (const char* use : {"?Image3", "?Image4", "?LogoCompany", "?ImageDomains", "?ImageMailBoxes",
                          "?ImageAliases", "?Feedback"})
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
  SetValue(Feq("?VERSION"), core::VersionText(b));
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
  } else if (f == help_) {
    OpenHelpPage(Procedure(), std::atoi(Value(sheet_).c_str()));
  } else if (!TakeSendAccepted(f) && !TakeDNSButton(f) && !TakeRuleButton(f) &&
             !TakeConnectionAccepted(f) && !TakeScheduleButton(f) && !TakeExtraAccepted(f)) {
    TakeListButton(f);
  }
  return rt::Level_Benign;
}

// A click on a header of the alias or SMTP rule list sorts it; the keys of every list
// (ConfigWindow).
int OptionsWindow::TakeFieldEvent() {
  const int f = Field();
  if (EventNo() == rt::EVENT_MouseDown && (f == aliases_ || f == smtp_rules_) &&
      rt::ListMouseZone(EventParam()) == rt::ListZone_Header) {
    SortHeader(f, rt::ListMouseColumn(EventParam()));
    return rt::Level_Benign;
  }
  if (EventNo() == rt::EVENT_AlertKey) TakeListKey();
  return rt::Level_Benign;
}

// A click on a header sorts by that column; the alias list goes descending first, the rule
// list ascending first. The header shows the arrow of the direction.
void OptionsWindow::SortHeader(int list, int column) {
  using namespace core;
  if (column < 1 || column > 3) return;
  const bool aliases = list == aliases_;
  int& sort_column = aliases ? alias_sort_column_ : smtp_sort_column_;
  uint8_t& direction = aliases ? alias_sort_direction_ : smtp_sort_direction_;
  direction = sort_column == column && direction == 0 ? 1 : 0;
  sort_column = column;
  if (aliases) {
    // Direction 1 ascending.
    const bool down = direction == 0;
    static const std::vector<std::vector<std::string_view>> kKeys = {
        {"ALIAS", "AMAILBOXNAME"},
        {"AMAILBOXNAME", "ALIAS"},
        {"EXTERNALADDRESS", "ALIAS", "AMAILBOXNAME"}};
    rt::KeySpec key;
    for (std::string_view name : kKeys[size_t(column - 1)]) {
      const int n = AliasRecord::Layout().Find(name);
      key.push_back(down ? -n : n);
    }
    qEditAliases.Sort(key);
  } else {
    // Direction 0 ascending; the first column's descending order reverses only the kind.
    const bool down = direction == 1;
    static const rt::KeySpec kKeys[] = {{3, 1, 2}, {1, 2, 3}, {2, 1, 3}};
    rt::KeySpec key = kKeys[column - 1];
    for (size_t i = 0; i < key.size(); ++i)
      if (down && (column != 1 || i == 0)) key[i] = -key[i];
    qEditIpRulesSMTP.Sort(key);
  }
  // The rows first: once the arrow shows, the order it names is there.
  ShowLists();
  Modify(list, [&](rt::Control& c) {
    for (size_t i = 0; i < c.columns.size(); ++i)
      c.columns[i].sort = int(i) + 1 == column ? (direction == 1 ? 1 : -1) : 0;
  });
}

void ToolsOptions() {
  OptionsWindow w;
  w.Run();
}

}  // namespace ui
