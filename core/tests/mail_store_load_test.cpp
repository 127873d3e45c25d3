// The store rebuilt from its folders: stray and temporary files, files without rows, rows
// without files, ToDel first.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/mail_store_files.h"
#include "core/mail_store_rows.h"
#include "core/message_text.h"
#include "mail_store_fixture.h"
#include "rt/lock_io.h"
#include "rt/safe_path.h"

namespace {

using core_test::FolderNames;
using core_test::WriteFile;

class MailStoreLoad : public core_test::MailStoreTest {
 protected:
  void Put(const std::string& mailbox, const std::string& name, const std::string& bytes) {
    ::mkdir((dir_ + "/MailBoxes").c_str(), 0700);
    ::mkdir(Folder(mailbox).c_str(), 0700);
    WriteFile(Folder(mailbox) + "/" + name, bytes);
  }
  static void AgeFile(const std::string& path, int seconds) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ::utimes(path.c_str(), tv);
  }
};

TEST_F(MailStoreLoad, RebuildsFromTheFolders) {
  // alpha: two messages (one named in upper case, as copied from another store), a stray text
  // file, a folder named like a message, a temporary file, and a row whose file is gone.
  Put("alpha", "File0000003.eml", "three");
  Put("alpha", "FILE0000009.EML", "nine!");
  Put("alpha", "my mail.eml", "odd name");
  Put("alpha", "notes.txt", "not a message");
  ::mkdir((Folder("alpha") + "/x.eml").c_str(), 0700);
  Put("alpha", ".File.eml.999-1.tmp", "half a mess");
  {
    core::GlobalLock g;
    rt::IoUnderLock io("the test plants rows under the lock");
    core::OpenThreadFileManagers();
    core::EmailsTable* t = core::ThreadEmails();
    ASSERT_NE(t, nullptr);
    t->ClearBuffer();
    t->rec.MAILBOXNAME = "alpha";
    t->rec.EMAILID = 7;
    t->rec.FILENAME = Folder("alpha") + "/File0000001.eml";
    ASSERT_EQ(t->Add(), 0);
  }
  // beta: a file owed to ToDel whose deletion now works, one that still fails, and a message.
  Put("beta", "File0000001.eml", "delivered");
  Put("beta", "File0000002.eml", "stuck");
  Put("beta", "File0000004.eml", "keep");
  core::AddToDelFile(Folder("beta") + "/File0000001.eml");
  core::AddToDelFile(Folder("beta") + "/File0000002.eml");
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    return step == core::MailStoreStep::Unlink && path.ends_with("File0000002.eml") ? EACCES : 0;
  });

  core::GlobalMailStore().LoadMailStore(true);

  const auto alpha = Rows("alpha");
  ASSERT_EQ(alpha.size(), 3u);
  EXPECT_EQ(alpha[0].file, Folder("alpha") + "/FILE0000009.EML");  // byte order of the names
  EXPECT_EQ(alpha[1].file, Folder("alpha") + "/File0000003.eml");
  EXPECT_EQ(alpha[2].file, Folder("alpha") + "/my mail.eml");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(alpha[size_t(i)].id, i + 1);
    EXPECT_EQ(alpha[size_t(i)].priority, 0);
    EXPECT_EQ(alpha[size_t(i)].uidl.find(' '), std::string::npos) << alpha[size_t(i)].uidl;
  }
  EXPECT_EQ(alpha[2].uidl.substr(10), "my_mail");
  EXPECT_EQ(alpha[1].uidl, core::mail_files::Describe(alpha[1].file).uidl);
  const core::MailBoxRecord a = Row("alpha");
  EXPECT_EQ(a.MESSAGECOUNT, 3);
  EXPECT_EQ(a.TOTALBYTES, 5 + 5 + 8);
  EXPECT_EQ(a.MAXEMAILID, 3);
  EXPECT_EQ(FolderNames(Folder("alpha")),
            (std::vector<std::string>{"FILE0000009.EML", "File0000003.eml", "my mail.eml",
                                      "notes.txt", "x.eml"}));

  const auto beta = Rows("beta");
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_EQ(beta[0].file, Folder("beta") + "/File0000004.eml");
  EXPECT_FALSE(core::GlobalMailStore().InToDel(Folder("beta") + "/File0000001.eml"));
  EXPECT_TRUE(core::GlobalMailStore().InToDel(Folder("beta") + "/File0000002.eml"));
  EXPECT_EQ(FolderNames(Folder("beta")),
            (std::vector<std::string>{"File0000002.eml", "File0000004.eml"}));

  // The next message of beta skips the owed name and the taken one; ids stay distinct.
  core::GlobalMailStore().SetHook(nullptr);
  EXPECT_EQ(Store("beta", "new").file, Folder("beta") + "/File0000003.eml");
  EXPECT_EQ(Store("beta", "newer").file, Folder("beta") + "/File0000005.eml");
  std::vector<int32_t> ids;
  for (const auto& r : Rows("beta")) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  // alpha after its rebuild: File3 and File9 exist, so the next is File4.
  EXPECT_EQ(Store("alpha", "four").file, Folder("alpha") + "/File0000004.eml");
}

