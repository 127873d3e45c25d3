// The demo program's windows for the browser tests: a main window with every kind of control,
// a message box, a tray icon with its pop-up menu, and a tool window on a thread of its own.
#pragma once

#include <string>

#include "rt/window.h"

namespace demo {

// Posted to the main window's thread when the tool window closes.
constexpr int32_t EVENT_ToolClosed = rt::EVENT_User + 1;

class MainWindow : public rt::Window {
 public:
  MainWindow();
  int Init() override;
  int Kill() override;
  int TakeEvent() override;
  int TakeAccepted() override;
  int TakeCloseEvent() override;

 private:
  void Declare();
  void DeclareStatusTab(int tab);
  void DeclareLogTab(int tab);
  void DeclareSettingsTab(int tab);
  void Log(const std::string& line);
  void TrayMenu();
  void SetTray(const std::string& icon, const std::string& tip);
  void EditMailbox();

  bool real_close_ = false;
  int sends_ = 0;
  // Bound variables.
  std::string server_name_ = "mail.example.org";
  std::string password_ = "secret";
  int32_t threads_ = 3;
  int32_t send_type_ = 1;
  int32_t dont_hang_up_ = 0;
  int32_t use_relay_ = 0;
  std::string relay_host_;
  // Field numbers.
  int file_tray_, file_exit_, tools_open_, tools_ask_, help_about_;
  int send_now_, go_, ask_, open_tool_, dont_hang_up_feq_, progress_, status_send_;
  int use_relay_feq_, group_relay_, event_log_, summary_, mailboxes_;
};

// A property dialog: runs inside the main window's event, on its thread, and edits the
// caller's buffer in place.
class MailboxDialog : public rt::Window {
 public:
  explicit MailboxDialog(std::string* name);
  int TakeAccepted() override;

 private:
  int ok_, cancel_;
};

class ToolWindow : public rt::Window {
 public:
  explicit ToolWindow(rt::ThreadNo main_thread);
  int TakeAccepted() override;
  int Kill() override;

 private:
  rt::ThreadNo main_thread_;
  std::string note_;
  int close_;
  int on_top_;
};

}  // namespace demo
