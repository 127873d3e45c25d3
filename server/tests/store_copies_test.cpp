// A message's copies in several mailboxes: visible all together or not at all, across a crash
// (a writer process ended at each step of the store) and across a copy that cannot be removed.
#include "server/store_copies.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/mail_store_group.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/spool_file.h"

namespace {

using core_test::FolderNames;

const std::vector<std::string> kBoxes = {"alpha", "beta", "gamma", "delta", "epsilon"};

// A job as the SMTP server's (the message in memory) or collection's (in a spool) makes it.
struct TestJob : server::CopiesJob {
  std::vector<std::string> boxes;
  std::vector<std::string> not_taken_back;
  bool stored = false;
  void PlanCopies() override {
    for (const std::string& b : boxes)
      copies.push_back(
          {b, "MAIL FROM: <a@b.c>\r\nRCPT TO: <" + b + "@here>\r\nDATA\r\n", b + "@here", {}});
  }
  void NotTakenBack(const server::StoreCopy& c) override { not_taken_back.push_back(c.where.file); }
  void Stored() override { stored = true; }
};

// A record's line naming `path` as the file `s` describes.
std::string RecordLine(const struct stat& s, const std::string& path) {
  return std::to_string(s.st_dev) + " " + std::to_string(s.st_ino) + " " +
         std::to_string(s.st_size) + " " +
         std::to_string(int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec) + " " + path +
         "\n";
}

std::string Message() {
  std::string s = "Subject: one message, many mailboxes\r\n\r\n";
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the message body\r\n";
  return s + "END";
}

class StoreCopiesTest : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    for (const std::string& b : kBoxes)
      if (b != "alpha" && b != "beta") AddMailBox(b);
  }

  // Runs a job whose copies go to `boxes`: over SMTP (in memory) or collection (a spool).
  // `left`: receives the copies that could not be taken back (else there must be none).
  bool RunJob(bool collected, const std::vector<std::string>& boxes = kBoxes,
              std::vector<std::string>* left = nullptr) {
    TestJob job;
    job.boxes = boxes;
    job.action = collected ? core::TRQ_ACTION_POPClient : core::TRQ_ACTION_SMTPServer;
    if (collected) {
      job.spool = std::make_shared<rt::SpoolFile>();
      EXPECT_EQ(job.spool->Open(core::DataFile("")), 0);
      EXPECT_EQ(job.spool->Write(Message() + "\r\n"), 0);
    } else {
      job.data = Message();
    }
    server::RunCopies(job);
    EXPECT_EQ(job.stored, !job.failed);
    if (left)
      *left = job.not_taken_back;
    else
      EXPECT_TRUE(job.not_taken_back.empty());
    return job.stored;
  }

  // The message files of a mailbox (no temporary file among them: those are counted apart).
  int Files(const std::string& box, int* temps = nullptr) {
    int n = 0;
    for (const std::string& name : FolderNames(Folder(box))) {
      if (name[0] == '.') {
        if (temps) ++*temps;
        continue;
      }
      ++n;
    }
    return n;
  }

  // What a POP3 session of the mailbox lists.
  int Listed(const std::string& box) {
    core::MailDrop drop;
    if (core::GlobalMailStore().OpenMailDrop(box, drop) != core::kMailDropOk) return -1;
    const int n = drop.Count();
    core::GlobalMailStore().CloseMailDrop(drop);
    return n;
  }

  // After a start: each mailbox holds the message `want` times, in its folder and its view; no
  // temporary file and no record is left.
  void ExpectEach(int want) {
    for (const std::string& b : kBoxes) {
      int temps = 0;
      EXPECT_EQ(Files(b, &temps), want) << b;
      EXPECT_EQ(temps, 0) << b;
      EXPECT_EQ(Listed(b), want) << b;
    }
    EXPECT_EQ(FolderNames(core::PlacingFolder()).size(), 0u);
  }

  void Empty() {
    for (const std::string& b : kBoxes) core_test::RemoveTree(Folder(b));
    core::GlobalMailStore().LoadMailStore(true);
  }
};

