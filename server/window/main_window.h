// The server's main window: the loop the whole server side lives in. It builds the SMTP and POP3
// servers and the scheduler, opens the listening ports, passes every event of its thread to all
// of them, carries out the two-stage shutdown, and sits in the tray when hidden.
//
// The window draws nothing: its controls, tabs, lists, menus and tray menu live in its model
// (rt/window.h) for the web console to draw. With no console attached it runs the same way,
// headless; message boxes then take their default answers and are logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hyperlink/linkglow.h"
#include "net/netsimple.h"
#include "rt/window.h"
#include "server/collect/pop_collect.h"
#include "server/smtp/smtp_server.h"
#include "server/window/main_dun.h"
#include "server/window/main_window_scheduler.h"

namespace server {

// Events of the main window (posted to its own thread).
enum : int32_t {
  ES_Event_Initialise = 5150,
  ES_Event_Shutdown1 = 5151,
  ES_Event_Shutdown2 = 5152,
  ES_Event_RefreshDisplayControls = 5153,
  ES_Event_RefreshStatuses = 5158,
  ES_Event_Hide = 5159,
  ES_Event_Show = 5160,
  ES_Event_Send = 5161,
  ES_Event_Collect = 5162,
  ES_Event_SendAndCollect = 5163,
  ES_Event_DUN_CheckHangUp_Sending = 5166,
  ES_Event_DUN_CheckHangUp_Collecting = 5167,
  Event_ShowOptions = 4400,
  Event_ShowWizard = 4401,
  Event_ShowClientWizard = 4402,
  // The item chosen in the tray menu (param), from the thread that showed the menu.
  Event_TrayMenuChoice = rt::EVENT_User + 10,
};

// 1 when the main window really closes; a close without it only hides the window. Read and
// written under core::GlobalCriticalSection.
extern int32_t GlobalRealClose;
// 1: the dial-up line is not hung up after this run (the two check boxes).
extern std::atomic<int32_t> globalDUN_DontHangUp;

// Where the main window reports what an operator of a headless server needs to see (listening
// ports, a port that could not be opened, an incomplete configuration, the shutdown). Always
// traced; the sink is the program's standard output. It must not block.
void SetOperatorLog(std::function<void(std::string_view)> sink);
void OperatorLog(std::string_view line);

// The main window's record of locals.
struct MainLocals {
  int32_t APPTHREADS = 0;
  int32_t LOOPX = 0;
  std::string AD;  // text of ?AD once loaded: blank
  int32_t WINDOWLOADED = 0;
  std::string TASKTRAYICON, TASKTRAYICONCONNECTED, TASKTRAYICONBUSY;
  int32_t NEEDTORESTART = 0;
  int32_t INSTALLANDSTARTSERVICE = 0;
};

// The tray icon as the main window keeps it.
struct TrayState {
  bool added = false;  // the shell holds our icon (the designed handle is not 0)
  std::string icon;
  std::string tip;
  int32_t retry_stamp = 0;  // time of day of the last failed add or change; 0 = none
};

class MainWindow;

// The window's hyperlink object: its links open the product's web address; the shutdown
// picture closes the program instead.
class MainLinkglow : public hyperlink::LinkglowClass {
 public:
  explicit MainLinkglow(MainWindow& w) : main_(w) {}
  int32_t Run(int32_t max_length) override;
  void TakeEvent() override;
  std::string GetItemURL(int control) override;
  // The control whose click is being opened (Run's designed first argument).
  int running_control = 0;

 protected:
  MainWindow& main_;
};

class MainWindow : public rt::Window, public SMTPServerHost {
 public:
  MainWindow();
  ~MainWindow() override;

  int Init() override;
  int Kill() override;
  int TakeEvent() override;
  int TakeAccepted() override;
  int TakeWindowEvent() override;
  int TakeCloseEvent() override;

  // Ports the command line asks for in place of the options (-1 = none; 0 = any free port).
  void OverridePorts(int smtp_port, int pop_port) {
    smtp_port_override_ = smtp_port;
    pop_port_override_ = pop_port;
  }

