#include "rt/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>

#include "rt/tests/temp_folder.h"

namespace {

using rt::DurableStep;
using rt_test::ReadAll;
using rt_test::TempFolder;

TEST(Durable, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempFolder dir;
  const std::string target = dir / "Options.xml";
  rt_test::WriteAll(target, "old");
  ASSERT_EQ(rt::WriteFileDurable(target, {"new ", "content"}), 0);
  EXPECT_EQ(ReadAll(target), "new content");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Options.xml"});
}

TEST(Durable, NoReplaceNeverOverwritesAnExistingTarget) {
  TempFolder dir;
  const std::string target = dir / "File0000001.eml";
  ASSERT_EQ(rt::WriteFileDurable(target, "first", rt::RenameMode::NoReplace), 0);
  rt::DurableError err;
  EXPECT_EQ(rt::WriteFileDurable(target, "second", rt::RenameMode::NoReplace, 0600, &err), EEXIST);
  EXPECT_EQ(err.step, DurableStep::Rename);
  EXPECT_EQ(ReadAll(target), "first");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"File0000001.eml"});
}

TEST(Durable, WhileWritingTheTemporaryFileIsHiddenAndNeverMatchesTheTarget) {
  TempFolder dir;
  rt::DurableFile f;
  ASSERT_EQ(f.Open(dir / "File0000042.eml"), 0);
  ASSERT_EQ(f.Write("MAIL FROM: <a@b>\r\n"), 0);
  auto names = dir.Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0][0], '.');
  EXPECT_FALSE(names[0].ends_with(".eml"));
  EXPECT_TRUE(rt::IsDurableTempName(names[0])) << names[0];
  f.Abort();
  EXPECT_TRUE(dir.Names().empty());
  {
    rt::DurableFile g;  // dropped without Commit
    ASSERT_EQ(g.Open(dir / "x"), 0);
  }
  EXPECT_TRUE(dir.Names().empty());
}

// A failure at any step is reported with its errno and step; no temporary file stays. Before
// the rename the old content is intact; a failed folder fsync comes after it.
TEST(Durable, FailureAtEachStep) {
  const struct {
    DurableStep step;
    int err;
    const char* content_after;
  } cases[] = {
      {DurableStep::Create, EACCES, "old"}, {DurableStep::Write, ENOSPC, "old"},
      {DurableStep::Sync, EIO, "old"},      {DurableStep::Close, EIO, "old"},
      {DurableStep::Rename, EXDEV, "old"},  {DurableStep::SyncFolder, EIO, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rt::DurableStepName(c.step));
    TempFolder dir;
    const std::string target = dir / "Mailboxes.xml";
    rt_test::WriteAll(target, "old");
    int asked = 0;
    rt::ScopedDurableHook hook([&](DurableStep s, const std::string& t) {
      EXPECT_EQ(t, target);
      ++asked;
      return s == c.step ? c.err : 0;
    });
    rt::DurableError err;
    EXPECT_EQ(rt::WriteFileDurable(target, "new", rt::RenameMode::Replace, 0644, &err), c.err);
    EXPECT_EQ(err.err, c.err);
    EXPECT_EQ(err.step, c.step);
    EXPECT_NE(err.Text(target).find(rt::DurableStepName(c.step)), std::string::npos);
    EXPECT_EQ(asked, int(c.step) + 1);  // the steps after the failing one never ran
    EXPECT_EQ(ReadAll(target), c.content_after);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Mailboxes.xml"});
  }
}

TEST(Durable, RealFailuresAreReported) {
  TempFolder dir;
  rt::DurableError err;
  EXPECT_EQ(rt::WriteFileDurable(dir / "missing/x.xml", "x", rt::RenameMode::Replace, 0644, &err),
            ENOENT);
  EXPECT_EQ(err.step, DurableStep::Create);
  // A folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directory(dir / "x.xml");
  EXPECT_EQ(rt::WriteFileDurable(dir / "x.xml", "x", rt::RenameMode::Replace, 0644, &err), EISDIR);
  EXPECT_EQ(err.step, DurableStep::Rename);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"x.xml"});
  rt::DurableFile f;
  EXPECT_NE(f.Write("never opened"), 0);
  EXPECT_NE(f.Commit(), 0);
}

