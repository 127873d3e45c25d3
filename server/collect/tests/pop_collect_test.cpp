// The collector against Dovecot's POP3 server (started by the test on its own port, with its
// own configuration, users and maildirs), into the mail store of a test data folder; and a
// proxy of our own between them that cuts, slows or stalls the provider's replies.
#include <gtest/gtest.h>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "core/auto_response.h"
#include "core/brand.h"
#include "core/disk_reserve.h"
#include "core/email_common.h"
#include "core/stores.h"
#include "core/tests/held_store.h"
#include "core/tests/store_fixture.h"
#include "mailclient/header_field.h"
#include "mailclient/tests/dovecot_peer.h"
#include "net/callback.h"
#include "rt/clock.h"
#include "rt/durable.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/tool_skip.h"
#include "server/after_delivery.h"
#include "server/collect/pop_collect.h"
#include "server/server_log.h"
#include "server/smtp/tests/smtp_test_host.h"
#include "server/tests/send_queue.h"

namespace {

namespace fs = std::filesystem;
using smtptest::Visible;

constexpr int64_t kRunMs = 60000;

// A message to alice at the provider.
std::string Mail(const std::string& headers, const std::string& body = "Hello\r\n") {
  return "From: Sender <s@remote.example>\r\n" + headers + "Subject: test\r\n\r\n" + body;
}

class Collect : public smtptest::SMTPTest {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    MS_SKIP_WITHOUT_TOOL(nettest::DovecotPeer::Installed(), "dovecot-pop3d");
    AddDomain("example.com");
    {
      core::GlobalLock g;
      core::GlobalOptions.CollectType = 2;
      core::GlobalOptions.COLLECTIDLETIMEOUT = 30;  // Dovecot slows logins after a failed one
      core::qPOPCollects.Free();
    }
    dovecot.Configure(::testing::TempDir() + "collect_peer_" + std::to_string(::getpid()),
                      {{"alice", "pw"}, {"bob", "pw"}, {"carol", "pw"}});
    thread = std::make_unique<nettest::OwnerThread>("collector", kRunMs);
    NewCollector();
  }
  void TearDown() override {
    if (collect) DropCollector();
    thread.reset();
    dovecot.Stop();
    server::SetAutoResponseSender(nullptr);
    SMTPTest::TearDown();
  }
  // A collector as after a restart: what it knows of earlier runs is in its files only.
  void NewCollector() {
    collect = std::make_unique<server::POPClient>();
    collect->LOCALHOSTNAME = "mail.example.com";
    collect->LOCALIPLIST = "192.0.2.1";
    thread->Add(collect.get());
    thread->Run([&] { collect->Init(net::NET_SimpleClient); });
  }
  // The program's end; `first` runs on the collector's thread just before it.
  void DropCollector(const std::function<void()>& first = nullptr) {
    thread->Run([&] {
      if (first) first();
      collect->Kill();
    });
    thread->Remove(collect.get());
    collect.reset();
  }
  void Start() { ASSERT_TRUE(dovecot.Start()) << "dovecot did not start"; }
  core::POPCollectRecord& AddAccount(const std::string& user, const std::string& password,
                                     uint16_t port = 0) {
    core::GlobalLock g;
    core::qPOPCollects.rec = core::POPCollectRecord{};
    core::qPOPCollects.rec.CSERVER = "127.0.0.1";
    core::qPOPCollects.rec.CPORT = port ? port : dovecot.Port();
    core::qPOPCollects.rec.CUSER = user;
    core::qPOPCollects.rec.CPASSWORD = password;
    core::qPOPCollects.Add();
    return core::qPOPCollects.Rows().back();
  }
  // One collect run over every account, to its end.
  void Run() {
    thread->Run([&] { collect->StartCollect(); });
    ASSERT_TRUE(thread->WaitFor([&] { return !collect->Collecting(); }, kRunMs));
  }
  std::string ClientLog() {
    core::GlobalLock g;
    return core::GlobalPOPClientLog;
  }
  // pop_proxy.py before Dovecot, every size of a LIST reply saying 1000 bytes; its port in
  // `port` (0 when it did not start).
  std::unique_ptr<nettest::Child> LieListProxy(uint16_t& port) {
    auto proxy = std::make_unique<nettest::Child>(std::vector<std::string>{
        "/usr/bin/python3", std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
        std::to_string(dovecot.Port()), "lielist", "1000"});
    std::string line;
    port = proxy->ReadLine(line) ? uint16_t(std::stoi(line)) : 0;
    return proxy;
  }
  // The messages of a mailbox without the envelope of an outbox copy.
  std::multiset<std::string> Stored(const std::string& mailbox) {
    std::multiset<std::string> out;
    for (const std::string& m : Messages(mailbox)) out.insert(m);
    return out;
  }

  nettest::DovecotPeer dovecot;
  std::unique_ptr<nettest::OwnerThread> thread;
  std::unique_ptr<server::POPClient> collect;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// The provider's messages as stored: without the final CR LF, which the store never keeps.
std::string AsStored(const std::string& text) {
  return text.substr(0, text.size() - 2);
}

TEST_F(Collect, MessagesGoWhereTheirHeadersSayOneCopyPerMailboxAndOutboxCopiesForward) {
  clocks.Manual(1767225600000 + 3 * 86400000LL + 3723000, 7200);  // 4 Jan, 03:02:03
  smtptest::AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  smtptest::AddAlias("wide@example.com", core::ES_SYSTEM_OUTBOX, "one@remote.example");
  smtptest::AddAlias("wide@example.com", core::ES_SYSTEM_OUTBOX, "two@remote.example");
  std::vector<std::pair<std::string, int>> auto_responses;
  server::SetAutoResponseSender([&](std::string_view to, std::string_view from, std::string_view,
                                    std::string_view, std::string_view, uint8_t action,
                                    std::string_view mailbox, std::string_view header) {
    auto_responses.emplace_back(
        std::string(to) + " " + std::string(from) + " " + std::string(mailbox) +
            (header.find("Subject: test\r\n") != std::string_view::npos ? " header" : ""),
        action);
  });
  {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == "beta") {
        r.AUTORESPONSEFLAG = 1;
        r.AUTORESPONSEFROM = "beta@example.com";
      }
  }
  // The oldest Received header names the envelope recipient; a host called "forum" is no "for";
  // two names of one mailbox give one copy; Cc counts; forwarding leads to the outbox.
  const std::string oldest = Mail(
      "Received: from b.example by c.example for <alpha@example.com>; Sun, 4 Jan 2026\r\n"
      "Received: from mail.forum.example by b.example\r\n\tfor <beta@example.com>; Sun\r\n"
      "X-Received: by x for <alpha@example.com>\r\nTo: alpha@example.com\r\n");
  const std::string both = Mail(
      "To: alpha@example.com, \"A\" <ALPHA@example.com>\r\n"
      "Cc: beta@example.com\r\n");
  const std::string far = Mail("To: far@example.com\r\n", "..dots\r\n.\r\n");
  const std::string wide = Mail("To: wide@example.com\r\n");
  dovecot.Put("alice", "m1", oldest);
  dovecot.Put("alice", "m2", both);
  dovecot.Put("alice", "m3", far);
  dovecot.Put("alice", "m4", wide);
  const int64_t counted = [] {
    core::GlobalLock g;
    return core::GlobalStats.POPEMAILS;
  }();
  Start();
  AddAccount("alice", "pw");
  Run();

  EXPECT_EQ(Stored("beta"), (std::multiset<std::string>{AsStored(oldest), AsStored(both)}));
  EXPECT_EQ(Stored("alpha"), (std::multiset<std::string>{AsStored(both)}));
  const std::string envelope =
      "MAIL FROM: <s@remote.example>\r\nRCPT TO: <far@remote.example>\r\nDATA\r\n"
      "Received: from POP_Forward ([127.0.0.1])\r\n\tby mail.example.com [192.0.2.1]\r\n"
      "\t(running Tarnbeck Devev Udizev 1.0 POP Collect)\r\n\twith SMTP id "
      "<sender:s@remote.example>\r\n\tRedirectTo <far@remote.example>; Sun, 4 Jan 2026 03:02:03 "
      "+0200\r\n";
  const auto out = Messages(" outbox");
  ASSERT_EQ(out.size(), 3u);
  std::set<std::string> outbox(out.begin(), out.end());
  EXPECT_EQ(outbox.count(envelope + AsStored(far)), 1u) << Visible(out[0]);
  for (const char* to : {"one@remote.example", "two@remote.example"}) {
    std::string e = envelope;
    for (size_t p; (p = e.find("far@remote.example")) != std::string::npos;) e.replace(p, 18, to);
    EXPECT_EQ(outbox.count(e + AsStored(wide)), 1u) << to;
  }
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);  // deleted once stored
  // beta answers automatically, for each message it holds (on the answers' threads).
  server::FinishAutoResponses();
  EXPECT_EQ(auto_responses,
            (std::vector<std::pair<std::string, int>>{
                {"s@remote.example beta@example.com beta header", core::TRQ_ACTION_POPClient},
                {"s@remote.example beta@example.com beta header", core::TRQ_ACTION_POPClient}}));
  const std::string log = ClientLog();
  EXPECT_NE(log.find("About to download emails from 127.0.0.1 : alice ..."), std::string::npos);
  EXPECT_NE(log.find("There are 4 messages ("), std::string::npos) << log;
  EXPECT_NE(log.find("Last collect - Sun, 4 Jan 2026, 03:02:03 (4 emails)"), std::string::npos)
      << log;
  core::GlobalLock g;
  EXPECT_EQ(core::GlobalInfo.LASTCOLLECT.Str(),
            "Last collect - Sun, 4 Jan 2026, 03:02:03 (4 emails)");
  EXPECT_EQ(core::GlobalStats.POPEMAILS, counted + 4);
}