// At start-up every temporary message file goes; on a later re-read only those older than an
// hour. The folder of a mailbox no longer in the list is swept too.
TEST_F(MailStoreLoad, TemporaryFilesByAge) {
  for (const std::string box : {"alpha", "removed"}) {
    Put(box, ".File.eml.1-1.tmp", "old");
    Put(box, ".File.eml.1-2.tmp", "young");
    AgeFile(Folder(box) + "/.File.eml.1-1.tmp", 2 * 3600);
  }
  ::mkdir((dir_ + "/OutBox").c_str(), 0700);
  WriteFile(Folder(core::ES_SYSTEM_OUTBOX) + "/.File.eml.1-3.tmp", "old");
  AgeFile(Folder(core::ES_SYSTEM_OUTBOX) + "/.File.eml.1-3.tmp", 2 * 3600);
  core::GlobalMailStore().LoadMailStore(false);
  for (const std::string box : {"alpha", "removed"})
    EXPECT_EQ(FolderNames(Folder(box)), std::vector<std::string>{".File.eml.1-2.tmp"}) << box;
  EXPECT_TRUE(FolderNames(Folder(core::ES_SYSTEM_OUTBOX)).empty());
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_TRUE(FolderNames(Folder("alpha")).empty());
  EXPECT_TRUE(FolderNames(Folder("removed")).empty());
}

// A process killed while saving a store leaves its temporary file in the data folder or in
// Logs; the load removes it, and never one that a save of this process may still be writing.
TEST_F(MailStoreLoad, TemporaryStoreFilesOfAnotherProcess) {
  const std::string self = std::to_string(::getpid()), other = std::to_string(::getpid() + 1);
  const struct {
    std::string file;
    int age_seconds;
    bool stays;
  } cases[] = {
      {".Options.xml." + other + "-1.tmp", 0, false},
      {"Logs/.LogSMTPServer.xml." + other + "-2.tmp", 0, false},
      {"Logs/.LogSMTPClient.xml." + self + "-3.tmp", 86400, false},  // an earlier process's id
      {".Stats.xml." + self + "-4.tmp", 0, true},                    // a save under way
      {"Options.xml.tmp", 86400, true},  // an older build's temporary name: Load recovers it
      {".Aliases.xml.tmp", 86400, true},
  };
  for (const auto& c : cases) {
    WriteFile(Path(c.file), "<queue>");
    if (c.age_seconds) AgeFile(Path(c.file), c.age_seconds);
  }
  for (bool at_startup : {false, true}) {
    core::GlobalMailStore().LoadMailStore(at_startup);
    for (const auto& c : cases)
      EXPECT_EQ(::access(Path(c.file).c_str(), F_OK) == 0, c.stays) << c.file << " " << at_startup;
  }
}

