// Links planted below the data folder while the program runs: each read, write, mode change and
// removal there acts on the path itself, and the folder a link names is left as it was.
#include "rt/safe_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "rt/durable.h"
#include "rt/tests/fifo_wait.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Everything below a folder: kind, mode and contents by relative path (the folder's own too).
using Picture = std::map<std::string, std::string>;
Picture Snapshot(const std::string& root) {
  Picture out;
  auto describe = [](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::string("missing");
    std::string d = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) d += " " + rt_test::ReadAll(p.string());
    return d;
  };
  out["."] = describe(root);
  for (auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = describe(e.path());
  return out;
}

void Put(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  rt_test::WriteAll(path, text);
  ::chmod(path.c_str(), mode);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class SafePath : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "Data";
    out_ = tmp_ / "outside";
    MakeData();
    Put(out_ + "/keep.txt", "outside", 0644);
    Put(out_ + "/.File0000001.eml.1-1.tmp", "looks like a temporary file", 0644);
    Put(out_ + "/deep/more.txt", "deeper", 0644);
    rt::SetWriteRoot(data_);
    rt::SetLinkRefusedReport([this](const std::string& t) { reports_.push_back(t); });
  }
  void TearDown() override {
    rt::SetLinkRefusedReport(nullptr);
    rt::SetWriteRoot("");
  }
  // A data folder as the program leaves it.
  void MakeData() {
    std::error_code ec;
    fs::remove_all(data_, ec);
    for (const char* sub : {"Logs", "Backup", "MailBoxes/alice", "OutBox"})
      fs::create_directories(data_ + "/" + sub);
    Put(data_ + "/Options.xml", "<options/>", 0600);
  }
  // Replaces `at` (below the data folder) by a link to `to`.
  void Plant(const std::string& at, const std::string& to) {
    std::error_code ec;
    fs::remove_all(data_ + "/" + at, ec);
    fs::create_directories(fs::path(data_ + "/" + at).parent_path());
    ASSERT_EQ(::symlink(to.c_str(), (data_ + "/" + at).c_str()), 0) << at;
  }

  rt_test::TempFolder tmp_;
  std::string data_, out_;
  std::vector<std::string> reports_;
};

struct LinkCase {
  const char* name;
  const char* link;  // below the data folder
  bool to_folder;    // the link names the outside folder, else its file keep.txt
  // The action there; returns 0 or the errno it met.
  std::function<int(const std::string& data)> act;
  int expect;          // what the action returns
  bool link_survives;  // the link is still there afterwards (else replaced or removed)
};

int Durable(const std::string& path) {
  return rt::WriteFileDurable(path, "new text");
}