  // ---- what the SMTP server asks of the window (on the window's thread) ----
  void SetConnectionsText(std::string_view text) override;
  // After every stored message and every mailbox a QUIT changed: the lists, at most a few times
  // a second (the tick shows the rest), as rebuilding them copies the logs under the process
  // lock.
  void RefreshDisplay() override;
  void ResetSchedule(int32_t what) override { time_.ResetSchedule(what); }
  void AdminAction(AdminWord word) override;
  void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                     std::string_view message) override;

  // ---- parts other code uses ----
  MainTimeManager& TimeManager() { return time_; }
  net::NetSimple* Smtp() { return smtp_.get(); }
  net::NetSimple* Pop() { return pop_.get(); }
  POPClient* Collector() { return collect_.get(); }
  MainDUN* Dun() { return dun_.get(); }
  MainLocals& Locals() { return locals_; }
  const TrayState& Tray() const { return tray_; }
  int32_t AppNumber() const { return appnum_; }
  // True once Init succeeded (the window ran its event loop).
  bool WasOpened() const { return opened_window_; }
  // Neither server could open its port at start: the program ended for it.
  bool NoPort() const { return no_port_; }
  int32_t AccessBits() const { return access_bits_; }

  void ShowMainWindow();
  void HideMainWindow();
  // The tray icon becomes `icon` (one of the names in Locals), with the application's name.
  void SetTrayIcon(const std::string& icon);
  // The local host name and addresses the servers put into Received lines are read again when
  // next needed.
  void ForgetLocalHost();
  // The smallest size of the window's layout (dialog units).
  static constexpr int kMinWidth = 422, kMinHeight = 262;
  // The window's place: position from GlobalInfo at start, size from it once loaded; saved
  // back (only once loaded, only while shown, only when it changed) on each move and resize.
  void PlaceFromInfo();
  void RestoreMainWindowSize();
  void SaveMainWindowPosition();
  // Places the controls for the window's current size.
  void LayoutMainWindow();
  // The status display, the settings and the logs of the window.
  void SetSendCollectButton();
  void UpdateStatusDisplay();
  void ApplyCrashReporterFlags();
  void LoadSettingsFromXML();
  void LoadLogsFromXML();
  // Each saves only what this window loaded: a window that never got that far (a refused login)
  // must not write empty lists over the files.
  void SaveLogsToXML();
  // Whether text log `i` (kTextLogs) differs from what was saved (and the text when asked).
  bool TextLogChanged(size_t i, std::string* text);
  // Called every timer tick: saves the row logs once they have had unsaved rows for
  // kLogSaveDelayMs (the injectable clock), so a kill loses at most that much of them.
  void SaveLogsWhenDue();
  static constexpr int64_t kLogSaveDelayMs = 30000;
  // The text logs' files below the data folder: the POP3 server log and the collecting log.
  static constexpr const char* kPOPServerLogFile = "Logs/LogPOPServer.txt";
  static constexpr const char* kCollectLogFile = "Logs/LogPOPCollect.txt";
  static constexpr size_t kTextLogs = 2;
  void SaveSMTPIPRules();
  // Copies the mailbox list, the log lists and the text logs into the model when they changed.
  void RefreshLists();
  // Shows the program's log text when it differs from what is shown.
  void RefreshLogData(std::string text);
  // Starts the wizard when the configuration needs it; returns true when it did (or would have,
  // but no console is attached: then the incompleteness is logged instead). With `tip_after` the
  // tip of the day opens on the wizard's thread once the wizard has closed.
  bool StartWizardIfNeeded(bool tip_after = false);
  // The texts of what is missing in the configuration, empty when nothing is.
  static std::vector<std::string> MissingConfiguration();

  // Controls the code addresses, by use name.
  struct Fields;
  const Fields& F() const { return *f_; }

