// The resumed search: the same answers as a search of the whole buffer, wherever the growth
// cuts a delimiter, each byte looked at once.
#include "rt/resumed_find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Grows a buffer by `pieces` and after each takes every delimiter found (searching on after
// it); when `drop` the taken bytes leave the buffer's front. The positions, counted from the
// start of the whole stream.
std::vector<size_t> Ends(const std::vector<std::string>& pieces, std::string_view delim,
                         bool drop) {
  rt::ResumedFind find;
  std::string buf;
  size_t from = 0, gone = 0;
  std::vector<size_t> out;
  for (const std::string& p : pieces) {
    buf += p;
    for (size_t at; (at = find.Find(buf, delim, from)) != std::string::npos;) {
      out.push_back(gone + at);
      from = at + delim.size();
    }
    if (drop) {
      buf.erase(0, from);
      find.Drop(from);
      gone += from;
      from = 0;
    }
  }
  return out;
}

TEST(ResumedFind, FindsWhatAWholeSearchFindsWhereverTheBufferGrows) {
  struct Case {
    std::vector<std::string> pieces;
    std::string_view delim;
    std::vector<size_t> ends;
  };
  const Case cases[] = {
      {{"ab\r\ncd\r\n"}, "\r\n", {2, 6}},
      {{"ab\r", "\ncd\r", "\n"}, "\r\n", {2, 6}},
      {{"a", "b", "\r", "\n", "\r", "\r", "\n"}, "\r\n", {2, 5}},
      {{"\r\n", "\r\n"}, "\r\n", {0, 2}},
      {{"x\r\n.", "\r", "\n"}, "\r\n.\r\n", {1}},
      {{"x\r", "\n", ".\r", "\nyy"}, "\r\n.\r\n", {1}},
      {{"no end", " here"}, "\n", {}},
      {{"a\nb", "\n\n"}, "\n", {1, 3, 4}},
  };
  for (const Case& c : cases) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.pieces.size() << " pieces of "
                                        << c.pieces.front().size() << ", drop " << drop);
      EXPECT_EQ(Ends(c.pieces, c.delim, drop), c.ends);
    }
  }
}

TEST(ResumedFind, LooksAtEachByteOfALongLineOnce) {
  const uint64_t looked = rt::ResumedFind::Looked();
  std::vector<std::string> pieces(100000, "x");
  pieces.push_back("\r\n");
  EXPECT_EQ(Ends(pieces, "\r\n", false), std::vector<size_t>{100000});
  EXPECT_LE(rt::ResumedFind::Looked() - looked, 200002u);
  // Starting anew looks at everything again.
  rt::ResumedFind find;
  const std::string line(1000, 'y');
  EXPECT_EQ(find.Find(line, "\n"), std::string::npos);
  find.Reset();
  const uint64_t before = rt::ResumedFind::Looked();
  EXPECT_EQ(find.Find(line + "\n", "\n"), 1000u);
  EXPECT_EQ(rt::ResumedFind::Looked() - before, 1001u);
}

}  // namespace
