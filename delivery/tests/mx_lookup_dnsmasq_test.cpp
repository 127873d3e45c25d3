// The MX lookup against dnsmasq and against a hand-driven server, inside a network namespace
// this test process makes for itself (so port 53 binds on any 127.x address).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/stores.h"
#include "delivery/dns_message.h"
#include "delivery/mx_lookup.h"
#include "dns_wire.h"
#include "net/tests/net_test_util.h"
#include "net/tests/owner_thread.h"

namespace {

using delivery::MXResult;

// A UDP socket bound to addr:port (blocking, with a receive time-out).
class UdpSocket {
 public:
  UdpSocket(const char* addr, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Addr(addr, port);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{0, 200 * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return ok_; }
  static sockaddr_in Addr(const char* addr, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
  }
  void SendTo(const std::string& data, const sockaddr_in& to) {
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // One datagram and its sender; nullopt after the time-out.
  std::optional<std::string> Recv(sockaddr_in& from) {
    char buf[65536];
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return std::string(buf, size_t(n));
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A TCP listener on addr:port; Serve takes one connection, reads one framed query and writes
// the framed answer `make` gives for it in two pieces (its first byte alone, then the rest).
class TcpServer {
 public:
  TcpServer(const char* addr, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = UdpSocket::Addr(addr, port);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  ~TcpServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return ok_; }
  bool Serve(const std::function<std::string(const std::string& query)>& make) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(nettest::kWaitMs)) != 1) return false;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int on = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string in;
    char buf[4096];
    while (in.size() < 2 || in.size() < 2 + size_t((uint8_t(in[0]) << 8) | uint8_t(in[1]))) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, size_t(n));
    }
    bool sent = false;
    if (in.size() >= 2) {
      const std::string body = make(in.substr(2));
      if (body.empty()) {  // hang up without an answer
        ::close(c);
        return true;
      }
      const std::string out = std::string{char(body.size() >> 8), char(body.size() & 0xFF)} + body;
      sent = ::send(c, out.data(), 1, MSG_NOSIGNAL) == 1 &&
             ::send(c, out.data() + 1, out.size() - 1, MSG_NOSIGNAL) == ssize_t(out.size() - 1);
    }
    ::close(c);
    return sent;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The test's own network: loopback only, up.
bool EnterOwnNetwork(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    why = "cannot make a network namespace (needs root or user namespaces)";
    return false;
  }
  if (std::system("ip link set lo up") != 0) {
    why = "ip link set lo up failed (package iproute2)";
    return false;
  }
  return true;
}

// A name of the greatest length a name may have: 253 characters, 255 bytes on the wire (four
// labels of 63, 63, 63 and 56 bytes and "test", each with its length byte, and the root's).
const std::string& LongestName() {
  static const std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                  std::string(63, 'c') + "." + std::string(56, 'd') + ".test";
  return name;
}

class Dnsmasq {
 public:
  // Serves the test domains on addr:53; up when the constructor returns (false: Up() fails).
  explicit Dnsmasq(const std::string& addr) : addr_(addr) {
    std::vector<std::string> argv = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--user=root",
                                     "--group=root",
                                     "--pid-file=",
                                     "--bind-interfaces",
                                     "--listen-address=" + addr,
                                     "--port=53",
                                     "--log-facility=/dev/null",
                                     "--local=/test/",
                                     "--mx-host=mx.test,mx2.mx.test,20",
                                     "--mx-host=mx.test,mx1.mx.test,10",
                                     "--host-record=mx1.mx.test,127.0.0.11",
                                     "--host-record=mx2.mx.test,127.0.0.12",
                                     "--mx-host=nullmx.test,.,0",
                                     "--host-record=plain.test,127.0.0.20",
                                     "--cname=alias.test,mx.test",
                                     "--host-record=nomail.test.other,127.0.0.1",
                                     "--mx-host=long.test," + LongestName() + ",10",
                                     "--host-record=" + LongestName() + ",127.0.0.13"};
    // Forty exchangers do not fit in 512 bytes: the UDP answer comes truncated.
    for (int i = 1; i <= 40; ++i)
      argv.push_back("--mx-host=big.test,a-rather-long-exchanger-name-" + std::to_string(i) +
                     ".big.test," + std::to_string(i));
    try {
      child_.emplace(argv);
    } catch (const std::exception&) {
      return;
    }
    // Up once it answers a probe: bounded tries, each waiting on the answer itself.
    UdpSocket probe("127.0.0.1", 0);
    const sockaddr_in to = UdpSocket::Addr(addr.c_str(), 53);
    for (int i = 0; i < 50 && !up_; ++i) {
      probe.SendTo(delivery::DnsQuery("mx.test", 1, 15, false), to);
      sockaddr_in from{};
      up_ = probe.Recv(from).has_value();
    }
  }
  ~Dnsmasq() {
    if (child_) ::kill(child_->Pid(), SIGTERM);
  }
  bool Up() const { return up_; }

