// Converting records and table files of an older layout: each value as its new type takes it,
// every row checked; a file no stored layout opens is left alone; a kill during a conversion
// leaves one whole file.
#include "upgrade/convert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rt/switches.h"
#include "upgrade/messages.h"
#include "upgrade/store.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgrade_file.h"

namespace {

struct Old {
  rt::Text<30> NAME;
  int32_t NUM = 0;
  double REALV = 0;
  int32_t BIG = 0;
  int32_t ZERO = 0;
  rt::Text<10> TXTNUM;
  rt::Text<10> BAD;
  rt::Text<8> GONE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Old", sizeof(Old),
        {RT_FIELD(Old, NAME), RT_FIELD(Old, NUM), RT_FIELD(Old, REALV), RT_FIELD(Old, BIG),
         RT_FIELD(Old, ZERO), RT_FIELD(Old, TXTNUM), RT_FIELD(Old, BAD), RT_FIELD(Old, GONE)});
    return l;
  }
};

struct New {
  int32_t ADDED = 0;
  rt::Text<10> NAME;     // narrower
  rt::Text<10> NUM;      // number to text
  int32_t REALV = 0;     // real to integer
  int16_t BIG = 0;       // narrower integer
  rt::Text<5> ZERO;      // 0 as text
  int32_t TXTNUM = 0;    // text to number
  int32_t BAD = 0;       // a text that is no number
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "New", sizeof(New),
        {RT_FIELD(New, ADDED), RT_FIELD(New, NAME), RT_FIELD(New, NUM), RT_FIELD(New, REALV),
         RT_FIELD(New, BIG), RT_FIELD(New, ZERO), RT_FIELD(New, TXTNUM), RT_FIELD(New, BAD)});
    return l;
  }
};

TEST(Convert, EachValueAsItsNewTypeTakesIt) {
  Old o;
  o.NAME = "a name longer than ten";
  o.NUM = 123;
  o.REALV = -2.7;
  o.BIG = 70000;
  o.ZERO = 0;
  o.TXTNUM = " 456 ";
  o.BAD = "abc";
  o.GONE = "dropped";
  New n;
  n.ADDED = 99;  // cleared first
  EXPECT_EQ(upgrade::CopyRec(Old::Layout(), &o, New::Layout(), &n), 4u);  // NAME REALV BIG BAD
  EXPECT_EQ(n.ADDED, 0);
  EXPECT_EQ(n.NAME.Str(), "a name lon");
  EXPECT_EQ(n.NUM.Str(), "123");
  EXPECT_EQ(n.REALV, -2);
  EXPECT_EQ(n.BIG, 32767);
  EXPECT_EQ(n.ZERO.Str(), "0");
  EXPECT_EQ(n.TXTNUM, 456);
  EXPECT_EQ(n.BAD, 0);

  // The other way: texts that hold numbers, numbers too large for the old text.
  Old back;
  n.NUM = "77";
  n.ZERO = "";
  EXPECT_EQ(upgrade::CopyRec(New::Layout(), &n, Old::Layout(), &back), 0u);
  EXPECT_EQ(back.NUM, 77);
  EXPECT_EQ(back.ZERO, 0);
  EXPECT_EQ(back.REALV, -2.0);
  EXPECT_EQ(back.GONE.Str(), "");
}

std::vector<rt::KeyDef> OldKeys() { return {{"T:NAME", {1}, rt::KEY_Dup}}; }
std::vector<rt::KeyDef> NewKeys() { return {{"T:NAME", {2}, rt::KEY_Dup}, {"T:NUM", {3}, rt::KEY_Dup}}; }

class UpgradeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/upgrade-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/things.tps";
    upgrade::SetLibraryIniPath(dir_ + "/Shiftwell.Ini");
    upgrade::SetStoreFolder(dir_);
    int32_t r = 0;
    upgrade::ds_AddDriver("", 0, r, "Tps");
    upgrade::SetStopHandler([this](std::string_view t) { stops_.emplace_back(t); });
  }
  void TearDown() override {
    upgrade::SetStopHandler(nullptr);
    upgrade::ds_SetOption("backup", 0);
    rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
    upgrade::ReloadSwitches();
    upgrade::ForgetUsingFilesForTest();
    std::filesystem::remove_all(dir_);
  }
  // A run of a program version: its registration of the file.
  void Run(const rt::TableDef& def, int16_t version) {
    upgrade::ForgetUsingFilesForTest();
    upgrade::ds_UsingFile(def, path_, version, "Things", "T");
  }
  // Writes `n` records of the old layout.
  void WriteOld(int n) {
    rt::TableOf<Old> t(OldKeys(), "Things");
    t.SetName(path_);
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(t.Begin(), 0);
    for (int i = 0; i < n; ++i) {
      t.rec.NAME = "name " + std::to_string(i);
      t.rec.NUM = i;
      t.rec.REALV = i + 0.25;
      t.rec.BIG = i;
      t.rec.TXTNUM = std::to_string(i * 2);
      ASSERT_EQ(t.Append(), 0);
    }
    ASSERT_EQ(t.Commit(), 0);
    ASSERT_EQ(t.BuildKeys(), 0);
  }
  const rt::TableDef old_{&Old::Layout(), OldKeys(), "Things"};
  const rt::TableDef new_{&New::Layout(), NewKeys(), "Things"};
  std::string dir_, path_;
  std::vector<std::string> stops_;
};

