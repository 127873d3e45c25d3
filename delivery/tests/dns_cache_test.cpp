// The DNS cache: order, the exchangers read back, expiry on a manual clock, the file round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery/dns_cache.h"
#include "delivery/dns_message.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace {

using delivery::ES_qDNSCacheType;
using delivery::mxDataType;
using delivery::MXQuireXMLCache;

int32_t Now() {
  return int32_t(rt::SecondsSince2000(rt::Today(), rt::ClockTime()));
}

// One answer as the look-up stores it.
struct Answer {
  int32_t id;
  rt::Queue<ES_qDNSCacheType> q;
  Answer(int32_t id, const std::string& domain, int32_t qtype = 15) : id(id) {
    ES_qDNSCacheType r = Row();
    r.Question = 1;
    r.DomainName = domain;
    r.Type = qtype;
    r.Class = 1;
    q.Rows().push_back(r);
  }
  ES_qDNSCacheType Row() const {
    ES_qDNSCacheType r;
    r.ID = id;
    r.SecondsSince2000 = Now();
    r.QR = 1;
    return r;
  }
  Answer& Mx(const std::string& owner, int32_t pref, const std::string& exchange,
             int32_t ttl = 300) {
    ES_qDNSCacheType r = Row();
    r.Answer = 1;
    r.DomainName = owner;
    r.Type = 15;
    r.Class = 1;
    r.TTL = ttl;
    r.MX_Preference = pref;
    r.MX_Exchange = exchange;
    q.Rows().push_back(r);
    return *this;
  }
  Answer& Cname(const std::string& owner, const std::string& target) {
    ES_qDNSCacheType r = Row();
    r.Answer = 1;
    r.DomainName = owner;
    r.Type = 5;
    r.Class = 1;
    r.TTL = 300;
    r.CNAME = target;
    q.Rows().push_back(r);
    return *this;
  }
  Answer& Glue(const std::string& owner, const std::string& ip, int32_t ttl = 300) {
    ES_qDNSCacheType r = Row();
    r.Additional = 1;
    r.DomainName = owner;
    r.Type = 1;
    r.Class = 1;
    r.TTL = ttl;
    r.A_IPStr = ip;
    q.Rows().push_back(r);
    return *this;
  }
};

std::vector<std::string> Servers(const mxDataType& mx) {
  std::vector<std::string> s;
  for (int n = 0; n < mx.ServerCount; ++n)
    s.push_back(mx.Server[n].Str() + (mx.ServerIP[n].Empty() ? "" : "=" + mx.ServerIP[n].Str()));
  return s;
}

class DnsCache : public ::testing::Test {
 protected:
  rt::ScopedManualClock clock;
  MXQuireXMLCache cache;
  mxDataType mx;
};

