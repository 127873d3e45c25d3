#include "rt/table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "rt/safe_path.h"
#include "rt/tests/fifo_wait.h"
#include "rt/tests/temp_folder.h"

namespace {

using rt_test::TempFolder;

struct Msg {
  rt::Text<12> BOX;
  int32_t ID = 0;
  int64_t SIZE = 0;
  uint8_t FLAG = 0;
  rt::CText<40> FILE;
  double RATE = 0;
  int16_t DELTA = 0;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Msg", sizeof(Msg),
        {RT_FIELD(Msg, BOX), RT_FIELD(Msg, ID), RT_FIELD(Msg, SIZE), RT_FIELD(Msg, FLAG),
         RT_FIELD(Msg, FILE), RT_FIELD(Msg, RATE), RT_FIELD(Msg, DELTA)});
    return l;
  }
};

enum { kBoxFlagSize = 1, kFile, kBox, kBoxId, kRateDelta, kFileExact };
enum { fBOX = 1, fID, fSIZE, fFLAG, fFILE, fRATE, fDELTA };

std::vector<rt::KeyDef> MsgKeys() {
  using rt::KEY_Dup, rt::KEY_NoCase, rt::KEY_Opt;
  return {
      {"MSG:Box_Flag_Size_Key", {fBOX, -fFLAG, fSIZE}, KEY_Dup | KEY_NoCase},
      {"MSG:File_Key", {fFILE}, KEY_Dup | KEY_NoCase | KEY_Opt},
      {"MSG:Box_Key", {fBOX}, KEY_Dup | KEY_NoCase | KEY_Opt},
      {"MSG:Box_Id_Key", {fBOX, fID}, KEY_Dup | KEY_NoCase | KEY_Opt},
      {"MSG:Rate_Delta_Key", {-fRATE, fDELTA}, KEY_Dup},
      {"MSG:File_Exact_Key", {fFILE}, KEY_Dup},
  };
}

using MsgTable = rt::TableOf<Msg>;

Msg MakeMsg(std::string_view box, int32_t id, int64_t size = 0, uint8_t flag = 0,
            std::string_view file = "", double rate = 0, int16_t delta = 0) {
  Msg m;
  m.BOX = box;
  m.ID = id;
  m.SIZE = size;
  m.FLAG = flag;
  m.FILE = file;
  m.RATE = rate;
  m.DELTA = delta;
  return m;
}

