// The main window's dial-up control over the stand-in backend, on a manual clock: a scheduled
// dial starts sending and collecting once the line is up and hangs up when both end; the idle
// limit and the "Don't Hang Up This Time" check box; a failed dial logged and reported to the
// postmaster; a line this program did not dial is left up; a line that drops is logged.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/mail_store.h"
#include "core/status_texts.h"
#include "core/tests/mail_store_fixture.h"
#include "net/dialup/dun.h"
#include "net/dialup/dun_standin.h"
#include "server/window/main_window_send.h"
#include "server/window/tests/main_window_fixture.h"

namespace main_test {
namespace {

class DialUp : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    net::NetDUNResetForTest();
    net::NetDUNSetBackend(standin_);
    standin_->AddEntry("Provider", {"entryuser", "", "", 0, "", "5550199"});
    {
      core::GlobalLock g;
      core::OptionsRecord& o = core::GlobalOptions;
      o.ConnectionType = 2;
      o.SendType = 3;
      o.SendRelayServer = "127.0.0.1";
      o.CollectType = 2;
      o.DUN_ENTRYNAME = "Provider";
      o.DUN_PhoneNumber = "5550100";
      o.DUN_UserName = "dialer";
      o.DUN_Password = "pw";
      o.DUN_Timeout = 0;
      core::qMailBoxes.rec = core::MailBoxRecord{};
      core::qMailBoxes.rec.MAILBOXNAME = "postmaster";
      core::qMailBoxes.Add();
    }
    core::xmlOptions.Save();
    core::xmlMailBoxes.Save();
    core::GlobalStats.DIALUPS = 0;
    core::GlobalDUNLog.clear();
    server::globalDUN_DontHangUp = 0;
    // A send run that lasts until the test lets it end, as the send manager's run ends.
    server::SetSendRunProcedure([this] {
      std::unique_lock<std::mutex> g(m_);
      ++sends_;
      cv_.notify_all();
      cv_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return sends_done_; });
      g.unlock();
      core::GlobalEmailCommon().ManageDialUp(core::ES_DUN_SENDING_DONE, 1, 0, 0);
    });
  }
  void TearDown() override {
    EndSends();
    MainWindowTest::TearDown();
    server::SetSendRunProcedure(nullptr);
    net::NetDUNSetBackend(nullptr);
    net::NetDUNResetForTest();
  }
  void Options(const std::function<void(core::OptionsRecord&)>& change) {
    {
      core::GlobalLock g;
      change(core::GlobalOptions);
    }
    core::xmlOptions.Save();
  }
  void EndSends() {
    std::lock_guard<std::mutex> g(m_);
    sends_done_ = true;
    cv_.notify_all();
  }
  bool WaitSendStarted() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return sends_ > 0; });
  }
  // Waits until the window has handled every event posted to it so far (the window posts
  // accepted events of its own, and the timer's check dial-up events, so counting those would
  // not tell which one was handled).
  void Drain() {
    constexpr int32_t kMarker = rt::EVENT_User + 77;
    const int before = main_->Count(kMarker);
    PostToMain(kMarker);
    ASSERT_TRUE(main_->WaitHandled(kMarker, before + 1));
  }
  void Click(int feq) {
    PostToMain(rt::EVENT_Accepted, feq);
    Drain();
  }
  // Reports a step of the dial (its event is posted at once) and waits until the window took it.
  void Step(int32_t handle, int32_t state, int32_t error = 0) {
    standin_->Progress(handle, state, error);
    Drain();
  }
  // The line comes up (two events), and a check of the timer after it finishes the dial (one
  // more).
  void Connect(int32_t handle) {
    const int32_t event = main_->Dun()->_EVENT;
    const int before = main_->Count(event);
    Step(handle, net::DUN_StateConnectDevice);
    Step(handle, net::DUN_StateConnected);
    // The line's check comes from the networking core's timer, on its own thread. Should it
    // come between the line's report of Connected and that report's delivery, it finishes the
    // dial first and the report is dropped: two events then, with the line up all the same.
    ASSERT_TRUE(main_->WaitHandled(event, before + 2));
    for (int i = 0; i < 3 && main_->Count(event) < before + 3; ++i) Tick();
    if (!main_->WaitHandled(event, before + 3, 1000)) {
      ASSERT_TRUE(WaitLogged("Dial-Up Status: Connected")) << DunLog();
    }
  }
  bool WaitLogged(const std::string& text) {
    return main_->WaitUntil([&] { return Logged(text); });
  }
  int32_t Dialled() {
    const auto dials = standin_->Dials();
    return dials.empty() ? 0 : dials.back().first;
  }
  static std::string DunLog() {
    core::GlobalLock g;
    return core::GlobalDUNLog;
  }
  static bool Logged(const std::string& text) { return DunLog().find(text) != std::string::npos; }
  // The notices in the postmaster's mailbox.
  static std::vector<std::string> Notices() {
    std::vector<std::string> out;
    const std::string folder = core::MailBoxFolder("postmaster");
    for (const std::string& f : core_test::FolderNames(folder))
      if (f.ends_with(".eml")) out.push_back(rt_test::ReadAll(folder + "/" + f));
    return out;
  }

  std::shared_ptr<net::DUNStandIn> standin_ = std::make_shared<net::DUNStandIn>();
  std::mutex m_;
  std::condition_variable cv_;
  int sends_ = 0;
  bool sends_done_ = false;
};

