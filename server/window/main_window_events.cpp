// Every event of the main window's thread: handed to the scheduler, the servers and the link
// object first, then the window's own handling of the application's events, the tray and help.
#include <cstdlib>

#include "access/access.h"
#include "access/login_guard.h"
#include "core/email_common.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/service_notify.h"
#include "help/help.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "server/pop3/pop_server.h"
#include "server/smtp/smtp_server.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "sysevent/alerts.h"
#include "sysevent/sysevent.h"
#include "ui/ui.h"

namespace server {

int MainWindow::TakeEvent() {
  if (RefuseDeskInput()) return rt::Level_Benign;
  RegisterMainAccess();
  time_.TakeEvent();
  for (net::NetSimple* s : {smtp_.get(), pop_.get(), static_cast<net::NetSimple*>(collect_.get())})
    if (s) s->TakeEvent(EventNo(), EventParam());
  // A close under way ends once the event that let its last connection go is handled, not at
  // the next tick.
  if (core::GlobalEmailCommon().E_GracefulClose == 1) time_.CheckGracefulCloseDone();
  dun_->TakeEvent(EventNo());
  link_.TakeEvent();

  const int rv = Window::TakeEvent();
  if (rv == rt::Level_Fatal) return rv;

  TakeApplicationEvent();
  TrayRetry();
  WatchForHelp();
  switch (EventNo()) {
    case Event_ShowOptions:
      StartTool(ui::ToolsOptions, "ToolsOptions");
      break;
    case Event_ShowWizard:
      StartTool(ui::Wizard, "Wizard");
      break;
    case Event_ShowClientWizard:
      StartTool(ui::Wizard_EmailClientSetup, "Wizard_EmailClientSetup");
      break;
    default:
      break;
  }
  return rv;
}

int MainWindow::TakeApplicationEvent() {
  const Fields& f = *f_;
  switch (EventNo()) {
    case ES_Event_Initialise:
      OnInitialise();
      break;
    case ES_Event_Shutdown1:
      OnShutdown1();
      break;
    case ES_Event_Shutdown2:
      OnShutdown2();
      break;
    case ES_Event_RefreshDisplayControls:
      Display();
      time_.SettingsChanged();
      ApplyCrashReporterFlags();
      SetSendCollectButton();
      break;
    case ES_Event_RefreshStatuses:
      UpdateStatusDisplay();
      break;
    case ES_Event_Hide:
      Post(rt::EVENT_CloseWindow);
      break;
    case ES_Event_Show:
      ShowMainWindow();
      break;
    case ES_Event_Send:
      PostAccepted(f.SENDNOW);
      break;
    case ES_Event_Collect:
      PostAccepted(f.COLLECTNOW);
      break;
    case ES_Event_SendAndCollect:
      time_.PostAll();
      break;
    case ES_Event_DUN_CheckHangUp_Sending:
      core::AppTrace("Sending done - check for HangUp");
      dun_->CheckHangUp();
      break;
    case ES_Event_DUN_CheckHangUp_Collecting:
      core::AppTrace("Collecting done - check for HangUp");
      dun_->CheckHangUp();
      break;
    case sysevent::Event_QueryEndSession:
      OnEndSession(EventParam());
      break;
    case sysevent::Event_TaskbarLoadIcon:
      TrayAdd();
      break;
    case sysevent::Event_TaskbarRestart:
      if (tray_.added)
        TrayChange();
      else
        TrayAdd();
      break;
    case rt::EVENT_TrayLeftDown:
      ShowMainWindow();
      break;
    case rt::EVENT_TrayLeftUp:
      // Shown, not brought to the front again: the page puts a window shown from the tray in
      // front, then the messages it pushed aside in front of it, so that none goes unseen.
      Show();
      break;
    case sysevent::Event_WTSSessionChange:
      core::AppTrace("Session change " + std::to_string(sysevent::WinWtsEvent(true)) +
                     " of session " + std::to_string(sysevent::WinWtsID()));
      break;
    case rt::EVENT_TrayRightUp:
      TrayMenu();
      break;
    case Event_TrayMenuChoice:
      TrayMenuChoice(EventParam());
      break;
    case rt::EVENT_Timer:
      core::ServiceWatchdogTick();
      if (shutdown1_pending_) {
        shutdown1_pending_ = false;
        Post(ES_Event_Shutdown1);
      }
      RefreshLists();
      break;
    default:
      break;
  }
  return rt::Level_Benign;
}

// Waits for the other windows of the program: the event comes again at the next tick (once a
// second) until only the main window is open, so the wait keeps no processor busy. Each round
// asks the other windows again, so that one opened after the first request cannot hold the
// program open.
void MainWindow::OnShutdown1() {
  if (ui::OpenWindows() <= 1) {
    Post(ES_Event_Shutdown2);
    return;
  }
  if (shutdown1_pending_) return;  // a round is waiting for the tick already
  if (shutdown1_rounds_++ > 0) ui::CloseOtherWindows(Thread());
  shutdown1_pending_ = true;
  if (rt::GetTimer(Id()) == 0) SetTimer(100);
}

void MainWindow::OnShutdown2() {
  {
    core::GlobalLock g;
    GlobalRealClose = 1;
  }
  Post(rt::EVENT_CloseDown);
}

// The session or the machine is ending (SIGTERM, SIGINT or SIGHUP arrive as this event, `count`
// being the number of such signals so far): the first starts the graceful close, a later one closes
// at once.
void MainWindow::OnEndSession(int64_t count) {
  core::AppTrace(
      "Closing down because the machine is being shutdown or restarted, or the current user is "
      "loggin out.");
  if (count <= 1) {
    OperatorLog("Closing down gracefully: sessions waiting for a command are closed now; work "
                "under way (a message being received or sent, a delivery, a collection) has " +
                std::to_string(MainTimeManager::kGracefulCloseLimitMs / 1000) +
                " seconds to end (again to close now).");
    time_.StartGracefulClose();
    // A stop does not wait for clients that only wait: each is told and closed now (an SMTP
    // client sends again what it has no 250 for; POP3 deletions without QUIT are not made).
    if (auto* smtp = dynamic_cast<SMTPServer*>(smtp_.get())) smtp->EndWaitingSessions();
    if (auto* pop = dynamic_cast<POPServer*>(pop_.get())) pop->EndWaitingSessions();
  } else {
    OperatorLog("Closing down now.");
    time_.PostShutDownNow();
  }
}

bool MainWindow::RefuseDeskInput() {
  if (EventDesk() == 0) return false;
  switch (EventNo()) {
    case rt::EVENT_Accepted:
    case rt::EVENT_NewSelection:
    case rt::EVENT_Selected:
    case rt::EVENT_AlertKey:
    case rt::EVENT_CloseWindow:
    case rt::EVENT_TrayLeftDown:
    case rt::EVENT_TrayLeftUp:
    case rt::EVENT_TrayRightDown:
    case rt::EVENT_TrayRightUp:
      break;
    default:
      return false;
  }
  // Checked when the input is taken, against the operator of the console session that gave it.
  if (security::CheckAreaAccess(appnum_, 0, "Main") & security::kAccessOpen) return false;
  security::WriteLoginLog("Input to the main window from " + rt::DeskName(EventDesk()) +
                          " refused: its operator has no access to the main window now");
  StartTool([] {}, "AccessRestricted");  // says so to that session, off this thread
  return true;
}

void MainWindow::RegisterMainAccess() {
  if (EventNo() != rt::EVENT_AlertKey || Keycode() != rt::Key_CtrlF8) return;
  security::ds_SetAccess(appnum_, "Main", "Access|||||||||||||||||||||||||||||||");
  ClearKeycode();  // no later handler acts on the key
}

// The help watch, except on the banner texts, tabs, logs and pictures.
void MainWindow::WatchForHelp() {
  const Fields& f = *f_;
  const int field = Field();
  for (int c : {f.AD, f.VERSION, f.TITLENAME, f.TABWHOLELOT, f.TABSTATUS, f.TABDIALUP, f.TABSEND,
                f.TABCOLLECT, f.TABOUTGOING, f.TABINCOMING, f.PANEL1, f.LOGOAPP, f.GLOBALLOGDATA,
                f.GLOBALPOPCLIENTLOG, f.GLOBALDUNLOG, f.GLOBALPOPSERVERLOG})
    if (field == c) return;
  const int asked = std::abs(help::TipwellWatch("", 1));
  if (asked <= 0 || size_t(asked) > Snapshot().controls.size()) return;
  const rt::Control c = Get(asked);
  help::twShowTip(asked, rt::Upper(rt::ControlKindName(c.kind)), c.use, Procedure(),
                  help::kTipFile);
}

}  // namespace server