// A stored message records its size on the wire. A rebuild keeps a row whose file is unchanged,
// with that size, and makes the rows of changed, new and removed files anew; the rows of a
// mailbox no longer listed go.
TEST_F(MailStoreLoad, ARebuildKeepsTheRowsOfUnchangedFilesWithTheirWireSizes) {
  const std::string one = Store("alpha", "Subject: one\r\n\r\n.dot\r\nend\r\n").file;
  const std::string two = Store("alpha", "Subject: two\r\n\r\nbody").file;
  const std::string three = Store("alpha", "Subject: three\r\n\r\nbody").file;
  ASSERT_FALSE(three.empty());
  std::map<std::string, int64_t> stored = WireSizes("alpha");
  ASSERT_EQ(stored.size(), 3u);
  for (const std::string& f : {one, two, three}) {
    int64_t measured = 0;
    ASSERT_TRUE(core::message_text::MeasureWireSize(f, measured));
    EXPECT_EQ(stored[std::string(core::mail_files::BaseName(f))], measured) << f;
    EXPECT_GT(measured, 0);
  }
  WriteFile(two, "MAIL FROM: <a@b.c>\r\nDATA\r\nSubject: two, longer now\r\n\r\nbody");
  ::unlink(three.c_str());
  Put("alpha", "File0000007.eml", "Subject: seven\r\n\r\nbody");
  {
    core::GlobalLock g;
    rt::IoUnderLock io("the test plants rows under the lock");
    core::EmailsTable* t = core::ThreadEmails();
    ASSERT_NE(t, nullptr);
    t->ClearBuffer();
    t->rec.MAILBOXNAME = "ghost";
    t->rec.FILENAME = Folder("ghost") + "/File0000001.eml";
    ASSERT_EQ(t->Add(), 0);
  }

  core::GlobalMailStore().LoadMailStore(false);

  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].file, one);
  EXPECT_EQ(rows[1].file, two);
  EXPECT_EQ(rows[2].file, Folder("alpha") + "/File0000007.eml");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[size_t(i)].id, i + 1);
    EXPECT_EQ(rows[size_t(i)].priority, 0);  // as a rebuild makes every row
  }
  const auto wire = WireSizes("alpha");
  EXPECT_EQ(wire.at(std::string(core::mail_files::BaseName(one))),
            stored[std::string(core::mail_files::BaseName(one))]);
  EXPECT_EQ(wire.at(std::string(core::mail_files::BaseName(two))), 0);  // measured at a login
  EXPECT_EQ(wire.at("File0000007.eml"), 0);
  EXPECT_TRUE(Rows("ghost").empty());
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, 3);

  // A measured size is kept only by the row of the file as measured.
  const std::string uidl = rows[1].uidl;
  core::GlobalMailStore().KeepWireSizes(
      "alpha", {{two, rows[1].size + 1, uidl, 99}, {rows[2].file, rows[2].size, rows[2].uidl, 30}});
  EXPECT_EQ(WireSizes("alpha").at(std::string(core::mail_files::BaseName(two))), 0);
  EXPECT_EQ(WireSizes("alpha").at("File0000007.eml"), 30);
}

// The start checks the mailboxes on a thread of its own: a mailbox's view opens only once its
// check is done, and then shows what its folder holds; the sizes on the wire of the files it
// found without them are measured after.
TEST_F(MailStoreLoad, AViewWaitsForTheStartsCheckOfItsMailBox) {
  Put("alpha", "File0000001.eml", "Subject: one\r\n\r\nbody");
  Put("alpha", "File0000002.eml", "Subject: two\r\n\r\nbody");
  core::MailDrop drop;
  {
    // The check waits for the lock this thread holds.
    core::GlobalLock g;
    core::GlobalMailStore().StartMailStore();
    core::GlobalMailStore().StartChecks();
    EXPECT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", drop), core::kMailDropChecking);
    EXPECT_FALSE(core::GlobalMailStore().WaitChecked("alpha", 0));
  }
  ASSERT_TRUE(core::GlobalMailStore().WaitChecked("alpha", 600000));
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", drop), core::kMailDropOk);
  EXPECT_EQ(drop.Count(), 2);
  core::GlobalMailStore().CloseMailDrop(drop);
  // Then the check measures the sizes the rows it made lack.
  core::GlobalMailStore().FinishChecks();
  EXPECT_EQ(WireSizes("alpha"),
            (std::map<std::string, int64_t>{{"File0000001.eml", 22}, {"File0000002.eml", 22}}));
}

// A mailbox a login waits for is checked next, not in its turn by name.
TEST_F(MailStoreLoad, AMailBoxWaitedForIsCheckedNext) {
  AddMailBox("gamma");
  for (const char* box : {"alpha", "beta", "gamma"})
    Put(box, "File0000001.eml", "Subject: x\r\n\r\n");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  bool released = false;
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& name) {
    if (step != core::MailStoreStep::Check) return 0;
    std::unique_lock<std::mutex> l(m);
    order.push_back(name);
    cv.notify_all();
    cv.wait_for(l, std::chrono::minutes(10), [&] { return released; });
    return 0;
  });
  core::GlobalMailStore().StartMailStore();
  core::GlobalMailStore().StartChecks();
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(10), [&] { return !order.empty(); }));
  }
  // The check is held at its first mailbox; a wait for the last one puts it next.
  EXPECT_FALSE(core::GlobalMailStore().WaitChecked("gamma", 1));
  {
    std::lock_guard<std::mutex> l(m);
    released = true;
  }
  cv.notify_all();
  core::GlobalMailStore().FinishChecks();
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "gamma", "beta"}));
}