// The order a key gives, worked out independently of the table: field by field as the
// runtime compares (texts without trailing blanks, case folded for NOCASE keys, descending
// fields reversed), equal keys in insertion order; OPT keys leave out all-empty records.
std::vector<int32_t> ExpectedOrder(const std::vector<Msg>& rows, const rt::KeyDef& key) {
  auto text = [&](std::string_view s) {
    return (key.attr & rt::KEY_NoCase) ? rt::Upper(s) : std::string(s);
  };
  auto cmp_field = [&](const Msg& a, const Msg& b, int f) -> int {
    auto three = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (f) {
      case fBOX:
        return rt::CompareBlank(text(a.BOX.Raw()), text(b.BOX.Raw()));
      case fID:
        return three(a.ID, b.ID);
      case fSIZE:
        return three(a.SIZE, b.SIZE);
      case fFLAG:
        return three(a.FLAG, b.FLAG);
      case fFILE: {
        const int c = text(a.FILE.View()).compare(text(b.FILE.View()));
        return c < 0 ? -1 : c > 0;
      }
      case fRATE:
        return three(a.RATE, b.RATE);
      case fDELTA:
        return three(a.DELTA, b.DELTA);
    }
    return 0;
  };
  std::vector<size_t> idx;
  for (size_t i = 0; i < rows.size(); ++i) {
    bool empty = true;
    for (int f : key.fields) {
      const Msg& m = rows[i];
      switch (std::abs(f)) {
        case fBOX:
          empty &= m.BOX.Empty();
          break;
        case fID:
          empty &= m.ID == 0;
          break;
        case fSIZE:
          empty &= m.SIZE == 0;
          break;
        case fFLAG:
          empty &= m.FLAG == 0;
          break;
        case fFILE:
          empty &= m.FILE.Empty();
          break;
        case fRATE:
          empty &= m.RATE == 0;
          break;
        case fDELTA:
          empty &= m.DELTA == 0;
          break;
      }
    }
    if (!((key.attr & rt::KEY_Opt) && empty)) idx.push_back(i);
  }
  std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
    for (int f : key.fields) {
      const int c = cmp_field(rows[x], rows[y], std::abs(f));
      if (c) return f < 0 ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<int32_t> ids;
  for (size_t i : idx) ids.push_back(rows[i].ID);
  return ids;
}

std::vector<int32_t> Scan(MsgTable& t, int key, bool forward = true) {
  std::vector<int32_t> ids;
  EXPECT_EQ(t.Set(key), 0);
  for (int guard = 0; guard < 100000; ++guard) {
    const int e = forward ? t.Next() : t.Previous();
    if (e == rt::TABLE_RecordNotAvailable) break;
    EXPECT_EQ(e, 0) << t.ErrorText() << " " << t.DriverErrorText();
    if (e) break;
    ids.push_back(t.rec.ID);
  }
  return ids;
}

struct TableTest : ::testing::Test {
  TempFolder dir;
  std::string path = dir / "Msg.tps";
  std::unique_ptr<MsgTable> Open(rt::TableOptions o = {}) {
    auto t = std::make_unique<MsgTable>(MsgKeys());
    t->SetName(path);
    EXPECT_EQ(t->Open(o), 0) << t->ErrorText() << " " << t->DriverErrorText();
    return t;
  }
  void AddAll(MsgTable& t, const std::vector<Msg>& rows) {
    for (const Msg& m : rows) {
      t.rec = m;
      ASSERT_EQ(t.Add(), 0) << t.ErrorText() << " " << t.DriverErrorText();
    }
  }
};

// Rows that stress the comparisons: case, trailing and inner blanks, bytes below the blank,
// a byte above 127, prefixes of zero-terminated texts, negative and large numbers, -0.
std::vector<Msg> AwkwardRows() {
  return {
      MakeMsg("beta", 1, 300, 0, "b/File2", 1.5, 3),
      MakeMsg("Alpha", 2, 100, 1, "a/File1", -2.5, -7),
      MakeMsg("alpha  ", 3, 100, 0, "A/FILE1", 0.0, 0),
      MakeMsg("ALPHA", 4, -5, 1, "a/File10", -0.0, 32767),
      MakeMsg("al pha", 5, 9000000000LL, 0, "", 1e300, -32768),
      MakeMsg("alpha\x01", 6, 100, 255, "a/File", -1e-300, 1),
      MakeMsg("", 7, 0, 0, "", 0, 0),
      MakeMsg("alph\xE9", 8, 7, 2, "z\xFF", 2.5, 2),
      MakeMsg("beta", 9, 300, 0, "B/file2", 1.5, 3),
      MakeMsg("Beta", 10, 300, 0, "b/File2", 1.5, 3),
  };
}

std::vector<Msg> RandomRows(unsigned seed, int n) {
  std::mt19937 rng(seed);
  const char* boxes[] = {"", "a", "A", "a ", "b", "B b", "ab", "a\x01", "\x7F"};
  const char* files[] = {"", "x", "X", "x1", "x10", "y", "Y1"};
  std::vector<Msg> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back(MakeMsg(boxes[rng() % 9], i, int64_t(rng() % 5) - 2, uint8_t(rng() % 3),
                           files[rng() % 7], double(int(rng() % 5) - 2) / 2,
                           int16_t(int(rng() % 3) - 1)));
  return rows;
}

// Every key's order, both directions, including duplicate keys in insertion order and the
// records an OPT key leaves out.
TEST_F(TableTest, EveryKeyOrdersAsTheRuntimeCompares) {
  for (const auto& rows : {AwkwardRows(), RandomRows(7, 400)}) {
    rt::Table::Remove(path);
    auto t = Open();
    AddAll(*t, rows);
    ASSERT_EQ(t->Records(), int64_t(rows.size()));
    const auto keys = MsgKeys();
    for (int k = 1; k <= int(keys.size()); ++k) {
      SCOPED_TRACE(keys[size_t(k - 1)].name);
      const auto expected = ExpectedOrder(rows, keys[size_t(k - 1)]);
      EXPECT_EQ(Scan(*t, k), expected);
      auto backwards = Scan(*t, k, false);
      std::reverse(backwards.begin(), backwards.end());
      EXPECT_EQ(backwards, expected);
    }
    std::vector<int32_t> file_order;
    for (const Msg& m : rows) file_order.push_back(m.ID);
    EXPECT_EQ(Scan(*t, 0), file_order);
  }
}

TEST_F(TableTest, AwkwardValuesComeBackExactly) {
  auto t = Open();
  const auto rows = AwkwardRows();
  AddAll(*t, rows);
  t->Close();
  t = Open();
  ASSERT_EQ(t->Set(0), 0);
  for (const Msg& m : rows) {
    ASSERT_EQ(t->Next(), 0);
    EXPECT_EQ(std::string(t->rec.BOX.Raw()), std::string(m.BOX.Raw()));
    EXPECT_EQ(t->rec.FILE.View(), m.FILE.View());
    EXPECT_EQ(t->rec.SIZE, m.SIZE);
    EXPECT_EQ(t->rec.FLAG, m.FLAG);
    EXPECT_EQ(t->rec.RATE, m.RATE);
    EXPECT_EQ(t->rec.DELTA, m.DELTA);
  }
  EXPECT_EQ(t->Next(), rt::TABLE_RecordNotAvailable);
}

TEST_F(TableTest, GetByKeyFindsTheFirstDuplicateAndTheScanGoesOnFromIt) {
  auto t = Open();
  AddAll(*t,
         {MakeMsg("b", 1), MakeMsg("A", 2), MakeMsg("a  ", 3), MakeMsg("c", 4), MakeMsg("", 5)});
  t->ClearBuffer();
  t->rec.BOX = "A";
  ASSERT_EQ(t->Get(kBox), 0);
  EXPECT_EQ(t->rec.ID, 2);
  ASSERT_EQ(t->Next(), 0);
  EXPECT_EQ(t->rec.ID, 3);
  ASSERT_EQ(t->Next(), 0);
  EXPECT_EQ(t->rec.ID, 1);
  const struct {
    const char* box;
    int32_t id;
    int result;
  } cases[] = {
      {"a", 2, 0},
      {"A   ", 2, 0},
      {"B", 1, 0},
      {"d", 0, rt::TABLE_RecordNotFound},
      {"", 0, rt::TABLE_RecordNotFound},  // left out of an OPT key
  };
  for (const auto& c : cases) {
    t->ClearBuffer();
    t->rec.BOX = c.box;
    t->rec.ID = -1;
    EXPECT_EQ(t->Get(kBox), c.result) << c.box;
    EXPECT_EQ(t->rec.ID, c.result ? -1 : c.id) << c.box;  // a miss leaves the buffer alone
  }
  t->rec = MakeMsg("a", 3);
  ASSERT_EQ(t->Get(kBoxId), 0);
  EXPECT_EQ(t->rec.BOX.View(), "a");
  EXPECT_EQ(t->Get(99), rt::TABLE_InvalidKey);
  EXPECT_EQ(t->KeyNumber("msg:box_id_key"), kBoxId);
  EXPECT_EQ(t->KeyNumber("nothing"), 0);
}

TEST_F(TableTest, SetFromStartsAtTheValueInBothDirections) {
  auto t = Open();
  AddAll(*t, {MakeMsg("a", 1), MakeMsg("b", 2), MakeMsg("b", 3), MakeMsg("d", 4)});
  const struct {
    const char* from;
    bool forward;
    std::vector<int32_t> ids;
  } cases[] = {
      {"b", true, {2, 3, 4}},  {"b", false, {3, 2, 1}}, {"c", true, {4}},
      {"c", false, {3, 2, 1}}, {"e", true, {}},         {"0", false, {}},
  };
  for (const auto& c : cases) {
    t->ClearBuffer();
    t->rec.BOX = c.from;
    ASSERT_EQ(t->SetFrom(kBox), 0);
    std::vector<int32_t> ids;
    for (int guard = 0; guard < 10 && (c.forward ? t->Next() : t->Previous()) == 0; ++guard)
      ids.push_back(t->rec.ID);
    EXPECT_EQ(ids, c.ids) << c.from << (c.forward ? " next" : " previous");
    if (!c.forward) continue;
    // One query reads the same records; a scan stopped there goes on with Next.
    t->ClearBuffer();
    t->rec.BOX = c.from;
    std::vector<int32_t> scanned;
    ASSERT_EQ(t->ScanFrom(kBox, [&] { return scanned.push_back(t->rec.ID), true; }), 0);
    EXPECT_EQ(scanned, c.ids) << c.from << " scan";
    // A scan of some fields reads those and leaves the buffer's others alone.
    t->ClearBuffer();
    t->rec.BOX = c.from;
    t->rec.SIZE = 777;
    const int id_only[] = {Msg::Layout().Find("ID")};
    scanned.clear();
    ASSERT_EQ(t->ScanFrom(kBox, id_only,
                          [&] {
                            EXPECT_EQ(t->rec.SIZE, 777);
                            return scanned.push_back(t->rec.ID), true;
                          }),
              0);
    EXPECT_EQ(scanned, c.ids) << c.from << " scan of a field";
    if (c.ids.size() < 2) continue;
    t->rec.BOX = c.from;
    scanned.clear();
    ASSERT_EQ(t->ScanFrom(kBox, [&] { return scanned.push_back(t->rec.ID), false; }), 0);
    ASSERT_EQ(t->Next(), 0);
    scanned.push_back(t->rec.ID);
    EXPECT_EQ(scanned, std::vector<int32_t>(c.ids.begin(), c.ids.begin() + 2)) << c.from;
    t->rec.BOX = c.from;
    scanned.clear();
    ASSERT_EQ(t->ScanFrom(kBox, id_only, [&] { return scanned.push_back(t->rec.ID), false; }), 0);
    ASSERT_EQ(t->Next(), 0);
    scanned.push_back(t->rec.ID);
    EXPECT_EQ(scanned, std::vector<int32_t>(c.ids.begin(), c.ids.begin() + 2)) << c.from;
  }
  EXPECT_EQ(t->ScanFrom(0, [] { return true; }), rt::TABLE_InvalidKey);
}

// Deleting the current record in a scan (every one, every other one, the last one) neither
// skips nor repeats a record, in either direction, also with duplicate keys.
TEST_F(TableTest, DeleteDuringAScan) {
  const std::vector<Msg> rows = {MakeMsg("m", 1), MakeMsg("m", 2), MakeMsg("n", 3),
                                 MakeMsg("m", 4), MakeMsg("o", 5), MakeMsg("m", 6)};
  const struct {
    const char* name;
    bool forward;
    std::function<bool(int32_t)> doomed;
  } cases[] = {
      {"all forward", true, [](int32_t) { return true; }},
      {"all backward", false, [](int32_t) { return true; }},
      {"odd forward", true, [](int32_t id) { return id % 2 == 1; }},
      {"even backward", false, [](int32_t id) { return id % 2 == 0; }},
      {"last", true, [](int32_t id) { return id == 5; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Table::Remove(path);
    auto t = Open();
    AddAll(*t, rows);
    const auto expected = Scan(*t, kBoxFlagSize, c.forward);
    std::vector<int32_t> seen, kept;
    ASSERT_EQ(t->Set(kBoxFlagSize), 0);
    for (int guard = 0; guard < 20; ++guard) {
      const int e = c.forward ? t->Next() : t->Previous();
      if (e) {
        EXPECT_EQ(e, rt::TABLE_RecordNotAvailable);
        break;
      }
      seen.push_back(t->rec.ID);
      if (c.doomed(t->rec.ID)) {
        ASSERT_EQ(t->Delete(), 0);
        EXPECT_EQ(t->Delete(), rt::TABLE_RecordNotAvailable);  // no current record now
      } else
        kept.push_back(t->rec.ID);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Scan(*t, kBoxFlagSize, c.forward), kept);
  }
}

// Deleting by position (positions gathered by a scan first): only those records go, a second
// deletion finds nothing, and the current record stays current unless it was the one deleted.
TEST_F(TableTest, DeleteAtPositions) {
  auto t = Open();
  AddAll(*t, {MakeMsg("m", 1), MakeMsg("m", 2), MakeMsg("n", 3), MakeMsg("m", 4)});
  std::map<int32_t, int64_t> at;
  ASSERT_EQ(t->Set(kBox), 0);
  while (t->Next() == 0) at[t->rec.ID] = t->Position();
  ASSERT_EQ(at.size(), 4u);
  ASSERT_EQ(t->Begin(), 0);
  ASSERT_EQ(t->GetPosition(at[4]), 0);
  EXPECT_EQ(t->DeleteAt(at[2]), 0);
  EXPECT_EQ(t->DeleteAt(at[2]), rt::TABLE_RecordNotAvailable);
  EXPECT_EQ(t->Position(), at[4]);  // another record's deletion leaves the current one
  EXPECT_EQ(t->DeleteAt(at[4]), 0);
  EXPECT_EQ(t->Position(), 0);
  EXPECT_EQ(t->Delete(), rt::TABLE_RecordNotAvailable);
  ASSERT_EQ(t->Commit(), 0);
  EXPECT_EQ(Scan(*t, kBox), (std::vector<int32_t>{1, 3}));
}

// Deleting many positions at once (more than one statement's worth): all go in one step, and
// when one of them is not there, outside a transaction none of them goes.
TEST_F(TableTest, DeleteAtManyPositions) {
  auto t = Open();
  std::vector<Msg> rows;
  for (int32_t i = 1; i <= 600; ++i) rows.push_back(MakeMsg(i % 3 ? "m" : "n", i));
  AddAll(*t, rows);
  std::vector<int64_t> doomed;
  std::vector<int32_t> kept;
  ASSERT_EQ(t->Set(0), 0);
  while (t->Next() == 0) {
    if (t->rec.BOX == "m")
      doomed.push_back(t->Position());
    else
      kept.push_back(t->rec.ID);
  }
  ASSERT_EQ(doomed.size(), 400u);

  std::vector<int64_t> with_gone = doomed;
  with_gone.push_back(with_gone.back() + 100000);  // no such record
  EXPECT_EQ(t->DeleteAt(with_gone), rt::TABLE_RecordNotAvailable);
  EXPECT_EQ(t->Records(), 600);

  EXPECT_EQ(t->DeleteAt(doomed), 0);
  EXPECT_EQ(t->Records(), 200);
  EXPECT_EQ(Scan(*t, kBoxId), kept);
  EXPECT_EQ(t->DeleteAt(std::vector<int64_t>{}), 0);
}

// Updating records in a scan: renumbering (a field outside the scan key, as a mailbox's
// messages are renumbered) visits each record once; a record whose key moves on is met where
// it now stands.
TEST_F(TableTest, PutDuringAScan) {
  auto t = Open();
  AddAll(*t, {MakeMsg("m", 7), MakeMsg("n", 8), MakeMsg("m", 9), MakeMsg("m", 12)});
  t->ClearBuffer();
  t->rec.BOX = "m";
  ASSERT_EQ(t->SetFrom(kBox), 0);
  int32_t next_id = 1;
  for (int guard = 0; guard < 10 && t->Next() == 0 && t->rec.BOX == "m"; ++guard) {
    t->rec.ID = next_id++;
    ASSERT_EQ(t->Put(), 0);
  }
  EXPECT_EQ(next_id, 4);
  EXPECT_EQ(Scan(*t, kBoxId), (std::vector<int32_t>{1, 2, 3, 8}));

  ASSERT_EQ(t->Set(kBox), 0);
  ASSERT_EQ(t->Next(), 0);  // the first "m"
  t->rec.BOX = "z";
  ASSERT_EQ(t->Put(), 0);
  std::vector<int32_t> rest;
  for (int guard = 0; guard < 10 && t->Next() == 0; ++guard) rest.push_back(t->rec.ID);
  EXPECT_TRUE(rest.empty());  // the scan followed the record to "z", the last value
  ASSERT_EQ(t->Previous(), 0);
  EXPECT_EQ(t->rec.ID, 8);
}

TEST_F(TableTest, UniqueKeysRefuseDuplicates) {
  struct U {
    rt::Text<8> CODE;
    int32_t N = 0;
    static const rt::RecordLayout& Layout() {
      static const rt::RecordLayout l("U", sizeof(U), {RT_FIELD(U, CODE), RT_FIELD(U, N)});
      return l;
    }
  };
  rt::TableOf<U> t({{"U:Code_Key", {1}, rt::KEY_NoCase}});
  t.SetName(dir / "U.tps");
  ASSERT_EQ(t.Open(), 0);
  t.rec.CODE = "abc";
  t.rec.N = 1;
  ASSERT_EQ(t.Add(), 0);
  t.rec.CODE = "ABC  ";
  t.rec.N = 2;
  EXPECT_EQ(t.Add(), rt::TABLE_DuplicateKey);
  EXPECT_EQ(t.ErrorText(), "Creates Duplicate Key");
  t.rec.CODE = "xyz";
  ASSERT_EQ(t.Add(), 0);
  t.rec.CODE = "Abc";
  EXPECT_EQ(t.Put(), rt::TABLE_DuplicateKey);
  EXPECT_EQ(t.Records(), 2);
  t.rec.CODE = "XYZ";
  ASSERT_EQ(t.Get(1), 0);
  EXPECT_EQ(t.rec.CODE.View(), "xyz");  // the failed Put changed nothing
}

// A table is never written through a link planted at its file's name; the file it names keeps
// what it held.
TEST_F(TableTest, ALinkPlantedAtTheFileIsNotWrittenThrough) {
  auto t = Open();
  AddAll(*t, {MakeMsg("x", 1)});
  t->Close();
  const std::string outside = dir / "outside.tps";
  ASSERT_EQ(::rename(path.c_str(), outside.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
  EXPECT_EQ(t->Open(), rt::TABLE_AccessDenied);
  EXPECT_FALSE(t->IsOpen());
  t->SetName(outside);
  ASSERT_EQ(t->Open(), 0);
  EXPECT_EQ(t->Records(), 1);
}

// SQL that names another file (ATTACH, VACUUM INTO, which attaches its target) is refused on a
// table's connection, read-only or not: no file is made, the table stays as it was.
TEST_F(TableTest, AStatementNamingAnotherFileIsRefused) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only);
    rt::TableOptions o;
    o.create = !read_only;
    o.read_only = read_only;
    auto t = Open(o);
    ASSERT_NE(t->ConnectionForTest(), nullptr);
    const std::string other = dir / "other.db", copy = dir / "copy.db";
    for (const std::string& sql :
         {"ATTACH '" + other + "' AS other", std::string("ATTACH '' AS temporary"),
          "VACUUM INTO '" + copy + "'", "VACUUM main INTO '" + copy + "'"}) {
      SCOPED_TRACE(sql);
      char* why = nullptr;
      EXPECT_NE(sqlite3_exec(t->ConnectionForTest(), sql.c_str(), nullptr, nullptr, &why),
                SQLITE_OK);
      EXPECT_NE(why, nullptr);
      sqlite3_free(why);
    }
    struct stat st {};
    EXPECT_NE(::stat(other.c_str(), &st), 0);
    EXPECT_NE(::stat(copy.c_str(), &st), 0);
    if (!read_only) {
      t->rec = MakeMsg("box", 1);
      EXPECT_EQ(t->Add(), 0);
    }
    EXPECT_EQ(t->Records(), 1);
  }
}

// A table's main file that is a second name of a file elsewhere (a hard link, empty or a
// table), or a FIFO: every way in (an open, a removal of a shared file's table, the stored
// declaration read back) is refused at once with a notice naming it, and nothing is written
// to the other file or changes its mode.
TEST_F(TableTest, AMainFileWithASecondNameOrAFifoIsNeitherOpenedNorWritten) {
  const std::string outside = dir / "outside";
  const struct {
    const char* name;
    std::function<int(const std::string&)> act;
  } ways[] = {
      {"opened",
       [](const std::string& p) {
         MsgTable t(MsgKeys());
         t.SetName(p);
         return t.Open();
       }},
      {"a shared file's table removed",
       [](const std::string& p) { return rt::Table::Remove(p + "\\!Msgs"); }},
      {"declaration read back",
       [](const std::string& p) {
         rt::StoredTableDef def;
         return rt::Table::ReadStoredDef(p, def);
       }},
  };
  std::vector<std::string> reports;
  rt::SetLinkRefusedReport([&](const std::string& t) { reports.push_back(t); });
  for (const char* what : {"empty", "table", "fifo"}) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(what) + ", " + way.name);
      ::unlink(path.c_str());
      ::unlink(outside.c_str());
      if (std::string(what) == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      } else {
        if (std::string(what) == "table") {
          Open();  // a table of its own, made while the name was its only one
          ASSERT_EQ(::rename(path.c_str(), outside.c_str()), 0);
        } else {
          rt_test::WriteAll(outside, "");
        }
        ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
        ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0);
      }
      const std::string before =
          std::string(what) == "fifo" ? std::string() : rt_test::ReadAll(outside);
      reports.clear();
      auto done = std::async(std::launch::async, way.act, path);
      EXPECT_EQ(rt_test::WaitWatchingFifo(path, done), rt_test::FifoWait::kNone)
          << "waited on the FIFO";
      EXPECT_EQ(done.get(), rt::TABLE_AccessDenied);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports[0].find("Refused: " + path), 0u) << reports[0];
      if (std::string(what) != "fifo") {
        EXPECT_EQ(rt_test::ReadAll(outside), before);
        struct stat st {};
        ASSERT_EQ(::stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_nlink, 2u);
      }
    }
  }
  rt::SetLinkRefusedReport(nullptr);
  ::unlink(path.c_str());
  auto fine = Open();  // the name alone again: a table as ever
  EXPECT_EQ(fine->Records(), 0);
}

