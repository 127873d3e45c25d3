#include "app/program.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "access/access.h"
#include "app/service_host.h"
#include "app/service_unit.h"
#include "app/stop_signals.h"
#include "console/console.h"
#include "core/brand.h"
#include "core/lock.h"
#include "core/machine.h"
#include "core/mail_store.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "crashreport/crash_reporter.h"
#include "delivery/dns_cache.h"
#include "delivery/send_manager.h"
#include "delivery/send_run.h"
#include "help/help.h"
#include "net/callback.h"
#include "net/ssl/ssl.h"
#include "net/startup.h"
#include "rt/fixed.h"
#include "rt/ini.h"
#include "rt/lock.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/safe_path.h"
#include "rt/settings.h"
#include "rt/switches.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "server/collect/pop_collect.h"
#include "server/window/main_window.h"
#include "server/window/main_window_scheduler.h"
#include "server/window/main_window_send.h"
#include "sysevent/login_manager.h"
#include "sysevent/sysevent.h"
#include "ui/ui.h"
#include "upgrade/messages.h"
#include "upgrade/store.h"
#include "upgrade/upgrade.h"

namespace app {
namespace {

// The service switches: each manages the systemd unit and ends, whether or not a copy runs.
constexpr const char* kInstallAndStartSwitch = "/startservice";
constexpr const char* kInstallSwitch = "/installservice";
constexpr const char* kRemoveSwitch = "/removeservice";

// As the service host counts them: whole arguments after the program name.
bool HasServiceSwitch(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i)
    for (const char* s : {kInstallAndStartSwitch, kInstallSwitch, kRemoveSwitch})
      if (args[i] == s) return true;
  return false;
}

// How long the end of the program waits for the threads it started.
constexpr int64_t kJoinMs = 15000;
// How long the end waits for the process lock to save the stores when threads are left running:
// attempts at this interval.
constexpr int kLockAttempts = 100;
constexpr int kLockAttemptMs = 20;

rt::Mutex g_out_mutex{rt::LockRank::kLeaf, "the program's output lines"};

// One line for the operator: standard output for what the server does, standard error for
// notices and boxes nobody could answer.
void WriteLine(FILE* to, std::string_view text) {
  rt::MutexGuard g(g_out_mutex);
  std::fprintf(to, "mailserver: %.*s\n", int(text.size()), text.data());
  std::fflush(to);
}

// The folders this run made for its data folder: removed again, with all that was written there,
// when the run ends without having started (a second copy whose ports are taken leaves nothing
// behind). Links inside are removed as names, never followed.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    if (!kept_ && !outermost_.empty()) rt::RemoveTreeNoLinks(outermost_);
  }
  std::string* Outermost() { return &outermost_; }
  void Keep() { kept_ = true; }

 private:
  std::string outermost_;  // "" when the data folder was there
  bool kept_ = false;
};

// The crash reporter with the program's set-up and restart.
class AppReporter : public crashreport::qvGPF {
 public:
  // CrashReporterSetup.
  void Init() override {
    WINDOWTITLE = "Devev Udizev";
    SetVersionNumber("Loading...");
    DUMPFILENAME = core::DataFile("Logs/crash.log");  // the data folder is known by now
    SPLITEMAIL = CLOSEQUIETLY = DUMPFILEAPPEND = 1;
    // After a crash a desktop run starts again in the same process; a service ends by the
    // fault's signal and systemd's restart policy (with its start limit) decides.
    RESTARTPROGRAM = StartedAsService(rt::ProgramSwitches().Args()) ? 0 : 1;
    SHOWDETAILS = DEBUGEMAIL = DEBUGLOGENABLED = WAITWINENABLED = 0;
    qvGPF::Init();
  }
  // RestartAfterCrash. After a crash report the run that made the report goes on as the new
  // run, as a desktop program or a service alike; a restart asked for from the main window
  // ends the process first (a service then leaves the start to systemd).
  void Restart() override { qvGPF::Restart(); }
};

