#include "core/mail_store.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/mail_store_files.h"
#include "mail_store_fixture.h"
#include "rt/date.h"
#include "sync_probe.h"

namespace {

using core_test::FolderNames;
using core_test::ReadFile;
using core_test::WriteFile;

using core_test::EmailRow;

class MailStore : public core_test::MailStoreTest {};

TEST(MailStoreTail, OneFinalLineEndOrEndLineIsStripped) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"body", "body"},
      {"body\r\n", "body"},
      {"body\r\n\r\n", "body\r\n"},  // only one line end
      {"body\r\n.\r\n", "body"},     // an end line left on the data
      {".\r\n", ""},                 // an empty message with its end line
      {"body\n", "body\n"},          // a bare LF is no line end
      {"a\r\n..\r\n", "a\r\n.."},    // a dot-stuffed last line is data
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::StoredTail(in), out) << in;
}

// The file holds the envelope (trailing blanks removed) and the message without its final line
// end; the row and the counters say so; the UIDL is built from the file's entry.
TEST_F(MailStore, StoresFileRowAndCounters) {
  int32_t result = -1;
  const core::StoredMessage m =
      Store("alpha", "Subject: hi\r\n\r\nbody\r\n", "MAIL FROM: <a@b.c>\r\nDATA\r\n   ", &result);
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(m.recorded);
  EXPECT_EQ(m.outcome, core::SaveOutcome::Stored);
  const std::string expected = "MAIL FROM: <a@b.c>\r\nDATA\r\nSubject: hi\r\n\r\nbody";
  EXPECT_EQ(m.file, Folder("alpha") + "/File0000001.eml");
  EXPECT_EQ(ReadFile(m.file), expected);
  EXPECT_EQ(m.size, int64_t(expected.size()));
  struct stat st;
  ASSERT_EQ(::stat(m.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].size, m.size);
  EXPECT_EQ(rows[0].priority, 2);
  const core::mail_files::FileInfo info = core::mail_files::Describe(m.file);
  EXPECT_EQ(rows[0].uidl, info.uidl);
  ASSERT_EQ(rows[0].uidl.size(), 17u);
  EXPECT_EQ(rows[0].uidl.find_first_not_of("0123456789"), std::string::npos) << rows[0].uidl;
  EXPECT_EQ(rows[0].uidl.substr(10), "0000001");

  const core::MailBoxRecord row = Row("alpha");
  EXPECT_EQ(row.MESSAGECOUNT, 1);
  EXPECT_EQ(row.TOTALBYTES, m.size);
  EXPECT_EQ(row.TOTALKB, 1);
  EXPECT_EQ(row.MAXEMAILID, 1);

  // An unknown mailbox: 1, nothing written, the designed text (here in the POP3 server's log).
  core::StoredMessage none;
  none.outcome = core::SaveOutcome::Stored;
  EXPECT_EQ(core::GlobalMailStore().SaveMessage("nobody", "x", 0, 0, "", core::TRQ_ACTION_POPServer,
                                                &none),
            1);
  EXPECT_EQ(none.outcome, core::SaveOutcome::Failed);
  EXPECT_TRUE(FolderNames(Folder("nobody")).empty());
  EXPECT_NE(core::GlobalPOPServerLog.find(
                " Error in SaveMessage. Could not find MailBoxName. MailBoxName = [nobody]\r\n"),
            std::string::npos);
  // Without an envelope the file starts with the message.
  const core::StoredMessage bare = Store("beta", "Subject: x\r\n\r\ny", "");
  EXPECT_EQ(core::GetStartOfEmail(ReadFile(bare.file)), 1);
}

