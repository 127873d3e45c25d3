// ToolsOptions: the options window. Nine tabs over the working copies of one configuration
// session (ui/config_session.h); OK and Apply commit them, Cancel drops what was not committed.
// The window itself stays thin: it shows the working copies and hands the operator's requests
// to the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/config_session.h"
#include "ui/tool_window.h"

namespace ui {

// What the send tab shows for a send type: the sheet of send settings (hidden for "don't
// send"), the tab in front (1 MX, 2 relay, 0 none) and whether the POP-before-SMTP server
// entry is enabled.
struct SendTypeView {
  bool sheet_visible = false;
  int front_tab = 0;
  bool pop_server_enabled = false;
  bool operator==(const SendTypeView&) const = default;
};
SendTypeView SendTypeControls(int32_t send_type, int32_t pop_before_smtp);

// What the connection tab shows: the dial-up group, the schedule group with its option and its
// list, the permanent-connection group, and whether its interval line is enabled.
struct ConnectionView {
  bool dialup = false, schedule = false, schedule_type = false, schedule_times = false;
  bool permanent = false, interval_enabled = true;
  bool operator==(const ConnectionView&) const = default;
};
ConnectionView ConnectionGroups(int32_t connection_type, int32_t permanent_schedule,
                                int32_t schedule_type);
// The number a dial-up entry dials: the outside line, the area code and the local number, each
// after one blank, blank parts left out.
std::string BuildNumberToDial(std::string_view outside_line, std::string_view area_code,
                              std::string_view local_number);
// The send-and-collect interval as the connection tab shows it: whole minutes, rounded down,
// a negative interval counting as 0 ("10 minutes" for 600 seconds, "0 minutes" for 59).
std::string IntervalMinutesText(int32_t seconds);

// A listen address the servers can open: blank, "All IPs", or four decimal octets.
bool ValidListenAddress(std::string_view text);

class OptionsWindow : public ToolWindow {
 public:
  OptionsWindow();
  int TakeEvent() override;
  int TakeAccepted() override;
  int TakeNewSelection() override;
  int TakeFieldEvent() override;

  // Events the window posts itself.
  static constexpr int32_t kCommit = rt::EVENT_User + 1;
  static constexpr int32_t kFirstDisplay = rt::EVENT_User + 2;

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  // Declarations of the tabs (tools_options_tabs.cpp).
  void Declare();
  void DeclareInfo(int tab);
  void DeclareConnection(int tab);
  void DeclareSend(int tab);
  void DeclareCollect(int tab);
  void DeclareDomains(int tab);
  void DeclareMailBoxes(int tab);
  void DeclareAliases(int tab);
  void DeclareIP(int tab);
  void DeclareExtra(int tab);
  int AddList(const std::string& use, rt::Rect pos, int parent, std::vector<rt::ListColumn> cols);

  // The lists drawn from the working copies (tools_options_lists.cpp).
  void ShowLists();
  void ShowMasterLists();
  // The buttons of the domains, mailboxes and aliases tabs.
  bool TakeListButton(int feq);
  void SortHeader(int list, int column);
  size_t Chosen(int list) const;
  void Choose(int list, size_t row);
  void Warn(int field, const std::string& text);
  // The send tab (tools_options_send.cpp) and the IP filter tab (tools_options_ipfilter.cpp):
  // their buttons and the controls that follow other controls. True when `feq` was theirs.
  void EnableSendTypeControls();
  bool TakeSendAccepted(int feq);
  bool TakeRuleButton(int feq);
  // The connection and collect tabs (tools_options_connection.cpp).
  void ShowConnectionGroups();
  void ShowCollectGroup();
  bool TakeConnectionAccepted(int feq);
  // The extra tab's lookup test and crash test buttons (tools_options_extra.cpp).
  bool TakeExtraAccepted(int feq);
  // The send-and-collect interval in minutes beside its spin box (a negative one becomes 0).
  void ShowIntervalMinutes();

  ConfigSession session_;
  bool ok_pressed_ = false;
  uint8_t dialog_result_ = 0;
  int alias_sort_column_ = 0, smtp_sort_column_ = 0;
  uint8_t alias_sort_direction_ = 0, smtp_sort_direction_ = 0;
  std::string machine_addresses_;

  // Field numbers.
  int sheet_ = 0, ip_sheet_ = 0, tab_info_ = 0, tab_smtp_filter_ = 0;
  int ok_ = 0, cancel_ = 0, apply_ = 0, help_ = 0;
  int domains_ = 0, dom_new_ = 0, dom_edit_ = 0, dom_delete_ = 0, domain_warning_ = 0;
  int mailboxes_ = 0, mb_new_ = 0, mb_edit_ = 0, mb_delete_ = 0, mailbox_warning_ = 0;
  int aliases_ = 0, al_new_ = 0, al_edit_ = 0, al_delete_ = 0, alias_warning_ = 0;
  int schedule_ = 0, collects_ = 0, dns_ = 0, smtp_rules_ = 0, pop_rules_ = 0;
  int our_ip_list_ = 0, smtp_ip_ = 0, pop_ip_ = 0, minutes_ = 0;
};

}  // namespace ui
