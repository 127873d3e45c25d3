#include "core/send_summary.h"

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/status_texts.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace {

TEST(SendSummary, CountTexts) {
  struct Case {
    int32_t sent, unsent, skipped;
    const char* text;
  } cases[] = {
      {1, 0, 0, "1 email sent"},
      {3, 2, 1, "3 emails sent, 2 unsent, 1 skipped"},
      {0, 0, 0, "0 emails sent"},
      {1, 1, 0, "1 email sent, 1 unsent"},
      {2, 0, 4, "2 emails sent, 4 skipped"},
      {5, 0, -3, "5 emails sent"},
      {-2, 0, 0, ""},
      {0, -5, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(core::SendCountText(c.sent, c.unsent, c.skipped), c.text);
}

TEST(SendSummary, LineForm) {
  const int32_t d = rt::DateFromYmd(2026, 12, 12);  // a Saturday
  EXPECT_EQ(core::SendSummaryLine(d, rt::TimeFromHms(13, 5, 9), "1 email sent"),
            "Last  send  - Sat, 12 Dec 2026, 13:05:09  (1 email sent)");
  EXPECT_EQ(core::SendSummaryLine(d, rt::TimeFromHms(0, 0, 0), ""),
            "Last  send  - Sat, 12 Dec 2026,  0:00:00  ()");
  const std::string longer(100, 'x');
  EXPECT_EQ(core::SendSummaryLine(d, 1, longer).size(), 80u);
}

TEST(SendSummary, WritesInfoLogAndStatus) {
  rt::ScopedManualClock clock;
  clock->SetUnixMs(rt::UnixMsFromLocal(rt::DateFromYmd(2026, 1, 4), rt::TimeFromHms(7, 8, 9)));
  core::GlobalInfo.LASTSEND = "old";
  core::GlobalLogData = "older line\r\n";
  core::GlobalSendStatus = "";

  core::AddSendSummary(-1, 3, 0);  // no counts: nothing changes
  core::AddSendSummary(3, -1, 0);
  EXPECT_EQ(core::GlobalInfo.LASTSEND.Str(), "old");

  core::AddSendSummary(-2, 0, 0);
  const std::string line = "Last  send  - Sun, 4 Jan 2026,  7:08:09  ()";
  EXPECT_EQ(core::GlobalInfo.LASTSEND.Str(), line);
  EXPECT_EQ(core::GlobalLogData, line + "\r\nolder line\r\n");
  EXPECT_EQ(core::GlobalSendStatus.Str(), line);
}

TEST(SendSummary, LogTextKeepsItsLimit) {
  std::string log(core::kLogTextSize, 'a');
  core::PrependLogText(log, "new   ");
  EXPECT_EQ(log.size(), core::kLogTextSize);
  EXPECT_EQ(log.substr(0, 6), "new\r\na");
}

}  // namespace