// Numbering: existing names and names owed to ToDel are skipped, a file that appears between
// the check and the rename is never overwritten, and numbers wrap past 9,999,999.
TEST_F(MailStore, NumberingSkipsTakenNames) {
  ::mkdir((dir_ + "/MailBoxes").c_str(), 0700);
  ::mkdir(Folder("alpha").c_str(), 0700);
  for (int n = 1; n <= 5; ++n)
    WriteFile(Folder("alpha") + "/" + core::mail_files::MessageFileName(n), "old");
  EXPECT_EQ(core_test::MailStoreTest::Row("alpha").MAXEMAILID, 0);
  EXPECT_EQ(Store("alpha", "six").file, Folder("alpha") + "/File0000006.eml");

  core::AddToDelFile(Folder("alpha") + "/File0000007.eml");  // gone, but still owed
  EXPECT_EQ(Store("alpha", "eight").file, Folder("alpha") + "/File0000008.eml");

  {
    // A file placed by someone else just before the rename.
    const std::string intruder = Folder("alpha") + "/File0000009.eml";
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
      if (step == rt::DurableStep::Rename && target == intruder && ::access(intruder.c_str(), 0))
        WriteFile(intruder, "placed by hand");
      return 0;
    });
    EXPECT_EQ(Store("alpha", "ten").file, Folder("alpha") + "/File0000010.eml");
    EXPECT_EQ(ReadFile(intruder), "placed by hand");
  }

  SetMaxEmailId("alpha", 9999998);
  EXPECT_EQ(Store("alpha", "last").file, Folder("alpha") + "/File9999999.eml");
  EXPECT_EQ(Store("alpha", "wrapped").file, Folder("alpha") + "/File0000011.eml");
  EXPECT_EQ(Row("alpha").MAXEMAILID, 11);

  // Ids stay above every id in use: 1..5 were never recorded, the stored ones are 1, 2, 3, ...
  std::vector<int32_t> ids;
  for (const auto& r : Rows("alpha")) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// The order that makes a 250 safe: write, fsync, rename without replacing, folder fsync, then
// the index row; and a failed fsync leaves nothing behind and reports 1.
TEST_F(MailStore, DurableOrderAndFailures) {
  std::vector<std::string> steps;
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string&) {
    if (step == core::MailStoreStep::Record) steps.push_back("Record");
    return 0;
  });
  {
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string&) {
      steps.push_back(rt::DurableStepName(step));
      return 0;
    });
    ASSERT_TRUE(Store("alpha", "x").recorded);
  }
  const std::vector<std::string> expected = {rt::DurableStepName(rt::DurableStep::Create),
                                             rt::DurableStepName(rt::DurableStep::Write),
                                             rt::DurableStepName(rt::DurableStep::Write),
                                             rt::DurableStepName(rt::DurableStep::Sync),
                                             rt::DurableStepName(rt::DurableStep::Close),
                                             rt::DurableStepName(rt::DurableStep::Rename),
                                             rt::DurableStepName(rt::DurableStep::SyncFolder),
                                             "Record"};
  EXPECT_EQ(steps, expected);

  const struct {
    rt::DurableStep step;
    int err;
  } failures[] = {{rt::DurableStep::Create, ENOSPC},
                  {rt::DurableStep::Write, ENOSPC},
                  {rt::DurableStep::Sync, EIO},
                  {rt::DurableStep::Rename, EIO},
                  {rt::DurableStep::SyncFolder, EIO}};
  for (const auto& f : failures) {
    rt::ScopedDurableHook hook(
        [&](rt::DurableStep step, const std::string&) { return step == f.step ? f.err : 0; });
    int32_t result = 0;
    const core::StoredMessage m = Store("beta", "y", "", &result);
    EXPECT_EQ(result, 1) << rt::DurableStepName(f.step);
    EXPECT_EQ(m.outcome, core::SaveOutcome::Failed) << rt::DurableStepName(f.step);
    EXPECT_TRUE(m.file.empty());
    EXPECT_TRUE(FolderNames(Folder("beta")).empty()) << rt::DurableStepName(f.step);
    EXPECT_TRUE(TraceHas("- maybe email contains virus or no disk space left. (" +
                         std::to_string(f.err) + ")"));
  }
  EXPECT_TRUE(Rows("beta").empty());
  EXPECT_EQ(Row("beta").MESSAGECOUNT, 0);
}