TEST_F(Collect, AccountsInTurnDisabledSkippedErrorsLoggedNoRulesToOneMailbox) {
  dovecot.Put("alice", "a1", Mail("To: alpha@example.com\r\n"));
  dovecot.Put("bob", "b1", Mail("To: alpha@example.com\r\n"));
  dovecot.Put("carol", "c1", Mail("To: alpha@example.com\r\n"));
  Start();
  AddAccount("alice", "wrong");                            // refused: logged, the next one goes on
  AddAccount("alice", "pw", nettest::FreeLoopbackPort());  // nobody listens
  AddAccount("bob", "pw").CDISABLED = 1;
  core::POPCollectRecord& carol = AddAccount("carol", "pw");
  carol.CNORULES = 1;
  carol.CNORULESSENDTO = "beta@example.com";
  // The send manager hears of each log-in to its POP-before-SMTP server and of the run's end.
  {
    core::GlobalLock g;
    core::GlobalOptions.SendRelayPOPBeforeSMTP = 1;
    core::GlobalOptions.SendRelayPOPBeforeSMTPServer = "127.0.0.1";
  }
  std::vector<server::CollectEvent> told;  // on the collector's thread
  server::SetSendManagerNotify([&](server::CollectEvent e) { told.push_back(e); });
  Run();
  server::SetSendManagerNotify(nullptr);
  EXPECT_EQ(thread->Get([&] { return told; }),
            (std::vector<server::CollectEvent>{server::CollectEvent::POPBeforeSMTPDone,
                                               server::CollectEvent::AllDone}));
  EXPECT_EQ(Messages("beta").size(), 1u);
  EXPECT_EQ(Messages("alpha").size(), 0u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  EXPECT_EQ(dovecot.InMaildir("bob"), 1u);
  EXPECT_EQ(dovecot.InMaildir("carol"), 0u);
  const std::string log = ClientLog();
  EXPECT_NE(log.find("Error collecting emails ["), std::string::npos) << log;
  EXPECT_NE(log.find("Could not connect to mail server to collect emails."), std::string::npos)
      << log;
  EXPECT_NE(log.find("This email account will not use the usual rules, rather email will be "
                     "delivered to beta@example.com"),
            std::string::npos);
  EXPECT_EQ(log.find(": bob ..."), std::string::npos);
  EXPECT_NE(log.find(" with ERRORS (1 emails)"), std::string::npos) << log;
  // One summary line for the run.
  core::GlobalLock g;
  EXPECT_EQ(core::GlobalLogData.find("Last collect - "),
            core::GlobalLogData.rfind("Last collect - "));
}

TEST_F(Collect, LeavingCopiesFetchesNothingTwiceOverRunsBatchesAndARestart) {
  for (int i = 1; i <= 5; ++i)
    dovecot.Put("alice", "m" + std::to_string(i),
                Mail("To: alpha@example.com\r\n", "n" + std::to_string(i) + "\r\n"));
  Start();
  core::POPCollectRecord& a = AddAccount("alice", "pw");
  a.LEAVECOPY = 1;
  a.CUSEBATCH = 1;
  a.CBATCHSIZE = 2;
  Run();
  EXPECT_EQ(Messages("alpha").size(), 5u);
  Run();
  EXPECT_EQ(Messages("alpha").size(), 5u);
  dovecot.Put("alice", "m6", Mail("To: alpha@example.com\r\n", "n6\r\n"));
  DropCollector();
  NewCollector();
  Run();
  const auto got = Messages("alpha");
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 6u);
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 6u);
  EXPECT_TRUE(fs::exists(server::DoneBeforeFileName("127.0.0.1", dovecot.Port(), "alice")));
  EXPECT_NE(ClientLog().find("(1 of 6 emails)"), std::string::npos) << ClientLog();
}

TEST_F(Collect, CopiesLeftAreDeletedOnceTheHoursHavePassedNeverFetchedAgain) {
  rt::ScopedManualClock& clock = clocks.Manual(1767225600000 + 12 * 3600000LL);  // 1 Jan, noon
  for (int i = 1; i <= 3; ++i)
    dovecot.Put("alice", "m" + std::to_string(i), Mail("To: alpha@example.com\r\n"));
  Start();
  core::POPCollectRecord& a = AddAccount("alice", "pw");
  a.LEAVECOPY = 1;
  a.DELETEAFTERHOURS = 24;
  Run();
  EXPECT_EQ(Messages("alpha").size(), 3u);
  clock->SetUnixMs(1767225600000 + 35 * 3600000LL);  // 23 hours on
  Run();
  EXPECT_EQ(dovecot.InMaildir("alice"), 3u);
  clock->SetUnixMs(1767225600000 + 36 * 3600000LL);  // 24 hours on, past midnight
  Run();
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
  EXPECT_EQ(Messages("alpha").size(), 3u);
}

TEST_F(Collect, ATooBigMessageStaysOnTheServerUncountedUntilTheLimitAllowsIt) {
  const std::string big = Mail("To: alpha@example.com\r\n", std::string(150 * 1024, 'x') + "\r\n");
  dovecot.Put("alice", "m1", big);
  dovecot.Put("alice", "m2", Mail("To: alpha@example.com\r\n"));
  Start();
  core::POPCollectRecord& a = AddAccount("alice", "pw");
  a.LEAVECOPY = 1;
  a.CMAXKB = 100;
  Run();
  EXPECT_EQ(Messages("alpha").size(), 1u);
  std::string log = ClientLog();
  EXPECT_NE(log.find("Warning. Email too large. (150KB) From: Sender <s@remote.example> Subject: "
                     "test To: alpha@example.com"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(1 of 2 emails, 1 too big)"), std::string::npos) << log;
  {
    core::GlobalLock g;
    core::qPOPCollects.Rows().front().CMAXKB = 0;
  }
  Run();
  EXPECT_EQ(Stored("alpha").count(AsStored(big)), 1u);
  EXPECT_EQ(Messages("alpha").size(), 2u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 2u);
}

TEST_F(Collect, LongUniqueIdsAreKeptWholeAndOverlongOnesAreNotFetchedAtEveryRun) {
  dovecot.Put("alice", "m1", Mail("To: alpha@example.com\r\n"));
  Start();
  const struct {
    int uidLength;
    size_t stored;  // copies after four runs
  } cases[] = {{100, 1}, {512, 1}, {513, 0}};
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uidLength);
    nettest::Child proxy({"/usr/bin/python3",
                          std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
                          std::to_string(dovecot.Port()), "longuid", std::to_string(c.uidLength)});
    std::string line;
    ASSERT_TRUE(proxy.ReadLine(line));
    {
      core::GlobalLock g;
      core::qPOPCollects.Free();
    }
    AddAccount("alice", "pw", uint16_t(std::stoi(line))).LEAVECOPY = 1;
    for (int run = 0; run < 4; ++run) Run();
    proxy.CloseInput();
    EXPECT_EQ(Messages("alpha").size() - before, c.stored);
    before = Messages("alpha").size();
    EXPECT_EQ(ClientLog().find("its unique id is " + std::to_string(c.uidLength) +
                               " characters long") != std::string::npos,
              c.stored == 0)
        << ClientLog();
  }
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
}

// A stranger's header of 100 MB (folded junk, a To: with a 50 MB quoted name and 498 addresses,
// 200 Received: lines without "for") is read in one pass and only as far as needed: the run
// ends well within its bound, and the message goes where its first lines say.
TEST_F(Collect, AHugeHeaderIsReadOnceAndOnlyItsFirstMegabyteForRecipients) {
  std::string h = "Delivered-To: alpha@example.com\r\nX-Junk: start\r\n";
  for (int i = 0; i < 200; ++i)
    h += "Received: from relay" + std::to_string(i) + ".remote.example by mx.remote.example\r\n";
  h += "To: \"" + std::string(50 << 20, 'n') + "\" <n0@remote.example>";
  for (int i = 1; i < 498; ++i) h += ",\r\n n" + std::to_string(i) + "@remote.example";
  h += "\r\nX-Junk: more\r\n";
  const std::string junk = "\t" + std::string(998, 'j') + "\r\n";
  while (h.size() + junk.size() < (100 << 20)) h += junk;
  dovecot.Put("alice", "m1", Mail(h));
  h.clear();
  h.shrink_to_fit();
  Start();
  AddAccount("alice", "pw");
  Run();
  EXPECT_EQ(core_test::FolderNames(Folder("alpha")).size(), 1u);  // not read back: 100 MB
  EXPECT_NE(ClientLog().find("is longer than 1 MB: only its first MB was read"), std::string::npos)
      << ClientLog().substr(0, 2000);
}