// A mailbox of more files than one thread measures, and than one batch of the check (2,000)
// holds: every row gets its own file's size on the wire (a text without a final CR LF is sent
// with one), the rows of the second batch too.
TEST_F(MailStoreLoad, TheStartsCheckMeasuresAManyFileMailBoxOnSeveralThreads) {
  constexpr int kFiles = 2100;
  std::map<std::string, int64_t> expected;
  for (int n = 1; n <= kFiles; ++n) {
    const std::string name = core::mail_files::MessageFileName(n);
    std::string text =
        "Subject: " + std::to_string(n) + "\r\n\r\n" + std::string(size_t(n % 37), 'x');
    if (n % 2 == 0) text += "\r\n";
    Put("alpha", name,
        "MAIL FROM: <a@example.test>\r\nRCPT TO: <b@example.test>\r\nDATA\r\n" + text);
    expected[name] = int64_t(text.size()) + (text.ends_with("\r\n") ? 0 : 2);
  }
  core::GlobalMailStore().StartMailStore();
  core::GlobalMailStore().StartChecks();
  core::GlobalMailStore().FinishChecks();
  const std::map<std::string, int64_t> sizes = WireSizes("alpha");
  EXPECT_EQ(sizes.size(), expected.size());
  int wrong = 0;
  for (const auto& [name, size] : expected) {
    const auto it = sizes.find(name);
    const int64_t got = it == sizes.end() ? -1 : it->second;
    if (got != size && ++wrong <= 5) ADD_FAILURE() << name << ": " << got << ", not " << size;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, kFiles);
}

// Messages stored as the SMTP server stores them (several writers sharing the commits) keep their
// rows and their sizes on the wire through a restart's check, also when the data folder was moved
// meanwhile (a copy, a restored backup): nothing is measured again. Each file is changed in place
// first, its size and time kept, so that a size measured again would differ from the one stored.
TEST_F(MailStoreLoad, TheStartsCheckKeepsTheSizesOfMessagesStoredThroughSmtpInAMovedFolder) {
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = "Subject: t" + std::to_string(t) + " m" + std::to_string(i) +
                                 "\r\n\r\n" + std::string(size_t(40 + i), 'x') + "\r\n\r\n";
        core::PendingSave s;
        core::GlobalMailStore().BeginSave(
            "alpha", text, core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow,
            "MAIL FROM: <a@b.c>\r\nRCPT TO: <alpha@b.c>\r\nDATA\r\nReturn-Path: <a@b.c>\r\n",
            core::TRQ_ACTION_SMTPServer, s);
        if (!s.Owed()) {
          ++failures;
          continue;
        }
        core::GlobalMailStore().Commit(s);
        core::StoredMessage out;
        if (core::GlobalMailStore().EndSave(s, &out) != 0 || !out.recorded) ++failures;
      }
      core::CloseThreadFileManagers();
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);
  ASSERT_EQ(Rows("alpha").size(), size_t(kThreads * kEach));
  const std::map<std::string, int64_t> stored = WireSizes("alpha");
  ASSERT_EQ(stored.size(), size_t(kThreads * kEach));
  for (const auto& [name, wire] : stored) {
    ASSERT_GT(wire, 0) << name;
    // The final CR LF made text: the same size, two more bytes on the wire.
    const std::string path = Folder("alpha") + "/" + name;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::string bytes = core_test::ReadFile(path);
    ASSERT_TRUE(bytes.ends_with("\r\n")) << name;
    bytes.replace(bytes.size() - 2, 2, "..");
    WriteFile(path, bytes);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  core::CloseThreadFileManagers();
  const std::string moved = dir_ + "-moved";
  ASSERT_EQ(::rename(dir_.c_str(), moved.c_str()), 0);
  dir_ = moved;
  core::GlobalBrand().INFO.DATAPATH = dir_;
  core::SetTableFileNames();

  core::GlobalMailStore().StartMailStore();
  core::GlobalMailStore().StartChecks();
  core::GlobalMailStore().FinishChecks();
  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), size_t(kThreads * kEach));
  for (const core_test::EmailRow& r : rows) EXPECT_EQ(rt::FolderOf(r.file), Folder("alpha"));
  EXPECT_EQ(WireSizes("alpha"), stored);
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, kThreads * kEach);
}

}  // namespace

