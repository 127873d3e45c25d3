// ToolsOptions: the options window. Nine tabs over the working copies of one configuration
// session (ui/config_session.h); OK and Apply commit them, Cancel drops what was not committed.
// The window itself stays thin: it shows the working copies and hands the operator's requests
// to the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/config_window.h"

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

class OptionsWindow : public ConfigWindow {
 public:
  OptionsWindow();
  int TakeEvent() override;
  int TakeAccepted() override;
  int TakeNewSelection() override;
  int TakeFieldEvent() override;

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  // Declarations of the tabs (tools_options_tabs.cpp).
  void Declare();
  void DeclareTips();
  void DeclareInfo(int tab);
  void DeclareConnection(int tab);
  void DeclareSend(int tab);
  void DeclareCollect(int tab);
  void DeclareDomains(int tab);
  void DeclareMailBoxes(int tab);
  void DeclareAliases(int tab);
  void DeclareIP(int tab);
  void DeclareExtra(int tab);

  // A click on a header of the alias or SMTP rule list sorts by that column.
  void SortHeader(int list, int column);
  // The send tab (tools_options_send.cpp): the controls that follow other controls. True when
  // `feq` was theirs.
  void EnableSendTypeControls();
  bool TakeSendAccepted(int feq);
  // The connection and collect tabs (tools_options_connection.cpp).
  void ShowConnectionGroups();
  void ShowCollectGroup();
  bool TakeConnectionAccepted(int feq);
  // The extra tab's lookup test and crash test buttons (tools_options_extra.cpp).
  bool TakeExtraAccepted(int feq);
  // The send-and-collect interval in minutes beside its spin box (a negative one becomes 0).
  void ShowIntervalMinutes();

  bool ok_pressed_ = false;
  int alias_sort_column_ = 0, smtp_sort_column_ = 0;
  uint8_t alias_sort_direction_ = 0, smtp_sort_direction_ = 0;
  std::string machine_addresses_;

  // Field numbers.
  int sheet_ = 0, ip_sheet_ = 0, tab_info_ = 0, tab_smtp_filter_ = 0;
  int ok_ = 0, cancel_ = 0, apply_ = 0, help_ = 0;
  int our_ip_list_ = 0, smtp_ip_ = 0, pop_ip_ = 0, minutes_ = 0;
};

}  // namespace ui
