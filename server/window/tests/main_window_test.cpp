#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "access/access.h"
#include "core/globals.h"
#include "core/status_texts.h"
#include "crashreport/crash_reporter.h"
#include "hyperlink/linkglow.h"
#include "rt/durable.h"
#include "server/server_log.h"
#include "server/window/tests/main_window_fixture.h"
#include "sysevent/alerts.h"
#include "sysevent/sysevent.h"
#include "ui/tool_window.h"

namespace main_test {
namespace {

// A tool window that refuses to close until the test lets it, as a window busy with something
// would.
class BusyTool : public ui::ToolWindow {
 public:
  static constexpr int32_t kLetGo = rt::EVENT_User + 5;
  BusyTool() : ToolWindow("BusyTool", "Busy") {}
  int TakeCloseEvent() override {
    ++close_requests;
    return hold ? rt::Level_Notify : rt::Level_Fatal;
  }
  int TakeEvent() override {
    if (EventNo() == kLetGo) {
      hold = false;
      Close();
    }
    return ToolWindow::TakeEvent();
  }
  std::atomic<bool> hold{true};
  std::atomic<int> close_requests{0};
};

bool WaitFor(const std::function<bool()>& pred) {
  int64_t v = rt::UiVersion();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    v = rt::WaitUiChange(v, 50);
  }
  return true;
}

const rt::WindowInfo* FindWindow(const std::vector<rt::WindowInfo>& ws, const std::string& proc) {
  for (const auto& w : ws)
    if (w.procedure == proc) return &w;
  return nullptr;
}

// A plain TCP connect to a loopback port: true when the port accepted it.
bool Connects(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Closing the window only hides it; the immediate close with a tool window open asks that window
// to close and repeats ES:Event_Shutdown1 each tick until it has, then closes for real.
TEST_F(MainWindowTest, ShutdownWaitsForTheToolWindowsThenClosesForReal) {
  ASSERT_TRUE(StartMain());
  const int main_id = main_->Id();

  PostToMain(rt::EVENT_CloseWindow);
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_CloseWindow));
  EXPECT_TRUE(rt::IsAlive(main_thread_));
  EXPECT_FALSE(FindWindow(rt::SnapshotWindows(), "Main")->visible);

  std::atomic<BusyTool*> tool{nullptr};
  const rt::ThreadNo tool_thread = rt::Start([&] {
    BusyTool t;
    tool = &t;
    t.Run();
    tool = nullptr;
  });
  ASSERT_TRUE(WaitFor([] { return ui::OpenWindows() == 2; }));

  PostToMain(rt::EVENT_Accepted, main_->F().FILEEXIT);
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_Shutdown1));
  ASSERT_TRUE(WaitFor([&] { return tool.load() && tool.load()->close_requests > 0; }));
  for (int round = 2; round <= 3; ++round) {
    Tick();
    ASSERT_TRUE(main_->WaitHandled(server::ES_Event_Shutdown1, round));
    EXPECT_EQ(main_->Count(server::ES_Event_Shutdown2), 0);
    EXPECT_TRUE(FindWindow(rt::SnapshotWindows(), "Main"));
  }
  {
    core::GlobalLock g;
    EXPECT_EQ(server::GlobalRealClose, 0);
  }

  rt::Post(tool_thread, BusyTool::kLetGo);
  ASSERT_TRUE(rt::Join(tool_thread, kWaitMs));
  EXPECT_EQ(ui::OpenWindows(), 1);
  clock_->Advance(1000);
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  EXPECT_FALSE(rt::InputToWindow(main_id, 1, rt::EVENT_Accepted, "", false));
  core::GlobalLock g;
  EXPECT_EQ(server::GlobalRealClose, 1);
  EXPECT_EQ(ui::GlobalOpenWindows, 0);
}

