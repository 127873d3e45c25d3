// ES:Event_Initialise: the main window's start-up, after its opening. The order matters: the
// listening ports open only once the settings and the mail store are loaded (the mailboxes'
// rows are checked against their folders on a thread of their own while the servers run).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/backup.h"
#include "core/brand.h"
#include "core/generated_mail.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/options.h"
#include "core/postmaster_notice.h"
#include "core/service_notify.h"
#include "core/stores.h"
#include "crashreport/crash_reporter.h"
#include "net/errors.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/safe_path.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "server/window/accessory_versions.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "sysevent/sysevent.h"
#include "ui/ui.h"

namespace server {

void MainWindow::OnInitialise() {
  const Fields& f = *f_;
  CreateDataFolders();
  dun_->GetDunEntries();
  dun_->GetConnection();
  core::BackupXMLFiles();
  LoadSettingsFromXML();
  LoadLogsFromXML();

  int32_t tips_disabled = 0, connection_type = 0, show = 0;
  {
    core::GlobalLock g;
    tips_disabled = core::GlobalOptions.TipsDisabled;
    connection_type = core::GlobalOptions.ConnectionType;
    show = core::GlobalOptions.ExtraDontHideOnStartUp;
    SetVisible(f.IMAGESHUTDOWN, core::GlobalOptions.EXTRASHOWSHUTDOWNBUTTON != 0);
  }

  core::StartMailStore();
  const std::string crash_notice = HandOverCrashReports();

  for (int tab : {f.TABSTATUS, f.TABTOOLS, f.TABSEND, f.TABCOLLECT, f.TABINCOMING, f.TABOUTGOING})
    SetVisible(tab, true);
  SetSendCollectButton();
  if (connection_type == 2) SetValue(f.TABWHOLELOT, "1");

  const bool listening = OpenServers();
  core::StartMailStoreChecks();
  if (no_port_) {
    // Nothing to serve: the program ends with a failure instead of running on idle.
    OperatorLog(
        "Neither the SMTP server nor the POP3 server could open its port: the program "
        "ends. Start it with /smtpport=PORT and /popport=PORT to use other ports (0: any free "
        "one).");
    time_.PostShutDownNow();
    return;
  }

  // When the wizard opens at start the tip follows it: the two side by side do not fit a screen
  // of ordinary size, and the later would lie over the earlier one's buttons. So does a crash
  // report's notice, which the tip would cover.
  const bool tip = tips_disabled == 0;
  const bool tip_now = !(StartWizardIfNeeded(tip) && rt::ConsoleAttached()) && tip;
  if (!crash_notice.empty())
    StartTool(
        [crash_notice, tip_now] {
          ui::ThreadedMessage("Sad", crash_notice, "Crash report", ui::MessageLogged::Already);
          if (tip_now) ui::TipOfTheDay();
        },
        "ThreadedMessage");
  else if (tip_now)
    StartTool(ui::TipOfTheDay, "TipOfTheDay");
  CheckAccessoryVersions();
  SetTimer(100);
  time_.ResetSchedule(ES_SENDANDCOLLECT);
  SetMinSize(kMinWidth, kMinHeight);
  locals_.WINDOWLOADED = 1;
  RestoreMainWindowSize();
  if (show == 1 || rt::ProgramSwitches().Has("/show"))
    ShowMainWindow();
  else
    HideMainWindow();

  SetText(f.AD, locals_.AD);
  tray_.icon = locals_.TASKTRAYICON;
  tray_.tip = core::GlobalBrand().INFO.APPNAME.Str();
  TrayChange();
  RefreshLists();
  // A service is ready only once both ports accept: one that cannot listen never reports
  // ready, and systemd fails its start instead of counting it as running.
  if (listening) core::ServiceReady();
  rt::Trace("DevevUdizev", "End Event_Initialise");
}

std::string MainWindow::HandOverCrashReports() {
  crashreport::qvGPF* reporter = crashreport::ProcessReporter();
  if (!reporter) return "";
  const std::vector<crashreport::PendingReport> reports =
      crashreport::PendingReports(reporter->ReportFolder());
  if (reports.empty()) return "";
  std::string where;  // where the reports went; "" when one of them went nowhere
  for (const crashreport::PendingReport& r : reports) {
    std::string plain;
    for (char c : r.text) plain += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string went =
        core::SendPostmasterMessage("GPF in " + reporter->WINDOWTITLE.Str(), plain + "\r\n[END]",
                                    "<pre>" + core::HtmlEscape(r.text) + "</pre>\r\n",
                                    core::TRQ_HTMLHead(), core::TRQ_ACTION_Other);
    if (&r == &reports.front() || !where.empty()) where = went;
    rt::UnlinkNoLinks(r.path);  // crash.log keeps it
  }
  const rt::Stamp when = rt::LocalStamp(reports.back().time * 1000);
  std::string text = reports.size() == 1
                         ? "The program stopped after a fault"
                         : "The program stopped after a fault " + std::to_string(reports.size()) +
                               " times; the last time";
  text += " on " + rt::IsoDateText(when.date) + " at " + rt::TimeText(when.time) +
          ". The report is kept in " + reporter->DUMPFILENAME.Str() +
          (where.empty() ? "; it could not be mailed to the postmaster (no mailbox to take it, "
                           "or no room above the data folder's reserve)."
                         : " and was mailed to the postmaster (" + where + ").");
  OperatorLog(text);
  return text;
}

// OutBox, Logs and MailBoxes below the data folder. A missing OutBox or MailBoxes is a critical
// error the operator is told about; start-up goes on.
void MainWindow::CreateDataFolders() {
  const core::Brand::Info& brand = core::GlobalBrand().INFO;
  for (const char* name : {"OutBox", "Logs", "MailBoxes"}) {
    const std::string path = core::DataFile(name);
    if (rt::MakeFolderNoLinks(path) == 0 || errno == EEXIST) continue;
    const std::string why = std::strerror(errno);
    if (std::string_view(name) == "Logs") continue;
    const std::string text = "Critical Error. " + brand.APPNAME.Str() + " could not create the " +
                             path + " folder. Please read the product documentation or create " +
                             "this folder. For further help please contact " +
                             brand.EMAILSUPPORT.Str();
    OperatorLog(text + " (" + why + ")");
    rt::Message(text, brand.APPNAME.Str(), rt::Icon::Hand);
  }
}

bool MainWindow::OpenServers() {
  int32_t smtp_idle = 0, pop_idle = 0, smtp_port = 0, pop_port = 0;
  std::string smtp_ip, pop_ip;
  {
    core::GlobalLock g;
    const core::OptionsRecord& o = core::GlobalOptions;
    smtp_idle = o.SMTPSERVERIDLETIMEOUT;
    smtp_ip = o.SMTPSERVERIP.Str();
    smtp_port = o.SMTPServerPort;
    pop_idle = o.POPSERVERIDLETIMEOUT;
    pop_ip = o.POPSERVERIP.Str();
    pop_port = o.POPServerPort;
  }
  if (smtp_port_override_ >= 0) smtp_port = smtp_port_override_;
  if (pop_port_override_ >= 0) pop_port = pop_port_override_;
  std::string boxes[2];
  const bool smtp = OpenServer(*smtp_, "SMTP", smtp_ip, smtp_port, smtp_idle, boxes[0]);
  const bool pop = OpenServer(*pop_, "POP3", pop_ip, pop_port, pop_idle, boxes[1]);
  no_port_ = !smtp && !pop;
  // A program that ends at once shows no window; its log lines have said it all.
  if (!no_port_)
    for (const std::string& text : boxes)
      if (!text.empty())
        StartTool([text] { ui::ThreadedMessage("Sad", text, "Error", ui::MessageLogged::Already); },
                  "ThreadedMessage");
  return smtp && pop;
}

bool MainWindow::OpenServer(net::NetSimple& server, const char* name, std::string address, int port,
                            int32_t idle_seconds, std::string& box) {
  server.INACTIVETIMEOUT = idle_seconds * 100;
  address = std::string(rt::Trim(address));
  const std::string lower = rt::Lower(address);
  if (lower == "all ips" || lower == "0.0.0.0" || lower == "0") address.clear();
  if (port >= 0 && port <= 65535) {
    if (auto* smtp = dynamic_cast<server::SMTPServer*>(&server))
      smtp->Start(address, uint16_t(port));
    else
      server.Open(address, uint16_t(port));
  }
  const bool ok = port >= 0 && port <= 65535 && server.ERROR == 0;
  const std::string where = (address.empty() ? "0.0.0.0" : address) + ":";
  core::NoteListeningPort(
      std::string_view(name) == "SMTP" ? core::ServerKind::SMTP : core::ServerKind::POP3,
      ok ? int(server.BoundPort()) : 0);
  if (ok) {
    OperatorLog(std::string(name) + " server listening on " + where +
                std::to_string(server.BoundPort()));
    return true;
  }
  // The usual cause is another program on the port; a refused permission or a foreign
  // address must not be explained as that.
  const int32_t error = server.ERROR == -91 ? server.WINSOCKERROR : server.ERROR;
  const bool usual = error != 10013 && error != 10049;
  const char* cause = "another application is using the port";
  if (error == 10013)
    cause =
        "the port is below 1024 and the program may not use such ports (give it "
        "CAP_NET_BIND_SERVICE or choose a port above 1023)";
  else if (error == 10049)
    cause = "the address is not one of this machine's addresses";
  // The system's own words for the error, and the switch that gives the server another port.
  const std::string words = net::LinuxWords(error);
  const std::string reason = words.empty() ? server.InterpretError() : words;
  const std::string sw = std::string_view(name) == "SMTP" ? "/smtpport" : "/popport";
  const std::string todo =
      "start the program with " + sw + "=PORT to use another port (" + sw + "=0: any free one)";
  box = std::string("The ") + name + " Server could not listen on the requested port (" +
        std::to_string(port) + ")\r\n" + "Typically this happens when " + cause +
        ".\r\nThe system said: " + reason + ".\r\nTo go on, " + todo + ".";
  // The one line said wherever the program runs: a cause other than the usual one is in it too
  // (no window may be there to say it).
  OperatorLog(std::string(name) + " server could not listen on " + where + std::to_string(port) +
              " (" + reason + ")" + (usual ? "" : std::string(": ") + cause) + "; " + todo);
  return false;
}

std::vector<std::string> MainWindow::MissingConfiguration() {
  std::vector<std::string> missing;
  core::GlobalLock g;
  const core::OptionsRecord& o = core::GlobalOptions;
  if (o.PostMasterName.Empty() || o.PostMasterEmail.Empty())
    missing.push_back("no postmaster name and address (PostMasterName, PostMasterEmail)");
  if (o.SendType == core::kSendDirect && core::qDNSServers.Records() == 0)
    missing.push_back("sending by DNS look-ups without DNS servers (DNSServers.xml)");
  if (o.SendType == core::kSendRelay && o.SendRelayServer.Empty())
    missing.push_back("sending through a relay without its name (SendRelayServer)");
  if (o.CollectType == core::kCollectOn && core::qPOPCollects.Records() == 0)
    missing.push_back("collecting without POP3 accounts (POPCollects.xml)");
  return missing;
}

bool MainWindow::StartWizardIfNeeded(bool tip_after) {
  const std::vector<std::string> missing = MissingConfiguration();
  bool first = false;
  {
    core::GlobalLock g;
    first = core::GlobalOptions.WIZARDDONTLOAD == 0;
  }
  if (!first && missing.empty()) return false;
  if (!rt::ConsoleAttached()) {
    // Nobody could answer the wizard: the server runs on with what it has. The first start's
    // flag stays, so that the first start with a console still shows the wizard.
    if (!missing.empty()) {
      std::string text = "The configuration is incomplete: ";
      for (size_t i = 0; i < missing.size(); ++i) text += (i ? "; " : "") + missing[i];
      // On a folder the wizard has not been through these are its defaults, not choices.
      text += first ? ". These are a new data folder's defaults: set them in the console's "
                      "Configuration Wizard, which opens at the next start with the console, or "
                      "in its Tools > Options."
                    : ". Set them in the console's Tools > Options (or in the files named).";
      OperatorLog(text + " The server runs on with the settings it has.");
    }
    return true;
  }
  if (first) {
    {
      core::GlobalLock g;
      core::GlobalOptions.WIZARDDONTLOAD = 1;
    }
    core::xmlOptions.Save();  // the store takes the lock for its copy, and writes without it
  }
  ShowMainWindow();
  if (tip_after)
    StartTool(
        [] {
          ui::Wizard();
          ui::TipOfTheDay();
        },
        "Wizard");
  else
    StartTool(ui::Wizard, "Wizard");
  return true;
}

// Once at start: a library older than the program needs gives a warning window; start-up goes on.
void MainWindow::CheckAccessoryVersions() {
  const std::string warning =
      AccessoryWarning(AccessoryShortfall(ProgramAccessories(), sysevent::ds_LibraryVersion()),
                       core::GlobalBrand().INFO.URLPRODUCT.Str());
  if (warning.empty()) return;
  rt::Trace("DevevUdizev", "Old accessories: " + warning);
  StartTool([warning] { ui::ThreadedMessage("Sad", warning, "Warning"); }, "ThreadedMessage");
}

}  // namespace server
