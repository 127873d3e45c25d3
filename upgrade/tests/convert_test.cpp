// Converting records and table files of an older layout: each value as its new type takes it,
// every row checked; a file no stored layout opens is left alone; a kill during a conversion
// leaves one whole file.
#include "upgrade/convert.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/sync_probe.h"
#include "rt/clock.h"
#include "rt/switches.h"
#include "rt/tests/ui_wait.h"
#include "rt/trace.h"
#include "rt/window.h"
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
  rt::Text<16> GUIDKEY;  // new: an identifier of its own
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "New", sizeof(New),
        {RT_FIELD(New, ADDED), RT_FIELD(New, NAME), RT_FIELD(New, NUM), RT_FIELD(New, REALV),
         RT_FIELD(New, BIG), RT_FIELD(New, ZERO), RT_FIELD(New, TXTNUM), RT_FIELD(New, BAD),
         RT_FIELD(New, GUIDKEY)});
    return l;
  }
};

// Unsigned fields take what fits, the nearest end of their range for what does not, and each
// value not kept whole is counted (the caller keeps the old file then).
struct Wide {
  int64_t U16LOW = -5, U16HIGH = 70000, B8LOW = -1, B8HIGH = 300, U32LOW = -7,
          U32HIGH = 5000000000, U16FITS = 65535;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Wide", sizeof(Wide),
        {RT_FIELD(Wide, U16LOW), RT_FIELD(Wide, U16HIGH), RT_FIELD(Wide, B8LOW),
         RT_FIELD(Wide, B8HIGH), RT_FIELD(Wide, U32LOW), RT_FIELD(Wide, U32HIGH),
         RT_FIELD(Wide, U16FITS)});
    return l;
  }
};
struct Narrow {
  uint16_t U16LOW = 1, U16HIGH = 1;
  uint8_t B8LOW = 1, B8HIGH = 1;
  uint32_t U32LOW = 1, U32HIGH = 1;
  uint16_t U16FITS = 1;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Narrow", sizeof(Narrow),
        {RT_FIELD(Narrow, U16LOW), RT_FIELD(Narrow, U16HIGH), RT_FIELD(Narrow, B8LOW),
         RT_FIELD(Narrow, B8HIGH), RT_FIELD(Narrow, U32LOW), RT_FIELD(Narrow, U32HIGH),
         RT_FIELD(Narrow, U16FITS)});
    return l;
  }
};

TEST(Convert, UnsignedFieldsAreClampedAndCountedAsLost) {
  const Wide w;
  Narrow n;
  EXPECT_EQ(upgrade::CopyRec(Wide::Layout(), &w, Narrow::Layout(), &n), 6u);
  EXPECT_EQ(n.U16LOW, 0);
  EXPECT_EQ(n.U16HIGH, UINT16_MAX);
  EXPECT_EQ(n.B8LOW, 0);
  EXPECT_EQ(n.B8HIGH, UINT8_MAX);
  EXPECT_EQ(n.U32LOW, 0u);
  EXPECT_EQ(n.U32HIGH, UINT32_MAX);
  EXPECT_EQ(n.U16FITS, 65535);
}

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
  const std::string guid(n.GUIDKEY.Raw());
  ASSERT_EQ(guid.size(), 16u);
  EXPECT_EQ(guid.find_first_of(std::string("\0'", 2)), std::string::npos);
  New other;
  upgrade::CopyRec(Old::Layout(), &o, New::Layout(), &other);
  EXPECT_NE(std::string(other.GUIDKEY.Raw()), guid);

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

// A layout between the two: what version 2 wrote. Converting it to New keeps every value.
struct Mid {
  rt::Text<10> NAME;
  rt::Text<10> NUM;
  int32_t REALV = 0;
  int32_t TXTNUM = 0;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Mid", sizeof(Mid),
                                    {RT_FIELD(Mid, NAME), RT_FIELD(Mid, NUM),
                                     RT_FIELD(Mid, REALV), RT_FIELD(Mid, TXTNUM)});
    return l;
  }
};

std::vector<rt::KeyDef> MidKeys() { return {{"T:NUM", {2}, 0}}; }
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
  void WriteMid(int n) {
    rt::TableOf<Mid> t(MidKeys(), "Things");
    t.SetName(path_);
    ASSERT_EQ(t.Open(), 0);
    for (int i = 0; i < n; ++i) {
      t.rec.NAME = "mid " + std::to_string(i);
      t.rec.NUM = std::to_string(i);
      t.rec.REALV = i * 3;
      t.rec.TXTNUM = i;
      ASSERT_EQ(t.Add(), 0);
    }
  }
  const rt::TableDef mid_{&Mid::Layout(), MidKeys(), "Things"};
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

