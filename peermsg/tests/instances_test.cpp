// Instances of the protocol with real sockets, in a network of the test's own (loopback only,
// so nothing it broadcasts leaves the machine): they find each other by announcement, and data
// packets reach a service whole, in full and once, through a forwarder that cuts the connection
// again and again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peermsg/instance.h"
#include "rt/tests/tool_skip.h"
#include "rt/thread.h"

namespace {

using namespace peermsg;

constexpr int32_t kServiceEvent = 1000, kNotifyEvent = 1001;

PeerConfig FastConfig() {
  PeerConfig c;
  c.recovery.GENERALTIMER = 10;  // a tick every 0.1 s
  c.recovery.SHORTTIMERINTERVAL = 20;
  c.recovery.RESENDAFTERINTERVAL = 150;  // well above an acknowledgement's way back
  c.recovery.INACTIVECONNECTIONTIMEOUT = 1000;
  c.max_waiting_per_peer = 20000;  // the test collects in bursts
  return c;
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
      if (rt_test::UnderCI()) GTEST_FAIL() << "no network namespace of the test's own (CI=true)";
      GTEST_SKIP() << "cannot make a network namespace (needs root)";
    }
    rt::Attach("peer-instances-test");
    me_ = rt::Current();
  }
  void TearDown() override {
    for (auto& i : instances_) i->Stop();
  }
  PeerInstance& Start(const std::string& name, uint16_t announced_s_port = 0) {
    InstanceOptions o;
    o.config = FastConfig();
    o.identity = {NetID{uint32_t(instances_.size() + 1), 77, 1, 0, 0}, name, name + " instance"};
    o.announced_s_port = announced_s_port;
    o.log = [name](const std::string& line) {
      if (std::getenv("PEER_TEST_LOG"))
        std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
    };
    auto i = std::make_unique<PeerInstance>();
    std::string why;
    EXPECT_TRUE(i->Start(std::move(o), why)) << why;
    instances_.push_back(std::move(i));
    PeerInstance& started = *instances_.back();
    started.Call([this](PeerLayer& l) {
      l.qAutoLocalServices = {{"ECHO", me_, kServiceEvent, 0, 0}};
      l.qAutoNotify = {{me_, kNotifyEvent, "", 0}};
    });
    return started;
  }
  // Waits for events of this thread until `done` holds (checked after each), at most `seconds`.
  bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      rt::Event ev;
      rt::NextEvent(ev, 200);
    }
    return true;
  }
  std::vector<std::unique_ptr<PeerInstance>> instances_;
  rt::ThreadNo me_ = 0;
};

TEST_F(Instances, ThreeFindEachOtherByAnnouncement) {
  PeerInstance& a = Start("ALPHA");
  PeerInstance& b = Start("BETA");
  PeerInstance& c = Start("GAMMA");
  EXPECT_EQ(a.Id().DGPORT, 2326);
  EXPECT_EQ(b.Id().DGPORT, 2327);
  EXPECT_EQ(c.Id().SPORT, 2378);
  for (PeerInstance* i : {&a, &b, &c})
    i->Call([](PeerLayer& l) { l.NetAutoSendBroadCast(kICanDo, 0); });
  auto knows_others = [&] {
    bool all = true;
    for (PeerInstance* i : {&a, &b, &c})
      i->Call([&](PeerLayer& l) {
        size_t echo = 0;
        for (const NetService& s : l.qAutoNetServices) echo += s.SERVICENAME == "ECHO" && s.ACTIVE;
        all = all && echo == 2;
      });
    return all;
  };
  ASSERT_TRUE(WaitFor(knows_others));
  std::set<std::string> names;
  a.Call([&](PeerLayer& l) {
    for (const NetIDRow& r : l.qAutoNetID) names.insert(r.UNIQUENETNAME);
    EXPECT_EQ(l.GetNetAutoNetIDIP(b.Id()), kLoopback);
  });
  EXPECT_EQ(names, (std::set<std::string>{"ALPHA", "BETA", "GAMMA"}));
}

// Forwards one stream port to another and cuts every connection after `cut` bytes.
class Cutter {
 public:
  Cutter(uint16_t to, size_t cut) : to_(to), cut_(cut) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Cutter() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  int cuts = 0;

 private:
  void Run() {
    while (!stop_) {
      const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) return;
      const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(to_);
      if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(in);
        ::close(out);
        continue;
      }
      size_t passed = 0, since_pause = 0;
      char buf[4096];
      timeval tv{2, 0};
      ::setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      for (;;) {
        const ssize_t n = ::recv(in, buf, sizeof buf, 0);
        // A pause of the sender (a busy machine) is no end: only the cut or the sender ends it.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !stop_) continue;
        if (n <= 0) break;
        // The bytes past the cut are lost, as a dropped connection loses them.
        const size_t keep = std::min(size_t(n), cut_ - passed);
        if (keep > 0 && ::send(out, buf, keep, MSG_NOSIGNAL) != ssize_t(keep)) break;
        passed += keep;
        // Now and then the bytes are held back a little, as a slow link holds them.
        if ((since_pause += keep) >= 64 * 1024) {
          since_pause = 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (passed >= cut_) {
          ++cuts;
          break;
        }
      }
      ::close(in);
      ::close(out);
    }
  }
  uint16_t to_, port_ = 0;
  size_t cut_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The packets form one ordered stream: those resent after a cut arrive after later ones, and the
