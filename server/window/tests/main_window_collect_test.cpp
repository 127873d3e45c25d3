// The main window's collect commands: the Collect button and "ADMIN <password> COLLECTNOW" on
// the SMTP port run the collector over the accounts of POPCollects.xml.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <utility>

#include "core/globals.h"
#include "core/mail_store.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "core/tests/held_store.h"
#include "mailclient/tests/dovecot_peer.h"
#include "rt/tests/tool_skip.h"
#include "server/collect/pop_collect.h"
#include "server/smtp/smtp_replies.h"
#include "server/smtp/tests/smtp_test_host.h"
#include "server/window/tests/main_window_fixture.h"
#include "sysevent/sysevent.h"

namespace main_test {
namespace {

size_t InMailbox(const std::string& mailbox) {
  size_t n = 0;
  for (const std::string& f : core_test::FolderNames(core::MailBoxFolder(mailbox)))
    if (f.starts_with("File") && f.ends_with(".eml")) ++n;
  return n;
}

// The mailbox "alpha" of example.com and one account, alice at 127.0.0.1:`port`, saved.
bool SaveCollectSetUp(uint16_t port) {
  {
    core::GlobalLock g;
    core::OptionsRecord& o = core::GlobalOptions;
    o.CollectType = 2;
    o.PORTADMINPASSWORD = "Pw9";
    o.PORTADMINALLOW = "127.0.0.1";
    core::qMailBoxes.rec = core::MailBoxRecord{};
    core::qMailBoxes.rec.MAILBOXNAME = "alpha";
    core::qMailBoxes.Add();
    core::qDomains.rec.DOMAIN = "example.com";
    core::qDomains.Add();
    core::qPOPCollects.rec = core::POPCollectRecord{};
    core::qPOPCollects.rec.CSERVER = "127.0.0.1";
    core::qPOPCollects.rec.CPORT = port;
    core::qPOPCollects.rec.CUSER = "alice";
    core::qPOPCollects.rec.CPASSWORD = "pw";
    core::qPOPCollects.Add();
  }
  for (xmlstore::QuireXML* s : std::initializer_list<xmlstore::QuireXML*>{
           &core::xmlOptions, &core::xmlMailBoxes, &core::xmlDomains, &core::xmlPOPCollects})
    if (s->Save() != 0) return false;
  return true;
}

// Ready once the collector's run has ended (its summary written): awaited through the
// collector, not the window, which may be gone by then. Set before the run starts.
std::future<void> RunEnded(server::POPClient& collector) {
  auto ended = std::make_shared<std::promise<void>>();
  collector.hooks.runEnded = [ended, refresh = collector.hooks.runEnded] {
    refresh();
    ended->set_value();
  };
  return ended->get_future();
}

// Ready once the collector has heard from its provider the first time (a connection's open
// counts): awaited through the collector. Set before the run starts.
std::future<void> ConnectionOpened(server::POPClient& collector) {
  auto opened = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<bool>(false);  // touched on the collector's thread only
  collector.hooks.transfer = [opened, once, heard = collector.hooks.transfer] {
    heard();
    if (!std::exchange(*once, true)) opened->set_value();
  };
  return opened->get_future();
}

std::string CollectLog() {
  core::GlobalLock g;
  return core::GlobalPOPClientLog;
}

TEST_F(MainWindowTest, CollectNowAndTheAdminCommandCollectFromTheAccounts) {
  MS_SKIP_WITHOUT_TOOL(nettest::DovecotPeer::Installed(), "dovecot-pop3d");
  nettest::DovecotPeer dovecot;
  dovecot.Configure(::testing::TempDir() + "main_collect_" + std::to_string(::getpid()),
                    {{"alice", "pw"}});
  dovecot.Put("alice", "m1", "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\none\r\n");
  ASSERT_TRUE(dovecot.Start());
  const uint16_t smtp_port = nettest::FreeLoopbackPort();
  ASSERT_TRUE(SaveCollectSetUp(dovecot.Port()));
  ASSERT_TRUE(StartMain(smtp_port, 0));
  // Each account's end is an ES_Event_TryCollectFromNext; the run ends in the one after it.
  PostToMain(rt::EVENT_Accepted, main_->F().COLLECTNOW);
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_TryCollectFromNext, 1));
  EXPECT_EQ(InMailbox("alpha"), 1u) << CollectLog();
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);

  dovecot.Put("alice", "m2", "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\ntwo\r\n");
  smtptest::Client smtp(smtp_port);
  ASSERT_TRUE(smtp.Connected());
  ASSERT_EQ(smtp.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(smtp.Cmd("ADMIN Pw9 COLLECTNOW"), "200 Okay Will Collect Now\r\n");
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_TryCollectFromNext, 2));
  EXPECT_EQ(InMailbox("alpha"), 2u);
  core::GlobalLock g;
  EXPECT_NE(core::GlobalInfo.LASTCOLLECT.Str().find("(1 emails)"), std::string::npos)
      << core::GlobalInfo.LASTCOLLECT.Str();
}