// The start-up event loads the settings, the logs and the mail store before the ports open, and
// the first start of a headless server logs what its configuration lacks.
TEST_F(MainWindowTest, StartUpLoadsEverythingBeforeTheServersListen) {
  // One stored message in a mailbox and one in the outbox: the outbox is listed before SMTP
  // listens (delivery may start at once); a mailbox is checked on its own thread meanwhile and
  // counted once its check is done.
  {
    core::GlobalLock g;
    core::qMailBoxes.ClearBuffer();
    core::qMailBoxes.rec.MAILBOXNAME = "alice";
    core::qMailBoxes.rec.PASSWORD = "secret";
    core::qMailBoxes.Add();
    core::GlobalOptions.WIZARDDONTLOAD = 0;
    core::GlobalOptions.PostMasterEmail = "";
  }
  core::xmlMailBoxes.Save();  // saves outside the process lock, as the program does
  core::xmlOptions.Save();
  {
    core::GlobalLock g;
    core::qMailBoxes.Free();
  }
  std::filesystem::create_directories(data_ / "MailBoxes/alice");
  rt_test::WriteAll(data_ / "MailBoxes/alice/File0000001.eml",
                    "MAIL FROM: <bob@example.test>\r\nRCPT TO: <alice@example.test>\r\nDATA\r\n"
                    "Subject: hi\r\n\r\nhello\r\n");
  std::filesystem::create_directories(data_ / "OutBox");
  rt_test::WriteAll(data_ / "OutBox/File0000001.eml",
                    "MAIL FROM: <alice@example.test>\r\nRCPT TO: <bob@example.test>\r\nDATA\r\n"
                    "Subject: out\r\n\r\nhello\r\n");
  int64_t outbox_when_listening = -1;
  on_log_ = [&](std::string_view line) {
    if (line.find("SMTP server listening") == std::string_view::npos) return;
    core::xmlMailBoxes.E_CountOutBoxRecords(outbox_when_listening);
  };
  std::vector<std::string> trace;
  std::mutex trace_mutex;
  const int capture = rt::AddTraceCapture([&](std::string_view line) {
    std::lock_guard<std::mutex> g(trace_mutex);
    trace.emplace_back(line);
  });
  ASSERT_TRUE(StartMain());
  rt::RemoveTraceCapture(capture);

  EXPECT_EQ(outbox_when_listening, 1);
  ASSERT_TRUE(core::GlobalMailStore().WaitChecked("alice", 600000));
  int32_t count = -1;
  int64_t bytes = 0;
  ASSERT_TRUE(core::GlobalMailStore().Counters("alice", count, bytes));
  EXPECT_EQ(count, 1);
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(trace_mutex);
    lines = trace;
  }
  const char* order[] = {"About to load settings from xml files.",
                         "Finished loading and applying settings.",
                         "About to load SMTP CLient log from xml file.",
                         "Finished loading SMTP Server log file.",
                         "SMTP server listening on 127.0.0.1:",
                         "POP3 server listening on 127.0.0.1:",
                         "The configuration is incomplete: no postmaster name and address",
                         "End Event_Initialise"};
  size_t last = 0;
  for (const char* step : order) {
    const size_t at = IndexOf(lines, step);
    ASSERT_NE(at, SIZE_MAX) << step;
    EXPECT_GE(at, last) << step;
    last = at;
  }
  for (const char* folder : {"OutBox", "Logs", "MailBoxes"})
    EXPECT_TRUE(std::filesystem::is_directory(data_ / folder)) << folder;
  // The system outbox joined the mailboxes; the wizard's first start is left for a start with
  // a console.
  EXPECT_NE(rt_test::ReadAll(data_ / "MailBoxes.xml").find("<mailboxname> outbox</mailboxname>"),
            std::string::npos);
  EXPECT_NE(rt_test::ReadAll(data_ / "Options.xml").find("<wizarddontload>0</wizarddontload>"),
            std::string::npos);
  EXPECT_EQ(FindWindow(rt::SnapshotWindows(), "Wizard"), nullptr);  // nobody to answer it
}

