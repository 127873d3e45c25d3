// Client connections against real peers: refused and timed-out connects, name look-ups that
// fail, blocking opens, and descriptors that must not leak.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "net/errors.h"
#include "net/options.h"
#include "net/resolver.h"
#include "net/text.h"
#include "net_test_util.h"

namespace {

using ClientOpen = nettest::LayerTest;

using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;

// A closed TCP port on loopback: bound by a socket that never listens, so that no listener of
// another test (nor a connect of ours to itself) can take its number meanwhile.
struct ClosedPort {
  ClosedPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

struct Client {
  OwnerThread thread;
  Recorder obj;
  Client() {
    nettest::EnsureStarted();
    thread.Add(&obj);
    thread.Run([&] { obj.Init(net::NET_SimpleClient); });
  }
  ~Client() {
    thread.Run([&] { obj.Kill(); });
    thread.Remove(&obj);
  }
  // Opens and returns ERROR as Open left it.
  int32_t Open(const std::string& host, uint16_t port) {
    return thread.Get([&] {
      obj.Open(host, port);
      return obj.ERROR;
    });
  }
  int32_t Field(int32_t net::NetSimple::*f) {
    return thread.Get([&] { return obj.*f; });
  }
  nettest::Seen Last(const std::string& what) {
    nettest::Seen last;
    for (auto& e : obj.Events())
      if (e.what == what) last = e;
    return last;
  }
};

// A stand-in resolver for a scope.
struct FakeResolver {
  explicit FakeResolver(net::ResolveFunction f) { net::SetResolveFunction(std::move(f)); }
  ~FakeResolver() { net::SetResolveFunction(nullptr); }
};

TEST_F(ClientOpen, RefusedConnectsReport10061AndLeaveNoDescriptorBehind) {
  const ClosedPort closed;
  const uint16_t port = closed.port;
  ASSERT_NE(port, 0);
  Client c;
  c.Open("127.0.0.1", port);  // the first open starts the callback thread
  ASSERT_TRUE(c.obj.WaitCount("error", -1, 1));
  const int before = nettest::CountOpenFds();
  for (int i = 2; i <= 201; ++i) {
    c.Open("127.0.0.1", port);
    ASSERT_TRUE(c.obj.WaitCount("error", -1, size_t(i))) << "attempt " << i;
  }
  const nettest::Seen last = c.Last("error");
  EXPECT_EQ(last.type, net::NET_SimpleOpenFailed);
  EXPECT_EQ(last.winsock, net::WSAECONNREFUSED);
  EXPECT_EQ(last.error, net::NETERR_OpenFailed);
  EXPECT_EQ(c.Field(&net::NetSimple::OPENFLAG), 0);
  EXPECT_EQ(c.Field(&net::NetSimple::ASYNCOPENBUSY), 0);
  EXPECT_EQ(nettest::CountOpenFds(), before);
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLECLIENTSOCKETS_SIZE, 0);
  EXPECT_NE(c.thread.Get([&] { return c.obj.ERRORSTRING.Str(); })
                .find("The Open command timed out or failed to connect"),
            std::string::npos);
}

TEST_F(ClientOpen, ConnectThatNeverCompletesTimesOutAfterItsOpenTimeOut) {
  Peer peer;
  // A listener whose backlog is full drops further connection requests: our connect hangs.
  const uint16_t port = peer.Port("listen full 0");
  ASSERT_EQ(peer.Cmd("connect first " + std::to_string(port)), "connected");
  nettest::ManualTicks& ticks = Ticks();
  Client c;
  c.thread.Run([&] { c.obj.ASYNCOPENTIMEOUT = 1200; });
  EXPECT_EQ(c.Open("127.0.0.1", port), 0);
  EXPECT_EQ(c.Field(&net::NetSimple::ASYNCOPENBUSY), 1);
  ASSERT_TRUE(ticks.Advance(11000));
  EXPECT_EQ(c.obj.Count("error"), 0u) << "timed out before 12 s";
  ASSERT_TRUE(ticks.Advance(1000));
  ASSERT_TRUE(c.obj.WaitCount("error", net::NET_SimpleOpenFailed, 1));
  const nettest::Seen e = c.Last("error");
  EXPECT_EQ(e.error, net::NETERR_OpenFailed);
  EXPECT_EQ(e.winsock, 0);
  EXPECT_EQ(c.Field(&net::NetSimple::ASYNCOPENBUSY), 0);
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLECLIENTSOCKETS_SIZE, 0);
}

TEST_F(ClientOpen, NamesThatGiveNoUsableAddressEndInOpenFailed) {
  struct Case {
    const char* host;
    int32_t wsa;
  } cases[] = {
      {"unknown.test", net::WSAHOST_NOT_FOUND},  // no such name
      {"v6only.test", net::WSANO_DATA},          // a name without an IPv4 address
      {"zero.test", net::WSANO_DATA},            // resolves to 0.0.0.0: that would be us
  };
  FakeResolver fake([](const std::string& name, uint32_t& addr) -> int32_t {
    if (name == "zero.test") {
      addr = 0;
      return 0;
    }
    return name == "v6only.test" ? net::WSANO_DATA : net::WSAHOST_NOT_FOUND;
  });
  Client c;
  size_t n = 0;
  for (const Case& k : cases) {
    EXPECT_EQ(c.thread.Get([&] {
      c.obj.Open(k.host, 25);
      return c.obj.ERROR == 0 && c.obj.ASYNCOPENBUSY == 1;
    }),
              true)
        << k.host;
    ASSERT_TRUE(c.obj.WaitCount("error", net::NET_SimpleOpenFailed, ++n)) << k.host;
    const nettest::Seen e = c.Last("error");
    EXPECT_EQ(e.error, net::NETERR_OpenFailed) << k.host;
    EXPECT_EQ(e.winsock, k.wsa) << k.host;
    EXPECT_EQ(c.Field(&net::NetSimple::OPENFLAG), 0);
  }
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLECLIENTSOCKETS_SIZE, 0);
}

