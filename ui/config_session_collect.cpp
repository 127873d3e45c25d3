// The schedule and the collection accounts of the connection and collect tabs in the
// configuration session (ui/config_session.h).
#include <string>

#include "core/globals.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "ui/config_rows.h"
#include "ui/config_session.h"

namespace ui {
namespace {

constexpr const char* kPlaceholderServer = "<Enter details>";

}  // namespace

core::ScheduleRecord ConfigSession::NewScheduleRow() {
  core::ScheduleRecord r;
  r.TIME = rt::TimeFromHms(9, 0, 0);
  r.MONDAY = r.TUESDAY = r.WEDNESDAY = r.THURSDAY = r.FRIDAY = r.SATURDAY = r.SUNDAY = 1;
  return r;
}

core::POPCollectRecord ConfigSession::NewCollectRow() {
  core::POPCollectRecord r;
  r.CSERVER = kPlaceholderServer;
  r.CPORT = 110;
  return r;
}

size_t ConfigSession::PutSchedule(size_t row, const core::ScheduleRecord& rec) {
  return PutRow(core::qEditScheduleDialUp.Rows(), row, rec, schedule_changed);
}

void ConfigSession::DeleteSchedule(size_t row) {
  DeleteRow(core::qEditScheduleDialUp.Rows(), row, schedule_changed);
}

size_t ConfigSession::PutCollect(size_t row, const core::POPCollectRecord& rec) {
  const std::string_view server = rt::Trim(rec.CSERVER.View());
  std::string why;
  if (server.empty() || server == kPlaceholderServer)
    why = "Please enter the POP server to collect from.";
  else if (rec.CPORT < 1 || rec.CPORT > 65535)
    why = "The port must be a number from 1 to 65535 (usually 110).";
  else if (rec.CMAXKB < 0 || rec.CBATCHSIZE < 0 || rec.CBATCHBYTES < 0 || rec.DELETEAFTERHOURS < 0)
    why = "The sizes, batch limits and hours cannot be negative.";
  if (!why.empty()) {
    Ask(why + " The account has not been changed.");
    return 0;
  }
  return PutRow(core::qEditPOPCollects.Rows(), row, rec, collects_changed);
}

void ConfigSession::DeleteCollect(size_t row) {
  DeleteRow(core::qEditPOPCollects.Rows(), row, collects_changed);
}

}  // namespace ui
