// ICMP echo: loopback answers; an address nobody answers (inside a network namespace the test
// makes, where it is routed into the loopback device and dropped) gives -54 after the time-out;
// a name without an address gives -20.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "net/errors.h"
#include "net/layer.h"
#include "net/resolver.h"
#include "net/ssl/ping.h"

namespace {

TEST(Ping, LoopbackAnswersAndANameWithoutAnAddressSendsNothing) {
  ASSERT_EQ(net::RunTimeLoadProcedures_ICMP(), 0) << "no ICMP socket: the tests run as root";
  EXPECT_EQ(net::NetPing("127.0.0.1", 2000), 0);
  net::SetResolveFunction([](const std::string&, uint32_t&) { return 11001; });
  EXPECT_EQ(net::NetPing("no.such.host.invalid", 2000), net::NETERR_AddressNotFound);
  net::SetResolveFunction([](const std::string&, uint32_t& a) {
    a = 0x0100007f;  // 127.0.0.1
    return 0;
  });
  EXPECT_EQ(net::NetPing("localhost.test", 2000), 0);
  net::SetResolveFunction(nullptr);
  EXPECT_EQ(net::NetPing("255.255.255.255", 2000), net::NETERR_AddressNotFound);
  EXPECT_EQ(net::NetPing("0.0.0.0", 2000), net::NETERR_AddressNotFound);
}

TEST(Ping, AnAddressNobodyAnswersGivesNoReplyAfterTheTimeOut) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A network of the child's own: its loopback up, 192.0.2.0/24 routed into it, where the
    // echo is dropped (the address is nobody's).
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
    if (std::system("ip link set lo up && ip route add 192.0.2.0/24 dev lo") != 0) ::_exit(11);
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = net::NetPing("192.0.2.1", 300);
    const auto took = std::chrono::steady_clock::now() - start;
    if (r != net::NETERR_PingFailed) ::_exit(12);
    if (took < std::chrono::milliseconds(250) || took > std::chrono::seconds(5)) ::_exit(13);
    if (net::NetPing("127.0.0.1", 2000) != 0) ::_exit(14);  // the namespace's loopback answers
    // With unprivileged echo sockets allowed (a setting of the namespace), they are used.
    if (std::system("echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range") != 0) ::_exit(15);
    const int probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (probe < 0) ::_exit(16);
    ::close(probe);
    if (net::NetPing("127.0.0.1", 2000) != 0) ::_exit(17);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no namespace, 11: no route, 12: a reply or an "
                                       "error, 13: not after the time-out, 14: no loopback, "
                                       "15-16: no unprivileged socket, 17: none by it";
}

}  // namespace