TEST(Durable, TemporaryNamesAreRecognised) {
  const struct {
    const char* name;
    pid_t owner;  // 0: not a temporary file's name
  } cases[] = {
      {".File0000001.eml.123-4.tmp", 123},
      {".Options.xml.1-1.tmp", 1},
      {".x.99999999999999999999-1.tmp", INT32_MAX},
      {"File0000001.eml", 0},
      {"Options.xml.tmp", 0},
      {".hidden", 0},
      {".x.12.tmp", 0},
      {".x.1-.tmp", 0},
      {".x.-1.tmp", 0},
      {".1-2.tmp", 0},
      {".x.1a-2.tmp", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::IsDurableTempName(c.name), c.owner != 0) << c.name;
    EXPECT_EQ(rt::DurableTempOwner(c.name), c.owner) << c.name;
  }
  EXPECT_EQ(rt::FolderOf("/a/b/c.xml"), "/a/b");
  EXPECT_EQ(rt::FolderOf("c.xml"), ".");
  EXPECT_EQ(rt::FolderOf("/c.xml"), "/");
}

// Sealed first, named later: a taken name gives EEXIST and keeps the sealed file, so the writer
// can publish it under the next name; the taken file is never touched.
TEST(Durable, SealThenPublishUnderTheFirstFreeName) {
  TempFolder dir;
  rt_test::WriteAll(dir / "File0000001.eml", "older message");
  rt::DurableFile f;
  ASSERT_EQ(f.Open(dir / "File.eml", 0600), 0);
  ASSERT_EQ(f.Write("new message"), 0);
  ASSERT_EQ(f.Seal(), 0);
  EXPECT_TRUE(f.IsSealed());
  EXPECT_EQ(f.Publish(dir / "File0000001.eml", rt::RenameMode::NoReplace), EEXIST);
  EXPECT_TRUE(f.IsSealed());
  ASSERT_EQ(f.Publish(dir / "File0000002.eml", rt::RenameMode::NoReplace), 0);
  EXPECT_FALSE(f.IsSealed());
  EXPECT_EQ(ReadAll(dir / "File0000001.eml"), "older message");
  EXPECT_EQ(ReadAll(dir / "File0000002.eml"), "new message");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"File0000001.eml", "File0000002.eml"}));
  EXPECT_NE(f.Publish(dir / "File0000003.eml"), 0);  // nothing sealed any more
}

// A sealed file whose folder was let go of is placed through the folder reached again, and
// removed by its path when it is given up.
TEST(Durable, SealedFileWithoutItsFolderIsPlacedOrRemoved) {
  TempFolder dir;
  rt_test::WriteAll(dir / "File0000001.eml", "older message");
  for (const bool place : {true, false}) {
    SCOPED_TRACE(place);
    {
      rt::DurableFile f;
      ASSERT_EQ(f.Open(dir / "File.eml", 0600), 0);
      ASSERT_EQ(f.Write("new message"), 0);
      ASSERT_EQ(f.Seal(), 0);
      f.LetGoOfFolder();
      EXPECT_EQ(dir.Names().size(), 2u);  // the older message and the sealed file
      if (place) {
        EXPECT_EQ(f.Place(dir / "File0000001.eml", rt::RenameMode::NoReplace), EEXIST);
        ASSERT_EQ(f.Place(dir / "File0000002.eml", rt::RenameMode::NoReplace), 0);
      }
    }
    EXPECT_EQ(dir.Names(), place ? (std::vector<std::string>{"File0000001.eml", "File0000002.eml"})
                                 : std::vector<std::string>{"File0000001.eml"});
    ::unlink((dir / "File0000002.eml").c_str());
  }
}

