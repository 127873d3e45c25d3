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

ConfigSession::Refusal ConfigSession::CollectProblem(const core::POPCollectRecord& rec) {
  const std::string_view server = rt::Trim(rec.CSERVER.View());
  if (server.empty() || server == kPlaceholderServer)
    return {"Please enter the POP server to collect from (a name such as pop.example.com).",
            "?server"};
  if (rec.CPORT < 1 || rec.CPORT > 65535)
    return {"The port must be a number from 1 to 65535 (usually 110).", "?port"};
  if (rec.CMAXKB < 0) return {"The largest message size cannot be negative (0: no limit).", "?maxkb"};
  if (rec.CBATCHSIZE < 0 || rec.CBATCHBYTES < 0)
    return {"The batch limits cannot be negative.", rec.CBATCHSIZE < 0 ? "?BatchSize" : "?BatchBytes"};
  if (rec.DELETEAFTERHOURS < 0)
    return {"The hours after which messages are deleted cannot be negative.", "?DeleteAfterHours"};
  return {};
}

size_t ConfigSession::PutCollect(size_t row, const core::POPCollectRecord& rec) {
  if (const std::string why = CollectProblem(rec).why; !why.empty()) {
    Ask(why + " The account has not been changed.");
    return 0;
  }
  return PutRow(core::qEditPOPCollects.Rows(), row, rec, collects_changed);
}

void ConfigSession::DeleteCollect(size_t row) {
  DeleteRow(core::qEditPOPCollects.Rows(), row, collects_changed);
}

}  // namespace ui
