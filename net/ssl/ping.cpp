#include "net/ssl/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "net/errors.h"
#include "net/layer.h"
#include "net/resolver.h"
#include "net/trace.h"

namespace net {
namespace {

constexpr size_t kEchoData = 20;       // "X" and zero bytes
constexpr size_t kReplyBuffer = 278;   // room for the IP header, the echo and its data
std::atomic<int32_t> g_loaded{1};      // 1 not tried yet, 0 available, -50 not available
std::atomic<uint16_t> g_sequence{0};

// An echo socket: the unprivileged kind first; `raw` tells which was opened.
int OpenEchoSocket(bool& raw) {
  raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd >= 0) return fd;
  raw = true;
  return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
}

uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += uint32_t(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(uint16_t(~sum));
}

// Whether `data` (with the IP header on a raw socket) is the reply to our echo.
bool IsOurReply(const uint8_t* data, size_t n, bool raw, uint16_t id, uint16_t seq) {
  if (raw) {
    if (n < sizeof(iphdr)) return false;
    const size_t header = size_t(reinterpret_cast<const iphdr*>(data)->ihl) * 4;
    if (header < sizeof(iphdr) || n < header) return false;
    data += header;
    n -= header;
  }
  if (n < sizeof(icmphdr)) return false;
  icmphdr h;
  std::memcpy(&h, data, sizeof h);
  // An unprivileged socket's identifier is the kernel's, and only its own replies reach it.
  return h.type == ICMP_ECHOREPLY && ntohs(h.un.echo.sequence) == seq &&
         (!raw || ntohs(h.un.echo.id) == id);
}

}  // namespace

int32_t RunTimeLoadProcedures_ICMP() {
  int32_t state = g_loaded.load();
  if (state != 1) return state;
  bool raw = false;
  const int fd = OpenEchoSocket(raw);
  if (fd >= 0) ::close(fd);
  state = fd >= 0 ? 0 : NETERR_RunTimeLoad;
  if (state != 0)
    NetLog(NET_LogError, "RunTimeLoadProcedures_ICMP",
           "Warning. Could not open an ICMP socket. Wirelace will continue to function, but no "
           "network sensing will be possible. API Error = ",
           errno);
  g_loaded = state;
  return state;
}

int32_t NetPing(std::string_view host_view, int32_t timeout) {
  const std::string host(host_view);
  NetLogDetail(NET_LogInfo, "NetPing", "Ping request [", host, "].");
  if (RunTimeLoadProcedures_ICMP() != 0) {
    NetLog(NET_LogError, "NetPing",
           "Error. Could not load the procedures used for PING. (ERROR:CouldNotLoadProcedures)");
    return NETERR_RunTimeLoad;
  }
  in_addr addr{};
  if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) {
    uint32_t found = 0;
    if (ResolveName(host, found) != 0) found = 0;
    addr.s_addr = found;
  }
  if (addr.s_addr == 0 || addr.s_addr == INADDR_BROADCAST) {
    NetLog(NET_LogError, "NetPing", "Error. Could not convert [", host,
           "] to a valid IP address (ERROR:AddressNotFound). Either its incorrect or a DNS Server "
           "could not be reached");
    return NETERR_AddressNotFound;
  }
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &addr, text, sizeof text);
  NetLogDetail(NET_LogInfo, "NetPing", "About to try and Ping ", host, " [", text, "].");

  bool raw = false;
  const int fd = OpenEchoSocket(raw);
  if (fd < 0) return NETERR_RunTimeLoad;
  const uint16_t id = uint16_t(::getpid());
  const uint16_t seq = ++g_sequence;
  uint8_t echo[sizeof(icmphdr) + kEchoData] = {};
  icmphdr h{};
  h.type = ICMP_ECHO;
  h.un.echo.id = htons(id);
  h.un.echo.sequence = htons(seq);
  std::memcpy(echo, &h, sizeof h);
  echo[sizeof h] = 'X';
  h.checksum = Checksum(echo, sizeof echo);
  std::memcpy(echo, &h, sizeof h);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = addr;
  int replies = 0;
  if (::sendto(fd, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
      ssize_t(sizeof echo)) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
    while (replies == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      uint8_t reply[kReplyBuffer];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0 && from.sin_addr.s_addr == addr.s_addr && IsOurReply(reply, size_t(n), raw, id, seq))
        ++replies;
    }
  }
  ::close(fd);
  NetLogDetail(NET_LogInfo, "NetPing", replies ? "Ping successful. Returned = " : "Ping failed. Returned = ",
               replies);
  return replies ? 0 : NETERR_PingFailed;
}

}  // namespace net