// Killed at each step of a conversion, the file opens whole, in the old layout or the new one,
// with every row: before it begins; with every new row written but not committed (more than the
// database's page cache holds, so that uncommitted pages have reached its journal); right after
// the last row, wherever the commit is when the kill lands; and once it is done. The child stops
// (or only tells) at the step its log line names, and is killed there.
TEST_F(UpgradeFile, AKillDuringAConversionLeavesAWholeFile) {
  constexpr int kRows = 20000;
  Run(old_, 1);
  WriteOld(kRows);
  namespace fs = std::filesystem;
  const fs::path saved = dir_ + "/saved";
  fs::create_directory(saved);
  auto table_files = [&](const fs::path& in) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(in))
      if (e.path().filename().string().starts_with("things")) files.push_back(e.path());
    return files;
  };
  for (const fs::path& f : table_files(dir_)) fs::copy_file(f, saved / f.filename());
  const struct Step {
    const char* line;
    bool stops;
    int layout;  // 1 old, 2 new, 0 either
  } steps[] = {{"] Converting ", true, 1},
               {"Building Keys", true, 1},
               {"Building Keys", false, 0},
               {"] Converted ", true, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.line) + (step.stops ? " (stops)" : " (goes on)"));
    for (const fs::path& f : table_files(dir_)) fs::remove(f);
    for (const fs::path& f : table_files(saved)) fs::copy_file(f, dir_ / f.filename());
    Run(new_, 2);
    int told[2], hold[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(told[0]);
      ::close(hold[1]);
      upgrade::SetLogHandler([&](std::string_view line) {
        if (line.find(step.line) == std::string_view::npos) return;
        (void)!::write(told[1], "x", 1);
        char c;
        if (step.stops) (void)!::read(hold[0], &c, 1);  // until the kill
      });
      rt::TableOf<New> t(NewKeys(), "Things");
      t.SetName(path_);
      ::_exit(upgrade::OpenUpgraded(t, new_, {}, "T") == 0 ? 0 : 1);
    }
    ::close(told[1]);
    ::close(hold[0]);
    pollfd p{told[0], POLLIN, 0};
    // A hang guard, not a measure of speed: the step comes after a copy and a conversion of
    // kRows rows.
    const bool reached = ::poll(&p, 1, 100000) == 1;
    std::uintmax_t journal = 0;  // none before the conversion
    for (const fs::path& f : table_files(dir_))
      if (f.string().ends_with("-wal")) journal = fs::file_size(f);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(told[0]);
    ::close(hold[1]);
    ASSERT_TRUE(reached);
    if (step.stops && step.layout == 1 && std::string_view(step.line) == "Building Keys") {
      EXPECT_GT(journal, 0u) << "the uncommitted rows are all still in the page cache";
    }
    rt::TableOf<New> now(NewKeys(), "Things");
    now.SetName(path_);
    rt::TableOf<Old> before(OldKeys(), "Things");
    before.SetName(path_);
    const int e = now.Open(rt::TableOptions{.create = false});
    if (e == 0) {
      EXPECT_NE(step.layout, 1);
      EXPECT_EQ(now.Records(), kRows);
      now.Close();
    } else {
      EXPECT_NE(step.layout, 2);
      EXPECT_EQ(e, rt::TABLE_InvalidRecordDeclaration);
      ASSERT_EQ(before.Open(rt::TableOptions{.create = false}), 0);
      EXPECT_EQ(before.Records(), kRows);
      before.Close();
    }
  }
}

// The stored layouts are searched from the registered version down: a file of version 2 is
// read as version 2, one of version 1 as version 1, whatever version 3 is.
TEST_F(UpgradeFile, TheSearchStartsAtTheRegisteredVersionAndGoesDown) {
  Run(old_, 1);
  Run(mid_, 2);
  for (const bool mid_on_disk : {true, false}) {
    SCOPED_TRACE(mid_on_disk ? "version 2 on disk" : "version 1 on disk");
    std::filesystem::remove_all(dir_ + "/t");
    std::filesystem::remove(path_);
    if (mid_on_disk) {
      WriteMid(20);
    } else {
      Run(old_, 1);
      WriteOld(20);
    }
    Run(new_, 3);
    rt::TableOf<New> t(NewKeys(), "Things");
    t.SetName(path_);
    const size_t before = upgrade::UpgradeHistory().size();
    ASSERT_EQ(upgrade::OpenUpgraded(t, new_, {}, "T"), 0);
    ASSERT_EQ(upgrade::UpgradeHistory().size(), before + 1);
    EXPECT_EQ(upgrade::UpgradeHistory().back().from_version, mid_on_disk ? 2 : 1);
    EXPECT_EQ(upgrade::UpgradeHistory().back().to_version, 3);
    EXPECT_EQ(t.Records(), 20);
    t.rec.NUM = "7";
    ASSERT_EQ(t.Get(2), 0);
    EXPECT_EQ(t.rec.TXTNUM, mid_on_disk ? 7 : 14);
  }
  // Version 2 converted every value whole: no copy was kept. Version 1 lost REAL fractions: its
  // copy stays beside the file.
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().string().find(".dstmp") != std::string::npos) copies.push_back(e.path());
  EXPECT_EQ(copies.size(), 1u);
}