TEST_F(DialUp, AScheduledDialSendsAndCollectsAndHangsUpWhenBothEnd) {
  Options([](core::OptionsRecord& o) { o.ScheduleType = 2; });
  {
    core::GlobalLock g;
    core::ScheduleRecord r;
    for (uint8_t* day :
         {&r.MONDAY, &r.TUESDAY, &r.WEDNESDAY, &r.THURSDAY, &r.FRIDAY, &r.SATURDAY, &r.SUNDAY})
      *day = 1;
    r.TIME = rt::TimeFromHms(0, 1, 0);
    core::qScheduleDialUp.rec = r;
    core::qScheduleDialUp.Add();
  }
  core::xmlScheduleDialUp.Save();
  ASSERT_TRUE(StartMain());
  // The schedule posts the dial as a press of "Dial now"; the stand-in sees the dial while that
  // press is still being handled, which is waited for before anything is looked at.
  const int pressed = main_->Count(rt::EVENT_Accepted);
  for (int i = 0; i < 70 && Dialled() == 0; ++i) Tick();
  const int32_t h = Dialled();
  ASSERT_NE(h, 0) << DunLog();
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Accepted, pressed + 1));
  const net::DUNDialParams p = standin_->Dials()[0].second;
  EXPECT_EQ(p.entry, "Provider");
  EXPECT_EQ(p.phone, "5550100");
  EXPECT_EQ(p.user, "dialer");
  EXPECT_EQ(p.password, "pw");
  EXPECT_TRUE(Logged("Scheduled Event: About to dial...")) << DunLog();
  EXPECT_TRUE(Logged("Dialing 5550100"));
  const server::MainWindow::Fields& f = main_->F();
  EXPECT_EQ(main_->Text(f.GO), "Dialing... ");
  Click(f.GO);  // while our line is being dialled: nothing
  EXPECT_EQ(standin_->Dials().size(), 1u);

  const int collected = main_->Count(server::ES_Event_DUN_CheckHangUp_Collecting);
  Connect(h);
  ASSERT_TRUE(WaitSendStarted());
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_DUN_CheckHangUp_Collecting, collected + 1));
  EXPECT_TRUE(Logged("1 connection(s) established.")) << DunLog();
  EXPECT_TRUE(standin_->HungUp().empty()) << "sending has not ended";
  EXPECT_EQ(main_->Text(f.GO), "(Connected) S&end && Collect");
  // Dial, or Send and Collect, while our line is up: no second dial.
  Click(f.GO);
  Click(f.DIALNOW);
  EXPECT_EQ(standin_->Dials().size(), 1u);
  EXPECT_TRUE(Logged("Warning. A dial-up connection is either already connected"));

  const int sent = main_->Count(server::ES_Event_DUN_CheckHangUp_Sending);
  EndSends();
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_DUN_CheckHangUp_Sending, sent + 1));
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{h}));
  EXPECT_TRUE(Logged("All done - we can Hangup now.")) << DunLog();
  Tick();
  EXPECT_TRUE(Logged("Dial-Up Closed (after 0:00:0")) << DunLog();
  core::GlobalLock g;
  EXPECT_EQ(core::GlobalStats.DIALUPS, 1) << "one dial, counted once";
  EXPECT_EQ(core::GlobalInfo.LASTDIAL.Str().substr(0, 39),
            "Last  dial    - Thu, 1 Jan 2026,  0:01:")
      << core::GlobalInfo.LASTDIAL.Str();
}

// A line with nothing moving is hung up after DUN_Timeout seconds; with "Don't Hang Up This
// Time" ticked it stays until Hang Up is pressed.
TEST_F(DialUp, AnIdleLineIsHungUpUnlessTheCheckBoxHoldsIt) {
  Options([](core::OptionsRecord& o) { o.DUN_Timeout = 5; });
  ASSERT_TRUE(StartMain());
  const server::MainWindow::Fields& f = main_->F();
  Click(f.DIALNOW);
  const int32_t first = Dialled();
  Connect(first);
  for (int i = 0; i < 10 && standin_->HungUp().empty(); ++i) Tick();
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{first}));
  EXPECT_TRUE(
      Logged("Hanging Up Dial-Up connection because no activity has occurred for more "
             "than 5 seconds"))
      << DunLog();
  // The timer's check tells of the line gone (which clears the check box) before it is ticked.
  Tick();
  ASSERT_TRUE(WaitLogged("0 connection(s) established.")) << DunLog();

  Click(f.DIALNOW);
  const int32_t second = Dialled();
  ASSERT_NE(second, first);
  server::globalDUN_DontHangUp = 1;
  Click(f.GLOBALDUN_DONTHANGUP);
  Connect(second);
  Tick(10);
  EXPECT_EQ(standin_->HungUp().size(), 1u) << DunLog();
  Click(f.HANGUP);
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{first, second}));
  EXPECT_EQ(server::globalDUN_DontHangUp.load(), 0);
}