// A provider that trickles a message a byte at a time never goes idle: the transfer's deadline
// ends the account's run, the message stays at the provider, and the next account is collected.
// The deadline grows with the bytes that come, never with the size the provider claims.
TEST_F(Collect, AProviderThatTricklesMeetsTheTransferDeadlineAndTheRunGoesOn) {
  Start();
  thread->Run([&] { collect->OPTIONSCOMMANDTIMEOUT = 1; });
  // A disk that a message listed as 1 TB would fit on: it is asked for.
  core::SetProgramDiskReserve(
      {core::kDiskReserveBytes, [](const std::string&) { return int64_t(1) << 50; }});
  size_t round = 0;
  for (const char* mode : {"trickle", "bigtrickle"}) {  // bigtrickle: every LIST size 1 TB
    SCOPED_TRACE(mode);
    ++round;
    dovecot.Put("alice", "m" + std::to_string(round),
                Mail("To: alpha@example.com\r\n", std::string(2000, 't') + "\r\n"));
    dovecot.Put("bob", "m" + std::to_string(round), Mail("To: beta@example.com\r\n"));
    nettest::Child proxy({"/usr/bin/python3",
                          std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
                          std::to_string(dovecot.Port()), mode, "100"});
    std::string line;
    ASSERT_TRUE(proxy.ReadLine(line));
    {
      core::GlobalLock g;
      core::qPOPCollects.Free();
    }
    AddAccount("alice", "pw", uint16_t(std::stoi(line)));
    AddAccount("bob", "pw");
    Run();
    proxy.CloseInput();
    EXPECT_EQ(Count(ClientLog(),
                    "Error collecting emails [-57 : Time limit - the remote POP "
                    "(Email) Server has not answered in the time allowed"),
              round)
        << ClientLog();
    EXPECT_TRUE(Messages("alpha").empty());
    EXPECT_EQ(dovecot.InMaildir("alice"), round);
    EXPECT_EQ(Messages("beta").size(), round);
  }
  core::SetProgramDiskReserve({});
}

// A list of what was fetched before that cannot be read whole stops the account: fetching
// without it would store again what was stored. The file is never saved over.
TEST_F(Collect, AnUnreadableFetchedBeforeListStopsTheAccountAndIsKept) {
  dovecot.Put("alice", "m1", Mail("To: alpha@example.com\r\n"));
  Start();
  AddAccount("alice", "pw").LEAVECOPY = 1;
  const std::string file = server::DoneBeforeFileName("127.0.0.1", dovecot.Port(), "alice");
  const std::string damaged = "<?xml version=\"1.0\"?>\n<queue>\n<item>\n  <size>12</si";
  core_test::WriteFile(file, damaged);
  Run();
  Run();
  EXPECT_TRUE(Messages("alpha").empty());
  EXPECT_EQ(Count(ClientLog(), "Could not read the list of emails collected before"), 2u)
      << ClientLog();
  EXPECT_EQ(core_test::ReadFile(file), damaged);
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
}

// The limit holds for the bytes that come, not for the size LIST claims: a message of 2 MB
// listed as 1000 bytes is let go as it arrives and stays on the server as too big, and the
// run goes on with the next message. Below and above the 64 KB pieces a spool moves on: past
// them the limit counts what was moved on already.
TEST_F(Collect, ALyingListSizeIsCaughtByTheBytesThatCome) {
  dovecot.Put("alice", "m1", Mail("To: alpha@example.com\r\n", std::string(2 << 20, 'b') + "\r\n"));
  Start();
  uint16_t port = 0;
  const std::unique_ptr<nettest::Child> proxy = LieListProxy(port);
  ASSERT_NE(port, 0);
  core::POPCollectRecord& account = AddAccount("alice", "pw", port);
  size_t round = 0;
  for (const int32_t kb : {10, 200}) {
    SCOPED_TRACE(kb);
    ++round;
    const std::string small = "small " + std::to_string(kb) + "\r\n";
    dovecot.Put("alice", "s" + std::to_string(kb), Mail("To: alpha@example.com\r\n", small));
    {
      core::GlobalLock g;
      account.CMAXKB = kb;
    }
    Run();
    const auto got = Messages("alpha");
    ASSERT_EQ(got.size(), round);
    EXPECT_EQ(Stored("alpha").count(AsStored(Mail("To: alpha@example.com\r\n", small))), 1u);
    EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
    const std::string log = ClientLog();
    EXPECT_EQ(Count(log, "KB, listed as 1KB) Email 1 of 2 stays on the server"), round) << log;
    EXPECT_EQ(Count(log, "(1 emails, 1 too big)"), round) << log;
    EXPECT_EQ(log.find("Error collecting emails"), std::string::npos) << log;
  }
  proxy->CloseInput();
}

// A stranger mails the account a body with a "." after a bare LF and lines that look like replies;
// the provider passes bare LFs through and stuffs dots only after CR LF. The message ends only at
// the provider's real end: it is stored whole, nothing forged is stored, and only messages
// retrieved whole are deleted.
TEST_F(Collect, AMessageCannotEndItselfEarlyAndPassItsRestOffAsReplies) {
  const std::string smuggler = Mail(
      "To: alpha@example.com\r\n",
      "hello\n.\n+OK\r\n+OK\r\nFrom: boss@example.com\nTo: alpha@example.com\nSubject: "
      "INJECTED\n\nwire the money\n.\n");
  const std::string second = Mail("To: alpha@example.com\r\n", "the real second\r\n");
  const std::string dir = ::testing::TempDir() + "smuggle_" + std::to_string(::getpid());
  fs::create_directories(dir);
  const std::string m1 = dir + "/m1", m2 = dir + "/m2";
  rt_test::WriteAll(m1, smuggler);
  rt_test::WriteAll(m2, second);
  nettest::Child provider({"/usr/bin/python3",
                           std::string(MS_SOURCE_DIR) + "/server/collect/tests/fake_provider.py",
                           "alice", "pw", m1, m2});
  std::string line;
  ASSERT_TRUE(provider.ReadLine(line));
  AddAccount("alice", "pw", uint16_t(std::stoi(line)));
  Run();
  provider.CloseInput();
  std::set<std::string> deleted;
  while (provider.ReadLine(line)) deleted.insert(line);
  const auto got = Messages("alpha");
  ASSERT_EQ(got.size(), 2u) << ClientLog();
  int whole = 0, seconds = 0;
  for (const std::string& m : got) {
    whole += m.find("hello\n.\n+OK\r\n+OK\r\nFrom: boss") != std::string::npos &&
             m.find("wire the money\n.\n") != std::string::npos;
    seconds += m.find("the real second") != std::string::npos;
  }
  EXPECT_EQ(whole, 1) << "the first message, whole";
  EXPECT_EQ(seconds, 1) << "the second message, not a forged one in its place";
  EXPECT_EQ(deleted, (std::set<std::string>{"DELE 1", "DELE 2"}));
  fs::remove_all(dir);
}

// A provider answers out of turn: "+OK injected" after message 1's end, in the same packet as
// that end or once the client's next command has gone. Taken for an answer it would put every
// later reply one step out (message 2 stored behind a "+OK" line, DELEs for messages never
// fetched). The session ends there as a failure instead: message 1 is stored whole, nothing
// with a status line in it is stored, and no DELE follows the unasked reply but the one already
// on its way. The next run takes the rest, nothing twice.
TEST_F(Collect, AReplyOutOfTurnEndsTheSessionBeforeItIsTakenForAnAnswer) {
  struct Case {
    const char* how;
    const char* mailbox;
    std::vector<std::string> provider;  // what the provider took, in order, over both runs
  };
  const Case cases[] = {
      {"same", "alpha", {"UNASKED", "DELE 1", "DELE 2", "DELE 3"}},
      {"later", "beta", {"UNASKED", "DELE 1", "DELE 1", "DELE 2", "DELE 3"}},
  };
  const std::string dir = ::testing::TempDir() + "unasked_" + std::to_string(::getpid());
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    {
      core::GlobalLock g;
      core::qPOPCollects.Free();
    }
    const std::string provider_py =
        std::string(MS_SOURCE_DIR) + "/server/collect/tests/fake_provider.py";
    std::vector<std::string> texts;
    std::vector<std::string> args = {
        "/usr/bin/python3", provider_py, "--unasked", "1", c.how, "alice", "pw"};
    for (int i = 1; i <= 3; ++i) {
      texts.push_back(Mail("To: " + std::string(c.mailbox) + "@example.com\r\n",
                           "message " + std::to_string(i) + "\r\n"));
      args.push_back(dir + "/" + c.how + std::to_string(i));
      rt_test::WriteAll(args.back(), texts.back());
    }
    nettest::Child provider(args);
    std::string line;
    ASSERT_TRUE(provider.ReadLine(line));
    AddAccount("alice", "pw", uint16_t(std::stoi(line)));
    Run();
    EXPECT_EQ(Messages(c.mailbox), std::vector<std::string>{AsStored(texts[0])}) << ClientLog();
    EXPECT_NE(ClientLog().find("Server sent a reply to no command"), std::string::npos)
        << ClientLog();
    Run();
    provider.CloseInput();
    std::vector<std::string> took;
    while (provider.ReadLine(line)) took.push_back(line);
    EXPECT_EQ(took, c.provider);
    const auto got = Messages(c.mailbox);
    EXPECT_EQ(
        std::multiset<std::string>(got.begin(), got.end()),
        (std::multiset<std::string>{AsStored(texts[0]), AsStored(texts[1]), AsStored(texts[2])}));
    for (const std::string& m : got) EXPECT_EQ(m.find("+OK"), std::string::npos) << Visible(m);
  }
  fs::remove_all(dir);
}