TEST_F(UpgradeFile, AnOldFileIsConvertedWhenOpenedWithEveryRowChecked) {
  Run(old_, 1);
  WriteOld(500);
  Run(new_, 2);
  rt::TableOf<New> t(NewKeys(), "Things");
  t.SetName(path_);
  ASSERT_EQ(upgrade::OpenUpgraded(t, new_, {}, "T"), 0);
  ASSERT_EQ(t.Records(), 500);
  ASSERT_EQ(t.Set(0), 0);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(t.Next(), 0);
    EXPECT_EQ(t.rec.NAME.Str(), ("name " + std::to_string(i)).substr(0, 10));
    EXPECT_EQ(t.rec.NUM.Str(), std::to_string(i));
    EXPECT_EQ(t.rec.REALV, i);
    EXPECT_EQ(t.rec.TXTNUM, i * 2);
    EXPECT_EQ(t.rec.ADDED, 0);
  }
  // The keys of the new layout work.
  t.ClearBuffer();
  t.rec.NUM = "42";
  ASSERT_EQ(t.Get(2), 0);
  EXPECT_EQ(t.rec.TXTNUM, 84);
  t.Close();
  // The REAL values lost their fractions: the old file is kept beside the new one.
  EXPECT_FALSE(upgrade::KeptCopy(path_).empty());
  EXPECT_TRUE(std::filesystem::exists(upgrade::KeptCopy(path_)));
  EXPECT_TRUE(stops_.empty());
}

TEST_F(UpgradeFile, NoStoredLayoutOpensTheFileAndItStaysAsItWas) {
  WriteOld(3);  // never registered: the store knows no layout of it
  const auto before = std::filesystem::file_size(path_);
  Run(new_, 2);
  rt::TableOf<New> t(NewKeys(), "Things");
  t.SetName(path_);
  EXPECT_EQ(upgrade::OpenUpgraded(t, new_, {}, "T"), rt::TABLE_InvalidRecordDeclaration);
  EXPECT_EQ(std::filesystem::file_size(path_), before);
  rt::TableOf<Old> old(OldKeys(), "Things");
  old.SetName(path_);
  ASSERT_EQ(old.Open(), 0);
  EXPECT_EQ(old.Records(), 3);
}

// "/DOWNGRADE": a file of a newer layout is read with the newest stored layout that opens it.
TEST_F(UpgradeFile, DowngradeSearchesFromTheNewest) {
  Run(new_, 2);
  {
    rt::TableOf<New> t(NewKeys(), "Things");
    t.SetName(path_);
    ASSERT_EQ(t.Open(), 0);
    t.rec.NAME = "kept";
    t.rec.NUM = "5";
    ASSERT_EQ(t.Add(), 0);
  }
  Run(old_, 1);
  rt::TableOf<Old> old(OldKeys(), "Things");
  old.SetName(path_);
  EXPECT_EQ(upgrade::OpenUpgraded(old, old_, {}, "T"), rt::TABLE_InvalidRecordDeclaration);
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/DOWNGRADE"}));
  upgrade::ReloadSwitches();
  ASSERT_EQ(upgrade::OpenUpgraded(old, old_, {}, "T"), 0);
  ASSERT_EQ(old.Set(0), 0);
  ASSERT_EQ(old.Next(), 0);
  EXPECT_EQ(old.rec.NAME.Str(), "kept");
  EXPECT_EQ(old.rec.NUM, 5);
}

// Killed at any moment of a conversion of 100,000 rows, the file opens whole, with the old
// layout or the new one, and with every row.
TEST_F(UpgradeFile, AKillDuringAConversionLeavesAWholeFile) {
  Run(old_, 1);
  WriteOld(100000);
  Run(new_, 2);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rt::TableOf<New> t(NewKeys(), "Things");
    t.SetName(path_);
    ::_exit(upgrade::OpenUpgraded(t, new_, {}, "T") == 0 ? 0 : 1);
  }
  ::usleep(useconds_t(200000 + std::rand() % 400000));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  rt::TableOf<New> now(NewKeys(), "Things");
  now.SetName(path_);
  rt::TableOf<Old> before(OldKeys(), "Things");
  before.SetName(path_);
  const int e = now.Open(rt::TableOptions{.create = false});
  if (e == 0) {
    EXPECT_EQ(now.Records(), 100000);
  } else {
    EXPECT_EQ(e, rt::TABLE_InvalidRecordDeclaration);
    ASSERT_EQ(before.Open(rt::TableOptions{.create = false}), 0);
    EXPECT_EQ(before.Records(), 100000);
  }
}

}  // namespace
