#include "core/stores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/send_summary.h"
#include "rt/durable.h"
#include "store_fixture.h"
#include "sync_probe.h"
#include "xmlstore/file_io.h"

namespace {

using core_test::Fixture;
using core_test::ReadFile;
using core_test::StoreTest;
using core_test::WriteFile;

// Every store: its hand-written file is made private to the owner when loaded and saves back
// byte for byte; a save with nothing changed leaves the file alone.
TEST_F(StoreTest, EveryStoreRoundTripsItsFixture) {
  using namespace core;
  const mode_t old = ::umask(022);
  for (const core_test::StoreFile& c : core_test::StoreFiles()) {
    SCOPED_TRACE(c.file);
    const std::string path = Path(c.file);
    const std::string golden = Fixture(c.fixture);
    ASSERT_FALSE(golden.empty());
    WriteFile(path, golden);  // 0644 under this umask
    ASSERT_EQ(c.store->Load(), 0) << c.store->ERRORSTR;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    c.store->SAVETOSTRING = 1;
    ASSERT_EQ(c.store->Save(), 0) << c.store->ERRORSTR;
    c.store->SAVETOSTRING = 0;
    EXPECT_EQ(c.store->XMLDATA, golden);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(c.store->Save(), 0) << c.store->ERRORSTR;
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
  }
  ::umask(old);

  // What the fixtures hold, as the program sees it.
  ASSERT_EQ(qMailBoxes.Records(), 2u);
  EXPECT_EQ(qMailBoxes.At(1).MAILBOXNAME.Str(), " outbox");
  EXPECT_EQ(qMailBoxes.At(2).PASSWORD.Str(), "p&ss<w>rd \"q\" \xe9");
  EXPECT_EQ(qMailBoxes.At(2).AUTORESPONSEFROM.Str(), "John & Co");
  EXPECT_EQ(qMailBoxes.At(2).AUTORESPONSETEXT.Str(), std::string(256, 'x'));
  EXPECT_EQ(qIpRulesSMTP.At(1).AUTOBLOCKSS2000, 3000000000);  // past 32 bits
  EXPECT_EQ(qIpRulesPOP.At(1).ENDIP, 4294967295u);
  EXPECT_EQ(qLogSMTPServer.At(1).TEXT.Str(), "third <newest>");
  EXPECT_EQ(GlobalStats.MAXSMTPCONSWEEK, 10);
  EXPECT_EQ(GlobalInfo.LAST, 36163);
}

// The record defaults, every one of them, and the element names and order of Options.xml.
TEST_F(StoreTest, OptionsDefaultsSaveAsTheFixture) {
  ASSERT_EQ(core::xmlOptions.Save(), 0) << core::xmlOptions.ERRORSTR;
  EXPECT_EQ(ReadFile(Path("Options.xml")), Fixture("Options.xml"));
}

// Lists built by the program save as the fixtures: the example of two domains, and mailboxes
// whose run-time counters never reach the file.
TEST_F(StoreTest, ListsBuiltByTheProgramSaveAsTheFixtures) {
  using namespace core;
  for (const char* d : {"alpha", "a&b"}) {
    qDomains.rec.DOMAIN = d;
    qDomains.Add();
  }
  ASSERT_EQ(xmlDomains.Save(), 0);
  EXPECT_EQ(ReadFile(Path("Domains.xml")), Fixture("Domains.xml"));

  MailBoxRecord outbox;
  outbox.MAILBOXNAME = ES_SYSTEM_OUTBOX;
  outbox.MESSAGECOUNT = 4;
  qMailBoxes.rec = outbox;
  qMailBoxes.Add();
  MailBoxRecord john;
  john.MAILBOXNAME = "john";
  john.PASSWORD = "p&ss<w>rd \"q\" \xe9";
  john.FORWARDONLY = 1;
  john.FORWARDADDRESS1 = "a@b.example";
  john.FORWARDADDRESS3 = "c@d.example";
  john.REJECTNULL = 1;
  john.ICON = 3;
  john.AUTORESPONSEFLAG = 1;
  john.AUTORESPONSEFROM = "John & Co";
  john.AUTORESPONSESUBJECT = "Away";
  john.AUTORESPONSETEXT = std::string(300, 'x');  // cut to the field's 256
  john.MESSAGECOUNT = 12;
  john.TOTALBYTES = int64_t(5) << 32;
  john.MAXEMAILID = 40;
  john.EDITACTION = 2;
  qMailBoxes.rec = john;
  qMailBoxes.Add();
  ASSERT_EQ(xmlMailBoxes.Save(), 0);
  const std::string saved = ReadFile(Path("MailBoxes.xml"));
  EXPECT_EQ(saved, Fixture("MailBoxes.xml"));
  size_t elements = 0;
  for (size_t p = saved.find("\r\n  <"); p != std::string::npos; p = saved.find("\r\n  <", p + 1))
    ++elements;
  EXPECT_EQ(elements, 2u * 14u);
}

TEST_F(StoreTest, OptionsLoadKeepsDefaultsAndReadsByName) {
  using namespace core;
  // A missing file leaves every default.
  GlobalOptions.SendMaxThreads = 5;
  EXPECT_EQ(xmlOptions.Load(), xmlstore::kErrFileNotFound);
  EXPECT_EQ(xmlOptions.GetFieldValue("SendMaxThreads"), "5");

  // One element changes that field alone; an over-long address is cut to its 16 bytes; an
  // element of a run-time name or an unknown one is skipped; a port out of range is put back.
  WriteFile(Path("Options.xml"),
            "<?xml version=\"1.0\"?>\r\n<group>\r\n<data>\r\n"
            "  <sendmaxthreads>8</sendmaxthreads>\r\n"
            "  <popserverip>123.123.123.123-and-more</popserverip>\r\n"
            "  <popserverport>0</popserverport>\r\n"
            "  <nosuchoption>1</nosuchoption>\r\n"
            "</data>\r\n</group>\r\n");
  ASSERT_EQ(xmlOptions.Load(), 0);
  OptionsRecord expected;
  expected.SendMaxThreads = 8;
  expected.POPSERVERIP = "123.123.123.123-";
  EXPECT_EQ(std::memcmp(&GlobalOptions, &expected, sizeof expected), 0);
  EXPECT_EQ(GlobalOptions.POPServerPort, 110);

  EXPECT_EQ(xmlOptions.GetFieldValue("SendMaxThreads"), "8");
  EXPECT_EQ(xmlOptions.GetFieldValue("sendmaxthreads"), "8");
  EXPECT_EQ(xmlOptions.GetFieldValue("POPSERVERIP"), "123.123.123.123-");
  EXPECT_EQ(xmlOptions.GetFieldValue("nosuchoption"), "");
  EXPECT_EQ(xmlOptions.SetFieldValue("SENDRELAYSERVER", "relay.example"), 0);
  EXPECT_EQ(GlobalOptions.SendRelayServer.Str(), "relay.example");
  EXPECT_EQ(xmlOptions.SetFieldValue("nosuchoption", "1"), -1);

  // The working copy of a window.
  ASSERT_EQ(xmlOptions.CopyGroup(&DupOptions, sizeof DupOptions, 0), 0);
  EXPECT_EQ(DupOptions.SendMaxThreads, 8);
  DupOptions.SendMaxThreads = 9;
  ASSERT_EQ(xmlOptions.CopyGroup(&DupOptions, sizeof DupOptions, 1), 0);
  EXPECT_EQ(GlobalOptions.SendMaxThreads, 9);
}

// Names become folder names: rows that cannot be a mailbox are dropped, names lower-cased; the
// run-time fields start at 0 whatever the file says.
TEST_F(StoreTest, MailBoxNamesAreCheckedAtLoad) {
  using namespace core;
  std::string doc = "<?xml version=\"1.0\"?>\r\n<queue>\r\n";
  for (const char* name :
       {" outbox", "John", "../etc", ".hidden", "a/b", "a\\b", "two words", "", "mary"}) {
    doc += std::string("<item>\r\n  <mailboxname>") + name +
           "</mailboxname>\r\n  <_messagecount>9</_messagecount>\r\n</item>\r\n";
  }
  doc += "</queue>\r\n";
  WriteFile(Path("MailBoxes.xml"), doc);
  ASSERT_EQ(xmlMailBoxes.Load(), 0);
  std::vector<std::string> names;
  for (const MailBoxRecord& r : qMailBoxes.Rows()) {
    names.push_back(r.MAILBOXNAME.Str());
    EXPECT_EQ(r.MESSAGECOUNT, 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{" outbox", "john", "mary"}));

  WriteFile(
      Path("Aliases.xml"),
      "<?xml version=\"1.0\"?>\r\n<queue>\r\n<item>\r\n  <alias>Sales@Example.COM</alias>\r\n"
      "  <amailboxname> outbox</amailboxname>\r\n  <externaladdress>Boss@Other</externaladdress>"
      "\r\n</item>\r\n</queue>\r\n");
  ASSERT_EQ(xmlAliases.Load(), 0);
  EXPECT_EQ(qAliases.At(1).ALIAS.Str(), "sales@example.com");
  EXPECT_EQ(qAliases.At(1).AMAILBOXNAME.Str(), " outbox");
  EXPECT_EQ(qAliases.At(1).EXTERNALADDRESS.Str(), "Boss@Other");  // kept as given
  WriteFile(Path("Domains.xml"),
            "<?xml version=\"1.0\"?>\r\n<queue>\r\n<item>\r\n"
            "  <domain>Example.ORG</domain>\r\n</item>\r\n</queue>\r\n");
  ASSERT_EQ(xmlDomains.Load(), 0);
  EXPECT_EQ(qDomains.At(1).DOMAIN.Str(), "example.org");
}

TEST_F(StoreTest, DNSServerOrder) {
  using namespace core;
  struct Case {
    std::vector<const char*> servers;
    std::vector<std::string> tries;  // server and "u" or "t"
  } cases[] = {
      {{"a", "b"}, {"a u", "a t", "b u", "b t"}},
      {{"a", "a", "b"}, {"a u", "a t", "b u", "b t"}},
      {{"a", "b", "a"}, {"a u", "a t", "b u", "b t"}},  // each server once: no endless round
      {{"a", "b", "c", "b"}, {"a u", "a t", "b u", "b t", "c u", "c t"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    qDNSServers.Free();
    for (const char* s : c.servers) {
      qDNSServers.rec.DNSSERVER = s;
      qDNSServers.Add();
    }
    std::vector<std::string> tries;
    int32_t udp = 0;
    std::string server = xmlDNSServers.GetFirstDNSServer(udp);
    EXPECT_EQ(udp, 1);
    for (int guard = 0; !server.empty() && guard < 20; ++guard) {
      tries.push_back(server + (udp ? " u" : " t"));
      server = xmlDNSServers.GetNextDNSServer(server, udp);
    }
    EXPECT_EQ(tries, c.tries);
  }
}

// A working copy taken before another window's commit cannot undo that commit; a sync back
// without a change leaves the global list alone.
TEST_F(StoreTest, AliasAndDomainSyncOnlyAfterAChange) {
  using namespace core;
  qAliases.rec.ALIAS = "postmaster";
  qAliases.rec.AMAILBOXNAME = "john";
  qAliases.Add();
  ASSERT_EQ(xmlAliases.E_SyncEditCopy(0), 0);  // an older copy of this thread's window
  ASSERT_EQ(qEditAliases.Records(), 1u);

  // Another window adds an alias, commits and saves.
  std::thread other([] {
    ASSERT_EQ(xmlAliases.E_SyncEditCopy(0), 0);
    qEditAliases.rec.ALIAS = "sales";
    qEditAliases.rec.AMAILBOXNAME = "mary";
    qEditAliases.Add();
    xmlAliases.ALIASESCHANGED = 1;
    ASSERT_EQ(xmlAliases.E_SyncEditCopy(1), 0);
    ASSERT_EQ(xmlAliases.E_SaveIfChanged(), 0);
  });
  other.join();
  EXPECT_EQ(qAliases.Records(), 2u);
  EXPECT_EQ(xmlAliases.ALIASESCHANGED, 0);

  // This window closes without changes: its older copy is not copied back.
  ASSERT_EQ(xmlAliases.E_SyncEditCopy(1), 0);
  EXPECT_EQ(qAliases.Records(), 2u);

  qDomains.rec.DOMAIN = "example.com";
  qDomains.Add();
  ASSERT_EQ(xmlDomains.E_SyncEditCopy(0), 0);
  qEditDomains.Free();
  ASSERT_EQ(xmlDomains.E_SyncEditCopy(1), 0);
  EXPECT_EQ(qDomains.Records(), 1u);
  xmlDomains.DOMAINSCHANGED = 1;
  ASSERT_EQ(xmlDomains.E_SyncEditCopy(1), 0);
  EXPECT_EQ(qDomains.Records(), 0u);
  ASSERT_EQ(xmlDomains.E_SaveIfChanged(), 0);
  EXPECT_EQ(xmlDomains.DOMAINSCHANGED, 0);
  EXPECT_EQ(ReadFile(Path("Domains.xml")), "<?xml version=\"1.0\"?>\r\n<queue>\r\n</queue>\r\n");
}

TEST_F(StoreTest, MailBoxSyncAddsOnceAndKeepsCounters) {
  using namespace core;
  MailBoxRecord john;
  john.MAILBOXNAME = "john";
  john.PASSWORD = "old";
  john.ICONBLANKSTRING = "ic";
  john.MESSAGECOUNT = 3;
  john.TOTALBYTES = 3000;
  john.MAXEMAILID = 7;
  qMailBoxes.rec = john;
  qMailBoxes.Add();

  ASSERT_EQ(xmlMailBoxes.E_SyncEditCopy(0), 0);
  ASSERT_EQ(qEditMailBoxes.Records(), 1u);
  EXPECT_EQ(qEditMailBoxes.At(1).ID, 1);
  qEditMailBoxes.At(1).PASSWORD = "new";
  qEditMailBoxes.At(1).ICONBLANKSTRING = "xx";
  qEditMailBoxes.At(1).MESSAGECOUNT = 0;
  qEditMailBoxes.At(1).EDITACTION = 2;
  MailBoxRecord amy;
  amy.MAILBOXNAME = "amy";
  amy.EDITACTION = 1;
  qEditMailBoxes.rec = amy;
  qEditMailBoxes.Add();

  ASSERT_EQ(xmlMailBoxes.E_SyncEditCopy(1), 0);  // no change flag: nothing happens
  EXPECT_EQ(qMailBoxes.Records(), 1u);
  xmlMailBoxes.MAILBOXESCHANGED = 1;
  ASSERT_EQ(xmlMailBoxes.E_SyncEditCopy(1), 0);
  ASSERT_EQ(xmlMailBoxes.E_SyncEditCopy(1), 0);  // a second sync adds nothing again
  ASSERT_EQ(qMailBoxes.Records(), 2u);
  const MailBoxRecord& live = qMailBoxes.At(1);
  EXPECT_EQ(live.PASSWORD.Str(), "new");
  EXPECT_EQ(live.ICONBLANKSTRING.Str(), "ic");
  EXPECT_EQ(live.MESSAGECOUNT, 3);
  EXPECT_EQ(live.TOTALBYTES, 3000);
  EXPECT_EQ(live.MAXEMAILID, 7);
  EXPECT_EQ(qMailBoxes.At(2).MAILBOXNAME.Str(), "amy");

  ASSERT_EQ(xmlMailBoxes.E_SaveIfChanged(), 0);  // sorted by name, then saved
  EXPECT_EQ(xmlMailBoxes.MAILBOXESCHANGED, 0);
  EXPECT_EQ(qMailBoxes.At(1).MAILBOXNAME.Str(), "amy");
  int64_t outbox = -1;
  xmlMailBoxes.E_CountOutBoxRecords(outbox);
  EXPECT_EQ(outbox, 0);
  qMailBoxes.rec = {};
  qMailBoxes.rec.MAILBOXNAME = ES_SYSTEM_OUTBOX;
  qMailBoxes.rec.MESSAGECOUNT = 6;
  qMailBoxes.Add();
  xmlMailBoxes.E_CountOutBoxRecords(outbox);
  EXPECT_EQ(outbox, 6);
}

// A configuration file that exists but cannot be read is never replaced by what little was
// loaded; an explicit save keeps it as "<name>.bad".
TEST_F(StoreTest, UnreadableFileIsKept) {
  using namespace core;
  const std::string path = Path("MailBoxes.xml");
  const std::string original = Fixture("MailBoxes.xml");
  WriteFile(path, original);
  std::vector<std::string> notices;
  SetNoticeSink([&](std::string_view t) { notices.emplace_back(t); });
  xmlstore::Ops().read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  const int loaded = xmlMailBoxes.Load();
  xmlstore::ResetOps();
  SetNoticeSink(nullptr);
  EXPECT_NE(loaded, 0);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(path), std::string::npos);

  // What start-up does next: add the system outbox and save.
  qMailBoxes.rec = {};
  qMailBoxes.rec.MAILBOXNAME = ES_SYSTEM_OUTBOX;
  qMailBoxes.Add();
  EXPECT_EQ(xmlMailBoxes.Save(), xmlstore::kErrLoadFailedBefore);
  KillStores();
  EXPECT_EQ(ReadFile(path), original);

  ASSERT_EQ(xmlMailBoxes.ExplicitSave(), 0) << xmlMailBoxes.ERRORSTR;
  EXPECT_EQ(ReadFile(path + ".bad"), original);
  EXPECT_NE(ReadFile(path), original);
}

// A save that fails at any step before its rename leaves the old file as it was, loadable.
TEST_F(StoreTest, FailedSaveKeepsTheOldFile) {
  using namespace core;
  const std::string path = Path("Aliases.xml");
  WriteFile(path, Fixture("Aliases.xml"));
  for (rt::DurableStep step :
       {rt::DurableStep::Create, rt::DurableStep::Write, rt::DurableStep::Sync,
        rt::DurableStep::Close, rt::DurableStep::Rename}) {
    SCOPED_TRACE(rt::DurableStepName(step));
    ASSERT_EQ(xmlAliases.Load(), 0);
    qAliases.rec.ALIAS = "new";
    qAliases.Add();
    {
      rt::ScopedDurableHook fail(
          [step](rt::DurableStep s, const std::string&) { return s == step ? EIO : 0; });
      EXPECT_NE(xmlAliases.Save(), 0);
    }
    EXPECT_EQ(ReadFile(path), Fixture("Aliases.xml"));
    ASSERT_EQ(xmlAliases.Load(), 0);
    EXPECT_EQ(qAliases.Records(), 2u);
  }
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();  // no temporary left
}

// The logs and the status records change with every message and are saved without fsync; the
// configuration is synced.
TEST_F(StoreTest, OnlyTheConfigurationIsSynced) {
  using namespace core;
  const std::set<xmlstore::QuireXML*> unsynced = {&xmlStats, &xmlInfo, &xmlLogSMTPServer,
                                                  &xmlLogSMTPClient};
  for (xmlstore::QuireXML* store : All()) {
    SCOPED_TRACE(store->_CFILENAME);
    int syncs = 0;
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string&) {
      syncs += step == rt::DurableStep::Sync || step == rt::DurableStep::SyncFolder;
      return 0;
    });
    core_test::SyncRecording disk;
    ASSERT_EQ(store->Save(), 0) << store->ERRORSTR;
    EXPECT_EQ(syncs, unsynced.count(store) ? 0 : 2);
    // What the disk saw: the new file synced before its rename, the folder after it.
    if (!unsynced.count(store)) {
      EXPECT_EQ(core_test::SyncedThenRenamedThenFolderSynced(disk.Seen(), store->_CFILENAME), "");
    }
  }
}