// A provider cuts the connection inside a line of its listing: the run fails there, and the
// collector's next connection to the account reads afresh: its greeting is found and the next
// run collects every message, each once. (The greeting's wait is kept short: were it missed, the
// run would end at its deadline with nothing collected.)
TEST_F(Collect, AfterACutInsideALineTheNextConnectionFindsItsGreetingAndCollects) {
  {
    core::GlobalLock g;
    core::GlobalOptions.COLLECTIDLETIMEOUT = 3;
  }
  const std::string dir = ::testing::TempDir() + "cutline_" + std::to_string(::getpid());
  fs::create_directories(dir);
  std::vector<std::string> args = {
      "/usr/bin/python3", std::string(MS_SOURCE_DIR) + "/server/collect/tests/fake_provider.py",
      "--cut-listing", "50", "alice", "pw"};
  std::multiset<std::string> sent;
  for (int i = 1; i <= 8; ++i) {
    const std::string text = Mail("To: alpha@example.com\r\n", "message " + std::to_string(i) +
                                                                    "\r\n" + std::string(40, 'x') +
                                                                    "\r\n");
    args.push_back(dir + "/m" + std::to_string(i));
    rt_test::WriteAll(args.back(), text);
    sent.insert(AsStored(text));
  }
  nettest::Child provider(args);
  std::string line;
  ASSERT_TRUE(provider.ReadLine(line));
  AddAccount("alice", "pw", uint16_t(std::stoi(line)));
  Run();
  EXPECT_TRUE(Messages("alpha").empty());
  EXPECT_EQ(Count(ClientLog(), "Error collecting emails ["), 1u) << ClientLog();
  Run();
  provider.CloseInput();
  const auto got = Messages("alpha");
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), sent) << ClientLog();
  EXPECT_EQ(Count(ClientLog(), "Error collecting emails ["), 1u) << ClientLog();
  fs::remove_all(dir);
}

// A message whose first line begins "+OK " reads like a reply come late: the run ends at it. The
// next run gets the same first line for the same message: it is the message's own, and it is
// stored whole, with what follows it; what an earlier run stored is not stored again. Another
// message that begins with the same line is not the one seen before: it ends that run in turn
// and is taken by the next, so each run stores one message more and none twice.
TEST_F(Collect, AMessageThatBeginsLikeAReplyIsTakenWhenItComesTheSameInTwoRuns) {
  const std::string dir = ::testing::TempDir() + "plusok_" + std::to_string(::getpid());
  fs::create_directories(dir);
  const std::string provider_py =
      std::string(MS_SOURCE_DIR) + "/server/collect/tests/fake_provider.py";
  const std::string like_a_reply = "+OK this line opens the message\r\n";
  const std::vector<std::string> texts = {
      Mail("To: alpha@example.com\r\n", "first\r\n"),
      like_a_reply + Mail("To: alpha@example.com\r\n", "second\r\n"),
      like_a_reply + Mail("To: alpha@example.com\r\n", "third\r\n"),
      Mail("To: alpha@example.com\r\n", "fourth\r\n")};
  std::vector<std::string> args = {"/usr/bin/python3", provider_py, "alice", "pw"};
  for (size_t i = 0; i < texts.size(); ++i) {
    args.push_back(dir + "/m" + std::to_string(i));
    rt_test::WriteAll(args.back(), texts[i]);
  }
  nettest::Child provider(args);
  std::string line;
  ASSERT_TRUE(provider.ReadLine(line));
  AddAccount("alice", "pw", uint16_t(std::stoi(line)));
  // What is stored after each run: the first message, then the second, then the rest.
  const size_t after_run[] = {1, 2, 4};
  size_t ended_early = 0;
  for (size_t run = 0; run < std::size(after_run); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    Run();
    const auto got = Messages("alpha");
    std::multiset<std::string> want;
    for (size_t i = 0; i < after_run[run]; ++i) want.insert(AsStored(texts[i]));
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), want) << ClientLog();
    ended_early += after_run[run] < texts.size();
    EXPECT_EQ(Count(ClientLog(), "Server sent a reply to no command"), ended_early);
  }
  provider.CloseInput();
  fs::remove_all(dir);
}

// A message larger than what the collector keeps in memory goes on into a file and is stored
// from there, byte for byte, in every place it goes: sizes around the bound, lines with dots,
// and a last line without its line end.
TEST_F(Collect, LargeMessagesGoThroughAFileAndAreStoredByteForByte) {
  smtptest::AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  const size_t keep = server::kMaxHeaderRead + (64 << 10);
  auto make = [](size_t size, const std::string& to) {
    std::string m = Mail("To: " + to + "\r\n", "");
    for (size_t i = 0; m.size() < size; ++i) m += i % 7 ? "a line of text\r\n" : ".dotted\r\n";
    m.resize(size);
    m.replace(size - 2, 2, "\r\n");
    return m;
  };
  // Without its last line end a message of keep + 2 bytes fits in memory, one more does not.
  std::vector<std::string> sent = {make(keep + 2, "alpha@example.com"),
                                   make(keep + 3, "alpha@example.com"),
                                   make(keep + (64 << 10) + 3, "alpha@example.com"),
                                   make(3 << 20, "alpha@example.com, far@example.com")};
  sent.push_back(sent.back().substr(0, sent.back().size() - 2) + "no end");
  for (size_t i = 0; i < sent.size(); ++i) dovecot.Put("alice", "m" + std::to_string(i), sent[i]);
  Start();
  AddAccount("alice", "pw");
  Run();
  const std::multiset<std::string> got = Stored("alpha");
  EXPECT_EQ(got.size(), sent.size());
  for (const std::string& m : sent) {
    // What the provider sends ends with a line end; the store keeps the message without it.
    const std::string stored = m.ends_with("\r\n") ? AsStored(m) : m;
    EXPECT_EQ(got.count(stored), 1u) << m.size();
  }
  // The forwarded copy too, after its envelope.
  const auto out = core_test::FolderNames(Folder(core::ES_SYSTEM_OUTBOX));
  ASSERT_EQ(out.size(), 2u);
  for (const std::string& name : out) {
    const std::string text = core_test::ReadFile(Folder(core::ES_SYSTEM_OUTBOX) + "/" + name);
    const size_t body = text.find("\r\nFrom: Sender");
    ASSERT_NE(body, std::string::npos);
    const std::string copy = text.substr(body + 2);
    EXPECT_TRUE(copy == AsStored(sent[3]) || copy == sent[4]) << copy.size();
  }
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
}

TEST_F(Collect, AMessageThatCannotBeStoredStaysOnTheServerAndTheAccountStops) {
  for (int i = 1; i <= 3; ++i)
    dovecot.Put("alice", "m" + std::to_string(i),
                Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n",
                     "n" + std::to_string(i) + "\r\n"));
  Start();
  AddAccount("alice", "pw");
  // beta's copy of the second message fails: alpha's copy of it is taken back.
  int saves = 0;
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string&) {
    return step == core::MailStoreStep::Record && ++saves == 4 ? ENOSPC : 0;
  });
  Run();
  core::GlobalMailStore().SetHook(nullptr);
  EXPECT_EQ(Messages("alpha").size(), 1u);
  EXPECT_EQ(Messages("beta").size(), 1u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 2u);
  EXPECT_NE(ClientLog().find("could not be stored. It stays on the server"), std::string::npos)
      << ClientLog();
  EXPECT_NE(ClientLog().find(" with ERRORS"), std::string::npos);
  Run();
  const auto alpha = Messages("alpha");
  EXPECT_EQ(std::set<std::string>(alpha.begin(), alpha.end()).size(), 3u);
  EXPECT_EQ(alpha.size(), 3u);
  EXPECT_EQ(Messages("beta").size(), 3u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
}

