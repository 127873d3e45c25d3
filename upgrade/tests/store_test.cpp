// The upgrade store: each (label, version) layout stored once; a changed declaration under an
// unchanged version is message M1, with the comparison's skipping rules.
#include "upgrade/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rt/record.h"
#include "rt/switches.h"
#include "upgrade/layout_image.h"
#include "upgrade/messages.h"
#include "upgrade/upgrade.h"

namespace {

struct V1 {
  rt::Text<40> NAME;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("V1", sizeof(V1), {RT_FIELD(V1, NAME)});
    return l;
  }
};
struct V1Wider {
  rt::Text<60> NAME;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("V1", sizeof(V1Wider), {RT_FIELD(V1Wider, NAME)});
    return l;
  }
};

class UpgradeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/upgrade-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    upgrade::SetLibraryIniPath(dir_ + "/Shiftwell.Ini");
    upgrade::SetStoreFolder(dir_);
    int32_t r = 0;
    upgrade::ds_AddDriver("", 0, r, "Tps");
    upgrade::SetStopHandler([this](std::string_view t) { stops_.emplace_back(t); });
  }
  void TearDown() override {
    upgrade::SetStopHandler(nullptr);
    rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
    upgrade::ReloadSwitches();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // A new run: the registrations of the one before are forgotten.
  static void NextRun() { upgrade::ForgetUsingFilesForTest(); }
  std::string dir_;
  std::vector<std::string> stops_;
};

TEST_F(UpgradeStore, LayoutsAreStoredOnceAndAChangeUnderTheSameVersionIsShown) {
  const rt::TableDef v1{&V1::Layout(), {{"K", {1}, 0}}, "t"};
  const rt::TableDef wider{&V1Wider::Layout(), {{"K", {1}, 0}}, "t"};
  NextRun();
  const std::string p = "THG";
  EXPECT_TRUE(upgrade::ds_UsingFile(v1, "t.tps", 1, "Thing", p));
  EXPECT_EQ(upgrade::UsingFileVersion(p), 1);
  // Registered once per run: a second call with another version changes nothing.
  EXPECT_FALSE(upgrade::ds_UsingFile(wider, "t.tps", 2, "Thing", p));
  EXPECT_EQ(upgrade::UsingFileVersion(p), 1);
  const std::optional<std::string> stored = upgrade::StoredImage("Thing", 1);
  ASSERT_TRUE(stored);
  std::string image;
  upgrade::ReadFormat(v1, "TPS", p, image);
  EXPECT_EQ(*stored, image);
  EXPECT_TRUE(stops_.empty());

  // Later runs: the same declaration is no change; a wider field under the same version is
  // M1; under a new version it is stored beside the old one.
  NextRun();
  EXPECT_TRUE(upgrade::ds_UsingFile(v1, "t.tps", 1, "Thing", p));
  EXPECT_TRUE(stops_.empty());
  NextRun();
  EXPECT_TRUE(upgrade::ds_UsingFile(wider, "t.tps", 1, "Thing", p));
  ASSERT_EQ(stops_.size(), 1u);
  EXPECT_EQ(stops_[0],
            "Shiftwell: Possible file change without changing File Version number. File "
            "involved :  Thing");
  NextRun();
  EXPECT_TRUE(upgrade::ds_UsingFile(wider, "t.tps", 2, "Thing", p));
  EXPECT_EQ(stops_.size(), 1u);
  EXPECT_TRUE(upgrade::StoredImage("Thing", 1));
  EXPECT_TRUE(upgrade::StoredImage("Thing", 2));

  // "/LoadFast": no comparison.
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{"/LoadFast"}));
  upgrade::ReloadSwitches();
  NextRun();
  EXPECT_TRUE(upgrade::ds_UsingFile(wider, "t.tps", 1, "Thing", p));
  EXPECT_EQ(stops_.size(), 1u) << stops_.back();
}

TEST_F(UpgradeStore, TheComparisonSkipsWhatItShould) {
  const rt::TableDef v1{&V1::Layout(), {}, "t"};
  std::string current;
  ASSERT_GT(upgrade::ReadFormat(v1, "TPS", "T", current, "ab"), 2);
  // "1TPS" "ab" 0 0 <attributes>: the stretch from the second zero byte to the next.
  const size_t attributes = 8;
  ASSERT_EQ(current[attributes - 1], '\0');
  std::string stored = current;
  stored[attributes] = 7;
  EXPECT_FALSE(upgrade::LayoutChanged(stored, current)) << "inside the skipped stretch";
  stored = current;
  stored[stored.size() - 2] ^= 1;  // in the last label
  EXPECT_TRUE(upgrade::LayoutChanged(stored, current)) << "after the third zero byte";
  EXPECT_FALSE(upgrade::LayoutChanged(stored.substr(1), current)) << "the older form is not compared";
  EXPECT_FALSE(upgrade::LayoutChanged(stored, current.substr(1)));
  EXPECT_TRUE(upgrade::LayoutChanged(current + "x", current)) << "a longer stored layout";
  std::string memory = "1MEM" + current.substr(4);
  EXPECT_FALSE(upgrade::LayoutChanged(memory, current + "changed"));
}

}  // namespace