// The logs keep the newest row first and drop the oldest at their limit.
TEST_F(StoreTest, LogNewestFirstWithinItsLimit) {
  using namespace core;
  xmlLogSMTPServer.MAXNUMBEROFRECORDS = 3;
  xmlLogSMTPServer.TRUNCATEATATIME = 1;
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(xmlLogSMTPServer._AddRecord({82000, i, "row " + std::to_string(i)}), 0);
  ASSERT_EQ(qLogSMTPServer.Records(), 3u);
  EXPECT_EQ(qLogSMTPServer.At(1).TEXT.Str(), "row 4");
  EXPECT_EQ(qLogSMTPServer.At(3).TEXT.Str(), "row 2");
  xmlLogSMTPServer.MAXNUMBEROFRECORDS = 0;
  xmlLogSMTPServer.TRUNCATEATATIME = 0;
}

// The send summary saves Info.xml; no counts save nothing.
TEST_F(StoreTest, SendSummarySavesInfo) {
  core::AddSendSummary(-1, 0, 0);
  EXPECT_EQ(::access(Path("Info.xml").c_str(), F_OK), -1);
  core::AddSendSummary(2, 0, 0);
  EXPECT_NE(ReadFile(Path("Info.xml")).find("emails sent)</lastsend>"), std::string::npos);
}