 private:
  std::string addr_;
  std::optional<nettest::Child> child_;
  bool up_ = false;
};

// An MX lookup on a thread of its own that counts the completion events it posts.
class CountingLookup : public delivery::MXLookup {
 public:
  void TakeEvent(int32_t event, int64_t param) override {
    if (event == delivery::Event_WorkerSend) ++posted;
    MXLookup::TakeEvent(event, param);
  }
  int posted = 0;
};

class LookupHost {
 public:
  LookupHost() {
    thread.Run([&] {
      lookup.Init(mx, cache, core::xmlDNSServers, [&](std::string_view text, int32_t, int32_t) {
        std::lock_guard<std::mutex> g(m_);
        log_.emplace_back(text);
      });
    });
    thread.Add(&lookup);
  }
  ~LookupHost() {
    thread.Run([&] { lookup.Kill(); });
    thread.Remove(&lookup);
  }
  // Starts a look-up; Wait() then waits for its end.
  int32_t Start(const std::string& domain) {
    return thread.Get([&] { return lookup.Lookup(domain, 42); });
  }
  MXResult Wait() {
    thread.WaitFor([&] { return lookup.J_Result != MXResult::Pending && lookup.posted > 0; });
    return thread.Get([&] { return lookup.J_Result; });
  }
  MXResult Run(const std::string& domain) {
    Start(domain);
    return Wait();
  }
  // The answer timer's ticks, as the worker window passes them on.
  void Tick(int n) {
    thread.Run([&] {
      for (int i = 0; i < n; ++i) lookup.TakeEvent(rt::EVENT_Timer, 0);
    });
  }
  std::vector<std::string> Servers() {
    return thread.Get([&] {
      std::vector<std::string> s;
      for (int n = 0; n < mx.ServerCount; ++n)
        s.push_back(mx.Server[n].Str() + "=" + mx.ServerIP[n].Str());
      return s;
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  // Index of the first row holding `text` at or after `from`; -1 when none.
  int Find(const std::string& text, int from = 0) {
    auto log = Log();
    for (size_t i = size_t(from); i < log.size(); ++i)
      if (log[i].find(text) != std::string::npos) return int(i);
    return -1;
  }

  delivery::MXQuireXMLCache cache;
  delivery::mxDataType mx;
  nettest::OwnerThread thread{"lookup"};
  CountingLookup lookup;

 private:
  std::mutex m_;
  std::vector<std::string> log_;
};

void SetServers(const std::vector<std::string>& servers) {
  core::qDNSServers.Free();
  for (const auto& s : servers) {
    core::DNSServerRecord r;
    r.DNSSERVER = s;
    core::qDNSServers.Rows().push_back(r);
  }
}

class MxLookupNet : public nettest::LayerTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!EnterOwnNetwork(why)) GTEST_SKIP() << why;
    LayerTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) LayerTest::TearDown();
    core::qDNSServers.Free();
  }
};

// A hand-driven DNS server on 127.0.0.4:53, over UDP and TCP, the only server configured.
class MxLookupFake : public MxLookupNet {
 protected:
  void SetUp() override {
    MxLookupNet::SetUp();
    if (IsSkipped()) return;
    udp.emplace("127.0.0.4", 53);
    tcp.emplace("127.0.0.4", 53);
    ASSERT_TRUE(udp->Ok());
    ASSERT_TRUE(tcp->Ok());
    SetServers({"127.0.0.4"});
  }
  std::optional<UdpSocket> udp;
  std::optional<TcpServer> tcp;
};

