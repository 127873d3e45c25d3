// How every kind of outcome of a try is treated: kept for another try, kept as the reported
// reason, or final; the delay before the next try; a message's age.
#include <gtest/gtest.h>

#include "delivery/send_failures.h"
#include "delivery/send_worker.h"
#include "net/errors.h"
#include "rt/date.h"

namespace {

TEST(SendFailures, EveryClassOfOutcome) {
  using delivery::FailureOrigin;
  const struct {
    int32_t e;
    FailureOrigin origin;
    bool temporary, permanent;
    const char* why;
  } cases[] = {
      {550, FailureOrigin::Reply, false, true, "refused: mailbox unavailable or relaying denied"},
      {551, FailureOrigin::Reply, false, true, "user not local"},
      {553, FailureOrigin::Reply, false, true, "mailbox name not allowed"},
      {554, FailureOrigin::Reply, false, true, "transaction failed"},
      {591, FailureOrigin::Reply, false, true, "a refusal some servers give"},
      {500, FailureOrigin::Reply, false, true, "command not understood"},
      {451, FailureOrigin::Reply, true, true, "retried, and its reason is the one reported"},
      {421, FailureOrigin::Reply, true, false, "service not available now"},
      {450, FailureOrigin::Reply, true, false, "mailbox busy: every 4xx is a transient failure"},
      {452, FailureOrigin::Reply, true, false, "insufficient storage"},
      {499, FailureOrigin::Reply, true, false, "the last of the 4xx"},
      {220, FailureOrigin::Reply, true, false, "the session failed right after the greeting"},
      {552, FailureOrigin::Reply, false, false, "too big for the server: final"},
      {501, FailureOrigin::Reply, false, false, "syntax error in the address: final"},
      {354, FailureOrigin::Reply, false, false, "a 3xx: final"},
      {net::NETERR_AddressNotFound, FailureOrigin::Network, true, false, "address not found"},
      {net::NETERR_CallBackTimeout, FailureOrigin::Network, true, false,
       "the core's call timed out"},
      {net::NETERR_IdleClosed, FailureOrigin::Network, true, false, "the session's time limit"},
      {net::NETERR_ConnectionGone, FailureOrigin::Network, true, false, "the connection is gone"},
      {net::NETERR_OpenFailed, FailureOrigin::Network, true, false, "the core's failed open"},
      {net::NETERR_SSLRead, FailureOrigin::Network, false, false, "a TLS failure: final"},
      {delivery::ES_ErrorConnectedToSelf, FailureOrigin::Worker, false, false,
       "the exchanger is this server: a loop"},
      {delivery::ES_ErrorDNSMXError, FailureOrigin::Worker, true, false, "no mail exchanger found"},
      {delivery::ES_ErrorSentTypeEqualsOne, FailureOrigin::Worker, false, false,
       "sending is off (kept by the worker)"},
      {delivery::ES_ErrorDNSNoDomain, FailureOrigin::Worker, false, false, "no recipient domain"},
      {delivery::ES_ErrorMessageFile, FailureOrigin::Worker, true, false,
       "the message file could not be read now: kept"},
      {net::WSAECONNREFUSED, FailureOrigin::Sockets, true, false, "connection refused"},
      {net::WSAETIMEDOUT, FailureOrigin::Sockets, true, false, "connection timed out"},
      {net::WSAENETUNREACH, FailureOrigin::Sockets, true, false, "network unreachable"},
      {net::WSAEHOSTUNREACH, FailureOrigin::Sockets, true, false, "host unreachable"},
      {net::WSAHOST_NOT_FOUND, FailureOrigin::Sockets, true, false, "host not found"},
      {net::WSAEADDRINUSE, FailureOrigin::Sockets, false, false, "a local fault: final"},
      {8, FailureOrigin::Other, false, false, "out of memory: no number of a peer"},
      {0, FailureOrigin::None, false, false, "no failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delivery::SendFailure::Of(c.e).origin, c.origin) << c.e << ": " << c.why;
    EXPECT_EQ(delivery::TemporaryCode(c.e), c.temporary) << c.e << ": " << c.why;
    EXPECT_EQ(delivery::PermanentReply(c.e), c.permanent) << c.e << ": " << c.why;
  }
}

}  // namespace

namespace delivery {
// Runs the worker's record of its worst failure over a series of tries.
struct WorstErrorProbe {
  struct Try {
    int32_t error, reply;  // the worker's ERROR and the server's reply (0: none)
  };
  static std::pair<int32_t, std::string> After(std::initializer_list<Try> tries) {
    EmailSendWorker w;
    w.E_DomainName = "example.org";
    for (const Try& t : tries) {
      w.ERROR = t.error;
      w.SERVERERRORNUM = t.reply;
      w.SERVERERRORDESC = t.reply ? std::to_string(t.reply) + " said the server" : "";
      w.RecordWorstError("what the try said");
    }
    return {w.E_WorstError, w.E_WorstErrorcStr};
  }
};
}  // namespace delivery

namespace {

// Which failure of several tries stays recorded as the one to report: a refusal of the message
// outlives every later failure, a server's reply takes the place of the core's failure, and a
// loop back to this server gives way to what any other exchanger said.
TEST(SendFailures, TheWorstFailureOfSeveralTries) {
  using P = delivery::WorstErrorProbe;
  const struct {
    std::initializer_list<P::Try> tries;
    int32_t worst;
    const char* why;
  } cases[] = {
      {{{net::NETERR_OpenFailed, 0}}, net::NETERR_OpenFailed, "one failed open"},
      {{{net::NETERR_OpenFailed, 0}, {net::NETERR_IdleClosed, 0}},
       net::NETERR_OpenFailed,
       "the first failure stays"},
      {{{net::NETERR_ConnectionGone, 0}, {0, 421}}, 421, "a reply replaces the core's failure"},
      {{{0, 550}, {net::NETERR_OpenFailed, 0}, {0, 421}}, 550, "a refusal outlives the rest"},
      {{{0, 421}, {0, 550}}, 421, "an earlier reply is not replaced"},
      {{{net::WSAECONNREFUSED, 0}, {0, 550}},
       net::WSAECONNREFUSED,
       "a socket failure is not replaced by a reply"},
      {{{delivery::ES_ErrorConnectedToSelf, 0}},
       delivery::ES_ErrorConnectedToSelf,
       "only this server: a loop"},
      {{{delivery::ES_ErrorConnectedToSelf, 0}, {net::NETERR_OpenFailed, 0}},
       net::NETERR_OpenFailed,
       "another exchanger's outcome replaces the loop"},
      {{{net::NETERR_OpenFailed, 0}, {delivery::ES_ErrorConnectedToSelf, 0}},
       net::NETERR_OpenFailed,
       "a loop does not replace another exchanger's outcome"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::After(c.tries).first, c.worst) << c.why;
  EXPECT_NE(P::After({{0, 550}}).second.find("A Relaying (550) error occurred"), std::string::npos);
  EXPECT_EQ(P::After({{delivery::ES_ErrorConnectedToSelf, 0}}).second,
            "mail for example.org loops back to this server");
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
