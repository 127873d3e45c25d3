// The DNS cache window on a cache of its own: what it lists of each record, the record count its
// timer shows, Refresh, the bound on rows shown, and the list following the window's size.
#include "ui/dns_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include "delivery/dns_message.h"
#include "rt/clock.h"
#include "rt/tests/temp_folder.h"
#include "ui/tests/window_driver.h"

namespace {

using delivery::ES_qDNSCacheType;
using rt_test::Eventually;

// One answer: its question, MX records for `domain` (preference, exchanger) and the exchangers'
// addresses in the additional section.
rt::Queue<ES_qDNSCacheType> Answer(int32_t id, const std::string& domain,
                                   std::vector<std::pair<int, std::string>> mx) {
  rt::Queue<ES_qDNSCacheType> q;
  auto add = [&](auto fill) {
    q.rec = {};
    q.rec.ID = id;
    q.rec.SecondsSince2000 = 850000000;
    q.rec.Class = delivery::DNS_ClassIN;
    fill(q.rec);
    q.Add();
  };
  add([&](ES_qDNSCacheType& r) {
    r.Question = 1;
    r.Type = delivery::DNS_TypeMX;
    r.DomainName = domain;
  });
  for (size_t i = 0; i < mx.size(); ++i) {
    add([&](ES_qDNSCacheType& r) {
      r.Answer = 1;
      r.Type = delivery::DNS_TypeMX;
      r.TTL = 3600;
      r.DomainName = domain;
      r.MX_Preference = mx[i].first;
      r.MX_Exchange = mx[i].second;
    });
    add([&](ES_qDNSCacheType& r) {
      r.Additional = 1;
      r.Type = delivery::DNS_TypeA;
      r.TTL = 600;
      r.DomainName = mx[i].second;
      r.A_IP = 0x0200007f + int32_t(i << 24);
      r.A_IPStr = "127.0.0." + std::to_string(2 + i);
    });
  }
  return q;
}

class DNSQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Attach("test");
    cache_.Init(folder_.Path());
  }
  void TearDown() override {
    window_.Stop();
    rt::Detach();
  }
  void Open() {
    window_.Start("DNSQueue", [this] { return std::make_unique<ui::DNSQueueWindow>(cache_); });
  }
  std::vector<std::vector<std::string>> Rows() const { return window_.C("?DNSLISTBOX").rows; }
  // The three-second timer's tick.
  void Tick() { clock_->Advance(3000); }

  rt::ScopedManualClock clock_;
  rt_test::TempFolder folder_;
  delivery::MXQuireXMLCache cache_;
  ui_test::WindowDriver window_;
};

TEST_F(DNSQueueTest, ListsEveryRecordAndTheTimerShowsTheCount) {
  cache_.AddToCache(Answer(1, "best.test", {{10, "mx1.best.test"}, {20, "mx2.best.test"}}));
  Open();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before() + 1);
  EXPECT_EQ(window_.Info().title, "Devev Udizev - DNS - MX Info");
  EXPECT_EQ(window_.Info().min_w, 349);
  EXPECT_EQ(window_.Info().min_h, 302);

  // Columns in the record's order, only seven of them shown.
  std::vector<std::string> shown;
  for (const rt::ListColumn& c : window_.C("?DNSLISTBOX").columns)
    if (c.width > 0) shown.push_back(c.header);
  EXPECT_EQ(window_.C("?DNSLISTBOX").columns.size(), 18u);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Domain", "Q", "A", "TTL", "MX Pref", "MX Exchange", "IP"}));
  ASSERT_TRUE(Eventually([&] { return Rows().size() == 5; }));
  // Domain, Q, A, TTL, MX Pref, MX Exchange, IP of each row, in the cache's order.
  const size_t cols[] = {4, 5, 6, 11, 12, 13, 15};
  const std::vector<std::vector<std::string>> want = {
      {"best.test", "1", "0", "0", "0", "", ""},
      {"best.test", "0", "1", "3600", "10", "mx1.best.test", ""},
      {"best.test", "0", "1", "3600", "20", "mx2.best.test", ""},
      {"mx1.best.test", "0", "0", "600", "0", "", "127.0.0.2"},
      {"mx2.best.test", "0", "0", "600", "0", "", "127.0.0.3"},
  };
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(Rows()[r].size(), 18u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(Rows()[r][cols[i]], want[r][i]) << r << " " << i;
  }
  EXPECT_EQ(Rows()[0][0], "850000000");

  EXPECT_EQ(window_.C("?RECORDCOUNT").text, "Record Count");
  Tick();
  EXPECT_TRUE(Eventually([&] { return window_.C("?RECORDCOUNT").text == "5 records"; }));
  window_.Press("?BUTTONCLOSE");
  window_.Stop();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before());
}