// A mailbox folder that is something else (here a FIFO) is named as such, not taken for a virus
// or a full disk: in the SMTP server log and the collecting log, and in their files below Logs/
// once the program has closed.
TEST_F(MainWindowTest, AMailboxFolderThatIsNoFolderIsNamedInTheLogsBelowLogs) {
  // A provider stand-in with one message for alpha; it names each DELE it takes.
  const std::string message = ::testing::TempDir() + "fifo_mailbox_" + std::to_string(::getpid());
  rt_test::WriteAll(message, "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\none\r\n");
  nettest::Child provider({"/usr/bin/python3",
                           std::string(MS_SOURCE_DIR) + "/server/collect/tests/fake_provider.py",
                           "alice", "pw", message});
  std::string line;
  ASSERT_TRUE(provider.ReadLine(line));
  const uint16_t smtp_port = nettest::FreeLoopbackPort();
  ASSERT_TRUE(SaveCollectSetUp(uint16_t(std::stoi(line))));
  ASSERT_TRUE(StartMain(smtp_port, 0));
  // Made once the program runs: its start refuses a data folder with a pipe in it.
  const std::string folder = core::MailBoxFolder("alpha");
  std::filesystem::remove_all(folder);
  ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0);
  const std::string named =
      "the mailbox folder [" + folder + "] is a FIFO (named pipe), not a folder";

  {
    smtptest::Client smtp(smtp_port);
    ASSERT_TRUE(smtp.Connected());
    ASSERT_EQ(smtp.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(smtp.Cmd("HELO client.example").substr(0, 4), "250 ");
    EXPECT_EQ(smtp.Cmd("MAIL FROM:<s@remote.example>").substr(0, 4), "250 ");
    EXPECT_EQ(smtp.Cmd("RCPT TO:<alpha@example.com>").substr(0, 4), "250 ");
    EXPECT_EQ(smtp.Cmd("DATA").substr(0, 4), "354 ");
    EXPECT_EQ(smtp.Cmd("Subject: s\r\n\r\nbody\r\n."),
              std::string(server::kReplyNotStored) + "\r\n");
    EXPECT_EQ(smtp.Cmd("QUIT").substr(0, 4), "221 ");
    EXPECT_TRUE(smtp.ClosedByServer());
  }

  // The one account's end is an ES_Event_TryCollectFromNext, which ends the run.
  PostToMain(rt::EVENT_Accepted, main_->F().COLLECTNOW);
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_TryCollectFromNext, 1)) << CollectLog();
  provider.CloseInput();
  EXPECT_FALSE(provider.ReadLine(line)) << line;  // no DELE
  std::filesystem::remove(message);
  PostToMain(sysevent::Event_QueryEndSession, 0, 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  clock_->Advance(1000);
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  const std::string smtp_log = rt_test::ReadAll(data_ / "Logs/LogSMTPServer.xml");
  EXPECT_NE(smtp_log.find("452 Not stored: " + named), std::string::npos) << smtp_log;
  EXPECT_EQ(smtp_log.find("Virus"), std::string::npos) << smtp_log;
  const std::string collect_log = rt_test::ReadAll(data_ / "Logs/LogPOPCollect.txt");
  EXPECT_NE(collect_log.find("/File0000000.eml]: " + named + ". (20)"), std::string::npos)
      << collect_log;
  EXPECT_NE(collect_log.find("could not be stored. It stays on the server"), std::string::npos)
      << collect_log;
  EXPECT_EQ(collect_log.find("virus"), std::string::npos) << collect_log;
}

