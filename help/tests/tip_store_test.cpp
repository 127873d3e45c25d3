#include "help/tip_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <filesystem>

#include "help/tip_upgrade.h"
#include "rt/table.h"
#include "rt/tests/temp_folder.h"
#include "rt/thread.h"

namespace help {
namespace {

class TipStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store.Open(path), 0) << store.OpenErrorText(); }

  // Stores a tip under the names through a store of its own.
  void Put(const char* proc, const char* control, const char* type, const char* text) {
    TipStore s;
    ASSERT_EQ(s.Open(path), 0);
    s.Load(proc, control, type);
    TipRecord& r = s.Record();
    r = TipRecord{};
    r.PROCEDURENAME = proc;
    r.CONTROLNAME = control;
    r.CONTROLTYPE = type;
    r.HELPTIP = text;
    ASSERT_EQ(s.Write(kTipInsert, ""), 0);
  }

  std::string Shown(const char* proc, const char* control, const char* type) {
    EXPECT_EQ(store.Load(proc, control, type), 0);
    return store.Record().HELPTIP.Str();
  }

  rt_test::TempFolder dir;
  std::string path = dir / "tipwell.twh";
  TipStore store;
};

TEST_F(TipStoreTest, FindsTheTipOfTheControlThenItsNameThenItsType) {
  EXPECT_EQ(Shown("UpdateMailBox", "?OKButton", "BUTTON"), kNoTipText);
  EXPECT_EQ(store.Action(), kTipInsert);

  Put("", "", "BUTTON", "any button");
  EXPECT_EQ(Shown("UpdateMailBox", "?OKButton", "BUTTON"), "any button");
  EXPECT_EQ(store.Action(), kTipChange);
  // The type tip carries the asking control's names, so that a save makes a copy for it.
  EXPECT_EQ(store.Record().PROCEDURENAME.Str(), "UpdateMailBox");
  EXPECT_EQ(store.Record().CONTROLNAME.Str(), "?OKButton");

  Put("", "?OKButton", "BUTTON", "any OK");
  EXPECT_EQ(Shown("UpdateMailBox", "?OKButton", "BUTTON"), "any OK");
  Put("UpdateMailBox", "?OKButton", "BUTTON", "this OK");
  EXPECT_EQ(Shown("UpdateMailBox", "?OKButton", "BUTTON"), "this OK");
  EXPECT_EQ(Shown("updatemailbox", "?okbutton", "BUTTON"), "this OK");  // case is ignored
  EXPECT_EQ(Shown("Other", "?OKButton", "BUTTON"), "any OK");
  EXPECT_EQ(Shown("Other", "?Cancel", "BUTTON"), "any button");
  EXPECT_EQ(Shown("Other", "?Cancel", "ENTRY"), kNoTipText);
}

TEST_F(TipStoreTest, EditingATypeTipStoresACopyAndKeepsTheTypeTip) {
  Put("", "", "BUTTON", "any button");
  store.Load("Wizard", "?ButtonHelp", "BUTTON");
  store.Record().HELPTIP = "wizard help";
  ASSERT_EQ(store.Write(store.Action(), ""), 0);
  EXPECT_EQ(Shown("Wizard", "?ButtonHelp", "BUTTON"), "wizard help");
  EXPECT_EQ(Shown("Other", "?X", "BUTTON"), "any button");
}

TEST_F(TipStoreTest, InsertChangeRenameDeleteAndSettings) {
  store.Load("P", "?A", "ENTRY");
  store.Record().HELPTIP = "one";
  SetStoredTipWidth(store.Record(), 320);
  ASSERT_EQ(store.Write(store.Action(), "[S  1]FONT;Arial"), 0);
  EXPECT_EQ(store.Action(), kTipChange);

  EXPECT_EQ(Shown("P", "?A", "ENTRY"), "one");
  EXPECT_EQ(StoredTipWidth(store.Record()), 320);
  EXPECT_EQ(store.Record().SETTINGS.Str(), "[S  1]FONT;Arial");
  EXPECT_GT(store.Record().LASTEDITDATE, 0);

  store.Record().HELPTIP = "two";
  ASSERT_EQ(store.Write(kTipChange, ""), 0);
  EXPECT_EQ(Shown("P", "?A", "ENTRY"), "two");

  // A changed name adds a record; the old one stays.
  store.Record().CONTROLNAME = "?B";
  ASSERT_EQ(store.Write(kTipChange, ""), 0);
  EXPECT_EQ(Shown("P", "?B", "ENTRY"), "two");
  EXPECT_EQ(Shown("P", "?A", "ENTRY"), "two");

  ASSERT_EQ(store.SaveSettings("[B1]TOOLTIP;hi"), 0);
  EXPECT_EQ(Shown("P", "?A", "ENTRY"), "two");
  EXPECT_EQ(store.Record().SETTINGS.Str(), "[B1]TOOLTIP;hi");

  ASSERT_EQ(store.Write(kTipDelete, ""), 0);
  EXPECT_EQ(Shown("P", "?A", "ENTRY"), kNoTipText);
  EXPECT_EQ(store.Names().size(), 1u);
}