AppReporter& Reporter() {
  static AppReporter* r = new AppReporter;  // never destroyed: it outlasts every other global
  return *r;
}

void EndSessionCallback(int32_t) {}
int32_t OkToEndSessionCallback(int32_t) {
  return 1;
}

// Start gives each thread its signal stack itself (a stack overflow on it is reported too).
void ThreadAttach() {
  core::ThreadStartFiles();
}
void ThreadDetach() {
  core::ThreadEndFiles();
  net::SslThreadEnd();  // what OpenSSL kept for the thread, before the thread is gone
}

// A port switch: nullopt when absent, -2 when not a port number.
std::optional<int> PortSwitch(const rt::Switches& sw, const char* name) {
  auto v = sw.Value(name);
  if (!v) return std::nullopt;
  char* end = nullptr;
  const long port = std::strtol(v->c_str(), &end, 10);
  if (v->empty() || *end != 0 || port < 0 || port > 65535) return -2;
  return int(port);
}

bool VersionLinesWanted() {
  const rt::Switches& sw = rt::ProgramSwitches();
  if (sw.Has("/netnolog")) return false;
  return sw.Has("/wirelacelog") || sw.Has("/wirelacelogerrors") || sw.Has("/neterrors") ||
         sw.Has("/netall");
}

// The end when threads the program started did not end in time. They may still use every global
// (stores, tables, sockets, the lock), so nothing is taken down and no restart follows. The
// changed stores are saved if the process lock can be had within a bound (a thread stuck while
// holding it must not hold up the end as well); then the process ends at once with status 1,
// and the kernel releases the instance lock, the files and the sockets.
[[noreturn]] void EndWithThreadsRunning(bool reactor_ended) {
  std::string names;
  for (rt::ThreadNo t : rt::LiveThreads())
    if (t != rt::Current()) names += (names.empty() ? "" : ", ") + rt::ThreadName(t);
  if (!reactor_ended) names += names.empty() ? "networking" : ", networking";
  bool saved = false;
  for (int attempt = 0; attempt < kLockAttempts && !saved; ++attempt) {
    if (rt::ProcessLock().TryWait(core::kLockGlobals)) {
      core::KillStores();
      rt::ProcessLock().Release(core::kLockGlobals);
      saved = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockAttemptMs));
    }
  }
  WriteLine(stderr, "threads still running at the end (" + names + "); " +
                        (saved ? "the changed lists and settings are saved"
                               : "the changed lists and settings could not be saved: the process "
                                 "lock stays taken") +
                        "; ending at once");
  std::fflush(nullptr);
  ::_exit(kExitUnclean);
}

class Program : public Stillrun {
 public:
  explicit Program(const rt::Switches& switches) : switches_(switches) {}

  int smtp_port = -1;
  int pop_port = -1;
  bool reactor_ended = true;  // false: the networking thread did not end in time

  int RunApplication() override;

 private:
  const rt::Switches& switches_;
};

