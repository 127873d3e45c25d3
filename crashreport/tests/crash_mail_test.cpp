// The report as mail links: encoding, splitting at line ends, and the paste mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crashreport/crash_mail.h"
#include "crashreport/crash_reporter.h"
#include "hyperlink/linkglow.h"
#include "rt/clipboard.h"

namespace crashreport {
namespace {

TEST(CrashMail, EncodesWhatWouldBreakALink) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\nb", "a%0D%0Ab"},           {"a\r\nb", "a%0D%0Ab"},     {"x\ty \"q\"", "x%09y%20%22q%22"},
      {"a&b&Body=c", "a%26b&Body=c"}, {"50% #1", "50%25%20%231"},
      // Everything outside the unreserved characters: no mail program misreads the link.
      {"a+b?c=d/e:f(g)", "a%2Bb%3Fc%3Dd%2Fe%3Af%28g%29"}, {"\xc3\xa9-._~", "%C3%A9-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncodeBody(c.in), c.out) << c.in;
}

TEST(CrashMail, SplitsAfterTheLastLineEndThatFits) {
  const std::string text = "aaaa%0D%0Abbbb%0D%0Acccc";
  EXPECT_EQ(FindSplitPoint(text, 10), 10u);
  EXPECT_EQ(FindSplitPoint(text, 19), 10u);
  EXPECT_EQ(FindSplitPoint(text, 20), 20u);
  EXPECT_EQ(FindSplitPoint(text, 9), 0u);
  EXPECT_EQ(FindSplitPoint("no line end", 100), 0u);
  // A line longer than a part: cut where the part ends, never inside an escape.
  EXPECT_EQ(HardSplitPoint("abcdefgh", 5), 5u);
  EXPECT_EQ(HardSplitPoint("abc%20defgh", 4), 3u);
  EXPECT_EQ(HardSplitPoint("abc%20defgh", 5), 3u);
  EXPECT_EQ(HardSplitPoint("abc%20defgh", 6), 6u);
  EXPECT_EQ(HardSplitPoint("abc", 10), 3u);
}

class SendReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hyperlink::SetOpener([this](const std::string& command) {
      links.push_back(command);
      return 0;
    });
    r.EMAILADDRESS = "support@example.test";
    r.WINDOWTITLE = "Devev Udizev";
    r.SetDefaultTexts();
  }
  void TearDown() override { hyperlink::SetOpener(nullptr); }

  // A report: its separator line, then `lines` lines of 50 characters.
  static std::string Report(int lines) {
    std::string t = "\n" + std::string(200, '-');
    for (int i = 0; i < lines; ++i) t += "\nline" + std::string(45, 'x');
    return t;
  }

  qvGPF r;
  std::vector<std::string> links;
};

TEST_F(SendReportTest, AShortReportIsOneMail) {
  r.SendReport(Report(3));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(
      links[0].rfind("mailto:support@example.test?subject=GPF%20in%20Devev%20Udizev&Body=line", 0),
      0u);
  EXPECT_NE(links[0].find("%0D%0A[END]"), std::string::npos);
  EXPECT_EQ(links[0].find('-'), std::string::npos);  // the separator line is not mailed
}

TEST_F(SendReportTest, ALongReportIsMailedInPartsCutAfterLineEnds) {
  r.SPLITEMAIL = 1;
  r.SendReport(Report(54));  // 54 x 56 encoded characters: about 3,000
  ASSERT_EQ(links.size(), 2u);
  std::string body;
  for (size_t i = 0; i < links.size(); ++i) {
    const std::string& l = links[i];
    SCOPED_TRACE(l);
    EXPECT_LE(l.size(), 4095u);
    EXPECT_NE(l.find("%20%5BPART%20" + std::to_string(i + 1) + "%5D&Body="), std::string::npos);
    const std::string end = "%0D%0A%5BEND%20PART%5D";
    ASSERT_GE(l.size(), end.size());
    EXPECT_EQ(l.substr(l.size() - end.size()), end);
    const size_t from = l.find("&Body=") + 6;
    body += l.substr(from, l.size() - std::string("%5BEND%20PART%5D").size() - from);
  }
  EXPECT_EQ(body, UrlEncodeBody(Report(54).substr(202)) + "%0D%0A");
}

// A line longer than a part (no line end to cut after) is cut where the part ends: nothing is
// lost, and no part is longer than the others.
TEST_F(SendReportTest, ALineLongerThanAPartIsCutWithoutLoss) {
  r.SPLITEMAIL = 1;
  const std::string line = "Stack " + std::string(2500, 'x');
  r.SendReport("\n" + std::string(200, '-') + "\n" + line);
  ASSERT_EQ(links.size(), 2u);
  std::string body;
  for (const std::string& l : links) {
    EXPECT_LE(l.size(), kMaxMailLink + 64);
    const size_t from = l.find("&Body=") + 6;
    body += l.substr(from, l.size() - std::string("%5BEND%20PART%5D").size() - from);
  }
  EXPECT_EQ(body, UrlEncodeBody(line) + "%0D%0A");
}

TEST_F(SendReportTest, WithoutSplittingALongReportIsPasted) {
  r.SPLITEMAIL = 0;
  r.DUMPFILENAME = "/var/log/crash.log";
  r.SendReport(Report(54));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_NE(links[0].find("&Body=Edit%7CPaste%20the%20report"), std::string::npos);
  EXPECT_NE(links[0].find("%0D%0A%2Fvar%2Flog%2Fcrash.log%0D%0A[END]"), std::string::npos);
  const auto clip = rt::TakeClipboard(0);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->rfind("line", 0), 0u);
  EXPECT_EQ(clip->substr(clip->size() - 6), "\n[END]");
}

}  // namespace
}  // namespace crashreport