// Without sync neither the file nor the folder is fsync'd; the file still takes the target's
// place by one rename.
TEST(Durable, WithoutSyncOnlyTheRenameRemains) {
  TempFolder dir;
  const std::string target = dir / "Stats.xml";
  rt_test::WriteAll(target, "old");
  std::vector<DurableStep> steps;
  rt::ScopedDurableHook hook([&](DurableStep s, const std::string&) {
    steps.push_back(s);
    return 0;
  });
  rt::DurableFile f;
  f.SetSync(false);
  ASSERT_EQ(f.Open(target), 0);
  ASSERT_EQ(f.Write("new"), 0);
  ASSERT_EQ(f.Commit(), 0);
  EXPECT_EQ(steps, (std::vector<DurableStep>{DurableStep::Create, DurableStep::Write,
                                             DurableStep::Close, DurableStep::Rename}));
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Stats.xml"});
}

// Leftovers are told apart by their writer: another process, or this id before this process.
TEST(Durable, LeftoverTemporaryFilesAreRemovedAsTheCallerSays) {
  TempFolder dir;
  const std::string self = std::to_string(::getpid()), other = std::to_string(::getpid() + 1);
  const struct {
    std::string name;
    bool yesterday;  // else written now
    bool removed;
  } cases[] = {
      {".a.xml." + other + "-1.tmp", false, true},
      {".b.xml." + self + "-1.tmp", true, true},
      {".c.xml." + self + "-2.tmp", false, false},
      {"c.xml.tmp", true, false},
      {"c.xml", true, false},
  };
  for (const auto& c : cases) {
    rt_test::WriteAll(dir / c.name, "x");
    const time_t t = ::time(nullptr) - 86400;
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(c.yesterday ? ::utimensat(AT_FDCWD, (dir / c.name).c_str(), times, 0) : 0, 0);
  }
  std::filesystem::create_directory(dir / (".d.xml." + other + "-1.tmp"));  // not a file
  EXPECT_EQ(rt::RemoveDurableTemps(dir.Path(), rt::LeftByAnotherProcess), 2);
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(rt::RemoveDurableTemps(dir / "missing", rt::LeftByAnotherProcess), 0);
}

// A link planted where the program writes never takes the bytes elsewhere: a durable write puts
// its file in the link's place, a write in place or a copy onto the link is refused, and the
// file the link names keeps what it held.
TEST(Durable, ALinkPlantedAtAFileIsNeverWrittenThrough) {
  TempFolder dir;
  const std::string outside = dir / "outside";
  const struct {
    const char* name;
    std::function<int(const std::string& at)> write;
    int err;  // 0: written, in the link's place
  } cases[] = {
      {"durable", [](const std::string& at) { return rt::WriteFileDurable(at, "saved"); }, 0},
      {"append",
       [](const std::string& at) { return rt::WriteInPlace(at, "log", rt::WriteOpen::Append); },
       ELOOP},
      {"replace",
       [](const std::string& at) { return rt::WriteInPlace(at, "log", rt::WriteOpen::Replace); },
       ELOOP},
      {"new", [](const std::string& at) { return rt::WriteInPlace(at, "x", rt::WriteOpen::New); },
       EEXIST},
      {"copy", [&dir](const std::string& at) { return rt::CopyFileSynced(dir / "source", at); },
       ELOOP},
      {"copy new",
       [&dir](const std::string& at) { return rt::CopyFileSynced(dir / "source", at, true); },
       EEXIST},
  };
  rt_test::WriteAll(dir / "source", "copied");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt_test::WriteAll(outside, "untouched");
    const std::string at = dir / "planted";
    ::unlink(at.c_str());
    ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0);
    EXPECT_EQ(c.write(at), c.err);
    EXPECT_EQ(ReadAll(outside), "untouched");
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.err != 0);
  }
}

}  // namespace