int Program::RunApplication() {
  _RUNAPPLICATIONCALLED = 1;
  core::SetRunApplicationCalled(true);
  core::SetRunningAsService(AMSERVICE != 0);
  // The settings file of the window positions and the libraries, in the current folder; it is
  // read and written when a setting is used.
  rt::Ini("rizavud.INI");
  Reporter().SetVersionNumber(core::GlobalBrand().INFO.VERSION.Str());
  // The table names come before this thread opens its tables: the tables are opened by name.
  core::SetTableFileNames();
  // The upgrade library is set up before the first table opens, and the console is up before
  // it: a table converted at this first open shows its progress window.
  core::KeepUpgradingFlag(&upgrade::ds_UpgradingFlag());
  static std::once_flag upgrade_once;
  std::call_once(upgrade_once, [] {
    int32_t result = 0;
    upgrade::ds_SetOption("BadFile", 0);
    upgrade::ds_AddDriver("", 0, result, "Tps");
    upgrade::ds_IgnoreDriver("AllFiles", 1);
    upgrade::ds_SetOption("SPCreate", 1);
    // The upgrade store lies with the data (the program's folder is not writable); its
    // messages, and every library's stop boxes, are notices, which never wait for an operator.
    upgrade::SetStoreFolder(core::GlobalBrand().INFO.DATAPATH);
    rt::SetStopHandler([](std::string_view text) { core::Notice(text); });
    upgrade::SetLogHandler([](std::string_view text) { core::Notice(text); });
    upgrade::ds_UsingFile(rt::TableDef{&core::ToDelRecord::Layout(), core::ToDelKeys(), "ToDel"},
                          core::ToDelFullName(), 2, "ToDel", "TOD");
  });
  console::Console console;
  console.SetPictureSource(console::ProgramPicture);
  // The token is kept in the data folder: the console's address stays the same across starts.
  if (console::StartFromSwitches(console, switches_, core::DataFile("ConsoleToken.txt"))) {
    // The help is the console's: its contents, a page for each window and one about the
    // program, opened in the operator's browser.
    core::Brand::Info& info = core::GlobalBrand().INFO;
    const std::string help = "http://127.0.0.1:" + std::to_string(console.Port()) + "/help/";
    info.URLHELP = help + "index.html";
    info.URLPRODUCT = help + "about.html";
    info.NOHELPPRODUCTWEB = 0;
  }
  core::OpenThreadFileManagers();
  core::SetProcessorAffinity(switches_.Has("/oneprocessor"));
  {
    core::GlobalLock g(core::kLockGlobals);
    core::GlobalProductName = core::GlobalBrand().SECURITY.APPNAME.Str();
  }
  const std::string program = rt::Lower(EXECUTABLE.View());
  if (VersionLinesWanted()) {
    rt::TraceLine("[Wirelace Template] Wirelace Template version 3.90r");
    rt::TraceLine(std::string("[Wirelace Template] Runtime: mailserver ") + core::kProductVersion +
                  " build " + std::to_string(core::kProductBuild));
    rt::TraceLine("[Wirelace Template] Wirelace Object version 3.90s in application " + program);
  }
  // Tips are not edited until a supervisor turns editing on (Help > Edit Help Tips): anyone at
  // the console could otherwise write a tip for everyone.
  help::twSetEdit(2);
  help::twSetMenuText("&What's This?");
  help::twSetStayOpen(1);
  help::twSetVariableWidth(1);
  // Tips are written by the tip editor: the tip file lies with the other data.
  help::SetTipFolder(core::GlobalBrand().INFO.DATAPATH);
  sysevent::ds_SetOkToEndSessionHandler(OkToEndSessionCallback);
  sysevent::ds_SetEndSessionHandler(EndSessionCallback);
  // The access library keeps its tables in the data folder: the program's own folder is not
  // writable once installed, so "EXEDIR" stands for the data folder.
  security::SetProgramFolder(core::GlobalBrand().INFO.DATAPATH);
  security::SecurityInit("EXEDIR", "", "EXEDIR");
  security::CreateSecurityTables();
  security::WindowFontChoice("Tahoma", 8, 0, 400);
  core::InitMailStore();

  const bool opened = server::Main(smtp_port, pop_port);
  core::GlobalMailStore().StopChecks();
  console.Stop();

  net::NetCloseCallBackWindow();
  reactor_ended = net::NetJoinCallBackWindow(kJoinMs);
  if (VersionLinesWanted())
    rt::TraceLine(
        "[Wirelace Template] Closing Down Wirelace (Object) version 3.90s in application " +
        program);
  core::CloseThreadFileManagers();
  if (opened) server::OperatorLog("Closed down.");
  return opened ? kExitOk : kExitStartFailed;
}

}  // namespace

