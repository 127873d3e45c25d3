// The main window's tray icon: added at start and after the shell restarts, retried when the
// shell refused it, and its menu.
#include <cstdlib>

#include "core/brand.h"
#include "rt/date.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "server/window/main_window.h"

namespace server {

namespace {

// A caption as a menu item: accelerator marks dropped, "&&" kept (it shows one "&").
std::string MenuText(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&') {
      out += caption[i];
    } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
      out += "&&";
      ++i;
    }
  }
  return out;
}

}  // namespace

void MainWindow::TrayAdd() {
  if (tray_.icon.empty()) return;  // the product shows no tray icon
  const bool ok = rt::TrayAdd({true, tray_.icon, tray_.tip, Thread(), Id()});
  TrayAfter(ok);
}

void MainWindow::SetTrayIcon(const std::string& icon) {
  tray_.icon = icon;
  tray_.tip = core::GlobalBrand().INFO.APPNAME.Str();
  if (tray_.added) TrayChange();  // not added yet: the add (or its retry) shows this one
}

void MainWindow::TrayChange() {
  if (tray_.icon.empty()) return;
  const bool ok = rt::TrayModify({true, tray_.icon, tray_.tip, Thread(), Id()});
  TrayAfter(ok);
}

// The shell refused: the icon is tried again more than five seconds later, on the next event.
void MainWindow::TrayAfter(bool ok) {
  tray_.added = ok;
  tray_.retry_stamp = ok ? 0 : rt::ClockTime();
}

void MainWindow::TrayRetry() {
  if (tray_.retry_stamp == 0 || std::abs(rt::ClockTime() - tray_.retry_stamp) <= 500) return;
  if (tray_.added)
    TrayChange();
  else
    TrayAdd();
}

// The menu waits for the operator on a thread of its own: the servers on the window's thread go
// on meanwhile. The choice comes back as an event.
void MainWindow::TrayMenu() {
  const std::string product = "Devev Udizev";
  const std::string transfer = caption_.empty() ? "~Send && Collect" : MenuText(caption_);
  const std::string menu = "Show " + product + "|" + (Shown() ? "" : "~") + "Hide " + product +
                           "|-|" + transfer + "|-|Exit && Shutdown Gracefully";
  const rt::ThreadNo owner = Thread();
  const int window = Id();
  rt::Start(
      [menu, owner, window] {
        const std::vector<std::string> icons = {"~z_menu_show.ico", "~z_menu_hide.ico",
                                                "~z_menu_sync.ico", "~z_menu_exit.ico"};
        rt::Post(owner, Event_TrayMenuChoice, 0, rt::Popup(menu, icons, 1), window);
      },
      "TrayMenu");
}

void MainWindow::TrayMenuChoice(int64_t choice) {
  switch (choice) {
    case 1:
      ShowMainWindow();
      break;
    case 2:
      HideMainWindow();
      break;
    case 3:
      ShowMainWindow();
      time_.PostAll();
      break;
    case 4:
      time_.StartGracefulClose();
      break;
    default:
      break;
  }
}

}  // namespace server
