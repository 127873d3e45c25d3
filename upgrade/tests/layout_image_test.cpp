// The layout image of a declared table, and its field lists read back; stored images that are
// cut or damaged are refused without reading past their end.
#include "upgrade/layout_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "rt/record.h"
#include "upgrade/upgrade.h"

namespace {

using upgrade::FieldEntry;

struct Row {
  rt::Text<20> NAME;
  int32_t NUM = 0;
  rt::Text<50> NOTE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Row", sizeof(Row),
                                    {RT_FIELD(Row, NAME), RT_FIELD(Row, NUM), RT_FIELD(Row, NOTE)});
    return l;
  }
};

rt::TableDef Def(size_t keys = 1) {
  rt::TableDef d{&Row::Layout(), {}, "Row"};
  for (size_t i = 0; i < keys; ++i)
    d.keys.push_back({"ROW:K" + std::to_string(i), {1}, rt::KEY_Dup});
  return d;
}

class LayoutImage : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t r = -1;
    upgrade::ds_AddDriver("x", 0, r, "Tps");
  }
};

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

TEST_F(LayoutImage, ADeclarationBuildsItsImage) {
  std::string image;
  const int n = upgrade::ReadFormat(Def(), "TPS", "ROW", image, "/options", "Secret Owner");
  ASSERT_EQ(n, int(image.size()) + 1);
  const std::string head =
      "1TPS/options" + Bytes({0, 0}) + Bytes({0, 1, 0}) + Bytes({int(sizeof(Row)), 0, 0, 0});
  EXPECT_EQ(image.substr(0, head.size()), head);
  // The owner text is a password: never in the image.
  EXPECT_EQ(image.find("Secret"), std::string::npos);
  // STRING(20) has the one length byte 20, STRING(50) the bytes 32 and 50.
  EXPECT_NE(image.find(Bytes({18, 0, 20}) + "ROW:NAME" + Bytes({0})), std::string::npos);
  EXPECT_NE(image.find(Bytes({6, 0}) + "ROW:NUM" + Bytes({0})), std::string::npos);
  EXPECT_NE(image.find(Bytes({18, 0, 32, 50}) + "ROW:NOTE" + Bytes({0})), std::string::npos);

  // Built again: the same bytes; with other options only those differ.
  std::string again, other;
  upgrade::ReadFormat(Def(), "TPS", "ROW", again, "/options");
  upgrade::ReadFormat(Def(), "TPS", "ROW", other, "/OPTIONS");
  EXPECT_EQ(again, image);
  EXPECT_EQ(other.size(), image.size());
  EXPECT_EQ(other.substr(12), image.substr(12));

  // Read back, the stored field list is the declared one.
  std::vector<FieldEntry> src;
  std::string why;
  ASSERT_TRUE(upgrade::LoadSrcQueue(image, src, &why)) << why;
  EXPECT_EQ(src, upgrade::LoadDstQueue(Def(), "ROW"));
  ASSERT_EQ(src.size(), 3u);
  EXPECT_EQ(src[2].offset, 24u);
  EXPECT_EQ(src[2].len, 50u);
}

TEST_F(LayoutImage, LimitsAndUnknownDriversStoreNothing) {
  std::string image = "stale";
  EXPECT_EQ(upgrade::ReadFormat(Def(75), "TPS", "ROW", image), upgrade::kImageTooLarge);
  EXPECT_TRUE(image.empty());
  EXPECT_GT(upgrade::ReadFormat(Def(74), "TPS", "ROW", image), upgrade::kImageTooLarge);
  EXPECT_EQ(upgrade::ReadFormat(Def(), "XYZ", "ROW", image), upgrade::kImageNoDriver);
  EXPECT_TRUE(image.empty());
}

// Images of an older form (no marker), with arrays, a group, an over-field, decimals and memos:
// each entry's length and place in the record.
TEST_F(LayoutImage, StoredFormsReadWithTheirPlaces) {
  auto u32 = [](uint32_t v) { return Bytes({int(v & 255), int(v >> 8 & 255), 0, 0}); };
  std::string fields;
  fields += Bytes({6, 0x10}) + "A:ARR" + Bytes({0, 1, 32, 2});  // LONG[2]: 32 then c, 0*256+2
  fields += Bytes({22, 0}) + u32(6) + u32(2) + u32(0) + "A:GRP" + Bytes({0});  // a group
  fields += Bytes({2, 0}) + "A:G1" + Bytes({0});                               // SHORT
  fields += Bytes({10, 0, 2, 1}) + "A:G2" + Bytes({0});           // DECIMAL(3,1): 2 bytes
  fields += Bytes({18, 0x08, 4}) + "A:OV" + Bytes({0, 0x80});     // STRING(4) over A:GRP
  fields += Bytes({18, 0x08, 3}) + "A:NOTOV" + Bytes({0, 0x01});  // top bit clear: not over
  fields += Bytes({1, 0x05, 'x', 0}) + "A:B" + Bytes({0}) + "ext" + Bytes({0});  // picture, ext
  const uint32_t record = 8 + 4 + 3 + 1;
  std::string image = "TPS" + Bytes({0, 0, 0, 0, 1}) + u32(record) +  // no marker, one memo
                      Bytes({0}) + u32(100) + Bytes({0}) + "A:MEMO" + Bytes({0}) +
                      Bytes({0x16, 0}) + u32(record) + u32(7) + u32(14 + uint32_t(fields.size())) +
                      fields;
  std::vector<FieldEntry> src;
  std::string why;
  ASSERT_TRUE(upgrade::LoadSrcQueue(image, src, &why)) << why;
  ASSERT_EQ(src.size(), 8u);
  const struct {
    const char* name;
    uint32_t len, offset;
  } want[] = {{"A:ARR", 4, 0}, {"A:GRP", 0, 8},    {"A:G1", 2, 8}, {"A:G2", 2, 10},
              {"A:OV", 4, 12}, {"A:NOTOV", 3, 12}, {"A:B", 1, 15}, {"A:MEMO", 100, 0}};
  for (size_t i = 0; i < src.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(src[i].name, want[i].name);
    EXPECT_EQ(src[i].len, want[i].len);
    if (i < 7) {
      EXPECT_EQ(src[i].offset, want[i].offset);
    }
  }
  EXPECT_EQ(src[0].dims, 1);
  EXPECT_EQ(src[0].dim[0], 2);
  EXPECT_EQ(src[3].places, 1);
  EXPECT_EQ(src[6].picture, "x");
  EXPECT_EQ(src[7].type, upgrade::kTypeMemo);

  // Every shorter piece is refused; so is a field list that claims more than it holds.
  for (size_t n = 0; n < image.size(); ++n)
    EXPECT_FALSE(upgrade::LoadSrcQueue(image.substr(0, n), src)) << n;
  std::string longer = image;
  longer[longer.find(Bytes({0x16, 0})) + 10] = char(200);
  EXPECT_FALSE(upgrade::LoadSrcQueue(longer, src));
}