// With the option "backup" the old file stays, named by the prefix and a number in its folder.
TEST_F(UpgradeFile, TheBackupOptionKeepsTheOldFileUnderThePrefixsName) {
  Run(mid_, 2);
  WriteMid(5);
  Run(new_, 3);
  upgrade::ds_SetOption("backup", 1);
  rt::TableOf<New> t(NewKeys(), "Things");
  t.SetName(path_);
  ASSERT_EQ(upgrade::OpenUpgraded(t, new_, {}, "T"), 0);
  EXPECT_EQ(upgrade::KeptCopy(path_), dir_ + "/T001.tps");
  rt::TableOf<Mid> kept(MidKeys(), "Things");
  kept.SetName(dir_ + "/T001.tps");
  ASSERT_EQ(kept.Open(rt::TableOptions{.create = false}), 0);
  EXPECT_EQ(kept.Records(), 5);
}

// The open hook's answer to each error of the first open.
// The copy of the old file is on the disk, file and folder, before the conversion touches the
// table: a crash during it leaves the copy whole.
TEST_F(UpgradeFile, TheCopyIsSyncedBeforeTheConversionStarts) {
  upgrade::ds_SetOption("backup", 1);  // the copy stays, to be looked at
  Run(old_, 1);
  WriteOld(5);
  Run(new_, 2);
  core_test::SyncRecording disk;
  rt::TableOf<New> t(NewKeys(), "Things");
  t.SetName(path_);
  ASSERT_EQ(upgrade::OpenUpgraded(t, new_, {}, "T"), 0);
  const std::vector<core_test::SyncSeen> seen = disk.Seen();
  const std::string copy = upgrade::KeptCopy(path_);
  ASSERT_FALSE(copy.empty());
  char real[PATH_MAX] = {};
  ASSERT_NE(::realpath(copy.c_str(), real), nullptr);
  const std::string copy_path = real, name = copy_path.substr(copy_path.rfind('/') + 1);
  const std::string folder = copy_path.substr(0, copy_path.rfind('/'));
  ASSERT_NE(::realpath(path_.c_str(), real), nullptr);
  const std::string table = real;
  size_t file = seen.size(), dir = seen.size(), converting = seen.size();
  for (size_t i = 0; i < seen.size(); ++i) {
    const core_test::SyncSeen& s = seen[i];
    if (!s.folder && s.path == copy_path && file == seen.size()) file = i;
    if (s.folder && s.path == folder && file < i && dir == seen.size() &&
        std::find(s.names.begin(), s.names.end(), name) != s.names.end())
      dir = i;
    if (!s.folder && s.path.starts_with(table) && converting == seen.size()) converting = i;
  }
  EXPECT_LT(file, seen.size()) << "the copy was never synced";
  EXPECT_LT(dir, seen.size()) << "its folder was not synced holding it";
  EXPECT_LT(dir, converting) << "the table was written before the copy was safe";
  EXPECT_LT(converting, seen.size()) << "the conversion's commit was not seen";
}