// Something else where a mailbox folder should be, or where the folder of mailboxes should be, is
// named as such with what it is, not taken for a virus or a full disk; nothing is stored.
TEST_F(MailStore, AMailboxFolderThatIsNoFolderIsNamedWithWhatItIs) {
  const std::string folder = Folder("beta");
  const std::string boxes = core::DataFile("MailBoxes");
  std::filesystem::create_directories(boxes);
  const std::string socket_path = folder.size() < sizeof(sockaddr_un{}.sun_path) ? folder : "";
  const struct {
    std::string at;  // made instead of a folder
    mode_t type;
    std::string named;
  } cases[] = {
      {folder, S_IFREG, "the mailbox folder [" + folder + "] is a file"},
      {folder, S_IFIFO, "the mailbox folder [" + folder + "] is a FIFO (named pipe)"},
      {socket_path, S_IFSOCK, "the mailbox folder [" + folder + "] is a socket"},
      {boxes, S_IFREG, "the folder [" + boxes + "] is a file"},
  };
  for (const auto& c : cases) {
    if (c.at.empty()) continue;  // a socket's path is too long here
    SCOPED_TRACE(c.named);
    const std::string moved = boxes + ".kept";
    if (c.at == boxes) {
      ASSERT_EQ(::rename(boxes.c_str(), moved.c_str()), 0);
    }
    std::filesystem::remove_all(c.at);
    int sock = -1;
    if (c.type == S_IFREG) core_test::WriteFile(c.at, "x");
    if (c.type == S_IFIFO) {
      ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0);
    }
    if (c.type == S_IFSOCK) {
      sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, c.at.c_str(), c.at.size() + 1);
      ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    int32_t result = 0;
    EXPECT_TRUE(Store("beta", "y", "", &result).file.empty());
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(TraceHas("Warning. Could not save file [" + folder + "/" +
                         core::mail_files::MessageFileName(0) + "]: " + c.named +
                         ", not a folder. (20)"));
    if (sock >= 0) ::close(sock);
    std::filesystem::remove(c.at);
    if (c.at == boxes) {
      ASSERT_EQ(::rename(moved.c_str(), boxes.c_str()), 0);
    }
  }
  EXPECT_FALSE(TraceHas("maybe email contains virus"));
  EXPECT_TRUE(Rows("beta").empty());
  // A folder again: stored.
  EXPECT_TRUE(Store("beta", "z").recorded);
}

// What the disk saw, not what a hook was told: the message was synced before its rename into
// place, and its folder after it, before SaveMessage returned.
TEST_F(MailStore, TheFileAndItsFolderAreSyncedBeforeTheStoreReturns) {
  core_test::SyncRecording disk;
  const core::StoredMessage m = Store("alpha", "synced");
  ASSERT_TRUE(m.recorded);
  const std::vector<std::string> names = FolderNames(Folder("alpha"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(
      core_test::SyncedThenRenamedThenFolderSynced(disk.Seen(), Folder("alpha") + "/" + names[0]),
      "");
}

// A renamed mailbox's rows name it and its new folder; the other mailboxes' rows stay.
TEST_F(MailStore, RenamedMailBoxRowsFollowTheirMailBox) {
  ASSERT_TRUE(Store("alpha", "one").recorded);
  ASSERT_TRUE(Store("alpha", "two").recorded);
  ASSERT_TRUE(Store("beta", "three").recorded);
  ASSERT_TRUE(core::GlobalMailStore().RenameMailBoxRows("alpha", "gamma"));
  EXPECT_TRUE(Rows("alpha").empty());
  const std::vector<EmailRow> moved = Rows("gamma");
  ASSERT_EQ(moved.size(), 2u);
  for (const EmailRow& r : moved)
    EXPECT_TRUE(r.file.starts_with(core::MailBoxFolder("gamma") + "/File")) << r.file;
  ASSERT_EQ(Rows("beta").size(), 1u);
  EXPECT_TRUE(Rows("beta")[0].file.starts_with(Folder("beta") + "/")) << Rows("beta")[0].file;
}

// Only a vanished file means a scanner took it; any other failure to reopen keeps the message.
TEST_F(MailStore, VirusCheck) {
  const struct {
    int32_t virus_no_warning;
    int reopen_error;  // -1: the file is removed before the reopen
    bool recorded, file_kept, in_todel;
    core::SaveOutcome outcome;
  } cases[] = {
      {1, -1, false, false, true, core::SaveOutcome::TakenByScanner},
      {1, EMFILE, true, true, false, core::SaveOutcome::Stored},
      {1, EACCES, true, true, false, core::SaveOutcome::Stored},
      // No check: recorded (the file was gone all the same).
      {0, -1, true, false, false, core::SaveOutcome::Stored},
  };
  for (const auto& c : cases) {
    core::GlobalOptions.VirusNoWarning = c.virus_no_warning;
    std::string removed;
    core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
      if (step == core::MailStoreStep::Reopen) {
        if (c.reopen_error > 0) return c.reopen_error;
        ::unlink(path.c_str());
        removed = path;
      }
      return 0;
    });
    // With the check off the file is taken right after the folder sync.
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
      if (c.virus_no_warning == 0 && step == rt::DurableStep::SyncFolder) ::unlink(target.c_str());
      return 0;
    });
    int32_t result = -1;
    const core::StoredMessage m = Store("alpha", "x", "", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m.outcome, c.outcome) << c.reopen_error;
    EXPECT_EQ(m.recorded, c.recorded) << c.reopen_error;
    const std::string file =
        m.file.empty() ? removed : m.file;  // an untaken message tells its file
    EXPECT_EQ(::access(file.c_str(), F_OK) == 0, c.file_kept) << file;
    EXPECT_EQ(core::GlobalMailStore().InToDel(file), c.in_todel) << file;
  }
  EXPECT_TRUE(
      TraceHas("Warning. Virus Suspected in Email. Will try and remove from MailBox = alpha"));
  EXPECT_TRUE(
      TraceHas("The file has already been deleted (presumably by the Anti-Virus Software). "
               "Filename = "));
  EXPECT_EQ(Rows("alpha").size(), 3u);
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, 3);
}