// The reserve counts every copy a message makes: one whose copies together would take the free
// space below it stays at the provider, neither deleted nor remembered, with a line that says
// why, and the account goes on; once there is room it is collected, once.
TEST_F(Collect, CopiesThatWouldPassTheReserveLeaveTheMessageAtTheProviderAndTheAccountGoesOn) {
  const std::string wide = Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n",
                                servertest::Repeat(std::string(998, 'w') + "\r\n", 300));
  dovecot.Put("alice", "m1", wide);
  dovecot.Put("alice", "m2", Mail("To: alpha@example.com\r\n", "narrow\r\n"));
  Start();
  AddAccount("alice", "pw");
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    {
      core::GlobalLock g;
      core::qPOPCollects.Rows().front().LEAVECOPY = leave ? 1 : 0;
    }
    // 400 KB above the reserve: one copy of the wide message fits, its two do not.
    core::SetProgramDiskReserve(
        {(int64_t(10) << 20) - (400 << 10), [](const std::string&) { return int64_t(10) << 20; }});
    Run();
    core::SetProgramDiskReserve({});
    EXPECT_EQ(Messages("beta").size(), leave ? 1u : 0u);
    EXPECT_EQ(dovecot.InMaildir("alice"), leave ? 2u : 1u);
    const std::string log = ClientLog();
    EXPECT_NE(log.find(") not stored: its 2 copies would take the data folder's free space below "
                       "its reserve. It stays on the server"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Warning. Email 1 of 2 ("), std::string::npos) << log;
    EXPECT_EQ(log.find(" with ERRORS"), std::string::npos) << log;
    Run();
    // Beside the narrow message, the wide one once in each mailbox.
    EXPECT_EQ(Messages("alpha").size(), leave ? 4u : 2u);
    EXPECT_EQ(Stored("beta").count(AsStored(wide)), leave ? 2u : 1u);
    EXPECT_EQ(dovecot.InMaildir("alice"), leave ? 2u : 0u);
    if (!leave) {
      dovecot.Put("alice", "m1", wide);
      dovecot.Put("alice", "m2", Mail("To: alpha@example.com\r\n", "narrow\r\n"));
    }
  }
}

// The bytes this process holds in files below `folder` that have no name (spools, copies being
// written): what a spool takes of the disk while no folder lists it.
int64_t UnnamedBytesUnder(const std::string& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const std::string target = fs::read_symlink(e.path(), lec).string();
    if (lec || !target.starts_with(folder + "/") || !target.ends_with(" (deleted)")) continue;
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

// The reserve holds while a collected message comes, not only once its copies are planned: a
// message whose listed size does not fit is not fetched, and one whose LIST size lies stops going
// into its spool before the piece that would not fit. Each stays at the provider, neither
// deleted nor remembered, and the account goes on with the next message; once there is room
// both are collected, once.
TEST_F(Collect, ACollectedMessagesSpoolAsksTheReserveBeforeEachPiece) {
  constexpr int64_t kRoom = int64_t(2) << 20;  // above the reserve, with no spool open
  const std::string big = Mail("To: alpha@example.com\r\n",
                               servertest::Repeat(std::string(998, 'b') + "\r\n", 3 << 10));
  const std::string after_honest = Mail("To: alpha@example.com\r\n", "after the honest one\r\n");
  const std::string after_liar = Mail("To: alpha@example.com\r\n", "after the lying one\r\n");
  dovecot.Put("alice", "m1", big);  // listed as it is
  dovecot.Put("alice", "m2", after_honest);
  dovecot.Put("bob", "b1", big);  // listed as 1000 bytes
  dovecot.Put("bob", "b2", after_liar);
  Start();
  uint16_t port = 0;
  const std::unique_ptr<nettest::Child> proxy = LieListProxy(port);
  ASSERT_NE(port, 0);
  AddAccount("alice", "pw");
  AddAccount("bob", "pw", port);
  const std::string data = fs::path(core::DataFile("x")).parent_path().string();
  std::mutex mu;
  int64_t most = 0;  // the most spooled bytes the reserve was asked with
  core::SetProgramDiskReserve({core::kDiskReserveBytes, [&](const std::string&) {
                                 const int64_t spooled = UnnamedBytesUnder(data);
                                 std::lock_guard<std::mutex> g(mu);
                                 most = std::max(most, spooled);
                                 return core::kDiskReserveBytes + kRoom - spooled;
                               }});
  Run();
  core::SetProgramDiskReserve({});
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_GT(most, 0) << "the spool was never asked for";
    EXPECT_LE(most, kRoom);
  }
  EXPECT_EQ(Stored("alpha"),
            (std::multiset<std::string>{AsStored(after_honest), AsStored(after_liar)}));
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  EXPECT_EQ(dovecot.InMaildir("bob"), 1u);
  std::string log = ClientLog();
  const std::string kb = std::to_string(core::BytesToKB(int64_t(big.size())));
  const std::string refused =
      " not stored: its copy would take the data folder's free space below its reserve. It stays "
      "on the server; collecting goes on with the next email.";
  EXPECT_NE(log.find("Warning. Email 1 of 2 (" + kb + "KB)" + refused), std::string::npos) << log;
  EXPECT_NE(log.find("KB, listed as 1KB)" + refused), std::string::npos) << log;
  EXPECT_EQ(log.find(" with ERRORS"), std::string::npos) << log;
  Run();
  proxy->CloseInput();
  EXPECT_EQ(Stored("alpha").count(AsStored(big)), 2u);
  EXPECT_EQ(Messages("alpha").size(), 4u);
  EXPECT_EQ(dovecot.InMaildir("alice") + dovecot.InMaildir("bob"), 0u);
}

// The copies are written off the collector's thread, which the servers share: it goes on taking
// events while they are, and the provider hears nothing of the message until all are on disk.
// A stop meanwhile waits for them and remembers the message as fetched.
TEST_F(Collect, CopiesAreWrittenOffTheCollectorsThreadAndTheProviderHearsOfThemAfterwards) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    const std::string m = Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n",
                               stop ? "stopped\r\n" : "held\r\n");
    dovecot.Put("alice", stop ? "m2" : "m1", m);
    if (!stop) {
      Start();
      AddAccount("alice", "pw");
    }
    std::mutex mu;
    std::condition_variable cv;
    bool storing = false, released = false;
    core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string&) {
      if (step != core::MailStoreStep::Record) return 0;
      std::unique_lock<std::mutex> g(mu);
      storing = true;
      cv.notify_all();
      // Bounded: a collector that waited here itself would hold the test only so long.
      cv.wait_for(g, std::chrono::seconds(20), [&] { return released; });
      return 0;
    });
    thread->Run([&] { collect->StartCollect(); });
    {
      std::unique_lock<std::mutex> g(mu);
      ASSERT_TRUE(cv.wait_for(g, std::chrono::milliseconds(kRunMs), [&] { return storing; }));
    }
    // The collector's thread answers while the first copy waits, and the session waits for it.
    EXPECT_TRUE(thread->Get([&] { return collect->AwaitingOwner() && collect->Collecting(); }));
    {
      std::lock_guard<std::mutex> g(mu);
      EXPECT_FALSE(released) << "the collector's thread waited for the copy";
      released = true;
      cv.notify_all();
    }
    if (stop) {
      DropCollector();
      NewCollector();
    } else {
      ASSERT_TRUE(thread->WaitFor([&] { return !collect->Collecting(); }, kRunMs));
    }
    core::GlobalMailStore().SetHook(nullptr);
    EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
    EXPECT_EQ(Stored("beta").count(AsStored(m)), 1u);
    if (stop) {
      // Remembered: the next run deletes it without fetching it again.
      Run();
      EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
    }
    EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
  }
}

// A provider that hangs up while a message's copies are written (providers end idle sessions on
// their own timers) has not heard that it was stored. The run waits for the copies, then
// remembers the message as fetched, also when the program ends meanwhile: the next session
// deletes it there (or leaves it, where copies stay) and stores it nowhere again. The run then
// goes on with the next account.
TEST_F(Collect, AProviderThatHangsUpWhileTheCopiesAreWrittenHasTheMessageStoredOnce) {
  struct Case {
    bool leaveCopy, stop;
  };
  Start();
  int round = 0;
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE("leave " + std::to_string(c.leaveCopy) + " stop " + std::to_string(c.stop));
    const std::string r = std::to_string(round++);
    const std::string m = Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n", r + "\r\n");
    const std::string next = Mail("To: alpha@example.com\r\n", "next " + r + "\r\n");
    dovecot.Put("alice", "m" + r, m);
    dovecot.Put("bob", "n" + r, next);
    nettest::Child proxy({"/usr/bin/python3",
                          std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
                          std::to_string(dovecot.Port()), "hangup", "1"});
    std::string line;
    ASSERT_TRUE(proxy.ReadLine(line));
    {
      core::GlobalLock g;
      core::qPOPCollects.Free();
    }
    AddAccount("alice", "pw", uint16_t(std::stoi(line))).LEAVECOPY = c.leaveCopy;
    AddAccount("bob", "pw");
    {
      core_test::HeldStore held;
      const size_t errors = Count(ClientLog(), "Error collecting emails [");
      const size_t bobs = Count(ClientLog(), "127.0.0.1 : bob ...");
      thread->Run([&] { collect->StartCollect(); });
      ASSERT_TRUE(held.WaitStoring(kRunMs));
      // The provider's hang-up ends the session while the first copy waits.
      ASSERT_TRUE(thread->WaitFor([&] { return !collect->AwaitingOwner(); }, kRunMs));
      EXPECT_EQ(Count(ClientLog(), "Error collecting emails ["), errors + 1);
      EXPECT_TRUE(thread->Get([&] { return collect->StoreUnderWay() && collect->Collecting(); }));
      // The run waits for the copies: bob's turn has not come.
      EXPECT_EQ(Count(ClientLog(), "127.0.0.1 : bob ..."), bobs);
      if (c.stop) {
        DropCollector([&] { held.Release(); });
        NewCollector();
      } else {
        held.Release();
        ASSERT_TRUE(thread->WaitFor([&] { return !collect->Collecting(); }, kRunMs));
        // bob's turn came after the copies were on disk.
        EXPECT_EQ(Stored("alpha").count(AsStored(next)), 1u);
      }
    }
    EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
    EXPECT_EQ(Stored("beta").count(AsStored(m)), 1u);
    const std::string log = ClientLog();
    EXPECT_NE(
        log.find(std::string("KB) was stored after the session with its server ended: it "
                             "is remembered as fetched, ") +
                 (c.leaveCopy ? "not to be fetched again" : "to be deleted there at the next run")),
        std::string::npos)
        << log;
    Run();
    EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
    EXPECT_EQ(Stored("beta").count(AsStored(m)), 1u);
    EXPECT_EQ(Stored("alpha").count(AsStored(next)), 1u);
    EXPECT_EQ(dovecot.InMaildir("alice"), c.leaveCopy ? 1u : 0u);
    proxy.CloseInput();
    if (c.leaveCopy) {
      for (const char* d : {"/cur", "/new"})
        for (const auto& e : fs::directory_iterator(dovecot.Maildir("alice") + d))
          fs::remove(e.path());
    }
  }
}

