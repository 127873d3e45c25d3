// The main window's life: building its objects, opening (Init), the close that only hides, the
// closing (Kill), and the procedure Main that runs it.
#include "server/window/main_window.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "access/access.h"
#include "access/login_guard.h"
#include "core/brand.h"
#include "core/email_common.h"
#include "core/lock.h"
#include "core/machine.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/service_notify.h"
#include "core/status_records.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "crashreport/crash_reporter.h"
#include "help/help.h"
#include "net/options.h"
#include "net/types.h"
#include "rt/date.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/trace.h"
#include "server/after_delivery.h"
#include "server/pop3/pop_server.h"
#include "server/smtp/smtp_log.h"
#include "server/window/main_window_fields.h"
#include "server/window/main_window_lists.h"
#include "server/window/main_window_service.h"
#include "sysevent/alerts.h"
#include "sysevent/sysevent.h"
#include "ui/ui.h"

namespace server {

int32_t GlobalRealClose = 0;
std::atomic<int32_t> globalDUN_DontHangUp{0};

namespace {

rt::Mutex g_log_mutex{rt::LockRank::kLeaf, "the main window's log sink"};
std::function<void(std::string_view)> g_log_sink;
std::atomic<ServiceControl*> g_service{nullptr};

// The short product name the window registers under: the first 20 characters of the product
// name.
std::string ProductNameShort() {
  core::GlobalLock g;
  return std::string(rt::Clip(core::GlobalProductName.View().substr(0, 20)));
}

}  // namespace

void SetOperatorLog(std::function<void(std::string_view)> sink) {
  rt::MutexGuard g(g_log_mutex);
  g_log_sink = std::move(sink);
}

void OperatorLog(std::string_view line) {
  core::AppTrace(line);
  std::function<void(std::string_view)> sink;
  {
    rt::MutexGuard g(g_log_mutex);
    sink = g_log_sink;
  }
  if (sink) sink(line);
}

void SetServiceControl(ServiceControl* control) {
  g_service = control;
}

ServiceControl* GetServiceControl() {
  return g_service.load();
}

MainWindow::MainWindow()
    : Window("Main", "", {0, 0, 456, 306}),
      f_(std::make_unique<Fields>()),
      dun_(std::make_unique<MainDUN>(*this)),
      link_(*this),
      stamps_(std::make_unique<ListStamps>()) {
  Declare();
  time_.Bind(this);
}

MainWindow::~MainWindow() {
  MainTimeManager* me = &time_;
  GlobalTimeManager.compare_exchange_strong(me, nullptr);
}

std::unique_ptr<net::NetSimple> MainWindow::MakeSMTPServer() {
  auto smtp = std::make_unique<server::SMTPServer>(this);
  smtp->SharePasswordGuard(passwords_);
  return smtp;
}

std::unique_ptr<net::NetSimple> MainWindow::MakePOPServer() {
  auto pop = std::make_unique<server::POPServer>();
  pop->SharePasswordGuard(passwords_);
  pop->OnConnectionsText = [this](const std::string& text) {
    SetText(f_->POPCONNECTIONSSTATUS, text);
  };
  pop->OnMailBoxChanged = [this] { RefreshDisplay(); };
  return pop;
}

void MainWindow::StartTool(std::function<void()> procedure, const std::string& name) {
  // A window opened for a console desk checks that desk's operator's right when it opens (the
  // thread acts for the desk of the event that asked for it).
  const int32_t app = appnum_;
  ui::StartWindow(
      [app, procedure = std::move(procedure)] {
        if (rt::CurrentDesk() != 0 &&
            (security::CheckAreaAccess(app, 0, "Main") & security::kAccessOpen) == 0) {
          security::SecurityMessage("AccessRestricted");
          return;
        }
        procedure();
      },
      name);
}

void MainWindow::ForgetLocalHost() {
  if (auto* smtp = dynamic_cast<SMTPServer*>(smtp_.get())) smtp->ForgetLocalHost();
  if (collect_) {
    collect_->LOCALHOSTNAME.clear();
    collect_->LOCALIPLIST.clear();
  }
}

int MainWindow::Init() {
  const Fields& f = *f_;
  GlobalTimeManager = &time_;

  // The console's logins, failed ones and their waits go to the SMTP server's log, beside the
  // failed logins of AUTH, ADMIN and POP3.
  security::SetLoginLog([](const std::string& line) {
    SMTPLog(line, line.rfind("Warning", 0) == 0 ? core::ESLog_Warning : core::ESLOG_Info,
            "127.0.0.1", "", "", 0);
  });
  // The mail service runs whether or not an operator is at the console: a login that is needed
  // locks the console's desk instead of holding this window (and the servers) back.
  appnum_ =
      security::ds_LoginDesk(ProductNameShort() + " | Main", "Main", security::kMainLoginOptions);
  if (appnum_ == 0) return rt::Level_Fatal;
  // Tips are edited by supervisors only: the operator at the desk that asks, by the level stored
  // when the edit is made.
  const int32_t app = appnum_;
  help::SetEditRight([app] { return security::ActingSupervisor(app); });
  access_bits_ = security::CheckAreaAccess(appnum_, 0, "Main");
  if ((access_bits_ & security::kAccessOpen) == 0) {
    security::SecurityMessage("AccessRestricted");
    SetResponse(rt::RequestCancelled);
    return rt::Level_Fatal;
  }

  if (!core::ThreadEmails()) {
    core::OpenThreadFileManagers();
    opened_tables_ = true;
  }
  opened_window_ = true;
  Hide();
  time_.LASTSMTPCONNECTIONS = -1;
  time_.LASTPOP3CONNECTIONS = -1;

  // The identity record does not change after start-up.
  const core::Brand::Info& brand = core::GlobalBrand().INFO;
  {
    SetValue(f.TITLENAME, brand.TITLENAME.Str());
    SetText(f.TITLENAME, brand.TITLENAME.Str());
    SetText(f.URLPRODUCT, brand.URLCOMPANY.Str());
    SetPicture(f.LOGOCOMPANY, brand.LOGOCOMPANY.Str());
    SetPicture(f.LOGOAPP, brand.LOGOMAIN.Str());
    SetPicture(f.MAINBACK, brand.LOGOMAINBACK.Str());
    SetVisible(f.MAINBACK, !brand.LOGOMAINBACK.Empty());
    if (brand.VERSIONPOSX > 0 && brand.VERSIONPOSY > 0)
      Modify(f.VERSION, [&](rt::Control& c) {
        c.pos.x = brand.VERSIONPOSX;
        c.pos.y = brand.VERSIONPOSY;
      });
    SetTitle(brand.APPNAME.Str());
    SetText(f.HELPORVENDALEWEBPAGE, brand.URLCOMPANY.Str());
    SetVisible(f.HELPORVENDALEWEBPAGE, brand.NOHELPCOMPANYWEB == 0);
    SetVisible(f.HELPDEVEVUDIZEVWEBPAGE, brand.NOHELPPRODUCTWEB == 0);
    SetVisible(f.HELPSEPARATOR, brand.NOHELPCOMPANYWEB == 0 || brand.NOHELPPRODUCTWEB == 0);
  }
  core::xmlInfo.Load();
  PlaceFromInfo();
  SetText(f.AD, "Loading and scanning emails ...");

  ui::CountOpenWindow(+1);
  counted_ = true;
  core::EmailCommon& common = core::GlobalEmailCommon();
  common._Wait();
  common.E_MainThread = rt::Current();
  common.E_MainDisplayStatusEvent = ES_Event_RefreshStatuses;
  common._Release();

  for (int c : {f.STATUSSEND, f.STATUSCOLLECT, f.TIMEOUT}) SetText(c, "");
  for (int tab : {f.TABSTATUS, f.TABTOOLS, f.TABDIALUP, f.TABSEND, f.TABCOLLECT, f.TABINCOMING,
                  f.TABOUTGOING})
    SetVisible(tab, false);
  SetText(f.VERSION, "v" + brand.VERSION.Str());

  SetTimer(0);
  time_._WindowPropTimer = 100;
  if (rt::TraceOn()) {
    double number = 0;
    std::string name;
    core::WindowsVersionName(number, name);
    char version[32];
    std::snprintf(version, sizeof version, "%g", number);
    rt::Trace("DevevUdizev",
              std::string("Loading on Windows version ") + version + " [" + name + "]");
  }

  if (brand.NOTASKTRAYICON != 1) {
    locals_.TASKTRAYICON = "~DevevUdizevXP.ico";
    locals_.TASKTRAYICONCONNECTED = "~DevevUdizevConnectedXP.ico";
    locals_.TASKTRAYICONBUSY = "~DevevUdizevBusyXP.ico";
  }
  tray_.icon = locals_.TASKTRAYICONBUSY;
  tray_.tip = brand.APPNAME.Str();
  Post(sysevent::Event_TaskbarLoadIcon);

  // Pictures, banner texts and tabs get no help.
  std::string excluded;
  for (int c : {f.AD, f.VERSION, f.TITLENAME, f.TABWHOLELOT, f.TABSTATUS, f.TABDIALUP, f.TABSEND,
                f.TABCOLLECT, f.TABOUTGOING, f.TABINCOMING, f.PANEL1, f.LOGOAPP, f.MAINBACK})
    excluded += std::to_string(c) + "|";
  help::twShowHelp(excluded + "|");

  net::Net_RecoveryOptionsType recovery{100,  360000, 35,   30000, 360000, 50, 100, 1000,
                                        2000, 120000, 4500, 4500,  2000,   1,  1};
  net::NetSetRecoveryOptions(recovery);

  smtp_ = MakeSMTPServer();
  pop_ = MakePOPServer();
  for (net::NetSimple* s : {smtp_.get(), pop_.get()}) {
    s->SUPPRESSERRORMSG = 1;
    s->Init(net::NET_SimplrIzavud);
  }
  collect_ = std::make_unique<POPClient>();
  collect_->hooks.status = [this](std::string_view text) {
    SetText(f_->STATUSCOLLECT, std::string(text));
  };
  collect_->hooks.progress = [this](int32_t progress1000, bool visible) {
    SetValue(f_->PROGRESSCOLLECT, std::to_string(progress1000 / 10));
    SetVisible(f_->PROGRESSCOLLECT, visible);
  };
  collect_->hooks.transfer = [this] {
    time_.SetLastTransfer(ES_LastTransferCollecting, rt::ClockTime());
  };
  collect_->hooks.runEnded = [this] { RefreshLists(); };
  collect_->Init(net::NET_SimpleClient);
  dun_->SUPPRESSERRORMSG = 1;
  dun_->Init();

  link_.HANDCURSORTOUSE = "~hand2.cur";
  link_.Init(this, rt::EVENT_Timer);
  link_.AddItem(f.URLPRODUCT, "", hyperlink::kBlue, hyperlink::kBlue);
  link_.AddItem(f.LOGOCOMPANY);
  link_.AddItem(f.IMAGESHUTDOWN);

  Modify(f.TABWHOLELOT, [](rt::Control& c) { c.alert_keys = {rt::Key_CtrlF8}; });
  SetVisible(f.IMAGESHUTDOWN, core::GlobalOptions.EXTRASHOWSHUTDOWNBUTTON != 0);
  // The end of the session (the login manager's shutdown) and session changes reach the window.
  sysevent::WinAlert(sysevent::WM_QUERYENDSESSION, std::nullopt,
                     sysevent::kAlertPostEvent | sysevent::kAlertAnswerTrue);
  sysevent::WinAlert(sysevent::WM_WTSSESSION_CHANGE);
  Post(ES_Event_Initialise);
  return rt::Level_Benign;
}

int MainWindow::Kill() {
  core::ServiceStopping();  // whichever way the close began
  sysevent::WinAlert();
  security::SetLoginLog(nullptr);
  if (locals_.WINDOWLOADED) Hide();
  SaveSMTPIPRules();
  SaveLogsToXML();
  for (net::NetSimple* s : {smtp_.get(), pop_.get(), static_cast<net::NetSimple*>(collect_.get())})
    if (s) s->Kill();
  if (dun_->_INITALISED) dun_->Kill();
  // The auto-responses under way are written before the tables close; the ones queued are
  // dropped, named by their count in the collecting log, saved again for them.
  if (server::StopAutoResponses() > 0) SaveLogsToXML();
  security::CloseLibraryWindows();
  if (appnum_ != 0) {
    security::RefreshSession(appnum_);
    security::ReleaseApplication(appnum_);
  }
  if (opened_window_) {
    if (tray_.added) rt::TrayRemove();
    tray_.added = false;
    help::twClose();
  }
  if (counted_) ui::CountOpenWindow(-1);
  counted_ = false;
  if (opened_tables_) core::CloseThreadFileManagers();
  opened_tables_ = false;
  if (locals_.NEEDTORESTART)
    if (crashreport::qvGPF* reporter = crashreport::ProcessReporter()) reporter->Restart();
  if (locals_.INSTALLANDSTARTSERVICE) {
    if (ServiceControl* service = GetServiceControl()) {
      service->InstallAndStartService(0);
      OperatorLog(service->Outcome());
    } else
      OperatorLog("The service cannot be installed: no service manager is available.");
  }
  return rt::Level_Benign;
}

int MainWindow::TakeWindowEvent() {
  switch (EventNo()) {
    case rt::EVENT_GainFocus:
      access_bits_ = security::CheckAreaAccess(appnum_, 0, "Main");
      break;
    case rt::EVENT_OpenWindow:
      link_.Refresh();
      break;
    case rt::EVENT_Sized:
      LayoutMainWindow();
      SaveMainWindowPosition();
      break;
    case rt::EVENT_Moved:
      SaveMainWindowPosition();
      break;
    default:
      break;
  }
  return rt::Level_Benign;
}

int MainWindow::TakeCloseEvent() {
  int32_t real = 0;
  {
    core::GlobalLock g;
    real = GlobalRealClose;
  }
  if (real == 0) {
    HideMainWindow();
    return rt::Level_Notify;
  }
  return rt::Level_Fatal;
}

void MainWindow::ShowMainWindow() {
  Show();
  LayoutMainWindow();
}

void MainWindow::HideMainWindow() {
  Hide();
}

bool Main(int smtp_port, int pop_port) {
  MainWindow w;
  w.OverridePorts(smtp_port, pop_port);
  w.Run();
  return w.WasOpened() && !w.NoPort();
}

}  // namespace server