// A file SQLite keeps beside a table (its journal, its write-ahead log and index) made a link, a
// second name of a file elsewhere or junk while a connection is open: a new connection is
// refused at once (no wait for a lock that never comes, nothing written through it), once per
// file reported, and opens again by itself once the file is gone.
TEST_F(TableTest, ATableWhoseSideFileIsALinkOrJunkIsRefusedAtOnce) {
  auto first = Open();
  AddAll(*first, {MakeMsg("x", 1)});
  const std::string outside = dir / "outside";
  std::vector<std::string> reports;
  rt::SetLinkRefusedReport([&](const std::string& t) { reports.push_back(t); });
  const struct {
    const char* side;
    const char* what;  // "link", "hard" (a second name) or the junk written there
    const char* said;
  } cases[] = {
      {"-journal", "link", "is a symbolic link"},
      {"-journal", "junk bytes that no SQLite wrote, not even a header", "is no journal SQLite"},
      {"-journal", "hard", "has another name too"},
      {"-wal", "link", "is a symbolic link"},
      {"-shm", "link", "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.what);
    rt_test::WriteAll(outside, "outside");
    const std::string side = path + c.side;
    const std::string kept = side + ".kept";
    if (::rename(side.c_str(), kept.c_str()) != 0) {
      ASSERT_EQ(errno, ENOENT);
    }
    if (std::string(c.what) == "link")
      ASSERT_EQ(::symlink(outside.c_str(), side.c_str()), 0);
    else if (std::string(c.what) == "hard")
      ASSERT_EQ(::link(outside.c_str(), side.c_str()), 0);
    else
      rt_test::WriteAll(side, c.what);
    reports.clear();
    for (int i = 0; i < 2; ++i) {
      MsgTable again(MsgKeys());
      again.SetName(path);
      EXPECT_EQ(again.Open(), rt::TABLE_AccessDenied);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Refused: " + side + " " + c.said), std::string::npos) << reports[0];
    EXPECT_EQ(rt_test::ReadAll(outside), "outside");
    ASSERT_EQ(::unlink(side.c_str()), 0);
    if (::rename(kept.c_str(), side.c_str()) != 0) {
      ASSERT_EQ(errno, ENOENT);
    }
    auto fine = Open();
    EXPECT_EQ(fine->Records(), 1);
  }
  rt::SetLinkRefusedReport(nullptr);
}

// A side file's trouble that changes with no walk between (the opens meanwhile were of
// connections already open) is reported again: the link, then the junk in its place; the same
// junk again is not.
TEST_F(TableTest, ASideFileWhoseTroubleChangesUnseenIsReportedAgain) {
  auto first = Open();
  AddAll(*first, {MakeMsg("x", 1)});
  const std::string outside = dir / "outside";
  rt_test::WriteAll(outside, "outside");
  const std::string journal = path + "-journal";
  std::vector<std::string> reports;
  rt::SetLinkRefusedReport([&](const std::string& t) { reports.push_back(t); });
  auto refused = [&] {
    MsgTable again(MsgKeys());
    again.SetName(path);
    EXPECT_EQ(again.Open(), rt::TABLE_AccessDenied);
  };
  ASSERT_EQ(::symlink(outside.c_str(), journal.c_str()), 0);
  refused();
  ASSERT_EQ(::unlink(journal.c_str()), 0);
  rt_test::WriteAll(journal, "junk bytes that no SQLite wrote");
  refused();
  refused();
  rt::SetLinkRefusedReport(nullptr);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("Refused: " + journal + " is a symbolic link"), std::string::npos)
      << reports[0];
  EXPECT_NE(reports[1].find("Refused: " + journal + " is no journal SQLite wrote"),
            std::string::npos)
      << reports[1];
  EXPECT_EQ(rt_test::ReadAll(outside), "outside");
  ASSERT_EQ(::unlink(journal.c_str()), 0);
  EXPECT_EQ(Open()->Records(), 1);
}

TEST_F(TableTest, OpeningFiles) {
  rt::TableOptions no_create;
  no_create.create = false;
  MsgTable t(MsgKeys());
  t.SetName(path);
  EXPECT_EQ(t.Open(no_create), rt::TABLE_FileNotFound);
  EXPECT_FALSE(t.IsOpen());
  ASSERT_EQ(t.Open(), 0);  // created when missing
  EXPECT_EQ(t.Open(), rt::TABLE_FileAlreadyOpen);
  t.rec = MakeMsg("x", 1);
  ASSERT_EQ(t.Add(), 0);
  t.Close();
  ASSERT_EQ(t.Open(no_create), 0);
  EXPECT_EQ(t.Records(), 1);
  t.Close();
  EXPECT_EQ(t.Records(), -rt::TABLE_FileNotOpen);
  EXPECT_EQ(t.Add(), rt::TABLE_FileNotOpen);

  // The same file under another declaration.
  auto other_keys = MsgKeys();
  other_keys.pop_back();
  MsgTable fewer_keys(other_keys);
  fewer_keys.SetName(path);
  EXPECT_EQ(fewer_keys.Open(), rt::TABLE_InvalidRecordDeclaration);
  EXPECT_FALSE(fewer_keys.IsOpen());
  struct Other {
    rt::Text<13> BOX;
    static const rt::RecordLayout& Layout() {
      static const rt::RecordLayout l("Other", sizeof(Other), {RT_FIELD(Other, BOX)});
      return l;
    }
  };
  rt::TableOf<Other> other({});
  other.SetName(path);
  EXPECT_EQ(other.Open(), rt::TABLE_InvalidRecordDeclaration);

  const struct {
    const char* name;
    const char* content;
    int result;
  } bad[] = {
      {"garbage.tps", "this is not a table file, not even close to one....................", 36},
      {"missing/x.tps", nullptr, rt::TABLE_PathNotFound},
  };
  for (const auto& b : bad) {
    if (b.content) rt_test::WriteAll(dir / b.name, b.content);
    MsgTable x(MsgKeys());
    x.SetName(dir / b.name);
    EXPECT_EQ(x.Open(), b.result) << b.name;
    EXPECT_FALSE(x.IsOpen());
  }
  EXPECT_EQ(rt_test::ReadAll(dir / "garbage.tps").substr(0, 7), "this is");  // left alone
}

// Several tables in one file: each keeps its own records, keys and declaration; one missing
// from the file is "not found" (so it can be created), and removing one leaves the others.
TEST_F(TableTest, TablesSharingOneFile) {
  const std::string file = dir / "Shared.Tps";
  struct Other {
    rt::Text<13> BOX;
    int16_t N = 0;
    static const rt::RecordLayout& Layout() {
      static const rt::RecordLayout l("Other", sizeof(Other),
                                      {RT_FIELD(Other, BOX), RT_FIELD(Other, N)});
      return l;
    }
  };
  MsgTable a(MsgKeys());
  a.SetName(file + "\\!Msgs");
  ASSERT_EQ(a.Open(), 0);
  a.rec = MakeMsg("x", 1);
  ASSERT_EQ(a.Add(), 0);
  rt::TableOf<Other> b({{"OTH:N", {2}, 0}});
  b.SetName(file + "\\!other");
  rt::TableOptions no_create;
  no_create.create = false;
  EXPECT_EQ(b.Open(no_create), rt::TABLE_FileNotFound);
  ASSERT_EQ(b.Open(), 0);
  for (int16_t n : {3, 1, 2}) {
    b.rec.N = n;
    ASSERT_EQ(b.Add(), 0);
  }
  b.rec.N = 1;
  EXPECT_EQ(b.Add(), rt::TABLE_DuplicateKey);  // its own unique key
  EXPECT_EQ(a.Records(), 1);
  EXPECT_EQ(b.Records(), 3);
  a.Close();
  b.Close();

  // The table's name is compared without regard to case; its declaration is its own.
  rt::TableOf<Other> wrong({});
  wrong.SetName(file + "\\!MSGS");
  EXPECT_EQ(wrong.Open(), rt::TABLE_InvalidRecordDeclaration);
  rt::StoredTableDef stored;
  ASSERT_EQ(rt::Table::ReadStoredDef(file + "\\!OTHER", stored), 0);
  EXPECT_EQ(stored.layout->Count(), 2);

  EXPECT_EQ(rt::Table::Remove(file + "\\!other"), 0);
  ASSERT_EQ(b.Open(no_create), rt::TABLE_FileNotFound);
  ASSERT_EQ(a.Open(no_create), 0);
  EXPECT_EQ(a.Records(), 1);
  a.Close();
  // A file that holds one table is not a file of shared tables, and the other way round.
  MsgTable whole(MsgKeys());
  whole.SetName(file);
  EXPECT_EQ(whole.Open(no_create), rt::TABLE_InvalidDataFile);
}

// Two tables of one file changed in one transaction: a rollback takes back both.
TEST_F(TableTest, ATableBesideAnotherSharesItsTransaction) {
  const std::string file = dir / "Shared.Tps";
  MsgTable a(MsgKeys()), b(MsgKeys()), other_file(MsgKeys());
  a.SetName(file + "\\!one");
  b.SetName(file + "\\!two");
  other_file.SetName(path);
  ASSERT_EQ(a.Open(), 0);
  ASSERT_EQ(b.Open(), 0);  // made, then used beside a
  b.Close();
  ASSERT_EQ(other_file.Open(), 0);
  EXPECT_EQ(b.OpenBeside(other_file), rt::TABLE_FileNotFound);
  ASSERT_EQ(b.OpenBeside(a), 0);
  for (bool keep : {false, true}) {
    ASSERT_EQ(a.Begin(), 0);
    a.rec = MakeMsg("a", 1);
    ASSERT_EQ(a.Add(), 0);
    b.rec = MakeMsg("b", 1);
    ASSERT_EQ(b.Add(), 0);
    ASSERT_EQ(keep ? a.Commit() : a.Rollback(), 0);
    EXPECT_EQ(a.Records(), keep ? 1 : 0);
    EXPECT_EQ(b.Records(), keep ? 1 : 0);
  }
  b.Close();  // the connection stays a's
  EXPECT_EQ(a.Records(), 1);
}

// A table converted to another declaration: every record made anew, keys rebuilt, the old
// bytes gone from the file; a refused record leaves the file as it was.
TEST_F(TableTest, ConvertingATableToAnotherDeclaration) {
  struct Wide {
    rt::Text<40> BOX;
    int32_t ID = 0;
    static const rt::RecordLayout& Layout() {
      static const rt::RecordLayout l("Wide", sizeof(Wide),
                                      {RT_FIELD(Wide, BOX), RT_FIELD(Wide, ID)});
      return l;
    }
  };
  const std::string file = dir / "Conv.Tps";
  {
    MsgTable keep(MsgKeys());
    keep.SetName(file + "\\!keep");
    ASSERT_EQ(keep.Open(), 0);
    keep.rec = MakeMsg("untouched", 9);
    ASSERT_EQ(keep.Add(), 0);
  }
  MsgTable t(MsgKeys());
  t.SetName(file + "\\!msgs");
  ASSERT_EQ(t.Open(), 0);
  for (int i = 1; i <= 3; ++i) {
    t.rec = MakeMsg("SECRETVALUE" + std::to_string(i), i);
    ASSERT_EQ(t.Add(), 0);
  }
  rt::TableOf<Wide> w({{"W:ID", {-2}, 0}});
  const rt::TableDef to{&Wide::Layout(), {{"W:ID", {-2}, 0}}, "wide"};
  int calls = 0;
  EXPECT_EQ(t.Convert(to, &w.rec, [&] { return ++calls < 2; }), rt::TABLE_InvalidRecordDeclaration);
  EXPECT_FALSE(t.IsOpen());
  ASSERT_EQ(t.Open(), 0);  // still the old declaration, every record there
  EXPECT_EQ(t.Records(), 3);
  // New records that collide on a unique key of the new declaration: the same.
  EXPECT_EQ(t.Convert(to, &w.rec, [&] { return w.rec.ID = 7, true; }), rt::TABLE_DuplicateKey);
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.Records(), 3);
  ASSERT_EQ(t.Convert(to, &w.rec,
                      [&] {
                        w.rec.BOX = "new " + std::to_string(t.rec.ID);
                        w.rec.ID = t.rec.ID * 10;
                        return true;
                      }),
            0);
  EXPECT_EQ(t.Open(), rt::TABLE_InvalidRecordDeclaration);
  w.SetName(file + "\\!MSGS");
  ASSERT_EQ(w.Open(), 0);
  ASSERT_EQ(w.Set(1), 0);
  std::vector<int32_t> ids;
  while (w.Next() == 0) ids.push_back(w.rec.ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{30, 20, 10}));
  w.rec.ID = 20;
  EXPECT_EQ(w.Add(), rt::TABLE_DuplicateKey);
  w.Close();
  MsgTable keep(MsgKeys());
  keep.SetName(file + "\\!keep");
  ASSERT_EQ(keep.Open(), 0);
  EXPECT_EQ(keep.Records(), 1);
  keep.Close();
  for (const std::string& f : {file, file + "-wal"}) {
    FILE* in = std::fopen(f.c_str(), "rb");
    if (!in) continue;
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
    std::fclose(in);
    EXPECT_EQ(bytes.find("SECRETVALUE"), std::string::npos) << f;
  }
}

