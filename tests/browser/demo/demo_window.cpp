#include "demo_window.h"

#include <cstdlib>

#include "rt/prompt.h"

namespace demo {

namespace {

using K = rt::ControlKind;

const char* EventName(int32_t e) {
  switch (e) {
    case rt::EVENT_Accepted:
      return "Accepted";
    case rt::EVENT_NewSelection:
      return "NewSelection";
    case rt::EVENT_Selected:
      return "Selected";
    case rt::EVENT_AlertKey:
      return "AlertKey";
    case rt::EVENT_MouseDown:
      return "MouseDown";
  }
  return nullptr;
}

constexpr const char* kTitle = "Demo Mail Server";

}  // namespace

MainWindow::MainWindow() : Window("Main", kTitle, {0, 0, 420, 272}) {
  Declare();
}

void MainWindow::Declare() {
  const int bar = Add(K::Menubar, "?Menubar");
  const int file = Add(K::Menu, "?File", "&File", {}, bar);
  file_tray_ = Add(K::Item, "?FileSendToTray", "Send To &Tray", {}, file);
  Add(K::Item, "?FileSeparator", "", {}, file);
  file_exit_ = Add(K::Item, "?FileExit", "Exit && Shutdown No&w", {}, file);
  const int tools = Add(K::Menu, "?Tools", "&Tools", {}, bar);
  // A command the window blanks out (as the real Go item with nothing to send or collect),
  // then a separator: neither may leave a line at the top of the menu.
  SetEnabled(Add(K::Item, "?ToolsGo", "", {}, tools), false);
  Add(K::Item, "?ToolsSeparator", "", {}, tools);
  tools_open_ = Add(K::Item, "?ToolsOpen", "Open &Tool Window", {}, tools);
  tools_ask_ = Add(K::Item, "?ToolsAsk", "&Ask a Question", {}, tools);
  const int advanced = Add(K::Menu, "?ToolsAdvanced", "Ad&vanced", {}, tools);
  Add(K::Item, "?ToolsReRead", "ReRead XML Files (when next idle)", {}, advanced);
  const int greyed = Add(K::Item, "?ToolsCrash", "Critical Section Test (Fail)", {}, advanced);
  SetEnabled(greyed, false);
  const int help = Add(K::Menu, "?Help", "&Help", {}, bar);
  help_about_ = Add(K::Item, "?HelpAbout", "&About...", {}, help);

  Add(K::Image, "?LogoApp", "", {8, 5, 24, 24});
  SetPicture(Feq("?LogoApp"), "~LOGO.ICO");
  Add(K::String, "?TitleName", kTitle, {38, 6, 200, 11});
  Add(K::String, "?Version", "v0.1.0", {38, 17, 100, 10});
  Add(K::Link, "?URLProduct", "www.example.org", {330, 11, 82, 10});

  const int sheet = Add(K::Sheet, "?TabWholeLot", "", {6, 33, 408, 182});
  DeclareStatusTab(Add(K::Tab, "?TabStatus", " Status ", {}, sheet));
  DeclareLogTab(Add(K::Tab, "?TabSend", " Sending Log ", {}, sheet));
  DeclareSettingsTab(Add(K::Tab, "?TabSettings", " Settings ", {}, sheet));

  Add(K::Prompt, "?EventsPrompt", "Events:", {6, 219, 60, 9});
  event_log_ = Add(K::Text, "?EventLog", "", {6, 229, 408, 38});
  Modify(event_log_, [](rt::Control& c) {
    c.readonly = true;
    c.tip = "What the window has seen";
  });
}

void MainWindow::DeclareStatusTab(int tab) {
  mailboxes_ = Add(K::List, "?MailBoxesList", "", {14, 52, 236, 92}, tab);
  Modify(mailboxes_, [](rt::Control& c) {
    c.columns = {
        {"", 12, false, true}, {"Mailbox", 110}, {"Messages", 50, true}, {"Size (KB)", 50, true}};
    c.icons = {"~MAILBOX.ICO", "~OUTBOX.ICO"};
    c.rows = {{"1", "postmaster", "3", "12"},
              {"1", "sales", "12", "340"},
              {"1", "support", "0", "0"},
              {"2", "Outbox", "2", "8"}};
    c.row_styles = {"", "bold", "muted", "warning"};
    c.value = "1";
    c.alert_keys = {rt::Key_Insert, rt::Key_Delete, rt::Key_Enter, rt::Key_MouseLeft2};
  });
  Add(K::Prompt, "?SendingPrompt", "Sending:", {260, 52, 40, 10}, tab);
  status_send_ = Add(K::String, "?StatusSend", "Idle", {300, 52, 106, 10}, tab);
  progress_ = Add(K::Progress, "?ProgressSend", "", {260, 65, 146, 8}, tab);
  SetRange(progress_, 0, 100);
  SetValue(progress_, "0");
  dont_hang_up_feq_ =
      Add(K::Check, "?DontHangUp", " &Don't Hang Up This Time", {260, 79, 146, 10}, tab);
  Bind(dont_hang_up_feq_, &dont_hang_up_);
  send_now_ = Add(K::Button, "?SendNow", "&Send Now", {260, 95, 70, 14}, tab);
  go_ = Add(K::Button, "?Go", "Send && &Collect", {336, 95, 70, 14}, tab);
  Modify(go_, [](rt::Control& c) { c.is_default = true; });
  ask_ = Add(K::Button, "?Ask", "&Ask...", {260, 114, 70, 14}, tab);
  open_tool_ = Add(K::Button, "?OpenTool", "Open &Tool", {336, 114, 70, 14}, tab);
  SetTip(open_tool_, "Opens a window on a thread of its own");
  Add(K::Prompt, "?SummaryPrompt", "Transaction Summary", {14, 150, 120, 10}, tab);
  summary_ = Add(K::Text, "?GlobalLogData", "", {14, 160, 392, 48}, tab);
  Modify(summary_, [](rt::Control& c) { c.readonly = true; });
  SetValue(summary_,
           "12 Mar 2025, 09:14:02 Process All -> Send && Collect\n"
           "12 Mar 2025, 09:14:05 3 messages sent, 1 collected\n");
}

void MainWindow::DeclareLogTab(int tab) {
  const int list = Add(K::List, "?ListSendLog", "", {14, 52, 392, 156}, tab);
  Modify(list, [](rt::Control& c) {
    c.columns = {{"Time", 34}, {"Host", 90}, {"Event", 260}};
    c.rows = {{"09:14", "mx1.example.net", "Connected"},
              {"09:14", "mx1.example.net", "250 OK: queued as 7F3A2"},
              {"09:15", "mx.example.com", "451 Try again later"},
              {"09:16", "smtp.example.info", "550 No such user"}};
    c.row_styles = {"", "success", "warning", "error"};
    // More rows than the list shows: PageUp and PageDown have pages to move by.
    for (int i = 0; i < 36; ++i) {
      c.rows.push_back({"10:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                        "mx.example.net", "250 OK: queued"});
      c.row_styles.push_back("");
    }
  });
}

void MainWindow::DeclareSettingsTab(int tab) {
  const int server = Add(K::Group, "?GroupServer", "Server", {14, 55, 192, 112}, tab);
  struct Field {
    const char* prompt;
    const char* use;
    K kind;
  };
  const Field fields[] = {{"Server &name:", "?ServerName", K::Entry},
                          {"&Password:", "?Password", K::Entry},
                          {"&Threads:", "?Threads", K::Spin},
                          {"&Kind:", "?Kind", K::DropList},
                          {"&Listen on:", "?ServerIP", K::DropCombo}};
  int y = 66;
  for (const auto& f : fields) {
    Add(K::Prompt, std::string(f.use) + "Prompt", f.prompt, {22, y + 1, 56, 10}, server);
    Add(f.kind, f.use, "", {80, y, f.kind == K::Spin ? 40 : 118, 12}, server);
    y += 19;
  }
  Bind(Feq("?ServerName"), &server_name_);
  Bind(Feq("?Password"), &password_);
  Modify(Feq("?Password"), [](rt::Control& c) { c.password = true; });
  Bind(Feq("?Threads"), &threads_);
  SetRange(Feq("?Threads"), 1, 5);
  SetItems(Feq("?Kind"), {"Mailbox", "Alias", "Domain"});
  SetValue(Feq("?Kind"), "1");
  SetItems(Feq("?ServerIP"), {"All IPs", "127.0.0.1"});
  SetValue(Feq("?ServerIP"), "All IPs");

  const int option = Add(K::Option, "?SendType", "Send mail", {214, 55, 192, 60}, tab);
  Add(K::Radio, "?SendType:1", "&Directly (own DNS look-ups)", {222, 67, 180, 10}, option);
  Add(K::Radio, "?SendType:2", "Through a &relay server", {222, 81, 180, 10}, option);
  Add(K::Radio, "?SendType:3", "&Hold in the outbox", {222, 95, 180, 10}, option);
  Bind(option, &send_type_);
  use_relay_feq_ = Add(K::Check, "?UseRelay", "&Use a relay server", {214, 121, 192, 10}, tab);
  Bind(use_relay_feq_, &use_relay_);
  group_relay_ = Add(K::Group, "?GroupRelay", "Relay", {214, 137, 192, 30}, tab);
  Add(K::Prompt, "?RelayHostPrompt", "&Host:", {222, 149, 30, 10}, group_relay_);
  Bind(Add(K::Entry, "?RelayHost", "", {254, 148, 144, 12}, group_relay_), &relay_host_);
  SetEnabled(group_relay_, false);

  Add(K::Line, "?Line1", "", {14, 173, 392, 1}, tab);
  Add(K::Box, "?Box1", "", {14, 180, 392, 26}, tab);
  Add(K::Prompt, "?ApplyNote", "Changes take effect when you press Apply.", {22, 188, 250, 10},
      tab);
  Add(K::Button, "?Apply", "A&pply", {336, 186, 62, 14}, tab);
}

int MainWindow::Init() {
  Display();
  SetTray("~SERVER.ICO", std::string(kTitle) + " - idle");
  return rt::Level_Benign;
}

int MainWindow::Kill() {
  rt::TrayRemove();
  return rt::Level_Benign;
}

void MainWindow::SetTray(const std::string& icon, const std::string& tip) {
  rt::TrayIcon t{true, icon, tip, Thread() ? Thread() : rt::Current(), Id()};
  if (!rt::TrayModify(t)) rt::TrayAdd(t);
}

void MainWindow::Log(const std::string& line) {
  SetValue(event_log_, Value(event_log_) + line + "\n");
}

// Every field event the window sees goes to its event log: "Accepted ?Name = value".
int MainWindow::TakeEvent() {
  if (const char* name = EventName(EventNo()); name && Field()) {
    std::string detail = Value(Field());
    if (EventNo() == rt::EVENT_AlertKey) detail = std::to_string(EventParam());
    if (EventNo() == rt::EVENT_MouseDown)
      detail = "column " + std::to_string(rt::ListMouseColumn(EventParam()));
    Log(std::string(name) + " " + Get(Field()).use + (detail.empty() ? "" : " = " + detail));
  }
  switch (EventNo()) {
    case rt::EVENT_TrayLeftUp:
      Show();
      Log("Shown from the tray");
      break;
    case rt::EVENT_TrayRightUp:
      TrayMenu();
      break;
    case EVENT_ToolClosed:
      Log("Tool window closed");
      break;
    case rt::EVENT_AlertKey:
      if (Field() == mailboxes_ && Keycode() == rt::Key_MouseLeft2) EditMailbox();
      break;
    case rt::EVENT_MouseDown:
      // A header press sorts by that column: the arrow shows the direction, a second press on
      // the same column turns it round.
      if (Field() == mailboxes_ && rt::ListMouseZone(EventParam()) == rt::ListZone_Header) {
        const int column = rt::ListMouseColumn(EventParam());
        Modify(mailboxes_, [column](rt::Control& c) {
          for (int i = 0; i < int(c.columns.size()); ++i)
            c.columns[size_t(i)].sort =
                i + 1 == column ? (c.columns[size_t(i)].sort == 1 ? -1 : 1) : 0;
        });
      }
      break;
  }
  return Window::TakeEvent();
}

// The chosen mailbox's properties in a modal dialog; OK writes the name back to the row.
void MainWindow::EditMailbox() {
  rt::Control list = Get(mailboxes_);
  const size_t row = size_t(std::atoi(list.value.c_str()));
  if (row < 1 || row > list.rows.size()) return;
  std::string name = list.rows[row - 1][1];
  MailboxDialog dialog(&name);
  if (dialog.Run() != rt::RequestCompleted) return;
  list.rows[row - 1][1] = name;
  SetRows(mailboxes_, list.rows, list.row_styles);
  Log("Mailbox renamed to " + name);
}

void MainWindow::TrayMenu() {
  const std::string menu = std::string("Show ") + kTitle + "|" + (Shown() ? "" : "~") + "Hide " +
                           kTitle + "|-|Send && Collect|-|Exit && Shutdown Gracefully";
  switch (rt::Popup(menu)) {
    case 1:
      Show();
      Log("Shown from the tray");
      break;
    case 2:
      Hide();
      break;
    case 3:
      PostAccepted(go_);
      break;
    case 4:
      real_close_ = true;
      Close();
      break;
  }
}

int MainWindow::TakeAccepted() {
  const int f = Field();
  if (f == send_now_ || f == go_) {
    ++sends_;
    SetText(status_send_, "Sending " + std::to_string(sends_) + " of 3");
    SetValue(progress_, std::to_string(sends_ * 100 / 3 > 100 ? 100 : sends_ * 100 / 3));
    SetTray("~BUSY.ICO", std::string(kTitle) + " - sending");
  } else if (f == ask_ || f == tools_ask_) {
    const int a = rt::Message("Delete the old messages?|They are more than 30 days old.", kTitle,
                              rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_NO);
    Log(std::string("Answer: ") + (a == rt::BUTTON_YES ? "Yes" : "No"));
  } else if (f == open_tool_ || f == tools_open_) {
    const rt::ThreadNo main = Thread();
    rt::Start([main] { ToolWindow(main).Run(); }, "ToolWindow");
  } else if (f == use_relay_feq_) {
    SetEnabled(group_relay_, use_relay_ != 0);
  } else if (f == file_tray_) {
    Close();
  } else if (f == file_exit_) {
    real_close_ = true;
    Close();
  } else if (f == help_about_) {
    rt::Message(std::string(kTitle) + " v0.1.0|A demonstration of the web console.", "About",
                rt::Icon::Information);
  }
  return rt::Level_Benign;
}

// The close box hides the window to the tray; only a real close ends it.
int MainWindow::TakeCloseEvent() {
  if (real_close_) return rt::Level_Fatal;
  Hide();
  Log("Hidden to the tray");
  return rt::Level_Notify;
}

MailboxDialog::MailboxDialog(std::string* name)
    : Window("UpdateMailBox", "MailBox Properties", {0, 0, 200, 60}) {
  Add(K::Prompt, "?NamePrompt", "&Name:", {8, 9, 30, 10});
  Bind(Add(K::Entry, "?Name", "", {40, 8, 152, 12}), name);
  ok_ = Add(K::Button, "?OK", "OK", {88, 38, 50, 14});
  cancel_ = Add(K::Button, "?Cancel", "Cancel", {142, 38, 50, 14});
  Modify(ok_, [](rt::Control& c) { c.is_default = true; });
  Display();
}

int MailboxDialog::TakeAccepted() {
  if (Field() == ok_ || Field() == cancel_) {
    SetResponse(Field() == ok_ ? rt::RequestCompleted : rt::RequestCancelled);
    Close();
  }
  return rt::Level_Benign;
}

ToolWindow::ToolWindow(rt::ThreadNo main_thread)
    : Window("ToolWindow", "Tool Window", {0, 0, 220, 84}), main_thread_(main_thread) {
  Add(K::Prompt, "?Intro", "This window runs on a thread of its own.", {8, 8, 204, 10});
  Add(K::Prompt, "?NotePrompt", "&Note:", {8, 27, 30, 10});
  Bind(Add(K::Entry, "?Note", "", {40, 26, 172, 12}), &note_);
  on_top_ = Add(K::Check, "?OnTop", "Keep on &top", {8, 44, 100, 10});
  close_ = Add(K::Button, "?Close", "&Close", {162, 62, 50, 14});
  Modify(close_, [](rt::Control& c) { c.is_default = true; });
}

int ToolWindow::TakeAccepted() {
  if (Field() == close_) Close();
  if (Field() == on_top_) SetOnTop(Value(on_top_) == "1");
  return rt::Level_Benign;
}

int ToolWindow::Kill() {
  rt::Post(main_thread_, EVENT_ToolClosed);
  return rt::Level_Benign;
}

}  // namespace demo