TEST(TipStore, AMissingFileIsMadeEmpty) {
  rt_test::TempFolder dir;
  TipStore s;
  ASSERT_EQ(s.Open(dir / "tipwell.twh"), 0);
  EXPECT_FALSE(s.ReadOnly());
  EXPECT_EQ(s.Load("P", "?A", "BUTTON"), 0);
  EXPECT_EQ(s.Record().HELPTIP.Str(), kNoTipText);
  EXPECT_TRUE(s.Names().empty());
}

// A file that is not a tip table, or lies in a folder that does not exist, is reported with
// the file's name and never made anew.
TEST(TipStore, AnUnreadableFileIsReportedAndLeftAlone) {
  rt_test::TempFolder dir;
  const std::string garbage(5000, 'x');
  struct Case {
    std::string path;
    bool write_garbage;
    int error;
  } cases[] = {
      {dir / "tipwell.twh", true, rt::TABLE_InvalidDataFile},
      {dir / "missing/tipwell.twh", false, rt::TABLE_PathNotFound},
  };
  for (const Case& c : cases) {
    if (c.write_garbage) rt_test::WriteAll(c.path, garbage);
    TipStore s;
    EXPECT_EQ(s.Open(c.path), c.error);
    EXPECT_EQ(s.OpenErrorText(), "Error opening Tipwell file\r\n" + std::to_string(c.error) + " " +
                                     rt::TableErrorText(c.error) + "\r\n" + c.path);
    EXPECT_FALSE(s.Sound());
    EXPECT_EQ(s.Load("P", "?A", "BUTTON"), rt::TABLE_FileNotOpen);
    EXPECT_EQ(s.Record().HELPTIP.Str(), kNoTipText);
    EXPECT_NE(s.Write(kTipInsert, ""), 0);
    if (c.write_garbage) {
      EXPECT_EQ(rt_test::ReadAll(c.path), garbage);
    }
  }
}

TEST(TipStore, WidthMemo) {
  TipRecord r;
  EXPECT_EQ(StoredTipWidth(r), 0);  // never written
  for (int16_t w : {int16_t(1), int16_t(306), int16_t(-5), int16_t(32767)}) {
    SetStoredTipWidth(r, w);
    EXPECT_EQ(StoredTipWidth(r), w);
  }
}

// A tip file of the older layout: fixed texts of 900 and 1500 characters, no width.
struct OldTip {
  rt::Text<50> PROCEDURENAME;
  rt::Text<50> CONTROLNAME;
  rt::Text<20> CONTROLTYPE;
  rt::Text<900> HELPTIP;
  rt::Text<1500> SETTINGS;
  static const rt::RecordLayout& Layout() {
    using R = OldTip;
    static const rt::RecordLayout l(
        "TipwellOld", sizeof(R),
        {RT_FIELD(R, PROCEDURENAME), RT_FIELD(R, CONTROLNAME), RT_FIELD(R, CONTROLTYPE),
         RT_FIELD(R, HELPTIP), RT_FIELD(R, SETTINGS)});
    return l;
  }
};

void WriteOldFile(const std::string& path, int records) {
  rt::TableOf<OldTip> t({{"TWG:PROCEDURENAMEKEY", {1, 2}, rt::KEY_Dup | rt::KEY_NoCase},
                         {"TWG:CONTROLTYPEKEY", {3}, rt::KEY_Dup | rt::KEY_NoCase},
                         {"TWG:CONTROLNAMEKEY", {2, 1}, rt::KEY_Dup | rt::KEY_NoCase}},
                        "TWG");
  t.SetName(path);
  ASSERT_EQ(t.Create(), 0);
  ASSERT_EQ(t.Open(), 0);
  for (int i = 1; i <= records; ++i) {
    t.rec = OldTip{};
    t.rec.PROCEDURENAME = "P";
    t.rec.CONTROLNAME = "?C" + std::to_string(i);
    t.rec.CONTROLTYPE = "BUTTON";
    t.rec.HELPTIP = "old tip " + std::to_string(i) + std::string(880, 'x');
    t.rec.SETTINGS = "[S  1]FONT;Serif\xAB";
    ASSERT_EQ(t.Add(), 0);
  }
}