TEST_F(MxLookupNet, DnsmasqAnswersEveryKindOfDomain) {
  Dnsmasq dns("127.0.0.3");
  ASSERT_TRUE(dns.Up());
  SetServers({"127.0.0.3"});
  LookupHost h;
  const struct {
    std::string domain;
    MXResult result;
    std::vector<std::string> servers;
  } cases[] = {
      {"mx.test", MXResult::Found, {"mx1.mx.test=127.0.0.11", "mx2.mx.test=127.0.0.12"}},
      {"alias.test", MXResult::Found, {"mx1.mx.test=127.0.0.11", "mx2.mx.test=127.0.0.12"}},
      {"plain.test", MXResult::Found, {"plain.test=127.0.0.20"}},  // no MX: its own address
      {"nullmx.test", MXResult::NullMX, {}},
      {"nope.test", MXResult::NoSuchDomain, {}},
      {"bad..name", MXResult::NoSuchDomain, {}},
  };
  for (const auto& c : cases) {
    h.lookup.posted = 0;
    EXPECT_EQ(h.Run(c.domain), c.result) << c.domain;
    EXPECT_EQ(h.Servers(), c.servers) << c.domain;
    EXPECT_EQ(h.thread.Get([&] { return h.lookup.posted; }), 1) << c.domain;
  }
  // The second look-up of a domain comes from the cache, the null MX too.
  EXPECT_EQ(h.Start("mx.test"), delivery::TRQ_DNS_RequestInCache);
  EXPECT_EQ(h.Wait(), MXResult::Found);
  EXPECT_EQ(h.Start("nullmx.test"), delivery::TRQ_DNS_RequestInCache);
  EXPECT_EQ(h.Wait(), MXResult::NullMX);
  EXPECT_GE(h.Find("DNS Server (UDP 127.0.0.3) returned MX [mx1.mx.test] for mx.test"), 0);
  EXPECT_GE(h.Find("Error! DNS Query Domain is not a valid name [bad..name]"), 0);
}

// A name of the greatest length comes out of an answer whole: as an exchanger's name, and as
// the name asked for, which the answer repeats in its question and its records.
TEST_F(MxLookupNet, NamesOfTheGreatestLengthAreTakenFromAnswers) {
  ASSERT_EQ(LongestName().size(), 253u);
  ASSERT_EQ(delivery::DnsQuery(LongestName(), 1, 15, false).size(), 12u + 255u + 4u);
  Dnsmasq dns("127.0.0.3");
  ASSERT_TRUE(dns.Up());
  SetServers({"127.0.0.3"});
  LookupHost h;
  for (const std::string& domain : {std::string("long.test"), LongestName()}) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(h.Run(domain), MXResult::Found);
    EXPECT_EQ(h.Servers(), std::vector<std::string>{LongestName() + "=127.0.0.13"});
    EXPECT_LT(h.Find("Bailing Out"), 0);
  }
}

TEST_F(MxLookupNet, ATruncatedAnswerIsAskedAgainOverTcp) {
  Dnsmasq dns("127.0.0.3");
  ASSERT_TRUE(dns.Up());
  SetServers({"127.0.0.3"});
  LookupHost h;
  EXPECT_EQ(h.Run("big.test"), MXResult::Found);
  const auto servers = h.Servers();
  ASSERT_EQ(servers.size(), 20u);
  EXPECT_EQ(servers[0], "a-rather-long-exchanger-name-1.big.test=");
  EXPECT_EQ(servers[19], "a-rather-long-exchanger-name-20.big.test=");
  const int tc =
      h.Find("DNS Server Error (UDP 127.0.0.3) [Error: -51 Packet with TC = 1 received.");
  EXPECT_GE(tc, 0);
  EXPECT_GT(h.Find("DNS Server (TCP 127.0.0.3) returned MX", tc), tc);
}