// Where a writer ends: its durable write's step for the copy of one mailbox (or the record's),
// or the store's own step.
struct CrashPoint {
  const char* what;
  rt::DurableStep step;
  std::string box;          // "" = the group's record
  bool store_step = false;  // MailStoreStep::Visible instead
};

// The writer is ended (as by a crash) at each step of storing a message in five mailboxes, over
// SMTP and over collection. After the start no mailbox holds it (it was never acknowledged) and
// nothing half-done is left; the sender's retry (or the next collection) then stores it once in
// every mailbox.
TEST_F(StoreCopiesTest, CrashAtEachStepLeavesNoCopy) {
  const std::vector<CrashPoint> points = {
      {"writing the third copy", rt::DurableStep::Write, "gamma"},
      {"syncing the last copy", rt::DurableStep::Sync, "epsilon"},
      {"writing the record", rt::DurableStep::Rename, ""},
      {"placing the first copy", rt::DurableStep::Rename, "alpha"},
      {"placing the fourth copy", rt::DurableStep::Rename, "delta"},
      {"syncing the folder of the second copy", rt::DurableStep::SyncFolder, "beta"},
      {"removing the record", rt::DurableStep::SyncFolder, "", true},
  };
  for (const bool collected : {false, true}) {
    for (const CrashPoint& point : points) {
      SCOPED_TRACE(std::string(collected ? "collected, " : "SMTP, ") + point.what);
      core::CloseThreadFileManagers();  // no table connection crosses the fork
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const std::string where =
            point.box.empty() ? core::PlacingFolder() + "/" : Folder(point.box) + "/";
        rt::SetDurableHook([&](rt::DurableStep step, const std::string& target) {
          if (!point.store_step && step == point.step && target.starts_with(where)) ::_exit(0);
          return 0;
        });
        core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string&) {
          if (point.store_step && step == core::MailStoreStep::Visible) ::_exit(0);
          return 0;
        });
        RunJob(collected);
        ::_exit(3);  // the point was never reached
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
      core::GlobalMailStore().LoadMailStore(true);  // the next start
      ExpectEach(0);
      ASSERT_TRUE(RunJob(collected));  // sent again
      ExpectEach(1);
      core::GlobalMailStore().LoadMailStore(true);
      ExpectEach(1);
      Empty();
      if (HasFailure()) return;
    }
  }
}

// A start takes back only the files a record names, and only while each is the file the record
// saw: a file another message put at the name since, a path outside the store, and a record
// that is no record are left alone.
TEST_F(StoreCopiesTest, StartTakesBackOnlyTheNamedFiles) {
  ASSERT_TRUE(RunJob(false, {"alpha", "beta"}));
  const std::string kept = Folder("alpha") + "/" + FolderNames(Folder("alpha")).front();
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  const std::string outside = core::DataFile("elsewhere.eml");
  ASSERT_EQ(rt::WriteFileDurable(outside, "x"), 0);
  struct stat out_st;
  ASSERT_EQ(::stat(outside.c_str(), &out_st), 0);
  const auto line = RecordLine;
  struct stat other = st;
  other.st_ino += 1;  // another file at the name
  bool made = false;
  ASSERT_EQ(core::mail_files::EnsureFolder(core::PlacingFolder(), made), 0);
  ASSERT_EQ(rt::WriteFileDurable(core::PlacingFolder() + "/1-1.copies",
                                 "placing 1\n" + line(other, kept) + line(out_st, outside) +
                                     "12 no numbers here\n" + line(st, kept).substr(0, 10)),
            0);
  ASSERT_EQ(rt::WriteFileDurable(core::PlacingFolder() + "/1-2.copies", line(st, kept)), 0);
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_EQ(::access(kept.c_str(), F_OK), 0);
  EXPECT_EQ(::access(outside.c_str(), F_OK), 0);
  EXPECT_EQ(Listed("alpha"), 1);
  EXPECT_EQ(Listed("beta"), 1);
  // The record that is none is set aside, with a notice; the other is done.
  EXPECT_EQ(FolderNames(core::PlacingFolder()), std::vector<std::string>{"1-2.copies.bad"});
}