// The first open converts it: every record kept with its texts whole and the default width;
// the old file stays beside it as "twTemp$).)$(".
TEST(TipStore, AnOldLayoutFileIsConverted) {
  rt_test::TempFolder dir;
  const std::string path = dir / "tipwell.twh";
  WriteOldFile(path, 3);
  TipStore s;
  ASSERT_EQ(s.Open(path), 0) << s.OpenErrorText();
  EXPECT_EQ(s.Names().size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    const std::string control = "?C" + std::to_string(i);
    ASSERT_EQ(s.Load("P", control, "BUTTON"), 0);
    EXPECT_TRUE(s.Found());
    EXPECT_EQ(s.Record().HELPTIP.Str(), "old tip " + std::to_string(i) + std::string(880, 'x'));
    EXPECT_EQ(s.Record().SETTINGS.Str(), "[S  1]FONT;Serif\xAB");
    EXPECT_EQ(StoredTipWidth(s.Record()), 0);
    EXPECT_GT(s.Record().LASTEDITDATE, 0);
  }
  rt::StoredTableDef old;
  ASSERT_EQ(rt::Table::ReadStoredDef(dir / kTipOldFile, old), 0);
  EXPECT_EQ(old.layout->Count(), 5);
  // Converted once: the next open finds the current layout.
  s.Close();
  TipStore again;
  ASSERT_EQ(again.Open(path), 0);
  EXPECT_EQ(again.Names().size(), 3u);
}

// Where a tip window finds the old file, the conversion runs in the wait window on its thread.
TEST(TipStore, TheWaitWindowConverts) {
  rt_test::TempFolder dir;
  const std::string path = dir / "tipwell.twh";
  WriteOldFile(path, 2);
  rt::Attach("tip upgrade test");
  TipStore s;
  EXPECT_EQ(s.Open(path, {}, twUpgradeTipFile), 0) << s.OpenErrorText();
  EXPECT_EQ(s.Names().size(), 2u);
  rt::Detach();
}

// A file of another layout without the tip's fields is reported and left as it was.
TEST(TipStore, AFileOfAnotherLayoutIsLeftAlone) {
  struct Bare {
    rt::Text<10> NAME;
    static const rt::RecordLayout& Layout() {
      static const rt::RecordLayout l("Bare", sizeof(Bare), {RT_FIELD(Bare, NAME)});
      return l;
    }
  };
  rt_test::TempFolder dir;
  const std::string path = dir / "tipwell.twh";
  rt::TableOf<Bare> bare({{"K", {1}, rt::KEY_Dup}}, "Bare");
  bare.SetName(path);
  ASSERT_EQ(bare.Create(), 0);
  TipStore s;
  EXPECT_EQ(s.Open(path), rt::TABLE_InvalidRecordDeclaration);
  EXPECT_FALSE(s.Sound());
  rt::StoredTableDef def;
  ASSERT_EQ(rt::Table::ReadStoredDef(path, def), 0);
  EXPECT_EQ(def.layout->Count(), 1);  // untouched
  EXPECT_FALSE(std::filesystem::exists(dir / kTipOldFile));
}

}  // namespace
}  // namespace help

namespace help {
namespace {

// Mended: two tip windows that found the file missing at the same moment both made it: the
// second making removed the file the first had just made and opened (what the first wrote was
// lost with it), or one of them could not open it at all.
TEST(TipStoreRace, TwoWindowsMakingTheFileAtOnceKeepOneFile) {
  rt_test::TempFolder dir;
  int lost = 0;
  for (int round = 0; round < 25 && lost == 0; ++round) {
    const std::string path = dir / ("tips" + std::to_string(round) + ".twh");
    std::atomic<int> ready{0};
    TipStore a, b;
    int rc_a = -1, rc_b = -1;
    auto open = [&](TipStore& s, int& rc) {
      ++ready;
      while (ready < 2) {
      }
      rc = s.Open(path);
    };
    std::thread ta([&] { open(a, rc_a); }), tb([&] { open(b, rc_b); });
    ta.join();
    tb.join();
    ASSERT_EQ(rc_a, 0) << a.OpenErrorText();
    ASSERT_EQ(rc_b, 0) << b.OpenErrorText();
    a.Load("P", "?A", "BUTTON");
    a.Record().HELPTIP = "kept";
    ASSERT_EQ(a.Write(kTipInsert, ""), 0);
    a.Close();
    b.Close();
    TipStore c;
    ASSERT_EQ(c.Open(path), 0);
    c.Load("P", "?A", "BUTTON");
    if (c.Record().HELPTIP.Str() != "kept") ++lost;
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace help