// service still gets them in their order.
TEST_F(Instances, TenThousandPacketsArriveOnceAndInOrderThroughConnectionsCutAgainAndAgain) {
  PeerInstance& a = Start("ALPHA");
  // BETA is reached through the cutter: its NetID names the cutter's port.
  Cutter cutter(2377, 200 * 1024);  // about a dozen cuts for the stream's 2 MB and more
  PeerInstance& b = Start("BETA", cutter.Port());
  for (PeerInstance* i : {&a, &b})
    i->Call([](PeerLayer& l) { l.NetAutoSendBroadCast(kICanDo, 0); });
  ASSERT_TRUE(WaitFor([&] {
    bool known = false;
    a.Call([&](PeerLayer& l) { known = l.GetNetAutoNetIDIP(b.Id()) != 0; });
    return known;
  }));
  constexpr int kPackets = 10000;
  const NetID to = b.Id();
  for (int batch = 0; batch < kPackets; batch += 1000)
    a.Call([&](PeerLayer& l) {
      for (int i = batch; i < batch + 1000; ++i) {
        DataPacket d;
        d.service_name = "ECHO";
        d.OPTIONS = kOrderedStream;
        d.SETNUMBER = 1;
        d.PACKETNUMBER = i;  // 0 opens the stream
        d.payload = "packet " + std::to_string(i) + std::string(100, '.');
        ASSERT_EQ(l.SendToService(to, d), 0);
      }
    });
  std::multiset<std::string> got;
  auto collect = [&] {
    b.Call([&](PeerLayer& l) {
      for (InMsg m; l.CollectInMsg("ECHO", m);)
        got.insert(m.BINDATA.substr(0, m.BINDATA.find('.')));
    });
  };
  // The outcome is known once the sender holds nothing: every packet was acknowledged, so
  // stored by the receiver (what it holds is collected once more after).
  const bool all = WaitFor(
      [&] {
        collect();
        bool drained = false;
        a.Call([&](PeerLayer& l) { drained = l.qAutoOutGoingPackets.empty(); });
        return drained;
      },
      100);
  collect();
  a.Call([&](PeerLayer& l) {
    EXPECT_TRUE(all) << got.size() << " received; the sender holds "
                     << l.qAutoOutGoingPackets.size() << " packets, " << l.inactive_services_count
                     << " inactive services, " << l.resends << " resends";
  });
  ASSERT_TRUE(all);
  EXPECT_EQ(got.size(), size_t(kPackets));
  for (int i = 0; i < kPackets; i += 997)
    EXPECT_EQ(got.count("packet " + std::to_string(i)), 1u) << i;
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), size_t(kPackets));
  EXPECT_GE(cutter.cuts, 5) << cutter.cuts << " cuts";
}

// Announcements leave by the interfaces' own broadcast addresses; with none that has a mask, by
// one plain broadcast, which with no route out ends at its first port.
TEST_F(Instances, BroadcastsByInterface) {
  std::vector<std::string> log;
  std::mutex m;
  InstanceOptions o;
  o.config = FastConfig();
  o.identity = {NetID{9, 9, 1, 0, 0}, "SOLO", "alone"};
  o.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(line);
  };
  auto count = [&](const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  PeerInstance i;
  std::string why;
  ASSERT_TRUE(i.Start(o, why)) << why;
  i.Call([](PeerLayer& l) {
    l.qAutoLocalServices = {{"S", 1, 2, 0, 0}};
    l.NetAutoSendBroadCast(kICanDo, 0);
  });
  EXPECT_EQ(count("Error Sending BroadCast"), 1);
  // A listener on the directed broadcast address of 10.99.0.0/24 hears the announcement.
  ASSERT_EQ(std::system("ip addr add 10.99.0.1/24 brd 10.99.0.255 dev lo"), 0);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("10.99.0.255");
  a.sin_port = htons(2330);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  i.Call([](PeerLayer& l) { l.NetAutoSendBroadCast(kICanDo, 0); });
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t buf[2048];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GE(n, ssize_t(kAnnouncementHeader));
  EXPECT_EQ(GetPacketInfo(buf).PACKETTYPE, kICanDo);
  EXPECT_EQ(GetNetID(buf + 24).GUID1, 9u);
  EXPECT_EQ(count("Error Sending BroadCast"), 1) << "no plain broadcast the second time";
  i.Stop();
}

}  // namespace
