// The lock-order check for two different locks of one rank: a rank lets in only higher ranks, so
// a second lock of the rank held (a leaf in a leaf, a lane in another lane) ends the process as
// any other broken order does, naming both locks.
#include <gtest/gtest.h>

#include <string>

#include "rt/mutex.h"

namespace {

#if MS_LOCKCHECK

TEST(LockOrderDeathTest, TwoLocksOfOneRankNestedEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    rt::LockRank rank;
    const char* why;
  } cases[] = {
      {rt::LockRank::kServer, "its rank is not after the held one's"},
      {rt::LockRank::kXmlFile, "its rank is not after the held one's"},
      {rt::LockRank::kLane, "its rank is not after the held one's"},
      {rt::LockRank::kLaneList, "its rank is not after the held one's"},
      {rt::LockRank::kLeaf, "nothing is taken inside a leaf"},
  };
  for (const auto& c : cases) {
    const std::string rank = std::to_string(int(c.rank));
    SCOPED_TRACE("rank " + rank);
    rt::Mutex first{c.rank, "the first of its rank"};
    rt::Mutex second{c.rank, "the second of its rank"};
    EXPECT_DEATH(
        {
          rt::MutexGuard outer(first);
          rt::MutexGuard inner(second);
        },
        "Lock order broken \\(" + std::string(c.why) +
            "\\): taking \"the second of its rank\" "
            "\\(rank " +
            rank + "\\) at .*\n.*while holding \"the first of its rank\" \\(rank " + rank + "\\)");
  }
}

// Locks of one rank one after the other, never nested, pass.
TEST(LockOrder, LocksOfOneRankTakenInTurnPass) {
  for (const rt::LockRank rank : {rt::LockRank::kLane, rt::LockRank::kLeaf}) {
    rt::Mutex first{rank, "the first of its rank"};
    rt::Mutex second{rank, "the second of its rank"};
    { rt::MutexGuard g(first); }
    { rt::MutexGuard g(second); }
    rt::MutexGuard again(first);
  }
}

#endif

}  // namespace