TEST_F(StoreTest, KillStoresSavesWhatChanged) {
  using namespace core;
  GlobalStats.RUNS = 12;
  xmlStats.DIRTYBIT = 1;
  KillStores();
  EXPECT_NE(ReadFile(Path("Stats.xml")).find("<runs>12</runs>"), std::string::npos);
  EXPECT_EQ(::access(Path("Options.xml").c_str(), F_OK), -1);  // unchanged: not written
}

}  // namespace

namespace {

// The program lock, a store's own use of it and the helper object's are one lock: nested in
// any order on several threads, with saves beside it, nothing deadlocks and every change is
// seen whole.
TEST_F(StoreTest, OneLockNestsAcrossThreads) {
  using namespace core;
  constexpr int kThreads = 4, kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        {
          GlobalLock g;
          GlobalEmailCommon()._Wait();
          GlobalStats.RUNS += 1;
          GlobalStats.DIALUPS = GlobalStats.RUNS;
          GlobalEmailCommon()._Release();
        }
        // Written outside the process lock (nothing blocks on I/O under it) while the others
        // change the counters under it.
        if ((i + t) % 4 == 0) xmlStats.Save();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(GlobalStats.RUNS, kThreads * kRounds);
  EXPECT_EQ(GlobalCriticalSection.Counter(), 0);
  ASSERT_EQ(xmlStats.Save(), 0);
  ASSERT_EQ(xmlStats.Load(), 0);
  EXPECT_EQ(GlobalStats.RUNS, kThreads * kRounds);
  EXPECT_EQ(GlobalStats.DIALUPS, GlobalStats.RUNS);
}

}  // namespace
