#include "rt/date.h"

#include <gtest/gtest.h>

#include "rt/clock.h"

namespace {

struct DateCase {
  int y, m, d;
  int32_t day;
  int weekday;
};

TEST(Date, DayNumbersBothWays) {
  const DateCase cases[] = {
      {1800, 12, 28, 0, 0},      {1801, 1, 1, 4, 4},        {1900, 1, 1, 36163, 1},
      {1900, 2, 28, 36221, 3},   {1900, 3, 1, 36222, 4},    // 1900 is not a leap year
      {2000, 1, 1, 72687, 6},    {2000, 2, 29, 72746, 2},   // 2000 is
      {2000, 3, 1, 72747, 3},    {2024, 2, 29, 81512, 4},   {2026, 12, 12, 82529, 6},
      {2100, 3, 1, 109271, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::DateFromYmd(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    rt::YmdFromDate(c.day, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    EXPECT_EQ(rt::Weekday(c.day), c.weekday) << c.day;
  }
  EXPECT_EQ(rt::DateFromYmd(2025, 13, 1), rt::DateFromYmd(2026, 1, 1));
  EXPECT_EQ(rt::DateFromYmd(2026, 0, 1), rt::DateFromYmd(2025, 12, 1));
}

TEST(Date, TimesCountHundredthsPlusOne) {
  EXPECT_EQ(rt::TimeFromHms(0, 0, 0), 1);
  EXPECT_EQ(rt::TimeFromHms(23, 59, 59, 99), rt::kHundredthsPerDay);
  EXPECT_EQ(rt::TimeFromHms(1, 0, 0), 360001);
  int h, m, s, hs;
  rt::HmsFromTime(rt::TimeFromHms(13, 4, 5, 6), h, m, s, hs);
  EXPECT_EQ(h * 1000000 + m * 10000 + s * 100 + hs, 13040506);
  EXPECT_EQ(rt::TimeText(rt::TimeFromHms(9, 5, 7)), "09:05:07");
}

TEST(Date, LocalStampFollowsTheClocksOffset) {
  // 2026-12-12 23:30:00 UTC, two hours east: already the 13th locally.
  rt::ScopedManualClock clock(1797118200000, 2 * 3600);
  const rt::Stamp s = rt::Now();
  EXPECT_EQ(s.date, rt::DateFromYmd(2026, 12, 13));
  EXPECT_EQ(s.time, rt::TimeFromHms(1, 30, 0));
  EXPECT_EQ(rt::UnixMsFromLocal(s.date, s.time), 1797118200000);
  EXPECT_EQ(rt::MailDateNow(), "Sun, 13 Dec 2026 01:30:00 +0200");
}

TEST(Date, ZoneTexts) {
  EXPECT_EQ(rt::ZoneText(0), "+0000");
  EXPECT_EQ(rt::ZoneText(2 * 3600), "+0200");
  EXPECT_EQ(rt::ZoneText(-5 * 3600), "-0500");
  EXPECT_EQ(rt::ZoneText(5 * 3600 + 1800), "+0530");
  EXPECT_EQ(rt::ZoneText(-(3 * 3600 + 1800)), "-0330");
}

TEST(Date, MailDateUsesDayOfMonthWithoutLeadingZero) {
  EXPECT_EQ(rt::MailDate(rt::DateFromYmd(2026, 1, 5), rt::TimeFromHms(7, 8, 9), "-0500"),
            "Mon, 5 Jan 2026 07:08:09 -0500");
}

TEST(Date, SecondsSince2000) {
  EXPECT_EQ(rt::SecondsSince2000(rt::DateFromYmd(1999, 12, 31), 1), 0);
  EXPECT_EQ(rt::SecondsSince2000(rt::DateFromYmd(2000, 1, 1), 1), 0);
  EXPECT_EQ(rt::SecondsSince2000(rt::DateFromYmd(2000, 1, 2), 360001), 86400 + 3600);
}

}  // namespace