// A port that is taken gives the message window and a log line; the other server still listens.
TEST_F(MainWindowTest, ATakenPortIsReportedAndTheOtherServerStillListens) {
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  ASSERT_TRUE(StartMain(port, 0));
  const std::vector<std::string> log = Log();
  EXPECT_NE(IndexOf(log, "SMTP server could not listen on 127.0.0.1:" + std::to_string(port) +
                             " (address already in use); start the program with "
                             "/smtpport=PORT to use another port (/smtpport=0: any free one)"),
            SIZE_MAX);
  ASSERT_NE(IndexOf(log, "POP3 server listening on 127.0.0.1:"), SIZE_MAX);
  const std::string pop_line = log[IndexOf(log, "POP3 server listening")];
  const int pop_port = std::stoi(pop_line.substr(pop_line.rfind(':') + 1));
  EXPECT_TRUE(Connects(uint16_t(pop_port)));

  ASSERT_TRUE(WaitFor([] { return FindWindow(rt::SnapshotWindows(), "ThreadedMessage"); }));
  EXPECT_EQ(ui::OpenWindows(), 2);  // the message window counts
  const auto ws = rt::SnapshotWindows();
  const rt::WindowInfo* msg = FindWindow(ws, "ThreadedMessage");
  EXPECT_EQ(msg->title, core::GlobalBrand().INFO.APPNAME.Str());
  bool text_found = false, sad = false, heading = false;
  for (const auto& c : msg->controls) {
    text_found |= c.value.find("The SMTP Server could not listen on the requested port (" +
                               std::to_string(port) + ")") == 0 &&
                  c.value.ends_with(
                      "The system said: address already in use.\r\nTo go on, start the "
                      "program with /smtpport=PORT to use another port (/smtpport=0: any free "
                      "one).");
    sad |= c.picture == "zz_frown.ico" && c.visible;
    heading |= c.use == "?OURHEADING" && c.text == "Error";
  }
  EXPECT_TRUE(heading);
  EXPECT_TRUE(text_found);
  EXPECT_TRUE(sad);
  ::close(busy);
}

// Without a tray host the icon cannot be added; it is tried again on the first event more than
// five seconds later. Its menu closes the program gracefully.
TEST_F(MainWindowTest, TheTrayIconIsRetriedAfterFiveSecondsAndItsMenuWorks) {
  ASSERT_TRUE(StartMain());
  EXPECT_FALSE(rt::TrayState().present);
  rt::SetConsoleAttached(true);  // a host appears
  Tick(4);
  EXPECT_FALSE(rt::TrayState().present);
  Tick(2);
  ASSERT_TRUE(WaitFor([] { return rt::TrayState().present; }));
  EXPECT_EQ(rt::TrayState().icon, "~DevevUdizevXP.ico");
  EXPECT_EQ(rt::TrayState().thread, main_thread_);

  // The tray menu waits for the operator without holding up the window's thread; with neither
  // sending nor collecting configured its transfer item is greyed.
  ASSERT_TRUE(rt::TrayClick(true));
  ASSERT_TRUE(WaitFor([] { return !rt::PendingPrompts().empty(); }));
  const rt::PendingPrompt menu = rt::PendingPrompts().front();
  EXPECT_EQ(menu.items,
            (std::vector<std::string>{"Show Devev Udizev", "~Hide Devev Udizev", "-",
                                      "~Send && Collect", "-", "Exit && Shutdown Gracefully"}));
  EXPECT_EQ(menu.icons, (std::vector<std::string>{"~z_menu_show.ico", "~z_menu_hide.ico",
                                                  "~z_menu_sync.ico", "~z_menu_exit.ico"}));
  EXPECT_EQ(menu.bold, 1);  // Show
  Tick();                   // the window goes on while the menu is open
  ASSERT_TRUE(rt::AnswerPrompt(menu.id, 4));
  ASSERT_TRUE(main_->WaitHandled(server::Event_TrayMenuChoice));
  EXPECT_EQ(core::GlobalEmailCommon().E_GracefulClose, 1);
  rt::SetConsoleAttached(false);
}