TEST_F(TableTest, TheStoredDeclarationCanBeReadBack) {
  { Open(); }
  rt::StoredTableDef def;
  ASSERT_EQ(rt::Table::ReadStoredDef(path, def), 0);
  EXPECT_EQ(def.label, "Msg");
  ASSERT_EQ(def.layout->Count(), Msg::Layout().Count());
  for (int i = 1; i <= def.layout->Count(); ++i) {
    EXPECT_STREQ(def.layout->Field(i).name, Msg::Layout().Field(i).name);
    EXPECT_EQ(def.layout->Field(i).type, Msg::Layout().Field(i).type);
    EXPECT_EQ(def.layout->Field(i).size, Msg::Layout().Field(i).size);
    EXPECT_EQ(def.layout->Field(i).offset, Msg::Layout().Field(i).offset);
  }
  ASSERT_EQ(def.keys.size(), MsgKeys().size());
  EXPECT_EQ(def.keys[0].name, "MSG:Box_Flag_Size_Key");
  EXPECT_EQ(def.keys[0].fields, (rt::KeySpec{fBOX, -fFLAG, fSIZE}));
  // A table made from the stored declaration reads the file, with a buffer of its own.
  auto t = Open();
  t->rec = MakeMsg("keep", 5, 77);
  ASSERT_EQ(t->Add(), 0);
  t->Close();
  rt::Table generic(def.Def());
  generic.SetName(path);
  ASSERT_EQ(generic.Open(), 0);
  ASSERT_EQ(generic.Set(0), 0);
  ASSERT_EQ(generic.Next(), 0);
  EXPECT_EQ(generic.Layout().Get(generic.Buffer(), fBOX), "keep        ");
  EXPECT_EQ(generic.Layout().Get(generic.Buffer(), fSIZE), "77");
  rt::StoredTableDef none;
  EXPECT_EQ(rt::Table::ReadStoredDef(dir / "nothing.tps", none), rt::TABLE_FileNotFound);
}