// An array's dimension is one byte below 32, two from 32 to 64 (64 included: the stored form
// says "32 to 64"), three above.
TEST_F(LayoutImage, ArrayDimensionsInEachOfTheirForms) {
  auto u32 = [](uint32_t v) {
    return Bytes({int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255), int(v >> 24 & 255)});
  };
  const struct {
    std::vector<int> bytes;
    int32_t dim;
  } cases[] = {{{31}, 31},
               {{32, 5}, 5},
               {{63, 255}, 31 * 256 + 255},
               {{64, 1}, 32 * 256 + 1},
               {{65, 0, 2}, 65536 + 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dim);
    const std::string field =
        Bytes({6, 0x10}) + "A:ARR" + Bytes({0, 1}) + std::string(c.bytes.begin(), c.bytes.end());
    const uint32_t record = 4 * uint32_t(c.dim);
    const std::string image = "TPS" + Bytes({0, 0, 0, 0, 0}) + u32(record) + Bytes({0x16, 0}) +
                              u32(record) + u32(1) + u32(14 + uint32_t(field.size())) + field;
    std::vector<FieldEntry> src;
    std::string why;
    ASSERT_TRUE(upgrade::LoadSrcQueue(image, src, &why)) << why;
    ASSERT_EQ(src.size(), 1u);
    EXPECT_EQ(src[0].dim[0], c.dim);
  }
}

// Damaged images never read past their end (the sanitizers watch this run), and what one that
// reads whole lists lies within its record.
TEST_F(LayoutImage, RandomDamageIsRefusedOrReadWithinTheImage) {
  std::string image;
  ASSERT_GT(upgrade::ReadFormat(Def(3), "TPS", "ROW", image), 2);
  std::mt19937 g(7);
  std::vector<FieldEntry> src;
  for (int i = 0; i < 20000; ++i) {
    std::string s = image;
    for (int k = 0; k < 1 + int(g() % 4); ++k) s[g() % s.size()] = char(g());
    if (g() % 3 == 0) s.resize(g() % s.size());
    uint32_t record = 0;
    if (!upgrade::LoadSrcQueue(s, src, nullptr, &record)) continue;
    for (const FieldEntry& e : src) {
      if (e.type == upgrade::kTypeMemo) continue;
      EXPECT_LE(uint64_t(e.offset) + e.len, record);
    }
  }
}

// A stored image gives back a declaration that opens a file made with that layout, with its
// keys; an image with a field the runtime's tables cannot have gives none.
TEST_F(LayoutImage, AStoredImageOpensAFileOfItsLayout) {
  char tmpl[] = "/tmp/upgrade-image-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/rows.tps";
  {
    rt::TableOf<Row> t(Def().keys, "Row");
    t.SetName(path);
    ASSERT_EQ(t.Open(), 0);
    t.rec.NAME = "alice";
    t.rec.NUM = 7;
    ASSERT_EQ(t.Add(), 0);
  }
  std::string image, why;
  ASSERT_GT(upgrade::ReadFormat(Def(), "TPS", "ROW", image), 2);
  std::optional<rt::StoredTableDef> stored = upgrade::MakeFile(image, &why);
  ASSERT_TRUE(stored) << why;
  ASSERT_EQ(stored->keys.size(), 1u);
  EXPECT_EQ(stored->keys[0].name, "ROW:K0");
  rt::Table old(stored->Def());
  old.SetName(path);
  ASSERT_EQ(old.Open(rt::TableOptions{.create = false}), 0);
  EXPECT_EQ(old.Records(), 1);
  old.Close();
  std::filesystem::remove_all(tmpl);

  // A decimal field has no table form.
  std::string decimal = image;
  const size_t at = decimal.find(std::string("\x06\x00ROW:NUM", 9));
  ASSERT_NE(at, std::string::npos);
  decimal.replace(at, 2, std::string("\x0a\x00\x04\x00", 4));
  decimal[decimal.find(std::string("\x16\x00", 2)) + 10] += 2;  // the list's total length
  EXPECT_FALSE(upgrade::MakeFile(decimal, &why));
  EXPECT_NE(why.find("ROW:NUM"), std::string::npos) << why;
}

}  // namespace
