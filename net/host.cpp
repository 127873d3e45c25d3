#include "net/host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "net/errors.h"
#include "net/resolver.h"
#include "net/text.h"
#include "net/trace.h"
#include "rt/fixed.h"
#include "rt/lock.h"
#include "rt/mutex.h"

namespace net {
namespace {

struct Host {
  rt::Mutex m{rt::LockRank::kLeaf, "the host's name and addresses"};
  std::string name;
  std::vector<uint32_t> ips;
  std::string resolvConf = "/etc/resolv.conf";
  std::function<bool()> probe;
  int32_t ipHelper = 1;  // 1 not tried, 0 loaded, -50 failed for good
};

Host& H() {
  static Host* h = new Host;
  return *h;
}

bool Loopback(uint32_t ip_net) {
  return (ntohl(ip_net) >> 24) == 127;
}

// The IPv4 addresses of the machine's interfaces other than loopback.
std::vector<uint32_t> InterfaceAddresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t ip = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    if (!Loopback(ip) && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

uint32_t NetAddressHolder(uint32_t ip) {
  return Loopback(ip) ? htonl(uint32_t(127) << 24) : ip;
}

bool NetIsLocalAddress(uint32_t ip) {
  if (ip == 0 || Loopback(ip)) return true;
  const std::vector<uint32_t> own = InterfaceAddresses();
  return std::find(own.begin(), own.end(), ip) != own.end();
}

int32_t GetOurHostNameAndIP(int32_t quiet) {
  char buf[81] = {};
  ::gethostname(buf, 80);
  const std::string name = buf;
  std::vector<uint32_t> ips;
  int rc;
  {
    rt::LockGap gap;  // the name service may take long
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    for (addrinfo* a = rc == 0 ? res : nullptr; a; a = a->ai_next) {
      const uint32_t ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      if (std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(ip);
    }
    if (res) ::freeaddrinfo(res);
    if (std::all_of(ips.begin(), ips.end(), Loopback)) {
      std::vector<uint32_t> other = InterfaceAddresses();
      if (!other.empty()) ips = std::move(other);
    }
  }
  if (rc != 0)
    NetLog(NET_LogError, "GetOurHostNameAndIP",
           "Could not GetHostByName(). Error = ", WsaFromGai(rc, errno));
  std::string list;
  for (uint32_t ip : ips) {
    if (!list.empty()) list += ' ';
    list += Dotted(ip);
  }
  if (!quiet)
    NetLog(NET_LogInfo, "GetOurHostNameAndIP", "Running on Host Name = ", name,
           " with Host IP List = ", list);
  rt::MutexGuard g(H().m);
  H().name = name;
  H().ips = std::move(ips);
  return rc == 0 ? 1 : 0;
}

std::string NetHostName() {
  rt::MutexGuard g(H().m);
  return H().name;
}

std::vector<uint32_t> NetHostIPs() {
  rt::MutexGuard g(H().m);
  return H().ips;
}

std::string DNSblocking(const std::string& hostOrAddress) {
  const std::string in(rt::Clip(hostOrAddress));
  std::string result;
  {
    rt::LockGap gap;
    if (const auto ip = ParseDotted(in)) {
      result = ReverseLookup(*ip);
    } else {
      uint32_t addr = 0;
      if (ResolveName(in, addr) == 0) result = Dotted(addr);
    }
  }
  if (result.size() > 80) result.resize(80);
  NetLog(NET_LogInfo, "DNSblocking", "Trying a DNS lookup of Host = ", in, " Result = ", result);
  return result;
}

int32_t RunTimeLoadProcedures_IPHelper() {
  std::function<bool()> probe;
  {
    rt::MutexGuard g(H().m);
    if (H().ipHelper != 1) return H().ipHelper;
    probe = H().probe;
  }
  NetLogDetail(
      NET_LogInfo, "RunTimeLoadProcedures_IPHelper",
      "About to Load at Run-Time the (IP Helper) IPhlpApi.dll functions needed in Wirelace.");
  bool ok;
  if (probe) {
    ok = probe();
  } else {
    ifaddrs* list = nullptr;
    ok = ::getifaddrs(&list) == 0;
    if (ok) ::freeifaddrs(list);
  }
  if (!ok)
    NetLog(NET_LogError, "RunTimeLoadProcedures_IPHelper",
           "Warning. Could not load IPhlpApi.DLL (IP Helper). Wirelace will continue to function, "
           "but no network sensing will be possible. API Error = ",
           errno);
  rt::MutexGuard g(H().m);
  H().ipHelper = ok ? 0 : NETERR_RunTimeLoad;
  return H().ipHelper;
}

bool NetDnsServers(std::vector<std::string>& out) {
  std::string path;
  {
    rt::MutexGuard g(H().m);
    path = H().resolvConf;
  }
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    if (ParseDotted(value)) out.push_back(value);
  }
  return true;
}

void SetResolvConfPathForTest(std::string path) {
  rt::MutexGuard g(H().m);
  H().resolvConf = std::move(path);
}

void SetIpHelperProbeForTest(std::function<bool()> probe) {
  rt::MutexGuard g(H().m);
  H().probe = std::move(probe);
  H().ipHelper = 1;
}

}  // namespace net
