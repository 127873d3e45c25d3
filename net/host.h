// This machine's host name and IPv4 addresses, blocking name look-ups, the DNS servers it is
// configured with, and the registry helpers of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

// Looks up this machine's host name and its IPv4 addresses (kept for NetHostName/NetHostIPs).
// When the name resolves only to loopback addresses (a Debian /etc/hosts maps it to 127.0.1.1),
// the machine's other interface addresses are listed instead. Returns non-zero when the name
// resolved. `quiet` 1 writes no trace. The look-up runs without the process lock.
int32_t GetOurHostNameAndIP(int32_t quiet);
std::string NetHostName();
std::vector<uint32_t> NetHostIPs();  // network byte order, in the order found

// Whether `ip` (network byte order) is this machine's: 0.0.0.0, any of 127.0.0.0/8, or an
// address of one of its interfaces (read afresh: addresses come and go).
bool NetIsLocalAddress(uint32_t ip);

// Who a client address counts as for per-address limits (network byte order both ways): every
// address of 127.0.0.0/8 is this machine's own users, who may take as many of them as they
// like, so all of them count as the one holder 127.0.0.0; any other address as itself.
uint32_t NetAddressHolder(uint32_t ip);

// A name gives its first IPv4 address in dotted form, a dotted address its host name; "" when
// the look-up fails. At most 80 characters. Blocks (without the process lock).
std::string DNSblocking(const std::string& hostOrAddress);

// 0 when the system's network information can be read (interface addresses, DNS servers);
// -50 otherwise, remembered for the rest of the run.
int32_t RunTimeLoadProcedures_IPHelper();
// The IPv4 DNS servers this machine is configured with ("nameserver" lines), in order; false
// when the configuration cannot be read.
bool NetDnsServers(std::vector<std::string>& out);

// Tests: the resolver configuration file, and whether the network information is readable.
void SetResolvConfPathForTest(std::string path);
void SetIpHelperProbeForTest(std::function<bool()> probe);

}  // namespace net