// A file whose stored declaration was tampered with is refused, not trusted.
TEST_F(TableTest, AMangledDeclarationIsAnInvalidDataFile) {
  { Open(); }
  rt::StoredTableDef def;
  ASSERT_EQ(rt::Table::ReadStoredDef(path, def), 0);
  const char* mangled[] = {
      "size\t999999999999\nfield\tA\tLONG\t4\t0\n",     // a record too large
      "size\t4\nfield\tA\tLONG\t8\t0\n",                // a LONG of 8 bytes
      "size\t4\nfield\tA\tSTRING\t10\t0\n",             // a field beyond the record
      "size\t4\nfield\tA\tLONG\t4\t0\nkey\tK\t0\t2\n",  // a key on a field that is not there
      "size\t4\nfield\tA\tTEXTISH\t4\t0\n",
      "",
  };
  for (const char* text : mangled) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE tablefile SET value = ? WHERE item = 'declaration'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, text, -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(rt::Table::ReadStoredDef(path, def), rt::TABLE_InvalidDataFile) << text;
    MsgTable t(MsgKeys());
    t.SetName(path);
    EXPECT_EQ(t.Open(), rt::TABLE_InvalidDataFile) << text;
  }
}

TEST_F(TableTest, Transactions) {
  auto t = Open();
  ASSERT_EQ(t->Begin(), 0);
  EXPECT_EQ(t->Begin(), rt::TABLE_TransactionActive);
  t->rec = MakeMsg("a", 1);
  ASSERT_EQ(t->Add(), 0);
  ASSERT_EQ(t->Rollback(), 0);
  EXPECT_EQ(t->Records(), 0);
  EXPECT_EQ(t->Commit(), rt::TABLE_NoTransaction);
  ASSERT_EQ(t->Begin(), 0);
  for (int i = 1; i <= 3; ++i) {
    t->rec = MakeMsg("a", i);
    ASSERT_EQ(t->Add(), 0);
  }
  ASSERT_EQ(t->Commit(), 0);
  ASSERT_EQ(t->Begin(), 0);
  ASSERT_EQ(t->Empty(), 0);
  t->Close();  // an unfinished transaction is rolled back
  t = Open();
  EXPECT_EQ(t->Records(), 3);
}