// A message is stored as no more copies than a start reads of a record: the copy past the last
// is refused before anything is written, and the message fails.
TEST_F(StoreCopiesTest, NoMoreCopiesThanARecordHolds) {
  core::SaveGroup group;
  // Copies for no mailbox write nothing, but count.
  for (size_t i = 0; i < core::kMaxGroupCopies; ++i)
    group.Add("nobody", "x", core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow, "",
              core::TRQ_ACTION_SMTPServer);
  EXPECT_NE(group.Add("alpha", Message(), core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow,
                      "", core::TRQ_ACTION_SMTPServer),
            0);
  EXPECT_TRUE(TraceHas("stored as at most " + std::to_string(core::kMaxGroupCopies) + " copies"));
  int temps = 0;
  EXPECT_EQ(Files("alpha", &temps), 0);
  EXPECT_EQ(temps, 0);
  EXPECT_FALSE(group.Place());
  std::vector<core::StoredMessage> out;
  EXPECT_FALSE(group.End(out));
  EXPECT_EQ(Listed("alpha"), 0);
}

// The records' folder is there from the start on, made without following a link.
TEST_F(StoreCopiesTest, StartMakesTheRecordsFolder) {
  core_test::RemoveTree(core::PlacingFolder());
  core::GlobalMailStore().LoadMailStore(true);
  struct stat st;
  ASSERT_EQ(::lstat(core::PlacingFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A link in its place is not followed: nothing is made or read where it leads.
  const std::string elsewhere = core::DataFile("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  core_test::RemoveTree(core::PlacingFolder());
  ASSERT_EQ(::symlink("elsewhere", core::PlacingFolder().c_str()), 0);
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_TRUE(FolderNames(elsewhere).empty());
  ASSERT_EQ(::lstat(core::PlacingFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Files in the records' folder that are no record the program wrote: a folder, one longer than
// any record of this data folder (it names a copy in its first line), one without the record's
// first line. Each is named in words, nothing it names is removed, and it is set aside, so that
// the next start reads none of them again.
TEST_F(StoreCopiesTest, NoRecordIsSetAsideOnce) {
  ASSERT_TRUE(RunJob(false, {"alpha", "beta"}));
  const std::string kept = Folder("alpha") + "/" + FolderNames(Folder("alpha")).front();
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  const std::string placing = core::PlacingFolder();
  ASSERT_EQ(::mkdir((placing + "/1-1.copies").c_str(), 0700), 0);
  std::string longer = "placing 1\n" + RecordLine(st, kept);
  longer.resize(core::MaxRecordBytes() + 1, '\n');
  ASSERT_EQ(rt::WriteFileDurable(placing + "/1-2.copies", longer), 0);
  ASSERT_EQ(rt::WriteFileDurable(placing + "/1-3.copies", RecordLine(st, kept)), 0);
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_TRUE(TraceHas(placing + "/1-1.copies is a folder, not a record"));
  EXPECT_FALSE(TraceHas("(21)"));
  EXPECT_TRUE(TraceHas(placing + "/1-2.copies is longer than any record"));
  EXPECT_TRUE(TraceHas(placing + "/1-3.copies is no record"));
  EXPECT_EQ(FolderNames(placing),
            (std::vector<std::string>{"1-1.copies.bad", "1-2.copies.bad", "1-3.copies.bad"}));
  EXPECT_EQ(::access(kept.c_str(), F_OK), 0);
  EXPECT_EQ(Listed("alpha"), 1);
  // The next start passes them over.
  {
    std::lock_guard<std::mutex> g(trace_m_);
    trace_.clear();
  }
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_FALSE(TraceHas(placing + "/"));
  EXPECT_EQ(FolderNames(placing).size(), 3u);
  EXPECT_EQ(Listed("alpha"), 1);
}

// A record left by a run names a copy that the start can neither remove nor note in ToDel: the
// record stays (and the notice says so), the copy is listed nowhere meanwhile, and the next
// start removes it. The other copy it names goes at once.
TEST_F(StoreCopiesTest, CopyNeitherRemovedNorOwedKeepsTheRecord) {
  ASSERT_TRUE(RunJob(false, {"alpha", "beta"}));
  std::string text = "placing 1\n";
  std::string stuck;
  for (const char* b : {"alpha", "beta"}) {
    const std::string path = Folder(b) + "/" + FolderNames(Folder(b)).front();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    text += RecordLine(st, path);
    if (stuck.empty()) stuck = path;
  }
  const std::string record = core::PlacingFolder() + "/1-1.copies";
  ASSERT_EQ(rt::WriteFileDurable(record, text), 0);
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    if (path != stuck) return 0;
    return step == core::MailStoreStep::Unlink  ? EACCES
           : step == core::MailStoreStep::ToDel ? EIO
                                                : 0;
  });
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_TRUE(TraceHas("the record " + record + " is kept"));
  EXPECT_EQ(Files("alpha"), 1);
  EXPECT_EQ(Files("beta"), 0);
  EXPECT_EQ(Listed("alpha"), 0);
  EXPECT_EQ(Listed("beta"), 0);
  EXPECT_EQ(FolderNames(core::PlacingFolder()), std::vector<std::string>{"1-1.copies"});
  core::GlobalMailStore().SetHook(nullptr);
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_EQ(Files("alpha"), 0);
  EXPECT_EQ(Listed("alpha"), 0);
  EXPECT_TRUE(FolderNames(core::PlacingFolder()).empty());
}

// A copy that cannot be removed when its store fails (its mailbox's folder swapped for a link
// while the copies are made visible, so that the folder's sync fails) is never listed as a
// message: not by the mailbox's view, not after the re-read, not after a restart, and the
// retry leaves the message once. For one mailbox (a plain save) and for several.
TEST_F(StoreCopiesTest, CopyNotRemovedIsNeverListed) {
  for (const bool several : {false, true}) {
    SCOPED_TRACE(several ? "several mailboxes" : "one mailbox");
    const std::string beta = Folder("beta");
    const std::string moved = beta + ".moved";
    bool swapped = false;
    rt::SetDurableHook([&](rt::DurableStep step, const std::string& target) {
      if (step == rt::DurableStep::SyncFolder && target.starts_with(beta + "/") && !swapped) {
        swapped = true;
        EXPECT_EQ(::rename(beta.c_str(), moved.c_str()), 0);
        EXPECT_EQ(::symlink("beta.moved", beta.c_str()), 0);
      }
      return 0;
    });
    if (several) {
      std::vector<std::string> left;
      EXPECT_FALSE(RunJob(true, {"alpha", "beta"}, &left));
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with(beta + "/"));
    } else {
      EXPECT_EQ(core::GlobalMailStore().SaveMessage(
                    "beta", Message(), 0, 0, "MAIL FROM: <a@b.c>\r\n", core::TRQ_ACTION_POPClient),
                1);
    }
    rt::SetDurableHook(nullptr);
    ASSERT_TRUE(swapped);
    // Put right again by hand: the copy left over is in the mailbox's folder once more.
    ASSERT_EQ(::unlink(beta.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), beta.c_str()), 0);
    EXPECT_EQ(Listed("alpha"), 0);
    EXPECT_EQ(Listed("beta"), 0);
    core::GlobalMailStore().LoadMailStore(false);  // the re-read
    EXPECT_EQ(Listed("alpha"), 0);
    EXPECT_EQ(Listed("beta"), 0);
    core::GlobalMailStore().LoadMailStore(true);  // a restart
    EXPECT_EQ(Listed("beta"), 0);
    EXPECT_EQ(Files("beta"), 0);
    ASSERT_TRUE(RunJob(true, {"alpha", "beta"}));
    EXPECT_EQ(Listed("alpha"), 1);
    EXPECT_EQ(Listed("beta"), 1);
    core::GlobalMailStore().LoadMailStore(true);
    EXPECT_EQ(Listed("beta"), 1);
    Empty();
  }
}

// The record cannot be removed after the copies are stored, or its removal is not known to be
// durable (the records' folder's sync fails): the message is not acknowledged, its copies are
// taken back at once, a start leaves none, and the retry stores it once.
TEST_F(StoreCopiesTest, RecordNotSurelyGoneFailsTheMessage) {
  struct Case {
    const char* what;
    core::MailStoreStep store_step;  // failed for the record (Visible), or
    bool folder_sync;                // the records' folder's sync fails
  };
  const std::vector<Case> cases = {
      {"the record's removal fails", core::MailStoreStep::Visible, false},
      {"the records' folder's sync fails", core::MailStoreStep::Check, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
      return step == c.store_step && path.starts_with(core::PlacingFolder() + "/") ? EIO : 0;
    });
    rt::SetDurableHook([&](rt::DurableStep step, const std::string& target) {
      return c.folder_sync && step == rt::DurableStep::SyncFolder && target == core::PlacingFolder()
                 ? EIO
                 : 0;
    });
    EXPECT_FALSE(RunJob(false));
    rt::SetDurableHook(nullptr);
    core::GlobalMailStore().SetHook(nullptr);
    for (const std::string& b : kBoxes) {
      EXPECT_EQ(Listed(b), 0) << b;
      EXPECT_EQ(Files(b), 0) << b;
    }
    core::GlobalMailStore().LoadMailStore(true);
    ExpectEach(0);
    ASSERT_TRUE(RunJob(false));
    ExpectEach(1);
    Empty();
  }
}

// A copy whose row was committed is taken back when another copy's row fails: its row goes
// with it, so that no session lists a message whose file is gone.
TEST_F(StoreCopiesTest, CopyTakenBackIsListedNowhere) {
  const std::string gamma = Folder("gamma") + "/";
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    return step == core::MailStoreStep::Record && path.starts_with(gamma) ? EIO : 0;
  });
  EXPECT_FALSE(RunJob(false));
  core::GlobalMailStore().SetHook(nullptr);
  for (const std::string& b : kBoxes) {
    EXPECT_EQ(Listed(b), 0) << b;
    EXPECT_EQ(Files(b), 0) << b;
    EXPECT_TRUE(Rows(b).empty()) << b;
  }
}

