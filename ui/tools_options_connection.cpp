// The options window's connection and collect tabs: the groups that follow the connection type,
// and the dial-up buttons.
#include <algorithm>

#include "core/globals.h"
#include "core/options.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "ui/tools_options.h"

namespace ui {
ConnectionView ConnectionGroups(int32_t connection_type, int32_t permanent_schedule,
                                int32_t schedule_type) {
  ConnectionView v;
  if (connection_type == 2) {
    v.dialup = v.schedule = v.schedule_type = true;
    v.schedule_times = schedule_type == 2;
  } else {
    v.permanent = true;
    v.schedule = v.schedule_times = permanent_schedule != 0;
    v.interval_enabled = permanent_schedule == 0;
  }
  return v;
}

std::string BuildNumberToDial(std::string_view outside_line, std::string_view area_code,
                              std::string_view local_number) {
  std::string number(rt::Trim(outside_line));
  for (std::string_view part : {area_code, local_number}) {
    part = rt::Trim(part);
    if (part.empty()) continue;
    if (!number.empty()) number += ' ';
    number += part;
  }
  return number;
}

std::string IntervalMinutesText(int32_t seconds) {
  return std::to_string(std::max(seconds, int32_t{0}) / 60) + " minutes";
}

void OptionsWindow::ShowConnectionGroups() {
  const core::OptionsRecord& d = core::DupOptions;
  const ConnectionView v = ConnectionGroups(d.ConnectionType, d.PermanentSchedule, d.ScheduleType);
  // The login fields are the dial-up entry's: they go with its group.
  SetVisible(Feq("?GROUPDIALUP"), v.dialup);
  SetVisible(Feq("?GroupLogin"), v.dialup);
  SetVisible(Feq("?GROUPSCHEDULE"), v.schedule);
  SetVisible(Feq("?DupOptions:ScheduleType"), v.schedule_type);
  SetVisible(Feq("?GROUPSCHEDULETIMES"), v.schedule_times);
  SetVisible(Feq("?GROUPPERM"), v.permanent);
  SetEnabled(Feq("?GROUPINTERVAL"), v.interval_enabled);
}

void OptionsWindow::ShowCollectGroup() {
  SetVisible(Feq("?GROUPPOPSERVERSETTINGS"), core::DupOptions.CollectType == core::kCollectOn);
}

bool OptionsWindow::TakeConnectionAccepted(int f) {
  using namespace core;
  const std::string use = Get(f).use;
  if (use == "?DupOptions:ConnectionType" || use == "?DupOptions:PermanentSchedule" ||
      use == "?DupOptions:ScheduleType") {
    ShowConnectionGroups();
  } else if (use == "?DupOptions:CollectType") {
    ShowCollectGroup();
  } else if (use == "?NewDunEntry" || use == "?DUNSettings") {
    ShowConfigMessage(kNoDialUpEditor, rt::BUTTON_OK, rt::BUTTON_OK);
  } else if (use == "?UseSelectedEntryDefaults") {
    // Without a phone book no entry can be chosen, so there is nothing to copy.
  } else {
    return false;
  }
  return true;
}

}  // namespace ui