TEST_F(ClientOpen, LocalhostThroughTheSystemResolverConnectsAndGreetingComesAfterOpenDone) {
  Peer peer;
  const uint16_t port = peer.Port("listen l");
  Client c;
  c.Open("localhost", port);
  ASSERT_EQ(peer.Cmd("accept s l").rfind("accepted 127.0.0.1", 0), 0u);
  EXPECT_EQ(peer.Cmd("send s 220 ready\\r\\n"), "sent 11");
  ASSERT_TRUE(c.obj.WaitData(11));
  const auto events = c.obj.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].type, net::NET_SimpleOpenDone);
  EXPECT_EQ(events[1].type, net::NET_SimpleDataPacket);
  EXPECT_EQ(c.obj.Data(), "220 ready\r\n");
  EXPECT_EQ(c.thread.Get([&] { return c.obj._CONNECTION.LOCALIP.Str(); }), "127.0.0.1");
  EXPECT_EQ(c.thread.Get([&] { return net::Dotted(c.obj._CONNECTION._INTERNAL.IP); }), "127.0.0.1");
}

TEST_F(ClientOpen, SystemResolverReportsAnInvalidName) {
  Client c;
  c.Open("name.invalid", 25);
  ASSERT_TRUE(c.obj.WaitCount("error", net::NET_SimpleOpenFailed, 1));
  const nettest::Seen e = c.Last("error");
  EXPECT_EQ(e.error, net::NETERR_OpenFailed);
  EXPECT_GE(e.winsock, net::WSAHOST_NOT_FOUND);
  EXPECT_LE(e.winsock, net::WSANO_DATA);
}

TEST_F(ClientOpen, AbortDuringTheLookUpCancelsItAndNoOpenResultFollows) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  FakeResolver fake([&](const std::string& name, uint32_t& addr) -> int32_t {
    if (name == "slow.test") {
      std::unique_lock<std::mutex> g(m);
      cv.wait_for(g, std::chrono::milliseconds(nettest::kWaitMs), [&] { return release; });
    }
    addr = 0x0100007f;  // 127.0.0.1
    return 0;
  });
  Peer peer;
  const uint16_t port = peer.Port("listen l");
  Client c;
  EXPECT_EQ(c.Open("slow.test", port), 0);
  EXPECT_EQ(c.Field(&net::NetSimple::ASYNCOPENBUSY), 1);
  EXPECT_EQ(c.thread.Get([&] {
    c.obj.Abort();
    return c.obj.ERROR;
  }),
            0);
  EXPECT_EQ(c.Field(&net::NetSimple::ASYNCOPENBUSY), 0);
  EXPECT_EQ(net::NetGetDLLStats().QSIMPLECLIENTSOCKETS_SIZE, 0);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  // A later open on the same object goes through; by then the cancelled result was dropped.
  c.Open("fast.test", port);
  ASSERT_TRUE(c.obj.WaitCount("process", net::NET_SimpleOpenDone, 1));
  EXPECT_EQ(c.obj.Count("error"), 0u);
  EXPECT_EQ(c.obj.Events().size(), 1u);
}

TEST_F(ClientOpen, BlockingOpensConnectAtOnceOrFailWithAddressNotFound) {
  FakeResolver fake([](const std::string& name, uint32_t& addr) -> int32_t {
    if (name != "here.test") return net::WSAHOST_NOT_FOUND;
    addr = 0x0100007f;
    return 0;
  });
  Peer peer;
  const uint16_t port = peer.Port("listen l");
  Client c;
  c.thread.Run([&] { c.obj.ASYNCOPENUSE = 0; });
  EXPECT_EQ(c.Open("nowhere.test", port), net::NETERR_AddressNotFound);
  EXPECT_EQ(c.Field(&net::NetSimple::OPENFLAG), 0);
  EXPECT_EQ(c.Open("here.test", port), 0);
  EXPECT_EQ(c.Field(&net::NetSimple::OPENFLAG), 1);
  ASSERT_EQ(peer.Cmd("accept s l").rfind("accepted", 0), 0u);
  c.thread.Run([&] {
    c.obj.PACKET.SetData("HELO x\r\n");
    c.obj.Send();
  });
  EXPECT_EQ(peer.Cmd("recvn s 8"), "data " + nettest::Hex("HELO x\r\n"));
}

TEST_F(ClientOpen, ZeroAndBroadcastAddressesAreNoDestination) {
  Client c;
  for (const char* host : {"0.0.0.0", "255.255.255.255"}) {
    EXPECT_EQ(c.Open(host, 25), net::WSAEADDRNOTAVAIL) << host;
    EXPECT_EQ(c.Last("error").text, "Unable to Open Connection") << host;
    EXPECT_EQ(c.Field(&net::NetSimple::ASYNCOPENBUSY), 0) << host;
  }
}

}  // namespace