// A provider that hangs up while a copy fails: the message is stored nowhere, so it is not
// remembered as fetched; the next run stores it instead of deleting it unread.
TEST_F(Collect, AProviderThatHangsUpWhileACopyFailsHasTheMessageCollectedAtTheNextRun) {
  const std::string m = Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n");
  dovecot.Put("alice", "m1", m);
  Start();
  nettest::Child proxy({"/usr/bin/python3",
                        std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
                        std::to_string(dovecot.Port()), "hangup", "1"});
  std::string line;
  ASSERT_TRUE(proxy.ReadLine(line));
  AddAccount("alice", "pw", uint16_t(std::stoi(line)));
  {
    core_test::HeldStore held(2);  // beta's copy fails, alpha's is taken back
    thread->Run([&] { collect->StartCollect(); });
    ASSERT_TRUE(held.WaitStoring(kRunMs));
    // The hang-up ends the session while the copy waits.
    ASSERT_TRUE(thread->WaitFor([&] { return !collect->AwaitingOwner(); }, kRunMs));
    EXPECT_TRUE(thread->Get([&] { return collect->StoreUnderWay(); }));
    held.Release();
    ASSERT_TRUE(thread->WaitFor([&] { return !collect->Collecting(); }, kRunMs));
  }
  EXPECT_TRUE(Messages("alpha").empty());
  EXPECT_TRUE(Messages("beta").empty());
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  EXPECT_EQ(ClientLog().find("is remembered as fetched"), std::string::npos) << ClientLog();
  Run();  // the proxy hangs up at the first RETR only
  proxy.CloseInput();
  EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
  EXPECT_EQ(Stored("beta").count(AsStored(m)), 1u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
}

// Each stored message goes into its account's journal, synced, before its DELE: a line that
// cannot be written stops the account with the message still at the provider, and the run's
// list keeps it, so the next run deletes it there without fetching it again. The journal is
// folded into the list at a session's end and at the next load; a line torn by a crash is let
// go, and a link at the journal's name is not followed.
TEST_F(Collect, EachMessageIsJournalledBeforeItsDeleAndAJournalThatFailsStopsTheAccount) {
  std::vector<std::string> sent;
  for (int i = 1; i <= 3; ++i) {
    sent.push_back(Mail("To: alpha@example.com\r\n", "n" + std::to_string(i) + "\r\n"));
    dovecot.Put("alice", "m" + std::to_string(i), sent.back());
  }
  Start();
  AddAccount("alice", "pw");
  const std::string list = server::DoneBeforeFileName("127.0.0.1", dovecot.Port(), "alice");
  const std::string journal = server::DoneBeforeJournalName(list);
  EXPECT_EQ(fs::path(journal).filename().string(), fs::path(list).stem().string() + ".journal");
  // A line torn by a crash, left from before.
  { std::ofstream(journal) << "\nR 12 4 5 61"; }
  // Each line is written on a store thread once the copies are on disk: the collector's thread
  // (the main window's in the program) never waits for its sync.
  std::thread::id collector;
  thread->Run([&] { collector = std::this_thread::get_id(); });
  std::atomic<int> lines = 0, on_collector = 0;
  rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
    if (target != journal) return 0;
    if (step == rt::DurableStep::Write && std::this_thread::get_id() == collector) ++on_collector;
    // The folder's sync after the journal's removal fails too: said, and harmless.
    if (step == rt::DurableStep::SyncFolder && !fs::exists(journal)) return EIO;
    return step == rt::DurableStep::Sync && ++lines == 2 ? EIO : 0;
  });
  Run();
  std::string log = ClientLog();
  EXPECT_NE(log.find("Warning. 1 line(s) of the journal of the list of emails collected before"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning. Email 2 of 3 was stored but could not be remembered as fetched "
                     "(Could not write the journal of the list of emails collected before (" +
                     journal +
                     ": Input/output error)). It stays on the server until the next "
                     "run; collecting from this account stops."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning. Could not remove the journal of the list of emails collected "
                     "before (" +
                     journal + ": Input/output error)"),
            std::string::npos)
      << log;
  EXPECT_EQ(Messages("alpha").size(), 2u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 2u);  // the first deleted at the QUIT
  EXPECT_FALSE(fs::exists(journal));          // folded into the list
  Run();
  EXPECT_EQ(Messages("alpha").size(), 3u);
  for (const std::string& m : sent) EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
  EXPECT_EQ(lines, 3) << "one line for each message stored";
  EXPECT_EQ(on_collector, 0) << "journal lines written on the collector's thread";
  EXPECT_FALSE(fs::exists(journal));
  // A link at the journal's name: nothing is read or written through it, and the account is not
  // collected (its list could not be read whole).
  const std::string outside =
      ::testing::TempDir() + "journal_outside_" + std::to_string(::getpid());
  { std::ofstream(outside) << "outside"; }
  fs::create_symlink(outside, journal);
  dovecot.Put("alice", "m4", Mail("To: alpha@example.com\r\n", "n4\r\n"));
  Run();
  log = ClientLog();
  EXPECT_NE(log.find("Could not read the journal of the list of emails collected before (" +
                     journal + ": "),
            std::string::npos)
      << log;
  EXPECT_EQ(Messages("alpha").size(), 3u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  std::string text;
  std::getline(std::ifstream(outside), text);
  EXPECT_EQ(text, "outside");
  fs::remove(journal);
  fs::remove(outside);
}

// A collector whose process ends (as by a kill) just before it sends its `killAt`-th command.
class KilledCollector : public server::POPClient {
 public:
  explicit KilledCollector(int killAt) : killAt_(killAt) {}
  void Send() override {
    if (++sent_ == killAt_) ::_exit(0);
    POPClient::Send();
  }

 private:
  int killAt_ = 0, sent_ = 0;
};

// The child of the kill test below (run only by it): one collection session into the test's
// data folder, the process ended at the command named in MS_COLLECT_KILL ("folder port leave k");
// status 3 when the session has fewer commands.
TEST_F(Collect, DISABLED_KilledSessionChild) {
  const char* spec = std::getenv("MS_COLLECT_KILL");
  ASSERT_NE(spec, nullptr);
  std::istringstream in(spec);
  std::string folder;
  int port = 0, leave = 0, kill_at = 0;
  in >> folder >> port >> leave >> kill_at;
  DropCollector();
  core::GlobalBrand().INFO.DATAPATH = folder;
  core::CloseThreadFileManagers();
  core::SetTableFileNames();
  core::InitMailStore();
  core::GlobalMailStore().LoadMailStore(true);
  AddAccount("alice", "pw", uint16_t(port)).LEAVECOPY = leave;
  KilledCollector killed(kill_at);
  thread->Add(&killed);
  thread->Run([&] {
    killed.Init(net::NET_SimpleClient);
    killed.StartCollect();
  });
  thread->WaitFor([&] { return !killed.Collecting(); }, kRunMs);
  ::_exit(3);
}

