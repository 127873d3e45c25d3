// Event-number blocks, NetOptions in both library states, the statistics record, the DNS
// server list, the shared lock and the peer-messaging hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "net/callback.h"
#include "net/errors.h"
#include "net/events.h"
#include "net/host.h"
#include "net/netall.h"
#include "net/options.h"
#include "net/peer_hooks.h"
#include "net_test_util.h"
#include "rt/trace.h"

namespace {

using Options = nettest::LayerTest;

TEST(EventBlocks, FreshBlocksFirstThenTheOldestFreedThenBeyondTheRange) {
  net::NetResetUniqueEventsForTest();
  EXPECT_EQ(net::NetGetUniqueEvent(), 2053);
  EXPECT_EQ(net::NetGetUniqueEvent(), 2058);
  net::NetFreeUniqueEvent(2053);
  EXPECT_EQ(net::NetGetUniqueEvent(), 2063) << "fresh numbers first while the range lasts";
  for (int i = 3; i < 205; ++i) net::NetGetUniqueEvent();  // the rest of the range
  net::NetFreeUniqueEvent(2063);
  net::NetFreeUniqueEvent(2058);
  EXPECT_EQ(net::NetGetUniqueEvent(), 2053) << "freed first";
  EXPECT_EQ(net::NetGetUniqueEvent(), 2063);
  EXPECT_EQ(net::NetGetUniqueEvent(), 2058);
  EXPECT_EQ(net::NetGetUniqueEvent(), 3078) << "none free: above the range";
  EXPECT_EQ(net::NetGetUniqueEvent(), 3083);
  net::NetFreeUniqueEvent(12345);  // never handed out: changes nothing
  net::NetFreeUniqueEvent(3073);
  EXPECT_EQ(net::NetGetUniqueEvent(), 3073);
  net::NetResetUniqueEventsForTest();
}

TEST_F(Options, WhatAnOptionDoesDependsOnWhetherTheLibraryIsActive) {
  struct Case {
    int32_t option;
    const char* value;
    int32_t inactive, active;
  } cases[] = {
      {10, "name", 0, -2}, {11, "", -56, 0}, {14, "2326", 0, -2}, {17, "2376", 0, -2},
      {24, "514", 0, -2},  {25, "", -56, 0}, {26, "", -56, 0},    {80, "127.0.0.1", -56, 0},
      {46, "", 0, 0},      {99, "", 0, 0},
  };
  for (bool active : {false, true}) {
    if (active) {
      ASSERT_EQ(net::LoadCallBackWindow(), 0);
    }
    for (auto& k : cases) {
      std::string v(40, ' ');
      v.replace(0, strlen(k.value), k.value);
      EXPECT_EQ(net::NetOptions(k.option, v), active ? k.active : k.inactive)
          << k.option << (active ? " active" : " inactive");
      if (!active && k.inactive == -56) {
        EXPECT_EQ(v, std::string(40, ' ')) << k.option;
      }
    }
  }
  std::string v(40, ' ');
  net::NetOptions(80, v.replace(0, 9, "127.0.0.1"));
  EXPECT_FALSE(rt::Clip(v).empty()) << "the blocking look-up named the address";
  v.assign(6, ' ');
  net::NetOptions(31, v);
  EXPECT_EQ(v, "3.90s ");
  v.assign(3, ' ');
  net::NetOptions(31, v);
  EXPECT_EQ(v, "3.9") << "cut to the caller's buffer";
  EXPECT_FALSE(net::NetGetHostName().empty());
  EXPECT_FALSE(net::NetGetHostIPList().empty());
}

TEST_F(Options, BlockingLookUpsGoBothWaysAndAnUnknownNameGivesNothing) {
  EXPECT_EQ(net::DNSblocking("localhost   "), "127.0.0.1");
  EXPECT_FALSE(net::DNSblocking("127.0.0.1").empty()) << "an address gives its name";
  EXPECT_EQ(net::DNSblocking("name.invalid"), "");
}

TEST_F(Options, StatisticsRecordKeepsItsOffsetsAndTheGuidItsLayout) {
  char raw[460];
  std::memset(raw, 0x55, sizeof raw);
  ASSERT_EQ(net::NetOptions(30, raw, sizeof raw), 0);
  int32_t sent, received, vm;
  std::memcpy(&sent, raw + 192, 4);
  std::memcpy(&received, raw + 196, 4);
  std::memcpy(&vm, raw + 200, 4);
  EXPECT_GE(sent, 0);
  EXPECT_GE(received, 0);
  EXPECT_GT(vm, 0);
  EXPECT_EQ(std::string(raw + 204, 256), std::string(256, ' '));
  char guid[16];
  ASSERT_EQ(net::NetOptions(32, guid, sizeof guid), 0);
  uint16_t sport, dgport;
  std::memcpy(&sport, guid + 12, 2);
  std::memcpy(&dgport, guid + 14, 2);
  EXPECT_EQ(sport, 2376);
  EXPECT_EQ(dgport, 2326);
}

TEST_F(Options, RecoveryOptionsNeedTheirWholeRecord) {
  char short_record[59] = {};
  EXPECT_EQ(net::NetOptions(47, short_record, sizeof short_record),
            net::NETERR_InvalidStructureSize);
  net::Net_RecoveryOptionsType r;
  r.SIMPLECLOSINGSOCKETSINTERVAL = 2000;
  EXPECT_EQ(net::NetSetRecoveryOptions(r), 0);
  EXPECT_EQ(net::NetGetRecoveryOptions().SIMPLECLOSINGSOCKETSINTERVAL, 2000);
  EXPECT_EQ(net::NetSetRecoveryOptions(net::Net_RecoveryOptionsType{}), 0);
}

TEST_F(Options, DnsServersComeFromTheResolverConfiguration) {
  const std::string path = ::testing::TempDir() + "net_resolv.conf";
  {
    std::ofstream f(path);
    f << "# comment\nsearch example.org\nnameserver 10.1.2.3\nnameserver ::1\n"
         "nameserver 192.168.0.53\noptions ndots:1\n";
  }
  net::SetResolvConfPathForTest(path);
  EXPECT_EQ(net::NetGetDNSList(), "10.1.2.3,192.168.0.53");
  std::remove(path.c_str());
  std::string v(20, '#');
  EXPECT_EQ(net::NetOptions(45, v), 0) << "a missing file is no failure of the call";
  EXPECT_EQ(v, std::string(20, '#')) << "and leaves the buffer as it was";
  net::SetResolvConfPathForTest("/etc/resolv.conf");
  // No network information at all: -50, remembered, and the buffer blanked.
  int probes = 0;
  net::SetIpHelperProbeForTest([&] {
    ++probes;
    return false;
  });
  EXPECT_EQ(net::NetOptions(45, v), net::NETERR_RunTimeLoad);
  EXPECT_EQ(v, std::string(20, ' '));
  EXPECT_EQ(net::RunTimeLoadProcedures_IPHelper(), net::NETERR_RunTimeLoad);
  EXPECT_EQ(probes, 1) << "a failure is not tried again";
  net::SetIpHelperProbeForTest(nullptr);
}

TEST(SharedLock, OneInstanceRecursiveForItsOwnerAndAReleaseBeforeWaitChangesNothing) {
  net::_NetCriticalSection& cs = net::NetGetCriticalSection();
  EXPECT_EQ(&cs, &net::NetGetCriticalSection());
  EXPECT_EQ(cs.NETCRITICALSECTIONDATA.LOCK, &rt::ProcessLock());
  cs.Wait(1);
  cs.Wait(2);
  std::atomic<bool> entered{false};
  std::promise<void> waiting;
  std::thread other([&] {
    waiting.set_value();
    net::NetGetCriticalSection().Wait(3);
    entered = true;
    net::NetGetCriticalSection().Release(3);
  });
  waiting.get_future().wait();
  cs.Release(2);
  EXPECT_EQ(rt::ProcessLock().Depth(), 1);
  EXPECT_FALSE(entered) << "one level is still held";
  cs.Release(1);
  other.join();
  EXPECT_TRUE(entered);

  // An object that never waited logs its mistake and leaves the lock alone.
  struct Logged : net::_NetAll {
    std::vector<std::string> logged;
    void Log(std::string_view text, std::string_view, int32_t) override {
      logged.emplace_back(text);
    }
  } obj;
  rt::ProcessLock().Wait(4);
  obj.Release(20001);
  EXPECT_EQ(rt::ProcessLock().Depth(), 1);
  rt::ProcessLock().Release(4);
  ASSERT_EQ(obj.logged.size(), 1u);
  EXPECT_EQ(obj.logged[0], "Error. Calling _NetAll._Release(20001) before calling Wait().");
  obj.Wait(5);
  EXPECT_EQ(rt::ProcessLock().Depth(), 1);
  obj.Release(5);
  EXPECT_EQ(rt::ProcessLock().Depth(), 0);
}

TEST(PeerHooks, BroadcastWithNoServicesSkipsUnderItsOwnLockTags) {
  nettest::TraceLines lines;
  nettest::TraceAll(true);
  rt::ProcessLock().SetTracing(true);
  EXPECT_EQ(net::NetAutoSendBroadCast(2, 0), 0);
  rt::ProcessLock().SetTracing(false);
  nettest::TraceAll(false);
  auto index = [&](const std::string& s) { return lines.Find(s); };
  const int wait = index("Wait(27)"),
            skip = index("Will skip NetAutoSendBroadCast as there are no NetAuto Services."),
            release = index("Release(28)");
  EXPECT_GE(wait, 0);
  EXPECT_GT(skip, wait);
  EXPECT_GT(release, skip);
  EXPECT_EQ(index("Release(29)"), -1);
}

}  // namespace