// A failed insert is a failed store: 1 (so no 250 is sent), the file removed (a sender's retry
// must not deliver it twice), the counters alone, and a rebuild asked for that lists nothing.
TEST_F(MailStore, FailedInsertIsAFailedStore) {
  core::GlobalEmailCommon().E_NeedToReReadEML = 0;
  core::GlobalMailStore().SetHook([](core::MailStoreStep step, const std::string&) {
    return step == core::MailStoreStep::Record ? EIO : 0;
  });
  int32_t result = -1;
  const core::StoredMessage m = Store("alpha", "lost?", "", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(m.outcome, core::SaveOutcome::Failed);
  EXPECT_FALSE(m.recorded);
  EXPECT_TRUE(FolderNames(Folder("alpha")).empty());
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, 0);
  EXPECT_EQ(core::GlobalEmailCommon().E_NeedToReReadEML, 1);
  EXPECT_TRUE(TraceHas("Error. Could not add file to emails.tps"));
  core::GlobalMailStore().SetHook(nullptr);
  core::GlobalMailStore().LoadMailStore(false);
  EXPECT_TRUE(Rows("alpha").empty());
  EXPECT_TRUE(Store("alpha", "stored").recorded);
}

// A mailbox folder deleted by hand is made again.
TEST_F(MailStore, MissingFolderIsMadeAgain) {
  ASSERT_TRUE(Store("alpha", "one").recorded);
  core_test::RemoveTree(Folder("alpha"));
  const core::StoredMessage m = Store("alpha", "two");
  ASSERT_TRUE(m.recorded);
  EXPECT_EQ(m.file, Folder("alpha") + "/File0000002.eml");
  struct stat st;
  ASSERT_EQ(::stat(Folder("alpha").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(TraceHas("was missing and has been made again"));
}

TEST(MailStoreUidl, Forms) {
  const int32_t date = rt::kDay1900 + 1000;  // 37163: "163"
  EXPECT_EQ(core::mail_files::MakeUidl("File0000042.eml", date, 84012345),
            "1634012345"
            "0000042");
  EXPECT_EQ(core::mail_files::MakeUidl("File12345678.eml", date, 12),
            "1630000012"
            "File123");
  EXPECT_EQ(core::mail_files::MakeUidl("ab.eml", date, 12), "1630000012ab     ");
  EXPECT_EQ(core::mail_files::RebuildUidl("1630000012ab c   "), "1630000012ab_c___");
  const std::string unknown = core::mail_files::UnknownUidl();
  ASSERT_EQ(unknown.size(), 14u);
  EXPECT_EQ(unknown.substr(0, 7), "unknown");
  const core::mail_files::FileInfo gone = core::mail_files::Describe("/nonexistent/File1.eml");
  EXPECT_FALSE(gone.found);
  EXPECT_EQ(gone.uidl.substr(0, 7), "unknown");
  EXPECT_EQ(gone.date, rt::Today());
}

}  // namespace