TEST_F(SafePath, NoActionReachesWhatAPlantedLinkNames) {
  const std::string today = "Backup/Backup 2026 03 04";
  const std::vector<LinkCase> cases = {
      // A settings file replaced by a link: the save replaces the link, never writes through it.
      {"settings file, saved", "Options.xml", false,
       [](const std::string& d) { return Durable(d + "/Options.xml"); }, 0, false},
      // A settings file read at a re-read: its mode is put right on the program's file only.
      {"settings file, mode", "MailBoxes.xml", false,
       [](const std::string& d) { return rt::ChmodNoLinks(d + "/MailBoxes.xml", 0600); }, ELOOP,
       true},
      {"log file, appended", "Logs/crash.log", false,
       [](const std::string& d) {
         return rt::WriteInPlace(d + "/Logs/crash.log", "x", rt::WriteOpen::Append);
       },
       ELOOP, true},
      {"Logs folder, log saved", "Logs", true,
       [](const std::string& d) { return Durable(d + "/Logs/SMTPServer.xml"); }, ELOOP, true},
      {"Logs folder, folder made", "Logs", true,
       [](const std::string& d) { return rt::MakeFolderNoLinks(d + "/Logs/sub"); }, ELOOP, true},
      {"mailbox folder, message stored", "MailBoxes/alice", true,
       [](const std::string& d) {
         rt::DurableFile f;
         int e = f.Open(d + "/MailBoxes/alice/File0000001.eml", 0600);
         if (e == 0) e = f.Write("Subject: hi\r\n\r\nbody\r\n");
         if (e == 0) e = f.Seal();
         if (e == 0)
           e = f.Publish(d + "/MailBoxes/alice/File0000001.eml", rt::RenameMode::NoReplace);
         return e;
       },
       ELOOP, true},
      {"mailbox folder, temporary files cleared", "MailBoxes/alice", true,
       [](const std::string& d) {
         return rt::RemoveDurableTemps(d + "/MailBoxes/alice",
                                       [](std::string_view, int64_t) { return true; });
       },
       0, true},
      {"message file, deleted", "MailBoxes/alice/File0000002.eml", false,
       [](const std::string& d) {
         return rt::UnlinkNoLinks(d + "/MailBoxes/alice/File0000002.eml");
       },
       0, false},
      {"leftover .part folder, removed", "Backup/Backup 2000 01 01.part", true,
       [](const std::string& d) {
         return rt::RemoveTreeNoLinks(d + "/Backup/Backup 2000 01 01.part");
       },
       0, false},
      {"link inside a .part folder, removed", "Backup/Backup 2000 01 02.part/inner", true,
       [](const std::string& d) {
         return rt::RemoveTreeNoLinks(d + "/Backup/Backup 2000 01 02.part");
       },
       0, false},
      {"backup day folder, file copied", today.c_str(), true,
       [today](const std::string& d) {
         return rt::CopyFileSynced(d + "/Options.xml", d + "/" + today + "/Options.xml");
       },
       ELOOP, true},
      {"backup day folder, .part renamed into it", "Backup", true,
       [](const std::string& d) {
         fs::create_directories(d + "/day.part");
         return rt::RenameNoLinks(d + "/day.part", d + "/Backup/Backup 2026 03 04");
       },
       ELOOP, true},
      // Reads: a message, a settings file, a folder's names, never what a link names.
      {"message file, read", "MailBoxes/alice/File0000003.eml", false,
       [](const std::string& d) {
         std::string text;
         return rt::ReadFileNoLinks(d + "/MailBoxes/alice/File0000003.eml", text);
       },
       ELOOP, true},
      {"mailbox folder, message opened", "MailBoxes/alice", true,
       [](const std::string& d) {
         const int fd = rt::OpenNoLinks(d + "/MailBoxes/alice/keep.txt", O_RDONLY);
         if (fd >= 0) ::close(fd);
         return fd >= 0 ? 0 : errno;
       },
       ELOOP, true},
      {"Logs folder, names listed", "Logs", true,
       [](const std::string& d) {
         DIR* items = nullptr;
         const int e = rt::OpenFolderItems(d + "/Logs", items);
         if (items) ::closedir(items);
         return e;
       },
       ELOOP, true},
      {"path leaving the data folder", "OutBox/unused", true,
       [this](const std::string& d) {
         return rt::UnlinkNoLinks(d + "/../" + fs::path(out_).filename().string() + "/keep.txt");
       },
       EACCES, true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeData();
    Plant(c.link, c.to_folder ? out_ : out_ + "/keep.txt");
    const Picture before = Snapshot(out_);
    reports_.clear();
    EXPECT_EQ(c.act(data_), c.expect);
    EXPECT_EQ(Snapshot(out_), before);
    EXPECT_EQ(IsLink(data_ + "/" + c.link), c.link_survives);
    if (c.expect != 0) {
      EXPECT_FALSE(reports_.empty()) << "no report of the refusal";
    }
  }
}

TEST_F(SafePath, LinksAboveTheRootAndOutsideItAreLeftToTheStartCheck) {
  // The root itself may be reached through a link (checked at start); below it nothing is.
  const std::string alias = tmp_ / "alias";
  ASSERT_EQ(::symlink(data_.c_str(), alias.c_str()), 0);
  rt::SetWriteRoot(alias);
  EXPECT_EQ(rt::WriteFileDurable(alias + "/MailBoxes/alice/a.txt", "a"), 0);
  EXPECT_EQ(rt_test::ReadAll(data_ + "/MailBoxes/alice/a.txt"), "a");
  // Outside the root a folder is walked as it stands; only the last name is never followed.
  EXPECT_EQ(rt::WriteFileDurable(tmp_ / "alias/OutBox/b.txt", "b"), 0);
  EXPECT_TRUE(rt::BelowWriteRoot(alias + "/OutBox/b.txt"));
  EXPECT_FALSE(rt::BelowWriteRoot(alias + "/OutBox/../../outside/keep.txt"));
  EXPECT_FALSE(rt::BelowWriteRoot(tmp_ / "outside/keep.txt"));
  // A folder outside the root is not followed at its last name either.
  const std::string other = tmp_ / "other";
  ASSERT_EQ(::symlink(out_.c_str(), other.c_str()), 0);
  const Picture before = Snapshot(out_);
  EXPECT_EQ(rt::WriteInPlace(other + "/new.txt", "n", rt::WriteOpen::New), ELOOP);
  std::string text;
  EXPECT_EQ(rt::ReadFileNoLinks(other + "/keep.txt", text), ELOOP);
  EXPECT_EQ(Snapshot(out_), before);
}

// A file written in place that has a second name (a hard link put at its name, whose other
// name lies outside): neither emptied nor appended to; a new file takes the name, and that is
// reported.
TEST_F(SafePath, AFileWithASecondNameIsNeitherEmptiedNorAppendedTo) {
  for (const rt::WriteOpen how : {rt::WriteOpen::Append, rt::WriteOpen::Replace}) {
    SCOPED_TRACE(how == rt::WriteOpen::Append ? "append" : "replace");
    MakeData();
    const std::string log = data_ + "/Logs/crash.log";
    ASSERT_EQ(::link((out_ + "/keep.txt").c_str(), log.c_str()), 0);
    const Picture before = Snapshot(out_);
    reports_.clear();
    EXPECT_EQ(rt::WriteInPlace(log, "report", how), 0);
    struct stat st {};
    ASSERT_EQ(::stat((out_ + "/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(Snapshot(out_), before);
    EXPECT_EQ(rt_test::ReadAll(log), "report");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], "Refused: " + log +
                               " has another name too (a hard link); nothing is written to it, a "
                               "new file is begun");
  }
  // A file of one name is appended to as ever.
  EXPECT_EQ(rt::WriteInPlace(data_ + "/Logs/crash.log", " more", rt::WriteOpen::Append), 0);
  EXPECT_EQ(rt_test::ReadAll(data_ + "/Logs/crash.log"), "report more");
}

// What may sit at a file's name instead of the program's own file: a second name of a file
// lying anywhere (a hard link), or a FIFO. Every open of the layer, to read as to write, and
// every mode change refuses both at once, with a notice naming the file; nothing outside is
// read, changed or waited on.
enum class Planted { SecondName, Fifo };

struct PlantedCase {
  const char* name;
  const char* at;  // below the data folder
  // The call there; returns 0 or the errno it met.
  std::function<int(const std::string& path)> act;
};

int OpenResult(int fd) {
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

TEST_F(SafePath, ASecondNameOrAFifoIsRefusedByEveryOpenAndModeChange) {
  const std::vector<PlantedCase> cases = {
      {"message read whole", "MailBoxes/alice/File0000001.eml",
       [](const std::string& p) {
         std::string text;
         return rt::ReadFileNoLinks(p, text);
       }},
      {"message opened to read", "MailBoxes/alice/File0000002.eml",
       [](const std::string& p) { return OpenResult(rt::OpenNoLinks(p, O_RDONLY)); }},
      {"file opened to write and empty", "Logs/LogSMTPServer.xml",
       [](const std::string& p) {
         return OpenResult(rt::OpenNoLinks(p, O_WRONLY | O_CREAT | O_TRUNC, 0600));
       }},
      {"file opened in a folder reached", "OutBox/File0000003.eml",
       [](const std::string& p) {
         const int dir = rt::OpenFolderNoLinks(rt::FolderOf(p));
         if (dir < 0) return errno;
         const int e = OpenResult(rt::OpenAtNoLinks(dir, p, O_RDONLY));
         ::close(dir);
         return e;
       }},
      {"settings file made private", "Aliases.xml",
       [](const std::string& p) { return rt::ChmodNoLinks(p, 0600); }},
      {"settings file copied", "Stats.xml",
       [this](const std::string& p) { return rt::CopyFileSynced(p, data_ + "/Backup/Stats.xml"); }},
  };
  for (const Planted planted : {Planted::SecondName, Planted::Fifo}) {
    const bool fifo = planted == Planted::Fifo;
    for (const PlantedCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fifo ? ", FIFO" : ", second name"));
      MakeData();
      const std::string path = data_ + "/" + c.at;
      if (fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(::link((out_ + "/keep.txt").c_str(), path.c_str()), 0);
      }
      const Picture before = Snapshot(out_);
      reports_.clear();
      // An open that waited on the FIFO would never return: it is let go by opening the other
      // end as soon as it waits, and fails the case.
      auto done = std::async(std::launch::async, c.act, path);
      EXPECT_EQ(rt_test::WaitWatchingFifo(path, done), rt_test::FifoWait::kNone)
          << "the call waited on the FIFO";
      EXPECT_EQ(done.get(), fifo ? EINVAL : EMLINK);
      EXPECT_EQ(Snapshot(out_), before);
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0], "Refused: " + path +
                                 (fifo ? " is a FIFO, not a plain file; nothing is read or "
                                         "written through it"
                                       : " has another name too (a hard link); nothing is "
                                         "read, written or changed through it"));
    }
  }
}

