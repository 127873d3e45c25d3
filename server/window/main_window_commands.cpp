// The main window's commands: its buttons, check boxes and menu items.
#include <mutex>

#include "access/access.h"
#include "core/brand.h"
#include "core/date_text.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/outbox.h"
#include "core/status_texts.h"
#include "help/help.h"
#include "net/dialup/dun_backend.h"
#include "rt/date.h"
#include "rt/mutex.h"
#include "server/after_delivery.h"
#include "server/server_log.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "server/window/main_window_send.h"
#include "server/window/main_window_service.h"
#include "sysevent/placement.h"
#include "ui/ui.h"

namespace server {

namespace {

rt::Mutex g_send_mutex{rt::LockRank::kLeaf, "the main window's send command"};
std::function<void()> g_send_run;  // under g_send_mutex

// The text logs and the row logs emptied (not saved).
void ClearTransactionLogs() {
  core::GlobalLock g;
  core::GlobalLogData.clear();
  core::GlobalDUNLog.clear();
  core::GlobalPOPClientLog.clear();
  core::GlobalPOPServerLog.clear();
  core::qLogSMTPClient.Free();
  core::qLogSMTPServer.Free();
}

void SetCloseFlag(std::atomic<int32_t> core::EmailCommon::*flag, int32_t value) {
  core::EmailCommon& common = core::GlobalEmailCommon();
  common._Wait();
  common.*flag = value;
  common._Release();
}

// The views of the message folders need a file browser on the desktop, which a server has not:
// the message says where the folder is.
void ViewFolder(const std::string& folder, const std::string& heading) {
  ui::ThreadedMessage("Happy",
                      "The emails are the .eml files in " + core::DataFile(folder) +
                          ". If you make any changes (e.g. Deleting emails) please restart the "
                          "email server.",
                      heading);
}

}  // namespace

void SetSendRunProcedure(std::function<void()> procedure) {
  rt::MutexGuard g(g_send_mutex);
  g_send_run = std::move(procedure);
}

std::function<void()> GetSendRunProcedure() {
  rt::MutexGuard g(g_send_mutex);
  return g_send_run;
}

int MainWindow::TakeAccepted() {
  const Fields& f = *f_;
  const int c = Field();
  ServiceControl* service = GetServiceControl();
  auto tool = [this](void (*procedure)(), const char* name) { StartTool(procedure, name); };
  // The operator at a console desk acts with the right to the main window: it is read again
  // for each input, so that a right taken away holds at once.
  if (EventDesk() != 0) {
    access_bits_ = security::CheckAreaAccess(appnum_, 0, "Main");
    if ((access_bits_ & security::kAccessOpen) == 0) {
      StartTool([] { security::SecurityMessage("AccessRestricted"); }, "SecurityMessage");
      return rt::Level_Benign;
    }
  }

  if (c == f.GLOBALDUN_DONTHANGUP || c == f.GDUNDONTHANGUP2) {
    SetText(f.TIMEOUT, "");
    const int32_t now = rt::ClockTime();
    time_.SetLastTransfer(ES_LastTransferSending, now);
    time_.SetLastTransfer(ES_LastTransferCollecting, now);
    AddDUNLogLine(globalDUN_DontHangUp ? "Don't HangUp Checkbox turned on"
                                       : "Don't HangUp Checkbox turned off");
    Display();
  } else if (c == f.HANGUP1 || c == f.TOOLSHANGUP) {
    PostAccepted(f.HANGUP);
  } else if (c == f.FILECHANGEPASSWORD) {
    const int32_t app = appnum_;
    StartTool([app] { security::ChangeOwnPassword(app); }, "ds_ChangePassword");
  } else if (c == f.FILESENDTOTRAY) {
    Post(rt::EVENT_CloseWindow);
  } else if (c == f.FILEEXIT) {
    time_.PostShutDownNow();
  } else if (c == f.FILEGRACEFULLYEXIT) {
    time_.StartGracefulClose();
  } else if (c == f.TOOLSGO || c == f.GO2) {
    time_.PostAll();
  } else if (c == f.TOOLSSENDNOW) {
    time_.PostSend();
  } else if (c == f.TOOLSCOLLECTNOW) {
    time_.PostCollect();
  } else if (c == f.TOOLSSTOPSENDING) {
    SetCloseFlag(&core::EmailCommon::E_GracefulCloseSending, 1);
  } else if (c == f.TOOLSSTOPCOLLECTING) {
    SetCloseFlag(&core::EmailCommon::E_GracefulCloseCollecting, 1);
  } else if (c == f.TOOLSEDITMAILBOXEMAILS) {
    StartTool([] { ViewFolder("MailBoxes", "View or Edit MailBoxes"); }, "ThreadedMessage");
  } else if (c == f.TOOLSEDITOUTBOXEMAILS) {
    StartTool([] { ViewFolder("OutBox", "View or Edit Outbox"); }, "ThreadedMessage");
  } else if (c == f.TOOLSCHECKANTIVIRUSSOFTWARE) {
    tool(ui::VirusCheckWindow, "VirusCheckWindow");
  } else if (c == f.TOOLSSECONDARYSERVERSETTINGSCREATOR) {
    tool(ui::SecondaryServerSettings, "SecondaryServerSettings");
  } else if (c == f.TOOLSVIEWTRANSACTIONLOGS || c == f.TOOLSHIDETRANSACTIONLOGS) {
    for (int tab : {f.TABSEND, f.TABCOLLECT, f.TABINCOMING, f.TABOUTGOING})
      SetVisible(tab, c == f.TOOLSVIEWTRANSACTIONLOGS);
    // The dial-up log only where there is dialling: a permanent connection has none to show.
    bool dial_up = false;
    {
      core::GlobalLock g;
      dial_up = core::GlobalOptions.ConnectionType == core::kConnectionDialUp;
    }
    SetVisible(f.TABDIALUP, c == f.TOOLSVIEWTRANSACTIONLOGS && dial_up);
  } else if (c == f.TOOLSCLEARTRANSACTIONLOGS) {
    ClearTransactionLogs();
    RefreshLists();
  } else if (c == f.TOOLSSERVICESINSTALLANDSTARTASSERVICE) {
    // The window closes to hand over to the service: not when the service cannot start here,
    // which would leave no server running.
    std::string why = "no service manager is available.";
    if (!service || !service->ServiceUsable(why)) {
      const std::string text = "The service cannot be installed: " + why;
      OperatorLog(text);
      StartTool([text] { ui::ThreadedMessage("Sad", text, "Service"); }, "ThreadedMessage");
    } else {
      locals_.INSTALLANDSTARTSERVICE = 1;
      time_.StartGracefulClose();
    }
  } else if (c == f.TOOLSSERVICESINSTALLASSERVICE || c == f.TOOLSSERVICESREMOVEASSERVICE) {
    if (!service) {
      OperatorLog("The service cannot be installed or removed: no service manager is available.");
    } else {
      if (c == f.TOOLSSERVICESINSTALLASSERVICE)
        service->InstallService(1);
      else
        service->RemoveService(1);
      OperatorLog(service->Outcome());
    }
  } else if (c == f.TOOLSADVANCEDFORCEALLTOSENDNEXTTIME) {
    core::GlobalForceAllToSend = 1;
  } else if (c == f.TOOLSVIEWDNSMXLOOKUPS) {
    tool(ui::DNSQueue, "DNSQueue");
  } else if (c == f.TOOLSWIRELACESTATISTICS) {
    tool(ui::WirelaceStats, "WirelaceStats");
  } else if (c == f.TOOLSADVANCEDCRITICALSECTIONTESTFAIL) {
    // Takes the global lock on a thread of its own and gives it back at once: the message comes
    // only when nothing holds the lock for good. (A thread that kept it would stop the server.)
    StartTool(
        [] {
          { core::GlobalLock g; }
          ui::ThreadedMessage("Happy",
                              "The global lock was taken and given back on a thread of its own: "
                              "nothing holds it.",
                              "Critical Section Test");
        },
        "ThreadedMessage");
  } else if (c == f.TOOLSADVANCEDREREADXMLFILES) {
    core::GlobalEmailCommon().SetReReadXML(1);
  } else if (c == f.TOOLSADVANCEDREREADEMLFILES) {
    core::GlobalEmailCommon().SetReReadEML(1);
  } else if (c == f.TOOLSWIZARD || c == f.HELPWIZARD) {
    tool(ui::Wizard, "Wizard");
  } else if (c == f.TOOLSEMAILCLIENTSETUPWIZARD || c == f.HELPEMAILCLIENTSETUPWIZARD) {
    tool(ui::Wizard_EmailClientSetup, "Wizard_EmailClientSetup");
  } else if (c == f.TOOLSWIZARDSCHECKSERVER || c == f.HELPWIZARDSCHECKSERVER) {
    tool(ui::CheckServer, "CheckServer");
  } else if (c == f.TOOLSOPTIONS) {
    tool(ui::ToolsOptions, "ToolsOptions");
  } else if (c == f.OPTIONS) {
    PostAccepted(f.TOOLSOPTIONS);
  } else if (c == f.HELPHELPCONTENTS || c == f.HELPDEVEVUDIZEVWEBPAGE ||
             c == f.HELPORVENDALEWEBPAGE) {
    // A window kept on top would hide the page that opens.
    sysevent::WinNotOnTop();
    const core::Brand::Info& brand = core::GlobalBrand().INFO;
    link_.URLTORUN = c == f.HELPHELPCONTENTS         ? brand.URLHELP.Str()
                     : c == f.HELPDEVEVUDIZEVWEBPAGE ? brand.URLPRODUCT.Str()
                                                     : brand.URLCOMPANY.Str();
    link_.running_control = c;
    link_.Run(0);
  } else if (c == f.HELPEDITTIPS) {
    // Only a supervisor turns tip editing on or off; while it is on, only supervisors edit.
    if (!security::ActingSupervisor(appnum_)) {
      StartTool([] { security::SecurityMessage("AccessRestricted"); }, "SecurityMessage");
    } else {
      const bool on = help::CurrentHelpSettings().edit == 2;
      help::twSetEdit(on ? 0 : 2);
      SetValue(f.HELPEDITTIPS, on ? "1" : "0");
    }
  } else if (c == f.HELPABOUT) {
    tool(ui::HelpAbout, "HelpAbout");
  } else if (c == f.GO) {
    CommandGo();
  } else if (c == f.HANGUP) {
    globalDUN_DontHangUp = 0;
    Display();
    SetText(f.TIMEOUT, "");
    dun_->HangUp();
  } else if (c == f.COLLECTNOW) {
    if (collect_) collect_->StartCollect();
  } else if (c == f.DIALNOW) {
    dun_->DialCommand();
  } else if (c == f.SENDNOW) {
    SetCloseFlag(&core::EmailCommon::E_GracefulCloseSending, 0);
    // A run while one is under way ignores itself and closes at once: the manager's rule.
    if (std::function<void()> run = GetSendRunProcedure())
      StartTool(std::move(run), "WindowEmailSendManager");
  }
  return rt::Level_Benign;
}

// ?GO: a summary line, then send and collect; on a dial-up configuration the line is dialled
// first unless ours is up already (then the transfers start on it) or still being dialled.
void MainWindow::CommandGo() {
  AddSummaryLine(core::DayMonthYearText(rt::Today()) + ", " + rt::TimeText(rt::ClockTime()) +
                 " Process All -> " + caption_plain_);
  core::EmailCommon& common = core::GlobalEmailCommon();
  common.ManageDialUp(core::ES_DUN_SENDING_BUSY, -1, -1, -1);
  common.ManageDialUp(core::ES_DUN_COLLECT_BUSY, -1, -1, -1);
  SetSendCollectButton();
  int32_t connection = 0;
  {
    core::GlobalLock g;
    connection = core::GlobalOptions.ConnectionType;
  }
  if (connection == core::kConnectionDialUp) {
    dun_->GetConnection();
    int32_t state = 0;
    if (!dun_->OurConnection(state)) {
      time_.PostDial();
    } else if (state == net::DUN_StateConnected) {
      time_.PostSend();
      time_.PostCollect();
    }
  } else {
    time_.PostSend();
    time_.PostCollect();
  }
}

void MainWindow::AfterDelivery(std::string_view sender,
                               rt::Queue<core::AutoResponseQueueType>& responses,
                               std::string_view message) {
  server::AfterDelivery(sender, responses, message);
}

void MainWindow::SetConnectionsText(std::string_view text) {
  SetText(f_->SMTPCONNECTIONSSTATUS, std::string(text));
}

// An administrative command of the SMTP port, accepted and answered already.
void MainWindow::AdminAction(AdminWord word) {
  switch (word) {
    case AdminWord::GracefulRestart:
      locals_.NEEDTORESTART = 1;
      time_.StartGracefulClose();
      break;
    case AdminWord::ForceRestart:
      locals_.NEEDTORESTART = 1;
      time_.PostShutDownNow();
      break;
    case AdminWord::GracefulExit:
      time_.StartGracefulClose();
      break;
    case AdminWord::ForceExit:
      time_.PostShutDownNow();
      break;
    case AdminWord::BringToFront:
      ShowMainWindow();
      break;
    case AdminWord::Hide:
      HideMainWindow();
      break;
    case AdminWord::Go:
      time_.PostAll();
      break;
    case AdminWord::SendNow:
      time_.PostSend();
      break;
    case AdminWord::CollectNow:
      time_.PostCollect();
      break;
    case AdminWord::ReReadXML:
    case AdminWord::ReReadEML:
      break;  // the flags are set already; the scheduler re-reads when idle
  }
}

}  // namespace server