// "/Profile": each phase's running total, registering and the records' copy included; the
// fields' share is the sum over every record's copy.
TEST_F(UpgradeFile, ProfileReportsEveryPhase) {
  // Every reading of a clock moves it on: each timed phase takes time, each record's fields
  // 10 ms of the fine clock.
  struct Stepping : rt::RealClock {
    int64_t MonoMs() override { return now += 20; }
    int64_t now = 0;
  } clock;
  static int64_t fine_ms = 0;
  upgrade::SetFineClock(
      [] { return std::chrono::nanoseconds(std::chrono::milliseconds(fine_ms += 10)); });
  rt::SetClock(&clock);
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/Profile"}));
  upgrade::ReloadSwitches();
  std::vector<std::string> lines;
  const int capture = rt::AddTraceCapture([&](std::string_view l) { lines.emplace_back(l); });
  // The last running total reported for a phase; -1 when none was.
  const auto total = [&](const char* phase) {
    const std::string head = std::string("[Shiftwell] Profile: ") + phase + " = ";
    int64_t value = -1;
    for (const std::string& l : lines)
      if (l.rfind(head, 0) == 0) value = std::atoll(l.c_str() + head.size());
    return value;
  };
  upgrade::ReportPhaseTimes();  // the totals so far: other tests of this process may have run
  const int64_t fields_before = total("Converting fields");
  ASSERT_GE(fields_before, 0);
  lines.clear();
  Run(old_, 1);
  WriteOld(20);
  Run(new_, 2);
  rt::TableOf<New> t(NewKeys(), "Things");
  t.SetName(path_);
  EXPECT_EQ(upgrade::OpenUpgraded(t, new_, {}, "T"), 0);
  rt::RemoveTraceCapture(capture);
  rt::SetClock(nullptr);
  upgrade::SetFineClock(nullptr);
  for (const char* phase : {"Registering", "Upgrading", "Copying records"})
    EXPECT_GT(total(phase), 0) << phase;
  // 20 records of 10 ms each, in hundredths of a second.
  EXPECT_EQ(total("Converting fields") - fields_before, 20);
}