// An empty cache counts 0; a later answer shows after Refresh, its count at the next tick.
TEST_F(DNSQueueTest, RefreshTakesANewCopy) {
  Open();
  Tick();
  ASSERT_TRUE(Eventually([&] { return window_.C("?RECORDCOUNT").text == "0 records"; }));
  EXPECT_TRUE(Rows().empty());

  cache_.AddToCache(Answer(2, "other.test", {{5, "mx.other.test"}}));
  Tick();
  EXPECT_FALSE(Eventually([&] { return !Rows().empty(); }, 200)) << "only Refresh copies";
  window_.Press("?BUTTONREFRESH");
  ASSERT_TRUE(Eventually([&] { return Rows().size() == 3; }));
  EXPECT_EQ(Rows()[1][13], "mx.other.test");
  Tick();
  EXPECT_TRUE(Eventually([&] { return window_.C("?RECORDCOUNT").text == "3 records"; }));
}

// Past the bound the newest answers show, whole; the count counts every row.
TEST_F(DNSQueueTest, ShowsTheNewestAnswersWithinTheBound) {
  const size_t answers = ui::kShownDNSRows / 3 + 2;  // three rows each
  for (size_t i = 1; i <= answers; ++i)
    cache_.AddToCache(Answer(int32_t(i), "d" + std::to_string(i) + ".test", {{10, "mx.test"}}));
  Open();
  ASSERT_TRUE(Eventually([&] { return !Rows().empty(); }));
  EXPECT_LE(Rows().size(), ui::kShownDNSRows);
  EXPECT_EQ(Rows().size() % 3, 0u);
  EXPECT_EQ(Rows().front()[5], "1") << "an answer begins with its question";
  EXPECT_EQ(Rows().back()[4], "mx.test");
  EXPECT_EQ(Rows().back()[1], std::to_string(answers));
  Tick();
  EXPECT_TRUE(Eventually(
      [&] { return window_.C("?RECORDCOUNT").text == std::to_string(answers * 3) + " records"; }));
}

TEST(DNSQueueRows, FirstShownRowKeepsAnswersWhole) {
  struct Case {
    std::vector<int32_t> ids;
    size_t most, first;
  } cases[] = {
      {{}, 3, 0},
      {{1, 1, 2}, 3, 0},
      {{1, 1, 2, 2, 3}, 3, 2},  // the cut falls between answers
      {{1, 1, 2, 2, 3}, 2, 4},  // answer 2 would be cut: only 3 shows
      {{1, 1, 1, 1, 1}, 3, 2},  // one answer longer than the bound: its last rows
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::FirstShownDNSRow(c.ids, c.most), c.first) << ::testing::PrintToString(c.ids);
}

TEST_F(DNSQueueTest, ListFollowsTheWindowSize) {
  Open();
  const rt::Rect list = window_.C("?DNSLISTBOX").pos, close = window_.C("?BUTTONCLOSE").pos,
                 count = window_.C("?RECORDCOUNT").pos;
  const rt::Rect at = window_.Info().pos;
  ASSERT_TRUE(window_.Place({at.x, at.y, at.w + 100, at.h + 50}));
  ASSERT_TRUE(Eventually([&] { return window_.C("?DNSLISTBOX").pos.w == list.w + 100; }));
  EXPECT_EQ(window_.C("?DNSLISTBOX").pos.h, list.h + 50);
  EXPECT_EQ(window_.C("?BUTTONCLOSE").pos,
            (rt::Rect{close.x + 100, close.y + 50, close.w, close.h}));
  EXPECT_EQ(window_.C("?RECORDCOUNT").pos, (rt::Rect{count.x, count.y + 50, count.w, count.h}));
  // Below the smallest size the window stays at it.
  ASSERT_TRUE(window_.Place({at.x, at.y, 100, 100}));
  ASSERT_TRUE(Eventually([&] { return window_.C("?DNSLISTBOX").pos == list; }));
  EXPECT_EQ(window_.Info().pos.w, 349);
}

}  // namespace
