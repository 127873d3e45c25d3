// How every kind of outcome of a try is treated: kept for another try, kept as the reported
// reason, or final; the delay before the next try; a message's age.
#include <gtest/gtest.h>

#include "delivery/send_failures.h"
#include "delivery/send_worker.h"
#include "rt/date.h"

namespace {

TEST(SendFailures, EveryClassOfOutcome) {
  const struct {
    int32_t e;
    bool temporary, permanent;
    const char* why;
  } cases[] = {
      {550, false, true, "refused: mailbox unavailable or relaying denied"},
      {551, false, true, "user not local"},
      {553, false, true, "mailbox name not allowed"},
      {554, false, true, "transaction failed"},
      {591, false, true, "a refusal some servers give"},
      {500, false, true, "command not understood"},
      {451, true, true, "retried, and its reason is the one reported"},
      {421, true, false, "service not available now"},
      {450, true, false, "mailbox busy: every 4xx is a transient failure"},
      {452, true, false, "insufficient storage"},
      {499, true, false, "the last of the 4xx"},
      {220, true, false, "the session failed right after the greeting"},
      {552, false, false, "too big for the server: final"},
      {501, false, false, "syntax error in the address: final"},
      {400 - 1, false, false, "a 3xx: final"},
      {-20, true, false, "the address was not found"},
      {-6, true, false, "the core's call timed out"},
      {-57, true, false, "the session's time limit"},
      {-8002, true, false, "the server or the dial-up line closed the connection"},
      {-34, true, false, "the connection is gone"},
      {-53, true, false, "the core's failed open"},
      {delivery::ES_ErrorConnectedToSelf, false, false, "the exchanger is this server: a loop"},
      {delivery::ES_ErrorDNSMXError, true, false, "no mail exchanger found"},
      {10061, true, false, "connection refused"},
      {10060, true, false, "connection timed out"},
      {11001, true, false, "host not found"},
      {delivery::ES_ErrorSentTypeEqualsOne, false, false, "sending is off (kept by the worker)"},
      {delivery::ES_ErrorDNSNoDomain, false, false, "no recipient domain: final"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delivery::TemporaryCode(c.e), c.temporary) << c.e << ": " << c.why;
    EXPECT_EQ(delivery::PermanentReply(c.e), c.permanent) << c.e << ": " << c.why;
  }
}

TEST(SendFailures, RetryDelayGrowsByTwentyMinutesUpToThreeHoursAtItsPercent) {
  EXPECT_EQ(delivery::RetryDelaySeconds(1, 100), 1200);
  EXPECT_EQ(delivery::RetryDelaySeconds(2, 100), 2400);
  EXPECT_EQ(delivery::RetryDelaySeconds(9, 100), 10800);
  EXPECT_EQ(delivery::RetryDelaySeconds(50, 100), 10800);
  EXPECT_EQ(delivery::RetryDelaySeconds(1, 80), 960);
  EXPECT_EQ(delivery::RetryDelaySeconds(9, 120), 12960);
  for (int i = 0; i < 200; ++i) {
    const int32_t p = delivery::RandomPercent();
    ASSERT_GE(p, 80);
    ASSERT_LE(p, 120);
  }
}

TEST(SendFailures, AgeInWholeHoursAcrossMidnightAndAnEarlierClockTime) {
  constexpr int32_t kHour = 360000;
  EXPECT_EQ(delivery::AgeHours(100, 10 * kHour, 100, 12 * kHour - 1), 1);
  EXPECT_EQ(delivery::AgeHours(100, 23 * kHour, 101, 1 * kHour), 2);
  // The next day at an earlier clock time: 23 hours, not 24.
  EXPECT_EQ(delivery::AgeHours(100, 10 * kHour, 101, 9 * kHour), 23);
  EXPECT_EQ(delivery::AgeHours(100, 0, 102, 0), 48);
}

}  // namespace
