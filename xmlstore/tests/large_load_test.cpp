// A large store's file loads in time that grows with its size: a log of a busy day is read at
// every start, so a pass over the bytes that rescans the rest of the file for each value would
// make a start take minutes.
#include <time.h>

#include <chrono>

#include "helpers.h"
#include "xmlstore/notice.h"
#include "xmlstore/quire_xml.h"

namespace {

std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct LogRow {
  rt::Text<24> NAME;
  int32_t NUM = 0;
  rt::Text<40> NOTE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "LogRow", sizeof(LogRow),
        {RT_FIELD(LogRow, NAME), RT_FIELD(LogRow, NUM), RT_FIELD(LogRow, NOTE)});
    return l;
  }
};

// 200,000 items, 20 MB: far above any store's file a day of mail leaves. A linear load takes a
// few seconds in the sanitizer build on a busy machine; one that rescans the rest of the file
// for each value needs minutes of processor time.
TEST(LargeLoad, TwentyMegabytesLoadInTimeThatGrowsWithTheirSize) {
  constexpr size_t kItems = 200000;
  constexpr size_t kUnknownAt = kItems - 2;  // an element no field has, near the end
  std::string doc = "<?xml version=\"1.0\"?>\r\n<queue>\r\n";
  doc.reserve(24 << 20);
  for (size_t i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    doc += "<item>\r\n  <name>message-" + n + "</name>\r\n  <num>" + n + "</num>\r\n  <note>";
    // Entities only at the start, as in a log: no "&" ahead cuts a search short.
    doc += i == 0 ? "R&amp;D &lt;relay&gt; accepted it" : "250 accepted for delivery, ok";
    doc += "</note>\r\n";
    if (i == kUnknownAt) doc += "  <colour>red</colour>\r\n";
    doc += "</item>\r\n";
  }
  doc += "</queue>\r\n";
  ASSERT_GE(doc.size(), size_t(20'000'000));

  xstest::TempDir dir;
  xstest::WriteFile(dir / "LogSMTPServer.xml", doc);
  rt::Queue<LogRow> q;
  xmlstore::QuireXML store;
  store.Init(q, dir / "LogSMTPServer.xml");
  xmlstore::TakeLoadWarnings();
  const std::chrono::nanoseconds start = ThreadCpuTime();
  ASSERT_EQ(store.Load(), 0) << store.ERRORSTR;
  const std::chrono::nanoseconds took = ThreadCpuTime() - start;

  // A guard against a load that grows with the square of the size, not a measurement (that is
  // the start bench's). The processor time the load takes, not the time it waits for a core on
  // a busy machine, is held to a bound many times what a linear load needs.
  EXPECT_LT(took, std::chrono::seconds(60))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_EQ(q.Records(), kItems);
  EXPECT_EQ(q.At(1).NAME.View(), "message-0");
  EXPECT_EQ(q.At(1).NOTE.View(), "R&D <relay> accepted it");
  EXPECT_EQ(q.At(kItems).NUM, int32_t(kItems - 1));
  EXPECT_EQ(q.At(kItems).NOTE.View(), "250 accepted for delivery, ok");
  const size_t unknown_line = 2 + kUnknownAt * 5 + 5;  // head, items before, its own lines
  EXPECT_EQ(xmlstore::TakeLoadWarnings(),
            std::vector<std::string>{"LogSMTPServer.xml line " + std::to_string(unknown_line) +
                                     ": unknown element <colour>, ignored"});
}

}  // namespace
