#include "core/disk_reserve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/brand.h"
#include "core/lock.h"
#include "rt/thread.h"

namespace {

constexpr int64_t kRoom = 10000;  // free bytes above the reserve

class DiskReserveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::GlobalLock g;
    old_ = core::GlobalBrand().INFO.DATAPATH;
    core::GlobalBrand().INFO.DATAPATH = "/data folder of the test";
  }
  void TearDown() override {
    core::GlobalLock g;
    core::GlobalBrand().INFO.DATAPATH = old_;
  }
  const core::DiskReserve reserve_{
      core::kDiskReserveBytes, [](const std::string&) { return core::kDiskReserveBytes + kRoom; }};
  std::string old_;
};

// Copies being written hold their room until they are on disk: another message sees the free
// space less what they claimed, and gets it back when the claim ends.
TEST_F(DiskReserveTest, RoomClaimedByCopiesBeingWrittenCountsForEveryOtherMessage) {
  core::RoomClaim first;
  ASSERT_TRUE(core::RoomForCopies(2, 4000, reserve_, &first));
  EXPECT_EQ(first.Bytes(), 8000);
  EXPECT_FALSE(core::RoomForCopies(1, 4000, reserve_));
  EXPECT_TRUE(core::RoomForCopies(1, 2000, reserve_));
  {
    core::RoomClaim moved = std::move(first);
    EXPECT_EQ(core::ClaimedRoom(), 8000);
  }
  EXPECT_EQ(core::ClaimedRoom(), 0);
  EXPECT_TRUE(core::RoomForCopies(2, 5000, reserve_));
  EXPECT_FALSE(core::RoomForCopies(3, 4000, reserve_));
  // A refused claim takes nothing.
  core::RoomClaim refused;
  EXPECT_FALSE(core::RoomForCopies(int64_t(1) << 40, int64_t(1) << 40, reserve_, &refused));
  EXPECT_EQ(refused.Bytes(), 0);
  EXPECT_EQ(core::ClaimedRoom(), 0);
}

// Twelve messages asking at once for room that holds five: five get it, whatever the order.
TEST_F(DiskReserveTest, TwelveMessagesAtOnceShareTheRoomAboveTheReserve) {
  std::vector<core::RoomClaim> claims(12);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (core::RoomClaim& c : claims)
    threads.emplace_back([&] {
      if (core::RoomForCopies(2, 1000, reserve_, &c)) ++granted;
    });
  for (std::thread& t : threads) rt::Join(t);
  EXPECT_EQ(granted.load(), 5);
  EXPECT_EQ(core::ClaimedRoom(), 10000);
  claims.clear();
  EXPECT_EQ(core::ClaimedRoom(), 0);
}

}  // namespace