TEST_F(MxLookupNet, ASilentServerTimesOutAndTheNextServerAnswers) {
  Dnsmasq dns("127.0.0.3");
  ASSERT_TRUE(dns.Up());
  SetServers({"127.0.0.2", "127.0.0.3"});  // nothing listens on 127.0.0.2
  LookupHost h;
  EXPECT_EQ(h.Start("mx.test"), delivery::TRQ_DNS_RequestAsync);
  h.Tick(14);
  EXPECT_EQ(h.thread.Get([&] { return h.lookup.J_Result; }), MXResult::Pending);
  h.Tick(1);  // 15 s, the default DNSTimeOut
  EXPECT_EQ(h.Wait(), MXResult::Found);
  EXPECT_EQ(h.Servers().size(), 2u);
  // a/UDP, then a/TCP (refused), then b/UDP.
  const int udp =
      h.Find("DNS Server (UDP 127.0.0.2) timeout (15s). It did not have any data for mx.test");
  const int tcp =
      h.Find("DNS Server (TCP 127.0.0.2) not available.  [Could not connect : 10061 connection refused]", udp);
  EXPECT_GE(udp, 0);
  EXPECT_GT(tcp, udp);
  EXPECT_GT(h.Find("DNS Server (UDP 127.0.0.3) returned MX", tcp), tcp);
  EXPECT_EQ(h.thread.Get([&] { return h.lookup.posted; }), 1);
  h.Tick(30);  // a late tick after the end posts nothing more
  EXPECT_EQ(h.thread.Get([&] { return h.lookup.posted; }), 1);
}

TEST_F(MxLookupNet, NoServerAnsweringEndsTheLookupOnceWithoutServers) {
  SetServers({"127.0.0.2"});
  LookupHost h;
  h.Start("mx.test");
  h.Tick(15);
  EXPECT_EQ(h.Wait(), MXResult::ServersFailed);
  EXPECT_GE(h.Find("No more DNS Servers to try."), 0);
  EXPECT_EQ(h.Servers().size(), 0u);
  h.Tick(30);
  EXPECT_EQ(h.thread.Get([&] { return h.lookup.posted; }), 1);
  SetServers({});
  EXPECT_EQ(h.Run("mx.test"), MXResult::ServersFailed);
  EXPECT_GE(h.Find("Warning. Previous Error while connecting to DNS server will cause the DNS open "
                   "bit to be bipassed for lookup [mx.test]"),
            0);
}

// Answers from another port, with another identification or for another question are dropped
// while the real answer is still awaited; the real one then counts.
TEST_F(MxLookupFake, OnlyTheAnswerToTheQueryFromTheServerAskedIsTaken) {
  UdpSocket& server = *udp;
  UdpSocket other("127.0.0.4", 5353);
  LookupHost h;
  h.Start("spoof.test");
  sockaddr_in client{};
  std::optional<std::string> query = server.Recv(client);
  ASSERT_TRUE(query.has_value());
  ASSERT_GE(query->size(), 12u);
  const uint16_t id = uint16_t((uint8_t((*query)[0]) << 8) | uint8_t((*query)[1]));
  auto answer = [&](uint16_t wireId, const std::string& qname, const std::string& exchanger) {
    dnswire::Msg m;
    m.Header(wireId, 0x8180, 1, 1, 0, 0).Name(qname).U16(15).U16(1);
    m.Ptr(12).Mx(300, 10, exchanger);
    return m.b;
  };
  other.SendTo(answer(id, "spoof.test", "evil-port.test"), client);
  server.SendTo(answer(uint16_t(id + 1), "spoof.test", "evil-id.test"), client);
  server.SendTo(answer(id, "other.test", "evil-question.test"), client);
  server.SendTo(answer(id, "spoof.test", "good.test"), client);
  EXPECT_EQ(h.Wait(), MXResult::Found);
  EXPECT_EQ(h.Servers(), std::vector<std::string>{"good.test="});
  EXPECT_GE(h.Find("Warning. DNS answer from an unexpected sender [127.0.0.4:5353] was dropped."),
            0);
  const int mismatch =
      h.Find("Warning. DNS answer that does not match the query for [spoof.test] was dropped.");
  EXPECT_GE(mismatch, 0);
  EXPECT_GT(h.Find("does not match", mismatch + 1), mismatch);
  // Each query goes from a new port with a new identification.
  h.thread.Run([&] { h.cache.qDNSCache().Free(); });
  h.Start("spoof.test");
  sockaddr_in client2{};
  std::optional<std::string> query2 = server.Recv(client2);
  ASSERT_TRUE(query2.has_value());
  EXPECT_NE(query2->substr(0, 2), query->substr(0, 2));
  EXPECT_NE(client2.sin_port, client.sin_port);
  server.SendTo(answer(uint16_t((uint8_t((*query2)[0]) << 8) | uint8_t((*query2)[1])), "spoof.test",
                       "good.test"),
                client2);
  EXPECT_EQ(h.Wait(), MXResult::Found);
}

