// The network statistics window on a block the test fills: which number each
// control shows, the alive marker, and the refresh timer with its interval.
#include "ui/wirelace_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "rt/clock.h"
#include "ui/tests/window_driver.h"

namespace {

using rt_test::Eventually;

class WirelaceStatsTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::Attach("test"); }
  void TearDown() override {
    window_.Stop();
    rt::Detach();
  }
  // Opens the window on a block whose word n holds 1000 + n, with a few named
  // fields set.
  void Open() {
    window_.Start("WirelaceStats", [this] {
      return std::make_unique<ui::WirelaceStatsWindow>([this] {
        net::Net_DLLStatsType st;
        int32_t* words = reinterpret_cast<int32_t*>(&st);
        for (int n = 0; n < 51; ++n) words[n] = 1000 + n;
        st.QSIMPLRIZAVUDCONNECTIONS_SIZE = 7;
        st.ALLBYTESSENT = 123456;
        ++refreshes_;
        return st;
      });
    });
  }
  std::string Shown(const std::string& use) const { return window_.C(use).value; }
  // Waits until the window has refreshed `n` times in all and shows `spin`.
  bool Refreshed(int n, const std::string& spin) {
    return Eventually([&] { return refreshes_ == n && Shown("?SPIN") == spin; });
  }
  void SetInterval(const std::string& hs) {
    window_.Input("?UpdateHS", rt::EVENT_Accepted, hs, true);
    EXPECT_TRUE(Eventually([&] { return Shown("?UpdateHS") == hs; }));
  }

  rt::ScopedManualClock clock_;
  std::atomic<int> refreshes_{0};
  ui_test::WindowDriver window_;
};

TEST_F(WirelaceStatsTest, EachControlShowsTheWordAtItsOffset) {
  Open();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before() + 1);
  EXPECT_EQ(window_.Info().title, "Wirelace Stats Window");
  EXPECT_EQ(window_.C("?WIRELACESTATS").text, " Wirelace DLL Queue Statistics ");
  ASSERT_TRUE(Eventually([&] { return Shown("?VIRTUALSIZE") == "1050 KB"; }));
  EXPECT_EQ(ui::MemoryText(102399), "102399 KB");
  EXPECT_EQ(ui::MemoryText(2611200), "2550 MB");  // a size past 2 GB, once pinned at 2147483647
  struct Case {
    const char* use;
    const char* value;
  } cases[] = {
      {"?NETID_SIZE", "1000"},
      {"?LOCALIPS_BYTES", "1027"},
      {"?DATAPACKETSDUPLICATESRECEIVED", "1028"},
      {"?DATAPACKETSSENT:2", "1029"},
      {"?DATAPACKETSRECEIVED", "1030"},
      {"?RESENTOUTGOINGPACKETS", "1032"},
      {"?OUTGOINGPACKETSNOTSENT", "1033"},
      {"?SIMPLECLIENTSOCKETS_SIZE", "1036"},
      {"?SIMPLRIZAVUDCONNECTIONS_SIZE", "7"},
      {"?SIMPLEINDATA_BYTES", "1047"},
      {"?BYTESSENT:2", "123456"},
      {"?BYTESRECEIVED", "1049"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.use), c.value) << c.use;
  // 24 lists of two numbers and 9 single numbers, each on its own control.
  EXPECT_EQ(ui::WirelaceStatsFields().size(), 48u);
  EXPECT_EQ(Shown("?UpdateHS"), "100");
  window_.Press("?Close");
  window_.Stop();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before());
}

// Every refresh turns the marker; the timer refreshes each interval, 0 stops
// it, and Refresh still works.
TEST_F(WirelaceStatsTest, TimerRefreshesEachIntervalUntilItIsZero) {
  Open();
  EXPECT_TRUE(Refreshed(1, "+"));
  const char* marks[] = {"-", "|", "+"};
  for (int i = 0; i < 3; ++i) {
    clock_->Advance(1000);
    EXPECT_TRUE(Refreshed(2 + i, marks[i]));
  }
  SetInterval("0");
  clock_->Advance(5000);
  EXPECT_FALSE(Eventually([&] { return refreshes_ != 4; }, 200));
  window_.Press("?Refresh");
  EXPECT_TRUE(Refreshed(5, "-"));

  SetInterval("50");
  clock_->Advance(500);
  EXPECT_TRUE(Refreshed(6, "|"));
}

TEST(WirelaceStatsSpin, TurnsThroughThreeMarks) {
  EXPECT_EQ(ui::NextSpin(""), "+");
  EXPECT_EQ(ui::NextSpin("+"), "-");
  EXPECT_EQ(ui::NextSpin("-"), "|");
  EXPECT_EQ(ui::NextSpin("|"), "+");
}

}  // namespace