// Records appended without key maintenance are in file order at once and in key order after
// the keys are built; until then the file says its keys must be rebuilt.
TEST_F(TableTest, AppendThenBuildKeys) {
  auto t = Open();
  const auto rows = RandomRows(11, 600);
  ASSERT_EQ(t->Begin(), 0);
  for (const Msg& m : rows) {
    t->rec = m;
    ASSERT_EQ(t->Append(), 0);
  }
  ASSERT_EQ(t->Commit(), 0);
  EXPECT_EQ(Scan(*t, 0).size(), rows.size());
  EXPECT_EQ(t->Set(kBox), rt::TABLE_KeysMustBeRebuilt);
  t->Close();
  EXPECT_EQ(t->Open(), rt::TABLE_KeysMustBeRebuilt);
  ASSERT_TRUE(t->IsOpen());
  t->rec = MakeMsg("buffer", 12345);
  ASSERT_EQ(t->BuildKeys(), 0);
  EXPECT_EQ(t->rec.ID, 12345);  // the buffer is the caller's
  for (int k : {kBoxFlagSize, kFile, kBoxId})
    EXPECT_EQ(Scan(*t, k), ExpectedOrder(rows, MsgKeys()[size_t(k - 1)]));
  t->Close();
  t = Open();
  EXPECT_EQ(Scan(*t, kBox), ExpectedOrder(rows, MsgKeys()[kBox - 1]));
}

