// The main window's hyperlink object: its links open the product's web address, and the
// shutdown picture closes the program.
#include "core/brand.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"

namespace server {

void MainLinkglow::TakeEvent() {
  rt::Window* w = Window();
  if (!w) return;
  const int32_t event = w->EventNo();
  const MainWindow::Fields& f = main_.F();
  if (event == rt::EVENT_Accepted || event == rt::EVENT_NewSelection)
    SetURL(f.URLPRODUCT, core::GlobalBrand().INFO.URLPRODUCT.View());
  if (event == rt::EVENT_Accepted && w->Field() == f.IMAGESHUTDOWN) {
    main_.TimeManager().PostShutDownNow();
    return;
  }
  running_control = w->Field();
  LinkglowClass::TakeEvent();
  running_control = 0;
}

int32_t MainLinkglow::Run(int32_t max_length) {
  const MainWindow::Fields& f = main_.F();
  const int c = running_control;
  if (c == f.URLPRODUCT || c == f.LOGOCOMPANY) URLTORUN = core::GlobalBrand().INFO.URLPRODUCT.Str();
  return LinkglowClass::Run(0);
}

std::string MainLinkglow::GetItemURL(int) {
  return "";
}

}  // namespace server
