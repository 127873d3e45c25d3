#include "rt/record.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Row {
  rt::Text<8> NAME;
  int32_t COUNT = 0;
  uint32_t BIG = 0;
  uint8_t FLAG = 0;
  double RATE = 0;
  rt::CText<6> FILE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Row", sizeof(Row),
                                    {RT_FIELD(Row, NAME), RT_FIELD(Row, COUNT), RT_FIELD(Row, BIG),
                                     RT_FIELD(Row, FLAG), RT_FIELD(Row, RATE), RT_FIELD(Row, FILE)});
    return l;
  }
};

TEST(Text, PaddingTruncationAndComparison) {
  rt::Text<5> t("ab");
  EXPECT_EQ(t.Raw(), "ab   ");
  EXPECT_EQ(t.View(), "ab");
  EXPECT_TRUE(t == "ab");
  EXPECT_TRUE(t == "ab      ");
  EXPECT_FALSE(t == "ab c");
  t = "abcdefg";
  EXPECT_EQ(t.Raw(), "abcde");
  t = " lead";
  EXPECT_EQ(t.View(), " lead");  // leading blanks are kept
  EXPECT_GT(rt::CompareBlank("ab", "ab\x01"), 0);  // a byte below blank sorts first
  EXPECT_GT(rt::CompareBlank("ab\x80", "ab"), 0);  // bytes compare unsigned
  EXPECT_EQ(rt::CompareBlank("", "   "), 0);
  rt::CText<4> c("abcdef");
  EXPECT_EQ(c.View(), "abc");
}

TEST(Record, FieldTextBothWays) {
  const auto& l = Row::Layout();
  Row r;
  l.Set(&r, 1, "x&y");
  l.Set(&r, 2, "-2147483648");
  l.Set(&r, 3, "4294967295");
  l.Set(&r, 4, "7");
  l.Set(&r, 5, "3.33");
  l.Set(&r, 6, "File0000001.eml");
  EXPECT_EQ(l.Get(&r, 1), "x&y     ");
  EXPECT_EQ(l.Get(&r, 2), "-2147483648");
  EXPECT_EQ(l.Get(&r, 3), "4294967295");
  EXPECT_EQ(l.Get(&r, 4), "7");
  EXPECT_EQ(l.Get(&r, 5), "3.33");
  EXPECT_EQ(l.Get(&r, 6), "File0");
  EXPECT_EQ(l.Get(&r, 7), "");
  l.Set(&r, 2, "12abc");
  EXPECT_EQ(r.COUNT, 0);
  l.Set(&r, 2, "  42 ");
  EXPECT_EQ(r.COUNT, 42);
  EXPECT_EQ(l.Find("count"), 2);
  EXPECT_EQ(l.Find("COUNT  "), 2);
  EXPECT_EQ(l.Find("nothing"), 0);
  EXPECT_EQ(l.FieldName(1), "NAME");
  EXPECT_EQ(l.FieldName(9), "");
}

TEST(Queue, AddPutDeleteAndPointer) {
  rt::Queue<Row> q;
  for (int i = 1; i <= 3; ++i) {
    q.rec.COUNT = i;
    q.Add();
  }
  q.rec.COUNT = 0;
  q.AddAt(1);
  ASSERT_EQ(q.Records(), 4u);
  ASSERT_TRUE(q.Get(3));
  EXPECT_EQ(q.rec.COUNT, 2);
  q.rec.COUNT = 20;
  ASSERT_TRUE(q.Put());
  EXPECT_EQ(q.At(3).COUNT, 20);
  ASSERT_TRUE(q.Delete());
  EXPECT_EQ(q.Records(), 3u);
  ASSERT_TRUE(q.Get(q.Pointer()));
  EXPECT_EQ(q.rec.COUNT, 3);  // the next row took the deleted one's place
  EXPECT_FALSE(q.Get(0));
  EXPECT_FALSE(q.Get(4));
  q.Free();
  EXPECT_FALSE(q.Put());
  EXPECT_FALSE(q.Delete());
}

TEST(Queue, SortIsStableAndFindsByKey) {
  rt::Queue<Row> q;
  const char* names[] = {"b", "a", "b", "a", "c"};
  for (int i = 0; i < 5; ++i) {
    q.rec.NAME = names[i];
    q.rec.COUNT = i;
    q.Add();
  }
  q.Sort(rt::MakeKey(Row::Layout(), {"NAME"}));
  std::string order;
  for (auto& r : q.Rows()) order += r.NAME.Str() + std::to_string(r.COUNT) + " ";
  EXPECT_EQ(order, "a1 a3 b0 b2 c4 ");
  q.Sort(rt::MakeKey(Row::Layout(), {"-NAME", "-COUNT"}));
  order.clear();
  for (auto& r : q.Rows()) order += r.NAME.Str() + std::to_string(r.COUNT) + " ";
  EXPECT_EQ(order, "c4 b2 b0 a3 a1 ");
  q.rec.NAME = "a";
  EXPECT_EQ(q.GetByKey(rt::MakeKey(Row::Layout(), {"NAME"})), 4u);
  EXPECT_EQ(q.rec.COUNT, 3);
  q.rec.NAME = "zz";
  EXPECT_EQ(q.GetByKey(rt::MakeKey(Row::Layout(), {"NAME"})), 0u);
  EXPECT_EQ(q.Find([](const Row& r) { return r.COUNT == 0; }), 3u);
}

}  // namespace