// The hook fails a removal outright: the copy stays on disk for now, listed nowhere, and goes at
// the next start (the record and ToDel name it).
TEST_F(StoreCopiesTest, RemovalRefusedIsDoneAtTheStart) {
  const std::string gamma = Folder("gamma") + "/";
  rt::SetDurableHook([&](rt::DurableStep step, const std::string& target) {
    return step == rt::DurableStep::SyncFolder && target.starts_with(gamma) ? EIO : 0;
  });
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    return step == core::MailStoreStep::Unlink && path.starts_with(gamma) ? EACCES : 0;
  });
  TestJob job;
  job.boxes = kBoxes;
  job.data = Message();
  server::RunCopies(job);
  EXPECT_TRUE(job.failed);
  ASSERT_EQ(job.not_taken_back.size(), 1u);
  EXPECT_TRUE(job.not_taken_back[0].starts_with(gamma));
  rt::SetDurableHook(nullptr);
  EXPECT_EQ(Files("gamma"), 1);
  core::GlobalMailStore().LoadMailStore(false);
  for (const std::string& b : kBoxes) EXPECT_EQ(Listed(b), 0) << b;
  core::GlobalMailStore().SetHook(nullptr);
  core::GlobalMailStore().LoadMailStore(true);
  ExpectEach(0);
}

}  // namespace