 protected:
  // The servers the window owns; tests may build other objects in their place.
  virtual std::unique_ptr<net::NetSimple> MakeSMTPServer();
  virtual std::unique_ptr<net::NetSimple> MakePOPServer();
  // Starts a tool window procedure on its own thread.
  virtual void StartTool(std::function<void()> procedure, const std::string& name);
  void CheckAccessoryVersions();

 private:
  friend class MainTimeManager;
  void Declare();
  void DeclareStatusTab(int tab);
  void DeclareToolsTab(int tab);
  void DeclareLogTabs(int sheet);
  void DeclareLayout();
  int TakeApplicationEvent();
  void OnInitialise();
  void CreateDataFolders();
  // Reports of faults since the last start: each mailed to the postmaster once, and the
  // administrator told where the reports are kept (logged; the notice to show, "" for none).
  std::string HandOverCrashReports();
  // True when both servers listen. A server that cannot listen is logged; when the other one
  // listens (the program goes on) a message window says it as well.
  bool OpenServers();
  // True when the server listens; else `box` gets the message window's text.
  bool OpenServer(net::NetSimple& server, const char* name, std::string address, int port,
                  int32_t idle_seconds, std::string& box);
  void OnShutdown1();
  void OnShutdown2();
  void OnEndSession(int64_t count);
  // Tray icon.
  void TrayAdd();
  void TrayChange();
  void TrayAfter(bool ok);
  void TrayRetry();
  void TrayMenu();
  void TrayMenuChoice(int64_t choice);
  // ?GO: the summary line and the send-and-collect decision.
  void CommandGo();
  void RegisterMainAccess();
  // Whether the event is a console operator's input that the operator may no longer give (the
  // right to the main window withdrawn since the login): then it is refused and said so.
  bool RefuseDeskInput();
  void WatchForHelp();

  std::unique_ptr<Fields> f_;
  MainLocals locals_;
  TrayState tray_;
  MainTimeManager time_;
  std::unique_ptr<net::NetSimple> smtp_;
  std::unique_ptr<net::NetSimple> pop_;
  std::unique_ptr<POPClient> collect_;
  std::unique_ptr<MainDUN> dun_;
  // One count of failed passwords per address for both servers.
  std::shared_ptr<server::PasswordGuard> passwords_ = std::make_shared<server::PasswordGuard>();
  MainLinkglow link_;
  int32_t appnum_ = 0;
  int32_t access_bits_ = 0;
  bool opened_window_ = false;
  bool opened_tables_ = false;
  bool no_port_ = false;  // neither server could open its port at start
  bool counted_ = false;
  bool rules_loaded_ = false;     // the SMTP rules were loaded by LoadSettingsFromXML
  bool logs_loaded_ = false;      // the two row logs were loaded by LoadLogsFromXML
  int64_t logs_changed_ms_ = -1;  // when the logs were first seen with unsaved rows; -1: none
  std::string text_log_saved_[kTextLogs];  // each text log as last saved
  bool shutdown1_pending_ = false;         // 5151 waits for the next tick
  int shutdown1_rounds_ = 0;
  int smtp_port_override_ = -1;
  int pop_port_override_ = -1;
  std::string caption_;        // send-and-collect caption, with "&" accelerators
  std::string caption_plain_;  // the same as plain text
  // Controls that follow the window's size, with their places at the declared size.
  struct Anchor {
    int feq;
    rt::Rect base;
    uint8_t how;
  };
  std::vector<Anchor> anchors_;
  rt::Rect declared_size_;
  // What RefreshLists last put into the model, and when (the clock's monotonic milliseconds).
  struct ListStamps;
  std::unique_ptr<ListStamps> stamps_;
  int64_t lists_refreshed_ms_ = INT64_MIN / 2;
};

// The main window's procedure: builds the window and its objects, runs it on the calling thread
// until it closes for real, and releases everything. `smtp_port`/`pop_port` >= 0 replace the
// ports of the options for this run. False when the window could not open (a failed login or a
// missing right): the program then ends as a failed start.
bool Main(int smtp_port = -1, int pop_port = -1);

}  // namespace server