// SIGTERM and SIGINT arrive as the end-of-session event: the first starts the graceful close,
// which ends the program once the servers are idle.
TEST_F(MainWindowTest, TheFirstStopSignalClosesGracefullyWhenIdle) {
  ASSERT_TRUE(StartMain());
  PostToMain(sysevent::Event_QueryEndSession, 0, 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  EXPECT_TRUE(rt::IsAlive(main_thread_));
  clock_->Advance(1000);  // the next event finds the servers idle
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  EXPECT_EQ(core::GlobalEmailCommon().E_GracefulClose, 1);
  EXPECT_NE(IndexOf(Log(), "Closing down gracefully"), SIZE_MAX);
  EXPECT_NE(rt_test::ReadAll(data_ / "Logs/LogSMTPServer.xml").find("Application Started"),
            std::string::npos);
}

// The POP3 server log is saved with the other logs and is there again at the next start.
TEST_F(MainWindowTest, ThePOP3ServerLogIsKeptAcrossARestart) {
  ASSERT_TRUE(StartMain());
  server::AddPOPServerLogLine("Login Failed: [bob]");
  PostToMain(sysevent::Event_QueryEndSession, 0, 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  clock_->Advance(1000);
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  EXPECT_NE(rt_test::ReadAll(data_ / "Logs/LogPOPServer.txt").find("Login Failed: [bob]"),
            std::string::npos);
  {
    core::GlobalLock g;
    core::GlobalPOPServerLog.clear();
  }
  ASSERT_TRUE(StartMain());
  {
    core::GlobalLock g;
    EXPECT_NE(core::GlobalPOPServerLog.find("Login Failed: [bob]"), std::string::npos);
  }
}

// The end of the session from the login manager reaches the main window through its alert (the
// query is answered yes) and closes it gracefully too; its alerts go with it.
TEST_F(MainWindowTest, TheSessionsEndReachesTheMainWindowThroughItsAlert) {
  ASSERT_TRUE(StartMain());
  EXPECT_EQ(sysevent::DispatchToAll(sysevent::WM_QUERYENDSESSION, 0, 0), 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  clock_->Advance(1000);
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  EXPECT_NE(IndexOf(Log(), "Closing down gracefully"), SIZE_MAX);
  EXPECT_EQ(sysevent::DispatchToAll(sysevent::WM_WTSSESSION_CHANGE, 7, 1), 0);  // nobody left
}

// A loopback client of the port a "listening on" line of the log names, reading one reply line
// at a time (each command here has a one-line reply) within 5 s.
class LineClient {
 public:
  explicit LineClient(const std::string& listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(listening.substr(listening.rfind(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LineClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Say(std::string_view line) {
    const std::string bytes = std::string(line) + "\r\n";
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // The next reply line; "" at the end of the stream (or after 5 s without one).
  std::string Reply() {
    std::string r;
    char c;
    while (r.size() < 1000 && !r.ends_with("\r\n") && ::recv(fd_, &c, 1, 0) == 1) r += c;
    return r;
  }
  // Whether the server ended the stream (within 5 s).
  bool Ended() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The mailbox "alice" of example.test, saved before the start; any address may use POP3.
void SaveAliceOfExampleTest() {
  {
    core::GlobalLock g;
    core::GlobalOptions.IPRulesPOPDefault = 0;
    core::qMailBoxes.rec = core::MailBoxRecord{};
    core::qMailBoxes.rec.MAILBOXNAME = "alice";
    core::qMailBoxes.rec.PASSWORD = "secret";
    core::qMailBoxes.Add();
    core::qDomains.rec.DOMAIN = "example.test";
    core::qDomains.Add();
  }
  core::xmlMailBoxes.Save();
  core::xmlDomains.Save();
  core::xmlOptions.Save();
}

// At a stop, sessions that wait for a command are told so and closed at once, logged in or not,
// on either port, and the program ends without waiting for them.
TEST_F(MainWindowTest, AStopClosesTheSessionsThatWaitForACommandAtOnce) {
  SaveAliceOfExampleTest();
  ASSERT_TRUE(StartMain());
  const std::vector<std::string> log = Log();
  ASSERT_NE(IndexOf(log, "SMTP server listening on 127.0.0.1:"), SIZE_MAX);
  ASSERT_NE(IndexOf(log, "POP3 server listening on 127.0.0.1:"), SIZE_MAX);
  LineClient smtp(log[IndexOf(log, "SMTP server listening")]);
  LineClient pop(log[IndexOf(log, "POP3 server listening")]);
  LineClient pop_in(log[IndexOf(log, "POP3 server listening")]);
  ASSERT_TRUE(smtp.Connected() && pop.Connected() && pop_in.Connected());
  ASSERT_EQ(smtp.Reply().substr(0, 3), "220");
  ASSERT_TRUE(smtp.Say("HELO client.test"));
  ASSERT_EQ(smtp.Reply().substr(0, 3), "250");
  ASSERT_EQ(pop.Reply().substr(0, 3), "+OK");
  ASSERT_EQ(pop_in.Reply().substr(0, 3), "+OK");
  ASSERT_TRUE(pop_in.Say("USER alice"));
  ASSERT_EQ(pop_in.Reply().substr(0, 3), "+OK");
  ASSERT_TRUE(pop_in.Say("PASS secret"));
  ASSERT_EQ(pop_in.Reply().substr(0, 3), "+OK");

  PostToMain(sysevent::Event_QueryEndSession, 0, 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  EXPECT_EQ(smtp.Reply(), "421 Server shutting down, closing connection\r\n");
  EXPECT_TRUE(smtp.Ended());
  for (LineClient* c : {&pop, &pop_in}) {
    EXPECT_EQ(c->Reply(), "-ERR Server shutting down, closing connection\r\n");
    EXPECT_TRUE(c->Ended());
  }
  // The clock has not moved: the close waited for none of the bounds.
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  EXPECT_NE(IndexOf(Log(), "Closing down: the connections ended 0.0 seconds after the close"),
            SIZE_MAX);
  EXPECT_EQ(IndexOf(Log(), "did not end within"), SIZE_MAX);
}

// A client whose message is under way holds the graceful close for 30 seconds at most; then the
// program closes at once and still saves its logs.
TEST_F(MainWindowTest, AGracefulCloseHeldByAMessageUnderWayClosesAtOnceAfterThirtySeconds) {
  SaveAliceOfExampleTest();
  ASSERT_TRUE(StartMain());
  const std::vector<std::string> log = Log();
  ASSERT_NE(IndexOf(log, "SMTP server listening on 127.0.0.1:"), SIZE_MAX);
  LineClient smtp(log[IndexOf(log, "SMTP server listening")]);
  ASSERT_TRUE(smtp.Connected());
  ASSERT_EQ(smtp.Reply().substr(0, 3), "220");
  for (const char* line : {"HELO client.test", "MAIL FROM:<bob@client.test>",
                           "RCPT TO:<alice@example.test>"}) {
    ASSERT_TRUE(smtp.Say(line));
    ASSERT_EQ(smtp.Reply().substr(0, 3), "250") << line;
  }
  ASSERT_TRUE(smtp.Say("DATA"));
  ASSERT_EQ(smtp.Reply().substr(0, 3), "354");

  PostToMain(sysevent::Event_QueryEndSession, 0, 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  for (int second = 1; second < 30; ++second) {
    ASSERT_TRUE(smtp.Say("Line " + std::to_string(second) + " of a message."));
    Tick();
    ASSERT_TRUE(rt::IsAlive(main_thread_)) << second;
  }
  clock_->Advance(1000);
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  EXPECT_NE(IndexOf(Log(), "Closing down now: the connections did not end within 30 seconds."),
            SIZE_MAX);
  EXPECT_NE(rt_test::ReadAll(data_ / "Logs/LogSMTPServer.xml").find("Application Started"),
            std::string::npos);
}

// The "Don't Hang Up" check box writes its dial-up log line each way; Dial Now without a number
// to dial says so, and Hang Up with no line of ours hangs nothing up.
TEST_F(MainWindowTest, DontHangUpIsLoggedAndTheDialUpCommandsAnswer) {
  {
    core::GlobalLock g;
    core::GlobalOptions.ConnectionType = 2;
    core::GlobalOptions.CollectType = 2;
  }
  core::xmlOptions.Save();
  ASSERT_TRUE(StartMain());
  const server::MainWindow::Fields& f = main_->F();
  int accepted = main_->Count(rt::EVENT_Accepted);
  auto click = [&](int feq) {
    PostToMain(rt::EVENT_Accepted, feq);
    ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Accepted, ++accepted));
  };
  // The check box's click has set its variable before the event, as the console's input does.
  server::globalDUN_DontHangUp = 1;
  click(f.GLOBALDUN_DONTHANGUP);
  server::globalDUN_DontHangUp = 0;
  click(f.GDUNDONTHANGUP2);
  click(f.COLLECTNOW);
  click(f.DIALNOW);
  click(f.HANGUP);
  core::GlobalLock g;
  const std::string dun = core::GlobalDUNLog;
  const size_t on = dun.find("Don't HangUp Checkbox turned on"),
               off = dun.find("Don't HangUp Checkbox turned off");
  ASSERT_NE(on, std::string::npos) << dun;
  ASSERT_NE(off, std::string::npos) << dun;
  EXPECT_LT(off, on);  // newest first
  const size_t no_number =
      dun.find("Error. There is no telephone number to dial. Please specify a phone number.");
  const size_t hang_up = dun.find("About to HangUp()");
  ASSERT_NE(no_number, std::string::npos) << dun;
  ASSERT_NE(hang_up, std::string::npos) << dun;
  EXPECT_LT(hang_up, no_number);
}

// The help and web-page menu items take the main window off the top before the page opens, so
// that the page is not hidden behind it; each opens its own address.
TEST_F(MainWindowTest, TheHelpAndWebPageItemsTakeTheWindowOffTheTopBeforeOpening) {
  core::Brand::Info& brand = core::GlobalBrand().INFO;
  struct Restore {
    core::Brand::Info& brand;
    const core::Brand::Info old = brand;
    ~Restore() {
      hyperlink::SetOpener(nullptr);
      brand = old;
    }
  } restore{brand};
  brand.URLHELP = "http://127.0.0.1/help";
  brand.URLPRODUCT = "http://127.0.0.1/product";
  brand.URLCOMPANY = "http://127.0.0.1/company";
  std::mutex m;
  std::vector<std::pair<std::string, bool>> opened;  // command, window on top while opening
  hyperlink::SetOpener([&](const std::string& command) {
    const auto ws = rt::SnapshotWindows();
    const rt::WindowInfo* w = FindWindow(ws, "Main");
    std::lock_guard<std::mutex> g(m);
    opened.emplace_back(command, w && w->on_top);
    return 0;
  });
  ASSERT_TRUE(StartMain());
  const server::MainWindow::Fields& f = main_->F();
  const struct {
    int item;
    const char* url;
  } cases[] = {
      {f.HELPHELPCONTENTS, "http://127.0.0.1/help"},
      {f.HELPDEVEVUDIZEVWEBPAGE, "http://127.0.0.1/product"},
      {f.HELPORVENDALEWEBPAGE, "http://127.0.0.1/company"},
  };
  int accepted = main_->Count(rt::EVENT_Accepted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    main_->SetOnTop(true);
    ASSERT_TRUE(FindWindow(rt::SnapshotWindows(), "Main")->on_top);
    PostToMain(rt::EVENT_Accepted, c.item);
    ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Accepted, ++accepted));
    EXPECT_FALSE(FindWindow(rt::SnapshotWindows(), "Main")->on_top);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(opened.size(), size_t(&c - cases + 1));
    EXPECT_NE(opened.back().first.find(c.url), std::string::npos) << opened.back().first;
    EXPECT_FALSE(opened.back().second);
  }
}

// A main window that is not run, recording the tool windows it would start.
class ToolRecordingMain : public server::MainWindow {
 public:
  std::vector<std::string> tools;

 protected:
  void StartTool(std::function<void()>, const std::string& name) override { tools.push_back(name); }
};

// The wizard starts on the first start (and never again for that reason) and whenever the
// configuration lacks what sending, collecting or the postmaster need; headless, what is missing
// is logged instead, and the first start waits for a start with a console.
TEST_F(MainWindowTest, TheWizardStartsWhenTheConfigurationNeedsIt) {
  const struct {
    const char* what;
    std::function<void(core::OptionsRecord&)> change;
    bool dns_server, collect_account;
    const char* missing;  // nullptr: nothing missing
    bool start;
  } cases[] = {
      {"complete", [](core::OptionsRecord&) {}, false, false, nullptr, false},
      {"first start", [](core::OptionsRecord& o) { o.WIZARDDONTLOAD = 0; }, false, false, nullptr,
       true},
      {"no postmaster address", [](core::OptionsRecord& o) { o.PostMasterEmail = ""; }, false,
       false, "no postmaster name and address", true},
      {"a new folder's defaults",
       [](core::OptionsRecord& o) {
         o.WIZARDDONTLOAD = 0;
         o.SendType = 3;
       },
       false, false, "sending through a relay without its name", true},
      {"DNS look-ups without servers", [](core::OptionsRecord& o) { o.SendType = 2; }, false, false,
       "sending by DNS look-ups without DNS servers", true},
      {"DNS look-ups with a server", [](core::OptionsRecord& o) { o.SendType = 2; }, true, false,
       nullptr, false},
      {"relay without its name", [](core::OptionsRecord& o) { o.SendType = 3; }, false, false,
       "sending through a relay without its name", true},
      {"collecting without accounts", [](core::OptionsRecord& o) { o.CollectType = 2; }, false,
       false, "collecting without POP3 accounts", true},
      {"collecting with an account", [](core::OptionsRecord& o) { o.CollectType = 2; }, false, true,
       nullptr, false},
  };
  const core::OptionsRecord configured = core::GlobalOptions;
  for (bool console : {false, true}) {
    rt::SetConsoleAttached(console);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (console ? ", console" : ", headless"));
      {
        core::GlobalLock g;
        core::GlobalOptions = configured;
        c.change(core::GlobalOptions);
        core::qDNSServers.Free();
        core::qPOPCollects.Free();
        if (c.dns_server) {
          core::qDNSServers.ClearBuffer();
          core::qDNSServers.rec.DNSSERVER = "127.0.0.53";
          core::qDNSServers.Add();
        }
        if (c.collect_account) {
          core::qPOPCollects.ClearBuffer();
          core::qPOPCollects.rec.CSERVER = "pop.example.test";
          core::qPOPCollects.Add();
        }
      }
      core::xmlOptions.Save();
      const size_t logged = Log().size();
      ToolRecordingMain w;
      const std::vector<std::string> missing = server::MainWindow::MissingConfiguration();
      EXPECT_EQ(missing.size(), c.missing ? 1u : 0u);
      if (c.missing && !missing.empty()) {
        EXPECT_EQ(missing[0].find(c.missing), 0u) << missing[0];
      }
      EXPECT_EQ(w.StartWizardIfNeeded(), c.start);
      EXPECT_EQ(w.tools, console && c.start ? std::vector<std::string>{"Wizard"}
                                            : std::vector<std::string>{});
      const std::vector<std::string> log = Log();
      EXPECT_EQ(log.size(), logged + (!console && c.missing ? 1 : 0));
      core::OptionsRecord changed = configured;
      c.change(changed);
      const bool fresh = changed.WIZARDDONTLOAD == 0;
      if (!console && c.missing && log.size() > logged) {
        EXPECT_EQ(log.back().find(std::string("The configuration is incomplete: ") + c.missing), 0u)
            << log.back();
        // A new folder's defaults read as such, and every line says where to set them.
        EXPECT_EQ(log.back().find("These are a new data folder's defaults: set them in the "
                                  "console's Configuration Wizard") != std::string::npos,
                  fresh)
            << log.back();
        EXPECT_NE(log.back().find("Tools > Options"), std::string::npos) << log.back();
      }
      // The first start is remembered on disk once the wizard was shown, and only then.
      const bool kept = !console && fresh;
      const std::string flag = std::string("<wizarddontload>") + (kept ? "0" : "1") + "<";
      EXPECT_NE(rt_test::ReadAll(data_ / "Options.xml").find(flag), std::string::npos);
    }
  }
  rt::SetConsoleAttached(false);
}

// Sending crash reports by mail (GPFSENDEMAIL) makes the reporter mail them instead of closing
// quietly.
TEST_F(MainWindowTest, TheCrashReporterFollowsTheSendEmailOption) {
  static crashreport::qvGPF* const reporter = new crashreport::qvGPF;  // kept by the process
  // A fault of this test process must end it as a fault, not start the tests again as a report.
  reporter->DISABLE = 1;
  crashreport::InstallExceptionFilter(*reporter);
  ToolRecordingMain w;
  for (int32_t send : {0, 1, 0}) {
    SCOPED_TRACE(send);
    {
      core::GlobalLock g;
      core::GlobalOptions.GPFSENDEMAIL = send;
    }
    w.ApplyCrashReporterFlags();
    EXPECT_EQ(reporter->CLOSEQUIETLY.load(), send ? 0 : 1);
    EXPECT_EQ(reporter->JUSTEMAIL.load(), send ? 1 : 0);
  }
}

// The two logs (several MB on a busy server) are written without the process lock held, so the
// other threads go on while the file is written.
TEST_F(MainWindowTest, TheLogsAreWrittenOutsideTheProcessLock) {
  ASSERT_TRUE(StartMain());
  std::mutex m;
  std::condition_variable cv;
  bool in_write = false, go_on = false, locked = false;
  auto wait = [&](const bool& flag) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return flag; });
  };
  auto set = [&](bool& flag) {
    std::lock_guard<std::mutex> g(m);
    flag = true;
    cv.notify_all();
  };
  rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
    if (step == rt::DurableStep::Write && target.find("/Logs/") != std::string::npos) {
      set(in_write);
      wait(go_on);
    }
    return 0;
  });
  std::thread saver([&] { main_->SaveLogsToXML(); });
  ASSERT_TRUE(wait(in_write));
  std::thread other([&] {
    core::GlobalLock g;
    set(locked);
  });
  EXPECT_TRUE(wait(locked));
  set(go_on);
  saver.join();
  other.join();
  EXPECT_NE(rt_test::ReadAll(data_ / "Logs/LogSMTPClient.xml").find("Application Started"),
            std::string::npos);
}