// A collection session ended by a kill at each of its commands: after the provider answered a
// DELE (before the QUIT that carries it out), and where copies stay, after a RETR. After the
// restart each message is in each mailbox once, and the next session fetches none that was
// stored: it deletes (or leaves) what it remembers.
TEST_F(Collect, AKillAtEachCommandOfASessionStoresNoMessageTwice) {
  Start();
  std::vector<std::string> sent;
  for (int i = 1; i <= 3; ++i)
    sent.push_back(Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n",
                        "n" + std::to_string(i) + "\r\n"));
  const std::string list = server::DoneBeforeFileName("127.0.0.1", dovecot.Port(), "alice");
  const std::string data = fs::path(core::DataFile("x")).parent_path().string();
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  for (const int leave : {0, 1}) {
    int moments = 0;
    for (int k = 1; k <= 20; ++k) {
      SCOPED_TRACE("leave " + std::to_string(leave) + ", killed at command " + std::to_string(k));
      // A fresh provider, mailboxes and list.
      for (const char* d : {"/cur", "/new"})
        for (const auto& e : fs::directory_iterator(dovecot.Maildir("alice") + d))
          fs::remove(e.path());
      for (int i = 0; i < 3; ++i)  // new names: the provider's index knows the old ones
        dovecot.Put(
            "alice",
            "l" + std::to_string(leave) + "k" + std::to_string(k) + "m" + std::to_string(i + 1),
            sent[i]);
      for (const char* box : {"alpha", "beta"}) core_test::RemoveTree(Folder(box));
      fs::remove(list);
      fs::remove(server::DoneBeforeJournalName(list));
      core::CloseThreadFileManagers();
      core::GlobalMailStore().LoadMailStore(true);
      nettest::Child child({"/usr/bin/env",
                            "MS_COLLECT_KILL=" + data + " " + std::to_string(dovecot.Port()) + " " +
                                std::to_string(leave) + " " + std::to_string(k),
                            exe, "--gtest_also_run_disabled_tests",
                            "--gtest_filter=Collect.DISABLED_KilledSessionChild"});
      const int status = child.Wait(kRunMs);
      ASSERT_NE(status, -1) << "the child did not end";
      if (status == 3) break;  // the session has fewer commands
      ASSERT_EQ(status, 0);
      ++moments;
      // The restart: the store and a new collector, then one whole run.
      core::CloseThreadFileManagers();
      core::GlobalMailStore().LoadMailStore(true);
      DropCollector();
      NewCollector();
      {
        core::GlobalLock g;
        core::qPOPCollects.Free();
      }
      AddAccount("alice", "pw").LEAVECOPY = leave;
      const size_t before = Messages("alpha").size();
      Run();
      const int32_t fetched = thread->Get([&] { return collect->J_COUNTDOWNLOADEDMESSAGES; });
      EXPECT_EQ(before + size_t(fetched), 3u) << "a stored message was fetched again";
      for (const std::string& m : sent) {
        EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
        EXPECT_EQ(Stored("beta").count(AsStored(m)), 1u);
      }
      EXPECT_EQ(dovecot.InMaildir("alice"), leave ? 3u : 0u);
      if (HasFailure()) return;
    }
    // USER, PASS, STAT, LIST, UIDL, each RETR (and DELE), QUIT.
    EXPECT_EQ(moments, leave ? 9 : 12);
  }
}

// The program ends while a copy of a message fails: nothing of it is kept, and it is not
// remembered as fetched, so the next run stores it instead of deleting it unread.
TEST_F(Collect, AStopWhileACopyFailsLeavesTheMessageAtTheProviderForTheNextRun) {
  const std::string m = Mail("To: alpha@example.com\r\nCc: beta@example.com\r\n");
  dovecot.Put("alice", "m1", m);
  Start();
  AddAccount("alice", "pw");
  {
    core_test::HeldStore held(2);  // beta's copy fails, alpha's is taken back
    thread->Run([&] { collect->StartCollect(); });
    ASSERT_TRUE(held.WaitStoring(kRunMs));
    ASSERT_TRUE(thread->Get([&] { return collect->AwaitingOwner(); }));
    DropCollector([&] { held.Release(); });
  }
  EXPECT_TRUE(Messages("alpha").empty());
  EXPECT_TRUE(Messages("beta").empty());
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  NewCollector();
  Run();
  EXPECT_EQ(Stored("alpha").count(AsStored(m)), 1u);
  EXPECT_EQ(Stored("beta").count(AsStored(m)), 1u);
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
}

// A message with nowhere to go (no postmaster here) stays on the server, read in full or by
// its header only; a message that has passed too many servers is not forwarded (a loop).
TEST_F(Collect, NowhereToGoStaysOnTheServerAndALoopIsNotForwarded) {
  smtptest::AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  std::string hops;
  for (int i = 0; i < 31; ++i) hops += "Received: from h" + std::to_string(i) + " by x\r\n";
  dovecot.Put("alice", "m1", Mail("To: nobody@elsewhere.example\r\n"));
  dovecot.Put("alice", "m2", Mail(hops + "To: far@example.com, alpha@example.com\r\n"));
  Start();
  AddAccount("alice", "pw");
  Run();
  {
    core::GlobalLock g;
    core::qPOPCollects.Rows().front().OPTIMIZE2 = 1;
  }
  Run();
  EXPECT_EQ(dovecot.InMaildir("alice"), 1u);
  EXPECT_EQ(Messages("alpha").size(), 1u);
  EXPECT_TRUE(Messages(core::ES_SYSTEM_OUTBOX).empty());
  const std::string log = ClientLog();
  EXPECT_NE(log.find("Warning. Received email that could not be stored anywhere. 1 of 2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning. Received email 1 of 1 ("), std::string::npos) << log;
  EXPECT_NE(log.find("Warning. Email not forwarded to [far@remote.example]: it has passed 31 mail "
                     "servers"),
            std::string::npos)
      << log;
  // The fetched-before file stays in the data folder whatever the account's names hold.
  const std::string name = server::DoneBeforeFileName("../x", 110, "u/v_w");
  EXPECT_EQ(fs::path(name).parent_path(), fs::path(core::DataFile("x")).parent_path());
  EXPECT_EQ(fs::path(name).filename(), "POPCollect_..%2Fx_110_u%2Fv%5Fw.xml");
}

// The program ends in the middle of a run (the provider stalls in the third message): after the
// restart nothing stored before is fetched again and nothing is lost.
TEST_F(Collect, ARunEndedByTheProgramsCloseFetchesNothingTwiceAfterTheRestart) {
  std::set<std::string> sent;
  for (int i = 1; i <= 4; ++i) {
    const std::string m = Mail("To: alpha@example.com\r\n", "n" + std::to_string(i) + "\r\n");
    dovecot.Put("alice", "m" + std::to_string(i), m);
    sent.insert(AsStored(m));
  }
  Start();
  nettest::Child proxy({"/usr/bin/python3",
                        std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
                        std::to_string(dovecot.Port()), "stall", "3"});
  std::string line;
  ASSERT_TRUE(proxy.ReadLine(line));
  AddAccount("alice", "pw", uint16_t(std::stoi(line)));
  thread->Run([&] { collect->StartCollect(); });
  ASSERT_TRUE(thread->WaitFor([&] { return Messages("alpha").size() == 2; }, kRunMs));
  DropCollector();
  NewCollector();
  Run();
  const auto got = Messages("alpha");
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
            std::multiset<std::string>(sent.begin(), sent.end()));
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
  proxy.CloseInput();
}

// A provider that cuts the connection in the middle of a message, answers slowly, or stalls:
// the runs that follow fetch what was not stored, and nothing is lost or stored twice, whether
// copies are left on the server or deleted.
TEST_F(Collect, ProvidersThatCutStallOrCrawlLoseNothingAndDuplicateNothing) {
  struct Case {
    const char* mode;
    int arg;
    int leaveCopy;
    int batch;
  };
  const Case cases[] = {
      {"cut", 3, 0, 0}, {"cut", 4, 1, 0}, {"cut", 3, 0, 2}, {"stall", 2, 0, 0}, {"slow", 20, 0, 0}};
  {
    core::GlobalLock g;
    core::GlobalOptions.COLLECTIDLETIMEOUT = 3;
  }
  Start();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.arg) + " leave " +
                 std::to_string(c.leaveCopy));
    const std::string mailbox = round % 2 ? "beta" : "alpha";
    std::set<std::string> sent;
    for (int i = 1; i <= 5; ++i) {
      const std::string m = Mail("To: " + mailbox + "@example.com\r\n",
                                 "round " + std::to_string(round) + " n" + std::to_string(i) +
                                     "\r\n" + std::string(3000, 'y') + "\r\n");
      dovecot.Put("alice", "r" + std::to_string(round) + "m" + std::to_string(i), m);
      sent.insert(AsStored(m));
    }
    const size_t before = Messages(mailbox).size();
    nettest::Child proxy({"/usr/bin/python3",
                          std::string(MS_SOURCE_DIR) + "/server/collect/tests/pop_proxy.py",
                          std::to_string(dovecot.Port()), c.mode, std::to_string(c.arg)});
    std::string line;
    ASSERT_TRUE(proxy.ReadLine(line));
    {
      core::GlobalLock g;
      core::qPOPCollects.Free();
    }
    core::POPCollectRecord& a = AddAccount("alice", "pw", uint16_t(std::stoi(line)));
    a.LEAVECOPY = c.leaveCopy;
    a.CUSEBATCH = c.batch > 0;
    a.CBATCHSIZE = c.batch;
    // The proxy misbehaves once (slow: always); then the runs go on through it.
    const size_t errors_before = Count(ClientLog(), "Error collecting emails [");
    Run();
    EXPECT_EQ(Count(ClientLog(), "Error collecting emails ["),
              errors_before + (std::string(c.mode) == "slow" ? 0 : 1));
    Run();
    Run();
    proxy.CloseInput();
    // Each message once, whole (compared by its line "round r nN" when it differs).
    const auto all = Messages(mailbox);
    std::multiset<std::string> got(all.begin() + std::ptrdiff_t(before), all.end());
    EXPECT_EQ(got.size(), sent.size());
    for (const std::string& m : sent) EXPECT_EQ(got.count(m), 1u) << m.substr(m.find("round"), 12);
    EXPECT_EQ(dovecot.InMaildir("alice"), c.leaveCopy ? 5u : 0u);
    // Leave the provider empty for the next case.
    if (c.leaveCopy) {
      for (const char* d : {"/cur", "/new"})
        for (const auto& e : fs::directory_iterator(dovecot.Maildir("alice") + d))
          fs::remove(e.path());
    }
    ++round;
  }
}

}  // namespace