TEST_F(DnsCache, ExchangersComeByPreferenceWithTheirAddressesMatchedWithoutCase) {
  cache.AddToCache(Answer(2, "b.test").Mx("b.test", 5, "mx.b.test").q);
  cache.AddToCache(Answer(1, "a.test")
                       .Mx("a.test", 30, "MX3.a.test")
                       .Mx("a.test", 10, "mx1.a.test")
                       .Glue("mx3.A.TEST", "127.0.0.3")
                       .Mx("a.test", 20, "mx2.a.test")
                       .q);
  // The order of the list: by answer, question first, then answers by preference.
  std::vector<std::string> order;
  for (const auto& r : cache.qDNSCache().Rows())
    order.push_back(std::to_string(r.ID) + ":" + r.DomainName.Str() + ":" + r.MX_Exchange.Str());
  EXPECT_EQ(order, (std::vector<std::string>{"1:a.test:", "1:a.test:mx1.a.test",
                                             "1:a.test:mx2.a.test", "1:a.test:MX3.a.test",
                                             "1:mx3.A.TEST:", "2:b.test:", "2:b.test:mx.b.test"}));
  EXPECT_EQ(cache.Lookup("A.Test", 9, mx), delivery::MXCache_Found);
  EXPECT_EQ(Servers(mx),
            (std::vector<std::string>{"mx1.a.test", "mx2.a.test", "MX3.a.test=127.0.0.3"}));
  EXPECT_EQ(mx.ServerStatus[0], 0);
  EXPECT_EQ(cache.Lookup("c.test", 9, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(mx.ServerCount, 0);
}

TEST_F(DnsCache, ExchangersOfEqualPreferenceComeInEitherOrder) {
  cache.AddToCache(Answer(1, "eq.test")
                       .Mx("eq.test", 10, "a.eq.test")
                       .Mx("eq.test", 10, "b.eq.test")
                       .Mx("eq.test", 5, "first.eq.test")
                       .Glue("b.eq.test", "127.0.0.2")
                       .q);
  std::set<std::vector<std::string>> seen;
  for (int i = 0; i < 200 && seen.size() < 2; ++i) {
    ASSERT_EQ(cache.Lookup("eq.test", 0, mx), delivery::MXCache_Found);
    seen.insert(Servers(mx));
  }
  EXPECT_EQ(seen, (std::set<std::vector<std::string>>{
                      {"first.eq.test", "a.eq.test", "b.eq.test=127.0.0.2"},
                      {"first.eq.test", "b.eq.test=127.0.0.2", "a.eq.test"}}));
}

TEST_F(DnsCache, OfMoreThanTwentyExchangersTheTwentyLowestAreTaken) {
  Answer a(1, "many.test");
  for (int pref = 30; pref >= 1; --pref)
    a.Mx("many.test", pref, "mx" + std::to_string(pref) + ".test");
  cache.AddToCache(a.q);
  ASSERT_EQ(cache.Lookup("many.test", 0, mx), delivery::MXCache_Found);
  ASSERT_EQ(mx.ServerCount, 20);
  EXPECT_EQ(mx.Server[0].Str(), "mx1.test");
  EXPECT_EQ(mx.Server[19].Str(), "mx20.test");
}

TEST_F(DnsCache, NullMxAliasesForeignRecordsAndAnswersWithoutExchangers) {
  cache.AddToCache(Answer(1, "null.test").Mx("null.test", 0, "").q);
  cache.AddToCache(Answer(2, "alias.test")
                       .Cname("alias.test", "mid.test")
                       .Cname("mid.test", "real.test")
                       .Mx("real.test", 10, "mx.real.test")
                       .Mx("stranger.test", 1, "evil.test")
                       .q);
  cache.AddToCache(
      Answer(3, "loop.test").Cname("loop.test", "loop2.test").Cname("loop2.test", "loop.test").q);
  cache.AddToCache(Answer(4, "none.test").q);
  Answer chaos(5, "chaos.test");
  chaos.Mx("chaos.test", 10, "");
  chaos.q.Rows()[1].Class = 3;  // another class's data is never read: no null MX here
  cache.AddToCache(chaos.q);
  EXPECT_EQ(cache.Lookup("chaos.test", 0, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(cache.Lookup("null.test", 0, mx), delivery::MXCache_NullMX);
  EXPECT_EQ(mx.ServerCount, 0);
  EXPECT_EQ(cache.Lookup("null.test", 0, mx), delivery::MXCache_NullMX) << "a null MX is kept";
  EXPECT_EQ(cache.Lookup("alias.test", 0, mx), delivery::MXCache_Found);
  EXPECT_EQ(Servers(mx), std::vector<std::string>{"mx.real.test"})
      << "an MX of another name is no answer";
  const size_t before = cache.qDNSCache().Records();
  EXPECT_EQ(cache.Lookup("loop.test", 0, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(cache.Lookup("none.test", 0, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(cache.qDNSCache().Records(), before - 4) << "answers without exchangers are forgotten";
}

TEST_F(DnsCache, AnAnswerExpiresWholeWhenOneRecordHasLivedItsTime) {
  cache.AddToCache(Answer(1, "short.test")
                       .Mx("short.test", 10, "mx.short.test", 600)
                       .Glue("mx.short.test", "127.0.0.9", 120)
                       .q);
  cache.AddToCache(Answer(2, "long.test").Mx("long.test", 10, "mx.long.test", 28800).q);
  ASSERT_EQ(cache.Lookup("short.test", 0, mx), delivery::MXCache_Found);
  clock->Advance(120 * 1000);  // the glue has lived exactly its time: still there
  ASSERT_EQ(cache.Lookup("short.test", 0, mx), delivery::MXCache_Found);
  EXPECT_EQ(Servers(mx), std::vector<std::string>{"mx.short.test=127.0.0.9"});
  clock->Advance(30 * 1000);  // past it, and 30 s after the last expiry pass
  EXPECT_EQ(cache.Lookup("short.test", 0, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(cache.qDNSCache().Records(), 2u) << "the question row went with its answer";
  clock->Advance((28800 - 150) * 1000 - 500);
  EXPECT_EQ(cache.Lookup("long.test", 0, mx), delivery::MXCache_Found);
  clock->Advance(1000);
  EXPECT_EQ(cache.Lookup("long.test", 0, mx), delivery::MXCache_Found)
      << "within 30 s of the last pass";
  clock->Advance(30 * 1000);
  EXPECT_EQ(cache.Lookup("long.test", 0, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(cache.qDNSCache().Records(), 0u);
}

TEST_F(DnsCache, TheListIsBoundedByDroppingTheOldestAnswers) {
  const int per = 100;
  const int answers = int(delivery::TRQ_DNS_MaxCacheRecords / (per + 1)) + 3;
  for (int id = 1; id <= answers; ++id) {
    Answer a(id, "d" + std::to_string(id) + ".test");
    for (int i = 0; i < per; ++i) a.Mx("d" + std::to_string(id) + ".test", i, "mx.test");
    cache.AddToCache(a.q);
  }
  EXPECT_LE(cache.qDNSCache().Records(), delivery::TRQ_DNS_MaxCacheRecords);
  EXPECT_EQ(cache.Lookup("d1.test", 0, mx), delivery::MXCache_Nothing);
  EXPECT_EQ(cache.Lookup("d" + std::to_string(answers) + ".test", 0, mx), delivery::MXCache_Found);
}

TEST_F(DnsCache, NumbersAreHandedOutOnceAcrossThreadsWhileOthersLookUp) {
  std::vector<std::thread> threads;
  std::vector<std::vector<int32_t>> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      mxDataType local;
      for (int i = 0; i < 200; ++i) {
        const int32_t id = cache.GetNextDNSID();
        got[size_t(t)].push_back(id);
        cache.AddToCache(Answer(id, "t" + std::to_string(t) + ".test")
                             .Mx("t" + std::to_string(t) + ".test", 1, "mx")
                             .q);
        EXPECT_EQ(cache.Lookup("t" + std::to_string(t) + ".test", 0, local),
                  delivery::MXCache_Found);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<int32_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 1600u);
}

// The program keeps the cache in memory only; the file it is bound to still holds every field
// when a tool saves it, and loads back as it was.
TEST_F(DnsCache, SavedFileLoadsBackTheSameRecords) {
  const std::string dir = ::testing::TempDir() + "dns_cache_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/Logs");
  cache.Init(dir);
  cache.AddToCache(
      Answer(1, "a.test").Mx("a.test", 10, "mx1.a.test").Glue("mx1.a.test", "127.0.0.1").q);
  ASSERT_EQ(cache.Save(), 0);
  ASSERT_TRUE(std::filesystem::exists(dir + "/Logs/DNSCache.xml"));
  MXQuireXMLCache other;
  other.Init(dir);
  ASSERT_EQ(other.Load(), 0);
  ASSERT_EQ(other.qDNSCache().Records(), 3u);
  const auto& layout = ES_qDNSCacheType::Layout();
  for (size_t i = 1; i <= 3; ++i)
    for (int f = 1; f <= layout.Count(); ++f)
      EXPECT_EQ(layout.Get(other.qDNSCache().Row(i), f), layout.Get(cache.qDNSCache().Row(i), f))
          << layout.FieldName(f);
  EXPECT_EQ(other.Lookup("a.test", 0, mx), delivery::MXCache_Found);
  EXPECT_EQ(Servers(mx), std::vector<std::string>{"mx1.a.test=127.0.0.1"});
  std::filesystem::remove_all(dir);
}

}  // namespace