TEST_F(TableTest, PositionsAndEmpty) {
  auto t = Open();
  AddAll(*t, {MakeMsg("a", 1), MakeMsg("b", 2)});
  const int64_t second = t->Position();
  t->rec = MakeMsg("c", 3);
  ASSERT_EQ(t->Add(), 0);
  ASSERT_EQ(t->GetPosition(second), 0);
  EXPECT_EQ(t->rec.ID, 2);
  ASSERT_EQ(t->Delete(), 0);
  EXPECT_EQ(t->GetPosition(second), rt::TABLE_RecordNotFound);
  EXPECT_EQ(t->Put(), rt::TABLE_RecordNotAvailable);
  ASSERT_EQ(t->Empty(), 0);
  EXPECT_EQ(t->Records(), 0);
  EXPECT_TRUE(Scan(*t, kBox).empty());
}

// Each thread has its own table object on the same file: its own buffer, current record and
// scan, while the other thread writes.
TEST_F(TableTest, TwoThreadsWithTheirOwnBuffers) {
  { Open(); }
  constexpr int kEach = 150;
  auto worker = [&](const char* box, std::vector<int32_t>* seen) {
    MsgTable t(MsgKeys());
    t.SetName(path);
    ASSERT_EQ(t.Open(), 0);
    for (int i = 1; i <= kEach; ++i) {
      t.rec = MakeMsg(box, i, i * 10);
      ASSERT_EQ(t.Add(), 0) << t.DriverErrorText();
      ASSERT_EQ(t.rec.BOX.View(), box);  // nobody else wrote into our buffer
      if (i % 25 == 0) {
        t.ClearBuffer();
        t.rec.BOX = box;
        t.rec.ID = i;
        ASSERT_EQ(t.Get(kBoxId), 0);
        ASSERT_EQ(t.rec.SIZE, i * 10);
      }
    }
    t.ClearBuffer();
    t.rec.BOX = box;
    ASSERT_EQ(t.SetFrom(kBoxId), 0);
    for (int guard = 0; guard < 2 * kEach && t.Next() == 0 && t.rec.BOX == box; ++guard)
      seen->push_back(t.rec.ID);
  };
  std::vector<int32_t> seen_a, seen_b;
  std::thread a(worker, "a", &seen_a), b(worker, "b", &seen_b);
  a.join();
  b.join();
  std::vector<int32_t> all(kEach);
  for (int i = 0; i < kEach; ++i) all[size_t(i)] = i + 1;
  EXPECT_EQ(seen_a, all);
  EXPECT_EQ(seen_b, all);
  EXPECT_EQ(Open()->Records(), 2 * kEach);
}

}  // namespace
