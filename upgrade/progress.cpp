#include "upgrade/progress.h"

#include <algorithm>

namespace upgrade {

ProgressWindow::ProgressWindow(std::string_view file)
    : rt::Window("ds_UpgradeFile", "", rt::Rect{0, 0, 300, 58}), file_(file) {
  wait_mess_ = Add(rt::ControlKind::String, "?WAITMESS", "", rt::Rect{10, 8, 280, 10});
  percent_ = Add(rt::ControlKind::Progress, "?PROGRESSPERCENT", "", rt::Rect{10, 22, 280, 12});
  SetRange(percent_, 0, 100);
  SetValue(percent_, "0");
  name_out_ = Add(rt::ControlKind::String, "?NAMEOUTFILE", "", rt::Rect{10, 40, 280, 10});
  SetValue(name_out_, file_.substr(0, 55));
  SetTitleAsIs(true);
  if (Switches().noProgress || Switches().silent) return;
  OpenShown();
  showing_ = true;
}

ProgressWindow::~ProgressWindow() {
  if (showing_) CloseShown();
}

void ProgressWindow::Say(Msg m) {
  const std::string text = MessageText(m);
  SetValue(wait_mess_, text.substr(0, 40));
  UpgradeLog(text + " " + file_);
}

void ProgressWindow::Progress(int64_t done, int64_t total) {
  const int percent = total > 0 ? int(std::min<int64_t>(done * 100 / total, 100)) : 100;
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  SetValue(percent_, std::to_string(percent));
}

}  // namespace upgrade