// The FIFO tests' watch sees a wait on a FIFO as it begins and lets it go: a plain open of one
// (as a layer that forgot O_NONBLOCK would make) is told at once, not at the bound.
TEST_F(SafePath, TheFifoWatchSeesAWaitAsItBeginsAndLetsItGo) {
  const std::string path = out_ + "/pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto opened =
      std::async(std::launch::async, [&] { return OpenResult(::open(path.c_str(), O_RDONLY)); });
  EXPECT_EQ(rt_test::WaitWatchingFifo(path, opened, std::chrono::seconds(60)),
            rt_test::FifoWait::kWaited);
  EXPECT_EQ(opened.get(), 0);
  EXPECT_FALSE(rt_test::AThreadWaitsOnAFifo());
}

// A mode is changed on the program's own file only: one of another owner keeps its mode.
TEST_F(SafePath, AModeIsChangedOnlyOnAFileOfThisUser) {
  const std::string path = data_ + "/Options.xml";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(rt::ChmodNoLinks(path, 0600), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (::geteuid() != 0) return;  // only root can give a file away
  ASSERT_EQ(::chown(path.c_str(), ::geteuid() + 4321, ::getegid()), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  reports_.clear();
  EXPECT_EQ(rt::ChmodNoLinks(path, 0600), EPERM);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0],
            "Refused: " + path + " belongs to another user; its mode is not changed");
}

// A file of one name that the program opens empties (O_TRUNC) as ever.
TEST_F(SafePath, AFileOfOneNameIsOpenedAsAsked) {
  const std::string path = data_ + "/Options.xml";
  const int fd = rt::OpenNoLinks(path, O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // taken off again: not asked for
  ::close(fd);
  EXPECT_EQ(rt_test::ReadAll(path), "");
  std::string text;
  EXPECT_EQ(rt::ReadFileNoLinks(data_ + "/Logs", text), EISDIR);
}

}  // namespace