// A graceful close asked for while an account is being collected lets the account end at its
// next message with its QUIT (the deletion of what was stored committed, the rest left on the
// server) and the run write its summary; then the program closes.
TEST_F(MainWindowTest, AGracefulCloseLetsARunningCollectEndItsAccount) {
  MS_SKIP_WITHOUT_TOOL(nettest::DovecotPeer::Installed(), "dovecot-pop3d");
  nettest::DovecotPeer dovecot;
  dovecot.Configure(::testing::TempDir() + "main_collect_close_" + std::to_string(::getpid()),
                    {{"alice", "pw"}});
  for (const char* m : {"m1", "m2", "m3"})
    dovecot.Put("alice", m, "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\nbody\r\n");
  ASSERT_TRUE(dovecot.Start());
  ASSERT_TRUE(SaveCollectSetUp(dovecot.Port()));
  ASSERT_TRUE(StartMain());
  // The stop signal comes once the first message is stored, before its deletion is sent.
  server::POPClient& collector = *main_->Collector();
  collector.hooks.status = [shown = collector.hooks.status](std::string_view text) {
    shown(text);
    if (text == "Collected 1 of 3") rt::Post(rt::Current(), sysevent::Event_QueryEndSession, 0, 1);
  };
  std::future<void> run = RunEnded(collector);
  PostToMain(rt::EVENT_Accepted, main_->F().COLLECTNOW);
  ASSERT_EQ(run.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
      << CollectLog();
  clock_->Advance(1000);  // the next event finds the run ended
  ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
  main_ = nullptr;
  const std::string log = CollectLog();
  EXPECT_NE(log.find("Doing a gracefully close down..."), std::string::npos) << log;
  EXPECT_NE(log.find("End of Collect."), std::string::npos) << log;
  EXPECT_EQ(InMailbox("alpha"), 1u) << log;
  EXPECT_EQ(dovecot.InMaildir("alice"), 2u);
  EXPECT_EQ(IndexOf(Log(), "Closing down now: the connections did not end"), SIZE_MAX);
}

// A provider that says nothing (here a server that never greets) holds the graceful close for
// kCollectorSilentMs only, not for the 30 seconds a busy client may: its session ends with the
// program.
TEST_F(MainWindowTest, AGracefulCloseIsHeldByASilentProviderForASecondOnly) {
  // Connections are queued by the kernel and never answered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_TRUE(SaveCollectSetUp(ntohs(a.sin_port)));
  ASSERT_TRUE(StartMain());
  std::future<void> opened = ConnectionOpened(*main_->Collector());
  PostToMain(rt::EVENT_Accepted, main_->F().COLLECTNOW);
  PostToMain(sysevent::Event_QueryEndSession, 0, 1);
  ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
  // The provider's last event, its connection's open, is in before the clock moves: an open
  // taken after the one advance would start its silence again, and no advance would end it.
  ASSERT_EQ(opened.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  static_assert(server::MainTimeManager::kCollectorSilentMs <= 1000);
  ASSERT_TRUE(rt::IsAlive(main_thread_));  // the provider has been silent for no time yet
  clock_->Advance(1000);
  // The close is looked at with every event of the main thread; when the last thing it waits
  // for ends after the event this advance brings (seen under load), only the next tick of the
  // program's clock looks again. So while the main thread lives the clock moves on a second at
  // a time, at most 10 s of it, and the close must have ended within 2 s of silence, far below
  // the 30 s a busy provider may hold it. (The main window is gone with its thread: only the
  // thread is waited on.)
  bool ended = rt::Join(main_thread_, kWaitMs);
  for (int step = 0; !ended && step < 10; ++step) {
    clock_->Advance(1000);
    ended = rt::Join(main_thread_, kWaitMs);
  }
  ASSERT_TRUE(ended) << ::testing::PrintToString(Log()) << "\n" << rt_test::ThreadDump();
  main_ = nullptr;
  ::close(listener);
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line == "Closing down: the connections ended 1.0 seconds after the close began." ||
           line == "Closing down: the connections ended 2.0 seconds after the close began.";
  })) << ::testing::PrintToString(log);
  EXPECT_EQ(IndexOf(Log(), "Closing down now: the connections did not end"), SIZE_MAX);
}

// Copies being written hold the close however long the provider is silent meanwhile: they
// finish, and the account ends with its QUIT, which commits the deletion of what they stored.
TEST_F(MainWindowTest, AGracefulCloseWaitsForCopiesUnderWayWhileTheProviderIsSilent) {
  MS_SKIP_WITHOUT_TOOL(nettest::DovecotPeer::Installed(), "dovecot-pop3d");
  nettest::DovecotPeer dovecot;
  dovecot.Configure(::testing::TempDir() + "main_collect_held_" + std::to_string(::getpid()),
                    {{"alice", "pw"}});
  for (const char* m : {"m1", "m2"})
    dovecot.Put("alice", m, "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\nbody\r\n");
  ASSERT_TRUE(dovecot.Start());
  ASSERT_TRUE(SaveCollectSetUp(dovecot.Port()));
  ASSERT_TRUE(StartMain());
  {
    core_test::HeldStore held;
    std::future<void> run = RunEnded(*main_->Collector());
    PostToMain(rt::EVENT_Accepted, main_->F().COLLECTNOW);
    ASSERT_TRUE(held.WaitStoring(kWaitMs));
    PostToMain(sysevent::Event_QueryEndSession, 0, 1);
    ASSERT_TRUE(main_->WaitHandled(sysevent::Event_QueryEndSession));
    Tick(5);  // each Tick fails when the window is gone
    held.Release();
    ASSERT_EQ(run.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
        << CollectLog();
    clock_->Advance(1000);  // the next event finds the run ended
    ASSERT_TRUE(rt::Join(main_thread_, kWaitMs));
    main_ = nullptr;
  }
  EXPECT_EQ(InMailbox("alpha"), 1u) << CollectLog();
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  EXPECT_EQ(IndexOf(Log(), "Closing down now: the connections did not end"), SIZE_MAX);
}

}  // namespace
}  // namespace main_test
