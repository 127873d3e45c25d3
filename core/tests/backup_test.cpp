#include "core/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/brand.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/safe_path.h"
#include "rt/trace.h"
#include "store_fixture.h"

namespace {

using core_test::ReadFile;
using core_test::WriteFile;

// 2026-01-31 23:59:59 local time, one hour east of UTC.
constexpr int64_t kJan31LastSecond = 1769903999000 - 3600000;
constexpr int32_t kOffset = 3600;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = core_test::MakeTempDir("core-backup");
    ASSERT_FALSE(data_.empty());
    saved_ = core::GlobalBrand().INFO.DATAPATH;
    core::GlobalBrand().INFO.DATAPATH = data_;
    capture_ = rt::AddTraceCapture([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override {
    rt::RemoveTraceCapture(capture_);
    core::GlobalBrand().INFO.DATAPATH = saved_;
    core_test::RemoveTree(data_);
  }
  std::string Day(const char* name) { return data_ + "/Backup/" + name; }
  bool Traced(std::string_view text) {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string data_, saved_;
  int capture_ = 0;
  std::vector<std::string> lines_;
  rt::ScopedManualClock clock_{kJan31LastSecond, kOffset};
};

TEST(BackupName, YearMonthDayWithLeadingZeros) {
  EXPECT_EQ(core::BackupFolderName(rt::DateFromYmd(2006, 3, 5)), "Backup 2006 03 05");
  EXPECT_EQ(core::BackupFolderName(rt::DateFromYmd(2026, 12, 31)), "Backup 2026 12 31");
}

TEST_F(Backup, FirstRunOfTheDayCopiesTheFilesPrivatelyAndReportsAMissingOne) {
  WriteFile(data_ + "/Options.xml", "<options/>");
  WriteFile(data_ + "/MailBoxes.xml", "<password>secret</password>");
  // The last file of the list is missing: its code is the result; the others are still copied.
  EXPECT_EQ(core::BackupXMLFiles(), ENOENT);
  const std::string day = Day("Backup 2026 01 31");
  EXPECT_EQ(ReadFile(day + "/Options.xml"), "<options/>");
  EXPECT_EQ(ReadFile(day + "/MailBoxes.xml"), "<password>secret</password>");
  EXPECT_FALSE(Exists(day + "/Aliases.xml"));
  EXPECT_FALSE(Exists(day + ".part"));
  EXPECT_EQ(ModeOf(data_ + "/Backup"), 0700u);
  EXPECT_EQ(ModeOf(day), 0700u);
  EXPECT_EQ(ModeOf(day + "/MailBoxes.xml"), 0600u);
  EXPECT_TRUE(Traced("[DevevUdizev] ["));
  EXPECT_TRUE(Traced("Backup XML - Error. Could not backup ScheduleDialUp.xml : 2 "));
  EXPECT_TRUE(Traced("Backup XML - End"));

  // Later the same day nothing is copied again.
  WriteFile(data_ + "/Options.xml", "<changed/>");
  EXPECT_EQ(core::BackupXMLFiles(), 0);
  EXPECT_TRUE(Traced("Backup XML - Already done today. Will skip."));
  EXPECT_EQ(ReadFile(day + "/Options.xml"), "<options/>");
  // A settings file made since (the first start's backup comes before any) is added; the
  // others stay as they were taken.
  WriteFile(data_ + "/Aliases.xml", "<aliases/>");
  EXPECT_EQ(core::BackupXMLFiles(), 0);
  EXPECT_EQ(ReadFile(day + "/Aliases.xml"), "<aliases/>");
  EXPECT_EQ(ReadFile(day + "/Options.xml"), "<options/>");
  EXPECT_FALSE(Exists(day + "/Aliases.xml.part"));

  // One second later it is the first of February, local time: a new day and month.
  clock_->Advance(1000);
  EXPECT_EQ(core::BackupXMLFiles(), ENOENT);
  EXPECT_EQ(ReadFile(Day("Backup 2026 02 01") + "/Options.xml"), "<changed/>");
  EXPECT_EQ(ReadFile(day + "/Options.xml"), "<options/>");  // older days are kept
}

TEST_F(Backup, ACompleteSetReturnsZeroAndAYearEndMakesItsOwnFolder) {
  for (const char* name : core::kBackupFiles) WriteFile(data_ + "/" + name, name);
  clock_->SetUnixMs(1798761599000 - 3600000);  // 2026-12-31 23:59:59 local
  EXPECT_EQ(core::BackupXMLFiles(), 0);
  clock_->SetUnixMs(1798761600000 - 3600000);
  EXPECT_EQ(core::BackupXMLFiles(), 0);
  for (const char* day : {"Backup 2026 12 31", "Backup 2027 01 01"})
    for (const char* name : core::kBackupFiles)
      EXPECT_EQ(ReadFile(Day(day) + "/" + name), name) << day << " " << name;
}

TEST_F(Backup, ARunCutShortIsRedoneAndItsLeftoversGo) {
  for (const char* name : core::kBackupFiles) WriteFile(data_ + "/" + name, name);
  // What a crash after the third copy leaves behind, today and on an earlier day.
  ASSERT_EQ(::mkdir((data_ + "/Backup").c_str(), 0700), 0);
  for (const char* part : {"Backup 2026 01 31.part", "Backup 2026 01 30.part"}) {
    ASSERT_EQ(::mkdir(Day(part).c_str(), 0700), 0);
    for (int i = 0; i < 3; ++i)
      WriteFile(Day(part) + "/" + core::kBackupFiles[size_t(i)], "partial");
  }
  EXPECT_EQ(core::BackupXMLFiles(), 0);
  EXPECT_FALSE(Exists(Day("Backup 2026 01 31.part")));
  EXPECT_FALSE(Exists(Day("Backup 2026 01 30.part")));
  EXPECT_FALSE(Exists(Day("Backup 2026 01 30")));
  for (const char* name : core::kBackupFiles)
    EXPECT_EQ(ReadFile(Day("Backup 2026 01 31") + "/" + name), name);
}

TEST_F(Backup, ARootThatCannotBeMadeEndsTheRun) {
  WriteFile(data_ + "/Backup", "a file in the folder's place");
  EXPECT_EQ(core::BackupXMLFiles(), -1);
  EXPECT_TRUE(Traced("Backup XML - Could not create directory " + data_ + "/Backup : -1"));
}

}  // namespace

namespace {

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Links planted in Backup while the program runs: a leftover ".part" (or a link inside one)
// is removed as a name, a day's folder that is a link is never written into, nor is Backup
// itself; the folder the link names keeps what it held.
TEST_F(Backup, LinksInTheBackupFolderAreNeverFollowed) {
  rt::SetWriteRoot(data_);
  const std::string outside = data_ + "-outside";
  struct Case {
    const char* name;
    std::string link;  // below Backup ("" = Backup itself)
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"leftover part", "Backup 2000 01 01.part", 0},
      {"link inside a leftover part", "Backup 2000 01 02.part/inner", 0},
      {"today's folder", "Backup 2026 01 31", -1},
      {"the Backup folder", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_test::RemoveTree(data_ + "/Backup");
    core_test::RemoveTree(outside);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep.txt", "outside");
    ::chmod((outside + "/keep.txt").c_str(), 0644);
    for (const char* name : core::kBackupFiles) WriteFile(data_ + "/" + name, name);
    const std::string at = c.link.empty() ? data_ + "/Backup" : Day(c.link.c_str());
    if (!c.link.empty()) {
      ASSERT_EQ(::mkdir((data_ + "/Backup").c_str(), 0700), 0);
    }
    if (c.link.find('/') != std::string::npos) {
      ASSERT_EQ(::mkdir(rt::FolderOf(at).c_str(), 0700), 0);
    }
    ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0);
    lines_.clear();

    EXPECT_EQ(core::BackupXMLFiles(), c.result);
    EXPECT_EQ(NamesIn(outside), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "outside");
    EXPECT_EQ(ModeOf(outside + "/keep.txt"), 0644u);
    EXPECT_EQ(ModeOf(outside), 0755u);
    if (c.result == 0) {
      struct stat st {};
      EXPECT_NE(::lstat(at.c_str(), &st), 0) << "the link stayed";
      EXPECT_EQ(ReadFile(Day("Backup 2026 01 31") + "/Options.xml"), "Options.xml");
    }
  }
  rt::SetWriteRoot("");
  core_test::RemoveTree(outside);
}

}  // namespace