// Each upgrade that cannot go on says why, and leaves the file as it was.
TEST_F(UpgradeFile, AnUpgradeThatCannotGoOnSaysWhy) {
  Run(old_, 1);
  WriteOld(3);
  const auto stopped = [&](const std::string& text) {
    return std::any_of(stops_.begin(), stops_.end(),
                       [&](const std::string& s) { return s.find(text) != std::string::npos; });
  };
  const auto old_intact = [&] {
    rt::TableOf<Old> t(OldKeys(), "Things");
    t.SetName(path_);
    return t.Open(rt::TableOptions{.create = false}) == 0 && t.Records() == 3;
  };
  // No prefix: nothing to search by; silent mode does not say so.
  EXPECT_NE(upgrade::ds_UpgradeFile(new_, path_, ""), 0);
  EXPECT_TRUE(stopped("Shiftwell: Unable to upgrade file which doesn't have a prefix : " + path_));
  stops_.clear();
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/SHIFTWELLSILENT"}));
  upgrade::ReloadSwitches();
  EXPECT_NE(upgrade::ds_UpgradeFile(new_, path_, " "), 0);
  EXPECT_TRUE(stops_.empty());

  // A new declaration past the store's limits, registered unchecked under "/LoadFast".
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/LoadFast"}));
  upgrade::ReloadSwitches();
  std::vector<rt::KeyDef> many = NewKeys();
  for (int k = 0; many.size() <= 74; ++k) many.push_back({"T:K" + std::to_string(k), {3}, rt::KEY_Dup});
  const rt::TableDef huge{&New::Layout(), many, "Things"};
  Run(huge, 1);
  EXPECT_NE(upgrade::ds_UpgradeFile(huge, path_, "T"), 0);
  EXPECT_TRUE(stopped("Shiftwell: Internal File Format Too Large. File : " + path_));
  EXPECT_TRUE(old_intact());

  // A declaration whose table cannot be made (two fields of one name).
  static const rt::RecordLayout twice(
      "Twice", sizeof(New),
      {RT_FIELD(New, ADDED), RT_FIELD(New, NAME),
       rt::MakeField<decltype(New::NUM)>("NAME", offsetof(New, NUM))});
  const rt::TableDef broken{&twice, {}, "Things"};
  Run(broken, 2);
  EXPECT_NE(upgrade::ds_UpgradeFile(broken, path_, "T"), 0);
  EXPECT_TRUE(stopped("Shiftwell: Unable to upgrade file - Error creating destination file : " + path_))
      << (stops_.empty() ? "" : stops_.back());
  EXPECT_TRUE(old_intact());

  // The store of layouts cannot be read.
  Run(new_, 3);
  {
    std::FILE* f = std::fopen((dir_ + "/Upg.Tps").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("this is no table file at all, not any more..............................", f);
    std::fclose(f);
  }
  stops_.clear();
  EXPECT_NE(upgrade::ds_UpgradeFile(new_, path_, "T"), 0);
  EXPECT_TRUE(stopped("Shiftwell: Unable to Open UPG file : cause ")) << (stops_.empty() ? "" : stops_.back());
  EXPECT_TRUE(old_intact());
}

TEST(OpenHook, EachErrorHasItsAction) {
  struct Case {
    int error;
    const char* switches;
    int upgrades;       // conversions asked for
    bool after36;       // the conversion skips the file's own name
    int opens;          // opens made
    int result;
    bool m19;           // the damaged-file message
  };
  const Case cases[] = {
      {0, "", 0, false, 1, 0, false},
      {2, "", 1, false, 2, 0, false},
      {30, "", 1, false, 2, 0, false},
      {47, "", 1, false, 2, 0, false},
      {88, "", 1, false, 2, 0, false},
      {36, "", 1, true, 1, 36, false},
      {46, "", 0, false, 1, 46, false},
      {46, "/shiftwell46", 1, false, 2, 0, false},
      {90, "", 0, false, 1, 90, true},
      {90, "/shiftwell90", 1, false, 2, 0, false},
      {530, "", 0, false, 1, 530, true},
      {5, "", 0, false, 1, 5, false},
  };
  std::vector<std::string> stops;
  upgrade::SetStopHandler([&](std::string_view t) { stops.emplace_back(t); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " " + c.switches);
    std::vector<std::string> args;
    if (*c.switches) args.push_back(c.switches);
    rt::SetProgramSwitches(rt::Switches(args));
    upgrade::ReloadSwitches();
    stops.clear();
    int opens = 0, upgrades = 0, closes = 0;
    bool after36 = false;
    uint8_t flag_seen = 0;
    upgrade::OpenSteps steps;
    steps.file = "/data/x.tps";
    steps.open = [&] {
      flag_seen = upgrade::ds_UpgradingFlag();
      return ++opens == 1 ? c.error : 0;
    };
    steps.close = [&] { ++closes; };
    steps.upgrade = [&](bool a36) {
      ++upgrades;
      after36 = a36;
      return 0;
    };
    EXPECT_EQ(upgrade::RunOpenHook(steps), c.result);
    EXPECT_EQ(upgrades, c.upgrades);
    EXPECT_EQ(after36, c.after36);
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(closes, c.error == 46 && c.upgrades ? 1 : 0);
    EXPECT_EQ(flag_seen, 1);
    EXPECT_EQ(upgrade::ds_UpgradingFlag(), 0);
    ASSERT_EQ(stops.size(), c.m19 ? 1u : 0u);
    if (c.m19) {
      EXPECT_EQ(stops[0],
                "Shiftwell: File Corrupt. Restart program to invoke AutoFix. Name : /data/x.tps");
    }
  }
  upgrade::SetStopHandler(nullptr);
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
  upgrade::ReloadSwitches();
}

const rt::WindowInfo* ProgressShown() {
  static thread_local std::vector<rt::WindowInfo> ws;
  ws = rt::SnapshotWindows();
  for (const auto& w : ws)
    if (w.procedure == "ds_UpgradeFile") return &w;
  return nullptr;
}

std::string ValueOf(const rt::WindowInfo& w, const std::string& use) {
  for (const auto& c : w.controls)
    if (c.use == use) return c.value;
  return "?";
}

// While a conversion waits for the file (another program holds it), its progress window shows
// the message, the bar and the file; it goes when the conversion ends. Silent runs show none.
TEST_F(UpgradeFile, TheProgressWindowShowsTheConversion) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "with a window");
    rt::SetProgramSwitches(rt::Switches(
        silent ? std::vector<std::string>{"/silentupgrading"} : std::vector<std::string>{}));
    upgrade::ReloadSwitches();
    std::filesystem::remove(path_);
    Run(mid_, 2);
    WriteMid(50);
    Run(new_, 3);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<int> result{-1};
    std::thread converting([&] {
      rt::TableOf<New> t(NewKeys(), "Things");
      t.SetName(path_);
      result = upgrade::OpenUpgraded(t, new_, {}, "T");
    });
    // The copy of the old file is made after the window opens and before the conversion waits
    // for the holder's transaction.
    const std::string copy = path_ + ".dstmp001";
    for (int i = 0; i < 2000 && !std::filesystem::exists(copy); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(copy));
    if (silent) {
      EXPECT_EQ(ProgressShown(), nullptr);
    } else {
      ASSERT_TRUE(rt_test::Eventually([] {
        const rt::WindowInfo* w = ProgressShown();
        return w && ValueOf(*w, "?WAITMESS") == "Please wait - Upgrading file";
      }));
      const rt::WindowInfo* w = ProgressShown();
      EXPECT_EQ(ValueOf(*w, "?PROGRESSPERCENT"), "0");
      EXPECT_EQ(ValueOf(*w, "?NAMEOUTFILE"), path_.substr(0, 55));
      EXPECT_EQ(w->title, "");
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    converting.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ProgressShown(), nullptr);
  }
}

}  // namespace