// Over TCP the answer is read whole however it is split, and one with another identification
// fails the server instead of being taken.
TEST_F(MxLookupFake, TcpAnswersAreReassembledAndCheckedAsUdpOnes) {
  LookupHost h;
  auto answer = [](const std::string& query, uint16_t flags, int idDelta) {
    const uint16_t id = uint16_t(((uint8_t(query[0]) << 8) | uint8_t(query[1])) + idDelta);
    dnswire::Msg m;
    m.Header(id, flags, 1, flags & 0x0200 ? 0 : 1, 0, 0).Raw(query.substr(12));
    if (!(flags & 0x0200)) m.Ptr(12).Mx(300, 10, "good.test");
    return m.b;
  };
  // Each round: the UDP answer is truncated, the TCP one comes in two pieces (or never: the
  // server hangs up).
  for (const int id_delta : {0, 1, -1}) {
    h.Start("tcp.test");
    sockaddr_in client{};
    const std::optional<std::string> query = udp->Recv(client);
    ASSERT_TRUE(query.has_value());
    udp->SendTo(answer(*query, 0x8380, 0), client);
    ASSERT_TRUE(tcp->Serve([&](const std::string& q) {
      return id_delta < 0 ? std::string() : answer(q, 0x8180, id_delta);
    }));
    if (id_delta == 0) {
      EXPECT_EQ(h.Wait(), MXResult::Found);
      EXPECT_EQ(h.Servers(), std::vector<std::string>{"good.test="});
      h.thread.Run([&] { h.cache.qDNSCache().Free(); });
    } else if (id_delta > 0) {
      EXPECT_EQ(h.Wait(), MXResult::ServersFailed);
      EXPECT_GE(h.Find("DNS Server Error (TCP 127.0.0.4) [Error: 0 The DNS answer does not match "
                       "the query]"),
                0);
    } else {
      EXPECT_EQ(h.Wait(), MXResult::ServersFailed);  // at once, with no tick of the timer
      EXPECT_GE(h.Find("DNS Server (TCP 127.0.0.4) not available."), 0);
    }
  }
}

// A server failure is no answer: the same server is asked again over TCP.
TEST_F(MxLookupFake, ServerFailureMovesOnToTheNextTransport) {
  LookupHost h;
  h.Start("fail.test");
  sockaddr_in client{};
  const std::optional<std::string> query = udp->Recv(client);
  ASSERT_TRUE(query.has_value());
  dnswire::Msg servfail;
  servfail.Raw(query->substr(0, 2)).U16(0x8182).U16(1).U16(0).U16(0).U16(0).Raw(query->substr(12));
  udp->SendTo(servfail.b, client);
  ASSERT_TRUE(tcp->Serve([](const std::string& q) {
    dnswire::Msg m;
    m.Raw(q.substr(0, 2)).U16(0x8180).U16(1).U16(1).U16(0).U16(0).Raw(q.substr(12));
    m.Ptr(12).Mx(300, 10, "mx.fail.test");
    return m.b;
  }));
  EXPECT_EQ(h.Wait(), MXResult::Found);
  EXPECT_EQ(h.Servers(), std::vector<std::string>{"mx.fail.test="});
  EXPECT_GE(h.Find("DNS Server (UDP 127.0.0.4) responded, but did not have any data for fail.test"),
            0);
}

}  // namespace
