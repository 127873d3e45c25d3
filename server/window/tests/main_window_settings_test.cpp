// The main window's settings at start and its send-and-collect controls: the values earlier
// versions stored are migrated and saved, the logs get their row limits, the lists their
// normal form, and the captions follow the options.
#include <atomic>
#include <string>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/stores.h"
#include "server/window/main_window_fields.h"
#include "server/window/main_window_service.h"
#include "server/window/tests/main_window_fixture.h"

namespace main_test {
namespace {

TEST_F(MainWindowTest, OldStoredValuesAreMigratedAndTheListsNormalised) {
  {
    core::GlobalLock g;
    core::OptionsRecord& o = core::GlobalOptions;
    o.LineHeight = 5;
    o.SENDTIMEOUTWARNING1 = 12;
    o.SENDTIMEOUTWARNING2 = 2;
    o.LOGSMAXNUMBEROFROWS = 20000;
    o.PostMasterName = "";
    for (const char* d : {"Example.ORG", "example.net", "Example.ORG"}) {
      core::qDomains.ClearBuffer();
      core::qDomains.rec.DOMAIN = d;
      core::qDomains.Add();
    }
  }
  core::xmlOptions.Save();  // saves outside the process lock, as the program does
  core::xmlDomains.Save();
  {
    core::GlobalLock g;
    core::qDomains.Free();
  }
  ASSERT_TRUE(StartMain());
  {
    core::GlobalLock g;
    const core::OptionsRecord& o = core::GlobalOptions;
    EXPECT_EQ(o.LineHeight, 8);
    EXPECT_EQ(o.SENDTIMEOUTWARNING1, 1);
    EXPECT_EQ(o.SENDTIMEOUTWARNING2, 12);
    EXPECT_EQ(o.LOGSMAXNUMBEROFROWS, 10000);
    EXPECT_EQ(o.PostMasterName.Str(), "postmaster@example.test");
    // A twentieth of the row limit, and one, goes at a time.
    EXPECT_EQ(core::xmlLogSMTPClient.TRUNCATEATATIME, 501);
    EXPECT_EQ(core::xmlLogSMTPServer.MAXNUMBEROFRECORDS, 10000);
    ASSERT_EQ(core::qDomains.Records(), 2u);
    EXPECT_EQ(core::qDomains.At(1).DOMAIN.Str(), "example.net");
    EXPECT_EQ(core::qDomains.At(2).DOMAIN.Str(), "example.org");
    bool outbox = false;
    for (const core::MailBoxRecord& m : core::qMailBoxes.Rows())
      outbox |= m.MAILBOXNAME == core::ES_SYSTEM_OUTBOX && m.ICON == 4;
    EXPECT_TRUE(outbox);
  }
  EXPECT_EQ(main_->Get(main_->F().LISTSENDLOG).line_height, 8);
  const std::string saved = rt_test::ReadAll(data_ / "Options.xml");
  EXPECT_NE(saved.find("<sendtimeoutwarning1>1</sendtimeoutwarning1>"), std::string::npos);
  EXPECT_NE(saved.find("<logsmaxnumberofrows>10000</logsmaxnumberofrows>"), std::string::npos);
}

// The transfer button's caption, tip and state for each combination of the options (1 = off).
TEST_F(MainWindowTest, SendAndCollectCaptionsFollowTheOptions) {
  struct Case {
    int32_t connection, send, collect;
    const char *caption, *tip;
  } cases[] = {
      {1, 2, 2, "S&end && Collect", "Click here to Send & Collect Emails"},
      {1, 3, 1, "S&end &Emails", "Click here to Send Emails"},
      {1, 1, 2, "Collect &Emails", "Click here to Collect Emails"},
      {1, 1, 1, "", "To configure Send & Collect - Go to Tools-Options"},
      {2, 2, 1, "Dial, S&end &Emails", "Click here to Dial, Send Emails"},
      {2, 1, 1, "", "To configure Send & Collect - Go to Tools-Options"},
  };
  server::MainWindow w;  // not run: its model only
  const server::MainWindow::Fields& f = w.F();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    {
      core::GlobalLock g;
      core::GlobalOptions.ConnectionType = c.connection;
      core::GlobalOptions.SendType = c.send;
      core::GlobalOptions.CollectType = c.collect;
    }
    w.SetSendCollectButton();
    const bool any = *c.caption != 0;
    for (int go : {f.GO, f.GO2}) {
      EXPECT_EQ(w.Text(go), any ? c.caption : "Send && Collect");
      EXPECT_EQ(w.Get(go).tip, c.tip);
      EXPECT_EQ(w.Get(go).enabled, any);
    }
    EXPECT_EQ(w.Text(f.TOOLSGO), c.caption);
    EXPECT_EQ(w.Get(f.TABDIALUP).visible, c.connection == 2);
    EXPECT_EQ(w.Get(f.DIALNOW).enabled, c.connection == 2 && any);
    EXPECT_EQ(w.Get(f.SENDNOW).enabled, c.send == 2 || c.send == 3);
    EXPECT_EQ(w.Get(f.COLLECTNOW).enabled, c.collect == 2);
  }
}

// A service host that says whether the service could start here and records the hand-over.
struct FakeService : server::ServiceControl {
  std::atomic<bool> usable{false};
  std::atomic<int> handed_over{0};
  int32_t InstallService(uint8_t) override { return 0; }
  int32_t InstallAndStartService(uint8_t) override {
    ++handed_over;
    return 0;
  }
  int32_t RemoveService(uint8_t) override { return 0; }
  std::string Outcome() const override { return "Tarnbeck Service was started successfully."; }
  bool ServiceUsable(std::string& why) override {
    why = "systemd is not running on this machine";
    return usable;
  }
};

// "Install & Start as Service" closes the window to hand over only when the service can start
// here; otherwise the server runs on and the operator is told why.
TEST_F(MainWindowTest, TheHandOverToTheServiceHappensOnlyWhereItCanStart) {
  FakeService service;
  server::SetServiceControl(&service);
  ASSERT_TRUE(StartMain());
  const int item = main_->F().TOOLSSERVICESINSTALLANDSTARTASSERVICE;
  PostToMain(rt::EVENT_Accepted, item);
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Accepted));
  EXPECT_EQ(core::GlobalEmailCommon().E_GracefulClose, 0);
  auto logged = [this](const std::string& text) {
    for (const std::string& l : Log())
      if (l == text) return true;
    return false;
  };
  EXPECT_TRUE(logged("The service cannot be installed: systemd is not running on this machine"));

  service.usable = true;
  PostToMain(rt::EVENT_Accepted, item);
  ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Accepted, 2));
  EXPECT_EQ(core::GlobalEmailCommon().E_GracefulClose, 1);
  // Idle: the close completes once the message window of the first try has been asked to
  // close, which each tick does again.
  bool ended = false;
  for (int tick = 0; tick < 50 && !ended; ++tick) {
    clock_->Advance(1000);
    ended = rt::Join(main_thread_, 200);
  }
  ASSERT_TRUE(ended);
  main_ = nullptr;
  EXPECT_EQ(service.handed_over, 1);
  EXPECT_TRUE(logged("Tarnbeck Service was started successfully."));
  server::SetServiceControl(nullptr);
}

}  // namespace
}  // namespace main_test