// A login the access library refuses, or an operator without the right to open the main window,
// ends the window before anything is loaded; the files it never loaded stay as they were.
TEST_F(MainWindowTest, NoLoginOrNoRightMeansNoMainWindow) {
  const std::map<std::string, std::string> kept = {
      {"IpRulesSMTP.xml",
       "<?xml version=\"1.0\"?>\r\n<queue>\r\n<item>\r\n  <allowstr>Blocked</allowstr>\r\n"
       "  <startipstr>10.0.0.1</startipstr>\r\n  <endipstr>10.0.0.9</endipstr>\r\n</item>\r\n"
       "</queue>\r\n"},
      {"Logs/LogSMTPServer.xml",
       "<?xml version=\"1.0\"?>\r\n<queue>\r\n<item>\r\n"
       "  <text>an old row</text>\r\n</item>\r\n</queue>\r\n"},
      {"Logs/LogSMTPClient.xml",
       "<?xml version=\"1.0\"?>\r\n<queue>\r\n<item>\r\n"
       "  <text>an older row</text>\r\n</item>\r\n</queue>\r\n"},
  };
  for (const auto& [name, text] : kept) rt_test::WriteAll(data_ / name, text);
  struct Refusing : security::AccessLibrary {
    int32_t login = 0, bits = 0;
    std::vector<std::string> messages;
    int32_t LoginDesk(std::string_view, std::string_view, int32_t) override { return login; }
    int32_t AreaAccess(int32_t, int32_t, std::string_view) override { return bits; }
    void Message(std::string_view key) override { messages.emplace_back(key); }
  };
  const struct {
    int32_t login, bits;
    size_t messages;
  } cases[] = {{0, security::kAccessAll, 0}, {7, 0x2, 1}};
  for (const auto& c : cases) {
    Refusing lib;
    lib.login = c.login;
    lib.bits = c.bits;
    security::SetAccessLibrary(&lib);
    ASSERT_TRUE(StartMain(0, 0, false));
    ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
    main_ = nullptr;
    security::SetAccessLibrary(nullptr);
    EXPECT_FALSE(opened_);
    EXPECT_EQ(lib.messages.size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(lib.messages[0], "AccessRestricted");
    }
    EXPECT_EQ(ui::OpenWindows(), 0);
    EXPECT_FALSE(std::filesystem::exists(data_ / "OutBox"));
    for (const auto& [name, text] : kept) EXPECT_EQ(rt_test::ReadAll(data_ / name), text) << name;
  }
}