namespace {

// A collected message naming 100 answering mailboxes in its To and Cc: the answers are held
// until the collection run has ended, which needs the collector's thread (in the program the
// main thread, which the SMTP and POP3 servers share), so answers written on it would hold the
// run for the whole hold; then every mailbox's answer is in the outbox once.
TEST_F(Collect, AnswersOfManyMailboxesAreWrittenWhileTheCollectorGoesOn) {
  constexpr int kBoxes = 100;
  // Far longer than the rest of a run takes, and shorter than Run's own bound.
  constexpr auto kHold = std::chrono::milliseconds(kRunMs / 3);
  auto box = [](int i) {
    const std::string n = std::to_string(i);
    return "box" + std::string(4 - n.size(), '0') + n;
  };
  std::string to, cc;
  for (int i = 0; i < kBoxes; ++i) {
    AddMailBox(box(i));
    (i < kBoxes / 2 ? to : cc) += (i % (kBoxes / 2) == 0 ? "" : ",\r\n ") + box(i) + "@example.com";
  }
  {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME.Str().starts_with("box")) {
        r.AUTORESPONSEFLAG = 1;
        r.AUTORESPONSEFROM = r.MAILBOXNAME.Str() + "@example.com";
      }
  }
  core::ResetAutoResponseMemory();
  const auto held = smtptest::HeldAnswers::Install(kHold);
  thread->Run([&] { collect->hooks.runEnded = [held] { held->Release(); }; });
  const std::string message = Mail("To: " + to + "\r\nCc: " + cc + "\r\n");
  dovecot.Put("alice", "m1", message);
  Start();
  AddAccount("alice", "pw");
  // The run's bound is the store's: its copies written and synced.
  thread->Run([&] { collect->StartCollect(); });
  ASSERT_TRUE(thread->WaitFor([&] { return !collect->Collecting(); }, 600000));
  thread->Run([&] { collect->hooks.runEnded = nullptr; });
  EXPECT_EQ(dovecot.InMaildir("alice"), 0u);
  ExpectOneAnswerFromEach(*held, kBoxes, "s@remote.example");
  EXPECT_TRUE(held->ReleasedInTime()) << "the run did not end while the answers were held";
  EXPECT_EQ(Stored(box(kBoxes - 1)), (std::multiset<std::string>{AsStored(message)}));
}

std::string RowText(const rt::Queue<core::FindQueueType>& result) {
  std::string rows;
  for (const core::FindQueueType& r : result.Rows())
    rows += (rows.empty() ? "" : ",") + r.MailBox.Str() + "/" + r.ExternalAddress.Str();
  return rows;
}

// Which address decides, by header and account rules; resolution as configured in the fixture:
// example.com is local (alpha, beta, postmaster -> beta), far@example.com forwards.
TEST_F(Collect, RecipientsComeFromTheHeadersInTheirOrder) {
  smtptest::AddAlias("postmaster", "beta");
  smtptest::AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  struct Case {
    const char* headers;
    server::CollectRules rules;
    const char* tried;
    const char* rows;  // "mailbox/external" joined by ","
  };
  server::CollectRules none, no_rules, second, ignore, first;
  no_rules.noRules = 1;
  no_rules.noRulesSendTo = "x@elsewhere.example";
  second.tryUseSecondDeliveredTo = 1;
  ignore.ignoreDeliveredTo = 1;
  first.firstUseDeliveredTo = 1;
  const std::string dt = "Delivered-To: alpha@example.com\r\nDelivered-To: beta@example.com\r\n";
  const Case cases[] = {
      {"Received: from a by b for <beta@example.com>; x\r\nReceived: from c by d\r\n\tfor "
       "alpha@example.com; y\r\nTo: beta@example.com\r\n",
       none, "alpha@example.com", "alpha/"},
      {"Received: from mail.forum.example by b\r\nTo: beta@example.com\r\n", none,
       "beta@example.com", "beta/"},
      {"X-Received: by x for <alpha@example.com>\r\nTo: beta@example.com\r\n", none,
       "beta@example.com", "beta/"},
      {"X-Recipient: alpha@example.com, far@example.com\r\nTo: beta@example.com\r\n", none,
       "far@example.com", " outbox/far@remote.example,alpha/"},
      {"X-Original-To: <beta@example.com>\r\nTo: alpha@example.com\r\n", none, "beta@example.com",
       "beta/"},
      {"To: alpha@example.com\r\n", no_rules, "x@elsewhere.example", " outbox/x@elsewhere.example"},
      {"To: x@elsewhere.example\r\nCc: \"Last, First\" <beta@example.com>\r\n", none,
       "beta@example.com", "beta/"},
      {"To: x@elsewhere.example\r\n", none, "", "beta/"},  // the postmaster
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string message = std::string(c.headers) + "Subject: s\r\n\r\nbody";
    int32_t reject = 0, type = 0, done = 0;
    rt::Queue<core::FindQueueType> result;
    rt::Queue<core::AutoResponseQueueType> responses;
    const std::string to = mailclient::GetHeaderField(message, "To:");
    const std::string cc = mailclient::GetHeaderField(message, "Cc:");
    EXPECT_EQ(server::FindRecipientsInHeaders(message, to, cc, c.rules, reject, type, done, result,
                                              responses),
              c.tried);
    result.Sort([](const core::FindQueueType& a, const core::FindQueueType& b) {
      return Compare(a.MailBox, b.MailBox) < 0;
    });
    EXPECT_EQ(RowText(result), c.rows);
  }
  // Delivered-To: the first, the second, ignored, or before the Received headers.
  const std::string received = "Received: from a by b for <beta@example.com>\r\n";
  struct DtCase {
    std::string headers;
    server::CollectRules rules;
    const char* rows;
  };
  const DtCase dts[] = {
      {dt + "To: x@elsewhere.example\r\n", none, "alpha/"},
      {dt + "To: x@elsewhere.example\r\n", second, "beta/"},
      {dt + "To: alpha@example.com\r\nCc: beta@example.com\r\n", ignore, "alpha/,beta/"},
      {received + dt, none, "beta/"},
      {received + dt, first, "alpha/"}};
  for (const DtCase& c : dts) {
    SCOPED_TRACE(c.headers);
    const std::string message = c.headers + "\r\nbody";
    int32_t reject = 0, type = 0, done = 0;
    rt::Queue<core::FindQueueType> result;
    rt::Queue<core::AutoResponseQueueType> responses;
    server::FindRecipientsInHeaders(message, mailclient::GetHeaderField(message, "To:"),
                                    mailclient::GetHeaderField(message, "Cc:"), c.rules, reject,
                                    type, done, result, responses);
    EXPECT_EQ(RowText(result), c.rows);
  }
  EXPECT_EQ(server::ReceivedForAddress("from x (for real) by y\r\n\tfor <a@b.c>; d"), "a@b.c");
  EXPECT_EQ(server::ReceivedForAddress("from forum.example by y"), "");
}

}  // namespace

namespace {

class AfterDeliveryTest : public smtptest::SMTPTest {};

// The core's auto-response answers the first address of the sender, once per answering
// mailbox, never automatic or list mail, and nothing when the sender names no address.
TEST_F(AfterDeliveryTest, AnswersFromMailboxesThatAskForItToTheSendersAddress) {
  {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == "alpha") {
        r.AUTORESPONSEFLAG = 1;
        r.AUTORESPONSEFROM = "alpha@example.com";
        r.AUTORESPONSESUBJECT = "Away";
        r.AUTORESPONSETEXT = "Back on Monday";
      }
  }
  core::ResetAutoResponseMemory();
  rt::Queue<core::AutoResponseQueueType> responses;
  for (const char* m : {"alpha", "beta"}) {
    responses.rec.MailBox = m;
    responses.Add();
  }
  server::AfterDelivery("", responses, "Subject: a\r\n\r\nx");
  server::AfterDelivery("Sender <s@remote.example>", responses,
                        "Precedence: bulk\r\nSubject: a\r\n\r\nx");
  server::FinishAutoResponses();
  EXPECT_TRUE(Messages(core::ES_SYSTEM_OUTBOX).empty());
  server::AfterDelivery("Sender <s@remote.example>, other@remote.example", responses,
                        "Subject: a\r\n\r\nx");
  server::FinishAutoResponses();
  const auto out = Messages(core::ES_SYSTEM_OUTBOX);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("RCPT TO: <s@remote.example>\r\n"), std::string::npos) << Visible(out[0]);
  EXPECT_NE(out[0].find("Back on Monday"), std::string::npos);
}

}  // namespace