namespace {

// Below the data folder no link is followed while the test runs (the program sets this at start).
// The refusals are kept here, not traced: the fixture's trace capture takes the process lock,
// which the rebuild holds while its listing thread meets the link.
struct WriteRootGuard {
  explicit WriteRootGuard(const std::string& root) {
    rt::SetWriteRoot(root);
    rt::SetLinkRefusedReport([this](const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      reports.push_back(text);
    });
  }
  ~WriteRootGuard() {
    rt::SetLinkRefusedReport(nullptr);
    rt::SetWriteRoot("");
  }
  std::mutex m;
  std::vector<std::string> reports;
};

// A ToDel row deletes only a message file of this data folder: a row naming anything else (a
// file elsewhere, a way out by "..", the old place of a data folder since moved, a mailbox
// folder's own file that is no message) is dropped and the file stays.
TEST_F(MailStoreLoad, AToDelRowDeletesOnlyAMessageFileOfItsOwnFolders) {
  const std::string outside = dir_ + "-outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((outside + "/Data").c_str(), 0700), 0);
  WriteFile(outside + "/secret.txt", "keep me");
  WriteFile(dir_ + "/Options.xml", "<settings/>");
  Put("beta", "File0000001.eml", "delivered");
  struct Row {
    std::string file;
    bool deleted;
  };
  const std::vector<Row> rows = {
      {outside + "/secret.txt", false},
      {Folder("beta") + "/../../Options.xml", false},
      {Folder("beta") + "/../../../" + std::string(core::mail_files::BaseName(outside)) +
           "/secret.txt",
       false},
      {dir_ + "/Options.xml", false},
      {outside + "/Data/MailBoxes/beta/File0000001.eml", false},
      {Folder("beta") + "/File0000001.eml", true},
  };
  {
    core::GlobalLock g;
    rt::IoUnderLock io("the test plants rows under the lock");
    core::OpenThreadFileManagers();
    core::ToDelTable* t = core::mail_rows::ToDel();
    ASSERT_NE(t, nullptr);
    for (const Row& r : rows) {
      t->ClearBuffer();
      t->rec.FILENAME = r.file;
      ASSERT_EQ(t->Add(), 0) << r.file;
    }
  }
  // The old place of a moved data folder holds a message of that name.
  ASSERT_EQ(::mkdir((outside + "/Data/MailBoxes").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((outside + "/Data/MailBoxes/beta").c_str(), 0700), 0);
  WriteFile(outside + "/Data/MailBoxes/beta/File0000001.eml", "old copy");

  core::GlobalMailStore().LoadMailStore(true);

  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    EXPECT_FALSE(core::GlobalMailStore().InToDel(r.file));
    if (r.deleted) continue;
    struct stat st {};
    EXPECT_EQ(::stat(r.file.c_str(), &st), 0) << "deleted";
  }
  EXPECT_EQ(core_test::ReadFile(outside + "/secret.txt"), "keep me");
  EXPECT_TRUE(Rows("beta").empty());
  // Nor is such a name taken into ToDel when a deletion fails.
  core::GlobalMailStore().AddToDelFile(outside + "/secret.txt");
  EXPECT_FALSE(core::GlobalMailStore().InToDel(outside + "/secret.txt"));
  core_test::RemoveTree(outside);
}

// A mailbox's folder replaced by a link while the program runs: no message is written there,
// and the files it names are neither listed nor served.
TEST_F(MailStoreLoad, AMailBoxFolderReplacedByALinkIsNeitherWrittenNorServed) {
  WriteRootGuard root(dir_);
  const std::string outside = dir_ + "-outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  WriteFile(outside + "/File0000001.eml", "Subject: not ours\r\n\r\nx\r\n");
  Put("alpha", "File0000001.eml", "Subject: ours\r\n\r\ny\r\n");
  core::GlobalMailStore().LoadMailStore(true);
  ASSERT_EQ(Rows("alpha").size(), 1u);
  ASSERT_EQ(::unlink((Folder("alpha") + "/File0000001.eml").c_str()), 0);
  ASSERT_EQ(::rmdir(Folder("alpha").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), Folder("alpha").c_str()), 0);

  EXPECT_TRUE(Store("alpha", "Subject: new\r\n\r\nz\r\n").file.empty());
  {
    std::lock_guard<std::mutex> g(root.m);
    ASSERT_FALSE(root.reports.empty());
    EXPECT_NE(root.reports[0].find("MailBoxes/alpha is a symbolic link"), std::string::npos)
        << root.reports[0];
  }
  EXPECT_EQ(FolderNames(outside), (std::vector<std::string>{"File0000001.eml"}));
  core::GlobalMailStore().LoadMailStore(false);
  EXPECT_TRUE(Rows("alpha").empty());
  core_test::RemoveTree(outside);
}

}  // namespace