int ProgramMain(const std::vector<std::string>& args) {
  // Start-up: the identity record and the data folder, the switches checked, the crash reporter,
  // the networking library, the stores.
  core::Brand& brand = core::GlobalBrand();
  std::string folder, error;
  std::optional<int> smtp, pop;
  // Declared before everything that writes below the folder: removed after it is all done.
  MadeFolders made;
  {
    // The library's start-up below may replace the switches (it expands /netall): this
    // reference ends before it.
    const rt::Switches& sw = rt::ProgramSwitches();
    if (!core::ResolveDataFolder(sw.Value("/data").value_or(""), folder, error, made.Outermost())) {
      WriteLine(stderr, "the data folder cannot be used: " + error);
      return kExitStartFailed;
    }
    for (const char* name : {"/smtpport", "/popport", "/console"}) {
      if (PortSwitch(sw, name) != -2) continue;
      WriteLine(stderr,
                std::string(name) + "=" + *sw.Value(name) + " is not a port number (0 to 65535)");
      return kExitStartFailed;
    }
    smtp = PortSwitch(sw, "/smtpport");
    pop = PortSwitch(sw, "/popport");
  }
  if (!core::CheckDataFolderWritable(folder, error)) {
    WriteLine(stderr, "the data folder cannot be used: " + error);
    return kExitStartFailed;
  }
  brand.INFO.DATAPATH = folder;
  // Below the data folder no write, mode change or removal goes through a link, also one put
  // there while the program runs; each one refused is a notice.
  rt::SetWriteRoot(folder);
  rt::SetLinkRefusedReport([](const std::string& text) { core::Notice(text); });
  core::SetNoticeSink([](std::string_view text) { WriteLine(stderr, text); });
  if (std::string trace; !rt::OpenHeldTrace(trace))
    WriteLine(stderr, "the trace cannot go to " + trace +
                          ": it must be a plain file of this user with one name (not a link); it "
                          "goes to standard error");
  // The crash reporter: a report of the crash this run was started for is read and written
  // only now, through the layer, like every other file below the data folder; its record is
  // made in the logs folder, opened here.
  rt::MakeFolderNoLinks(core::DataFile("Logs"));
  crashreport::InstallExceptionFilter(Reporter());
  // Settings the program cannot read whole stop it here, before it listens or changes a file:
  // senders retry later, and nothing is delivered by half a configuration.
  core::InitStores();
  if (!core::CheckSettingsFiles(error)) {
    WriteLine(stderr, error +
                          ". Not started; no file was changed. Correct the file and start "
                          "again.");
    return kExitStartFailed;
  }
  // One copy per data folder, decided before this run writes anything in it (and after a start
  // refused for its settings, which leaves the folder as it was): a copy refused here leaves
  // every file of the running copy (Registry.ini's run counter among them) as it was. A service
  // switch manages the unit, whichever copy runs, and takes no lock.
  InstanceLock instance;
  if (!HasServiceSwitch(args)) {
    const int taken = instance.Take(InstanceLockPath(folder, brand.INFO.SERVICENAME.View()), error);
    if (taken == EWOULDBLOCK) {
      WriteLine(stderr, AlreadyRunningText(brand.INFO.SERVICEDISPLAYNAME.View()));
      return kExitStartFailed;
    }
    // Any other failure is met again, and reported, by the service host's own check.
  }
  // The machine identity and the libraries' settings live in the data folder, so that they are
  // written from the first start and each data folder keeps its own.
  rt::SetSettingsFile(core::DataFile("Registry.ini"));
  net::_DLLStartUpEntry();
  const rt::Switches& sw = rt::ProgramSwitches();

  Program program(sw);
  program.smtp_port = smtp.value_or(-1);
  program.pop_port = pop.value_or(-1);

  rt::SetUnansweredPromptLog([](const std::string& text) { WriteLine(stderr, text); });
  server::SetOperatorLog([](std::string_view text) { WriteLine(stdout, text); });
  // The DNS cache is bound to its file but lives in memory only.
  delivery::xmlDNSCache.Init(core::DataFile(""));
  rt::SetThreadHooks(ThreadAttach, ThreadDetach);

  // The service host's settings, then the mode decision and the program body.
  program.SERVICENAME = brand.INFO.SERVICENAME.View();
  program.DISPLAYNAME = brand.INFO.SERVICEDISPLAYNAME.View();
  program.DESCRIPTION = brand.INFO.SERVICEDESCRIPTION.View();
  program.ALLOWCOMMANDLINE = 1;
  program.LOGGINGON = 0;
  program.SETPATHTOEXEFOLDER = 1;
  program.ALLOWONLYONEINSTANCE = 1;
  program.INSTALLANDSTARTSWITCH = kInstallAndStartSwitch;
  program.INSTALLSWITCH = kInstallSwitch;
  program.REMOVESWITCH = kRemoveSwitch;
  program.SILENTSWITCH = "/silent";
  program.INSTALLASUSERNAME = ".\\LocalSystem";
  program.INTERACTWITHDESKTOP = 1;
  program.SetArguments(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  program.SetInstanceFolder(folder);
  program.AdoptInstanceLock(std::move(instance));
  server::SetServiceControl(&program);
  // The delivery engine is below the program, not below the servers: its send run and the
  // scheduler's transfer time are joined here.
  server::SetSendRunProcedure(delivery::WindowEmailSendManager);
  delivery::SetLastTransferSink([](int32_t type, int32_t clock) {
    if (server::MainTimeManager* time = server::GlobalTimeManager)
      time->SetLastTransfer(type, clock);
  });

  // The collector's reports to the send manager, and POP before SMTP: a run that must log in
  // first waits for a collect run, started now unless one is under way.
  server::SetSendManagerNotify([](server::CollectEvent event) {
    core::GlobalLock g(core::kLockSendManager);
    if (delivery::EmailSendManager* manager = delivery::GlobalEmailSendManager)
      if (const rt::ThreadNo thread = manager->Thread)
        rt::Post(thread, event == server::CollectEvent::POPBeforeSMTPDone
                             ? delivery::Event_EmailSendPOPBeforeSMTPDone
                             : delivery::Event_EmailSendPOPAllDone);
  });
  delivery::SetPOPBeforeSMTPAvailable([] {
    std::string relay;
    {
      core::GlobalLock g(core::kLockSendManager);
      relay = core::GlobalOptions.SendRelayPOPBeforeSMTPServer.Str();
    }
    server::MainTimeManager* time = server::GlobalTimeManager;
    if (!time || !server::CollectsFrom(relay)) return false;
    time->PostCollect();
    return true;
  });

  StopSignals signals;
  signals.Start();
  // The machine going down (the login manager) closes the program as a stop request does; the
  // login manager waits for it until the stores are saved below.
  sysevent::LoginManagerWatch session;
  session.Start(core::GlobalBrand().INFO.APPNAME.Str());
  const int status = program._Start();
  if (status != kExitStartFailed) made.Keep();
  signals.Stop();
  server::SetServiceControl(nullptr);
  server::SetSendRunProcedure(nullptr);
  delivery::SetLastTransferSink(nullptr);
  delivery::SetPOPBeforeSMTPAvailable(nullptr);
  server::SetSendManagerNotify(nullptr);

  // Every thread the program started ends before the globals go; a window still open (one that
  // opened while the main window was closing) is asked to close.
  ui::CloseOtherWindows(rt::Current());
  if (!rt::JoinAll(kJoinMs) || !program.reactor_ended) EndWithThreadsRunning(program.reactor_ended);
  rt::SetThreadHooks(nullptr, nullptr);
  core::KillStores();
  session.Stop();
  program.ReleaseInstance();
  Reporter().Destruct();
  net::_DLLShutDownEntry();
  if (status == kExitOk && crashreport::RestartRequested()) {
    // A service is started again by systemd (the unit restarts on this status).
    if (program.AMSERVICE == 1) return kExitRestart;
    const int e = crashreport::RestartProgram(args);
    WriteLine(stderr, std::string("the restart failed: ") + std::strerror(e));
    return kExitStartFailed;
  }
  return status;
}

}  // namespace app
