// The progress window of a table conversion: a text (?WAITMESS), a bar from 0 to 100
// (?PROGRESSPERCENT) and the old file's name (?NAMEOUTFILE); no title. It is drawn by the
// console while the converting thread works and takes no input. Silent runs ("/silentupgrading",
// "/SHIFTWELLSILENT") show none; what it shows goes to the library's log either way.
#pragma once

#include <string>
#include <string_view>

#include "rt/window.h"
#include "upgrade/messages.h"

namespace upgrade {

class ProgressWindow : public rt::Window {
 public:
  explicit ProgressWindow(std::string_view file);
  ~ProgressWindow() override;

  // Shows a progress message (M12, M16, M17, M18) and logs it with the file's name.
  void Say(Msg m);
  // The bar at `done` of `total`; redrawn only when the whole percentage changes.
  void Progress(int64_t done, int64_t total);
  bool Showing() const { return showing_; }

 private:
  std::string file_;
  int wait_mess_, percent_, name_out_;
  int shown_percent_ = -1;
  bool showing_ = false;
};

}  // namespace upgrade
