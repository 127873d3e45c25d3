// The main window's collect commands: the Collect button and "ADMIN <password> COLLECTNOW" on
// the SMTP port run the collector over the accounts of POPCollects.xml.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/mail_store.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "mailclient/tests/dovecot_peer.h"
#include "server/pop_collect.h"
#include "server/tests/main_window_fixture.h"
#include "server/tests/smtp_test_host.h"

namespace main_test {
namespace {

size_t InMailbox(const std::string& mailbox) {
  size_t n = 0;
  for (const std::string& f : core_test::FolderNames(core::MailBoxFolder(mailbox)))
    if (f.starts_with("File") && f.ends_with(".eml")) ++n;
  return n;
}

TEST_F(MainWindowTest, CollectNowAndTheAdminCommandCollectFromTheAccounts) {
  if (!nettest::DovecotPeer::Installed()) GTEST_SKIP() << "dovecot-pop3d is not installed";
  nettest::DovecotPeer dovecot;
  dovecot.Configure(::testing::TempDir() + "main_collect_" + std::to_string(::getpid()),
                    {{"alice", "pw"}});
  dovecot.Put("alice", "m1", "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\none\r\n");
  ASSERT_TRUE(dovecot.Start());
  const uint16_t smtpPort = nettest::FreeLoopbackPort();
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
    core::qPOPCollects.rec.CPORT = dovecot.Port();
    core::qPOPCollects.rec.CUSER = "alice";
    core::qPOPCollects.rec.CPASSWORD = "pw";
    core::qPOPCollects.Add();
  }
  for (xmlstore::QuireXML* s : std::initializer_list<xmlstore::QuireXML*>{
           &core::xmlOptions, &core::xmlMailBoxes, &core::xmlDomains, &core::xmlPOPCollects})
    ASSERT_EQ(s->Save(), 0);
  StartMain(smtpPort, 0);
  // Each account's end is an ES_Event_TryCollectFromNext; the run ends in the one after it.
  PostToMain(rt::EVENT_Accepted, main_->F().COLLECTNOW);
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_TryCollectFromNext, 1));
  EXPECT_EQ(InMailbox("alpha"), 1u) << [] {
    core::GlobalLock g;
    return core::GlobalPOPClientLog;
  }();
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);

  dovecot.Put("alice", "m2", "From: s@remote.example\r\nTo: alpha@example.com\r\n\r\ntwo\r\n");
  smtptest::Client smtp(smtpPort);
  ASSERT_TRUE(smtp.Connected());
  ASSERT_EQ(smtp.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(smtp.Cmd("ADMIN Pw9 COLLECTNOW"), "200 Okay Will Collect Now\r\n");
  ASSERT_TRUE(main_->WaitHandled(server::ES_Event_TryCollectFromNext, 2));
  EXPECT_EQ(InMailbox("alpha"), 2u);
  core::GlobalLock g;
  EXPECT_NE(core::GlobalInfo.LASTCOLLECT.Str().find("(1 emails)"), std::string::npos)
      << core::GlobalInfo.LASTCOLLECT.Str();
}

}  // namespace
}  // namespace main_test