// A dial that fails later and one that fails at once are both logged and reported to the
// postmaster with the reason.
TEST_F(DialUp, AFailedDialIsLoggedAndReportedToThePostmaster) {
  ASSERT_TRUE(StartMain());
  const server::MainWindow::Fields& f = main_->F();
  Click(f.DIALNOW);
  Step(Dialled(), net::DUN_StateAuthenticate, 691);
  const std::string reason =
      "Dial-up failed. Authenticating : Access denied because username and/or password is "
      "invalid on the domain";
  EXPECT_TRUE(Logged("Error. Dial-Up Connectioned Failed. " + reason)) << DunLog();
  std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  for (const char* part :
       {"Subject: Devev Udizev Report: Dial-up Connection Failed", "Number dialed: 5550100\r\n",
        "Reason: ", "Date: Thursday, 1 January 2026"})
    EXPECT_NE(notices[0].find(part), std::string::npos) << part << "\n" << notices[0];
  EXPECT_NE(notices[0].find(reason), std::string::npos);

  Tick(6);  // the failed dial is noticed gone
  standin_->dialError = net::DUN_ErrPortNotAvailable;
  Click(f.DIALNOW);
  EXPECT_TRUE(Logged("Error Dialing 5550100")) << DunLog();
  notices = Notices();
  ASSERT_EQ(notices.size(), 3u);  // the dial's own report and the command's
  bool immediate = false;
  for (const std::string& n : notices) immediate |= n.find("Dial() failed immediately.") != n.npos;
  EXPECT_TRUE(immediate);
}

// On a machine without dial-up networking the program starts, and its lists failing to load
// send no notice; a dial says it failed.
TEST_F(DialUp, WithoutDialUpNetworkingOnlyADialIsReported) {
  standin_->available = false;
  net::NetDUNSetBackend(standin_);
  ASSERT_TRUE(StartMain());
  Tick(2);
  EXPECT_TRUE(Notices().empty());
  Click(main_->F().DIALNOW);
  EXPECT_TRUE(Logged("Error Dialing 5550100")) << DunLog();
  EXPECT_EQ(Notices().size(), 2u);
}

// A line this program did not dial is used for sending and collecting but never hung up; with
// ours up beside it, only ours is.
TEST_F(DialUp, ALineNotOursIsNeverHungUp) {
  const int32_t foreign = standin_->AddForeign("Someone else's");
  ASSERT_TRUE(StartMain());
  Tick();
  ASSERT_TRUE(WaitLogged("1 connection(s) established.")) << DunLog();
  ASSERT_TRUE(WaitSendStarted());
  const server::MainWindow::Fields& f = main_->F();
  Click(f.HANGUP);
  EXPECT_TRUE(Logged("Warning. We didn't dial-up this connection. We will leave it open."))
      << DunLog();
  Click(f.DIALNOW);
  const int32_t ours = Dialled();
  Connect(ours);
  Click(f.HANGUP);
  EXPECT_TRUE(
      Logged("There was more than one dial-up connection. We will just hangup the one we dialed."))
      << DunLog();
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{ours}));
  EXPECT_TRUE(standin_->Listed(foreign));
}

// Mended: with several lines up and ours not among them, every line was hung up.
TEST_F(DialUp, LinesOfOthersStayUpWhenOursIsGone) {
  const int32_t one = standin_->AddForeign("Someone else's");
  const int32_t two = standin_->AddForeign("Another one's");
  ASSERT_TRUE(StartMain());
  Click(main_->F().DIALNOW);
  const int32_t ours = Dialled();
  Connect(ours);
  standin_->Drop(ours);
  Click(main_->F().HANGUP);
  EXPECT_TRUE(Logged("Warning. There was more than one dial-up connection, but our one was not "
                     "found. We will leave them open."))
      << DunLog();
  EXPECT_TRUE(standin_->HungUp().empty());
  EXPECT_TRUE(standin_->Listed(one));
  EXPECT_TRUE(standin_->Listed(two));
}

// A line that drops on its own: within the first seconds after the dial it is only being
// verified; then it is logged as closed externally, with its length.
TEST_F(DialUp, ALineThatDropsIsLoggedAsClosedExternally) {
  ASSERT_TRUE(StartMain());
  Click(main_->F().DIALNOW);
  const int32_t h = Dialled();
  Connect(h);
  standin_->Drop(h);
  Tick();
  EXPECT_TRUE(Logged("Verifying if the connection has been disconnected.")) << DunLog();
  Tick(5);
  EXPECT_TRUE(Logged("Dial-Up Closed externally (after 0:00:0")) << DunLog();
  EXPECT_TRUE(standin_->HungUp().empty());
}

}  // namespace
}  // namespace main_test