// Input from a console desk acts with the right of the operator logged in there, read again for
// each input: without it nothing opens and the operator is told; the program's own events and
// another desk's operator are not held back.
TEST_F(MainWindowTest, InputFromADeskNeedsItsOperatorsRight) {
  struct PerDesk : security::AccessLibrary {
    std::mutex m;
    std::vector<std::string> messages;
    int32_t LoginDesk(std::string_view, std::string_view, int32_t) override { return 7; }
    int32_t AreaAccess(int32_t, int32_t, std::string_view) override {
      return rt::CurrentDesk() == 5 ? 0x2 : security::kAccessAll;
    }
    void Message(std::string_view key) override {
      std::lock_guard<std::mutex> g(m);
      messages.emplace_back(key);
    }
    size_t Count() {
      std::lock_guard<std::mutex> g(m);
      return messages.size();
    }
  };
  PerDesk lib;
  security::SetAccessLibrary(&lib);
  ASSERT_TRUE(StartMain());
  const int about = main_->F().HELPABOUT;
  rt::PostEvent(main_thread_, rt::Event{rt::EVENT_Accepted, about, 0, main_->Id(), 0, 5});
  ASSERT_TRUE(WaitFor([&] { return lib.Count() == 1; }));
  EXPECT_EQ(lib.messages[0], "AccessRestricted");
  EXPECT_FALSE(FindWindow(rt::SnapshotWindows(), "HelpAbout"));
  rt::PostEvent(main_thread_, rt::Event{rt::EVENT_Accepted, about, 0, main_->Id(), 0, 6});
  EXPECT_TRUE(WaitFor([] { return FindWindow(rt::SnapshotWindows(), "HelpAbout") != nullptr; }));
  EXPECT_EQ(lib.Count(), 1u);
  for (const rt::WindowInfo& w : rt::SnapshotWindows())
    if (w.thread != main_thread_) rt::PostCloseWindow(w.thread);
  {
    core::GlobalLock g;
    server::GlobalRealClose = 1;
  }
  rt::Post(main_thread_, rt::EVENT_CloseDown);
  EXPECT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_thread_ = 0;
  main_ = nullptr;
  security::SetAccessLibrary(nullptr);
}

}  // namespace
}  // namespace main_test
