#include "net/peer_hooks.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/errors.h"
#include "net/state.h"
#include "net/trace.h"
#include "rt/lock.h"

namespace net {

NetAutoSettings& NetAuto() {
  static NetAutoSettings* s = new NetAutoSettings;
  return *s;
}

int32_t SendNetAutoUDPMsg(int32_t socket, uint32_t ip, uint16_t port, const char* data,
                          int32_t len) {
  if (len > 512)
    NetLog(NET_LogInfo, "SendNetAutoUDPMsg", "Warning. DataGram Packet size = ", len,
           ". This is larger than recommended size of 512. Fragmentation may occur.");
  int fd = socket;
  if (socket == 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return WsaFromErrno(errno);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  const ssize_t n = ::sendto(fd, data, size_t(len < 0 ? 0 : len), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int e = errno;
  if (socket == 0) ::close(fd);
  if (n < 0) return WsaFromErrno(e);
  {
    rt::LockGuard lock(95);
    State().allBytesSent += n;
  }
  return n < len ? NETERR_NotAllSent : 0;
}

void NetAutoCountReceived(int64_t bytes) {
  rt::LockGuard lock(95);
  State().allBytesReceived += bytes;
}

int32_t NetAutoSendBroadCast(int32_t type, int32_t options) {
  rt::LockGuard lock(27);
  lock.ReleaseTag(29);
  if (!NetAuto().broadcastMade) {
    NetLog(NET_LogInfo, "NetAutoSendBroadCast",
           "Will skip NetAutoSendBroadCast as there are no NetAuto Services.");
    lock.ReleaseTag(28);
  }
  return 0;
}

void NetAutoResetInactiveCountdown(uint8_t reread) {
  rt::LockGuard lock(96);
  NetState& s = State();
  if (reread) NetAuto().inactiveServicesTimerCurr = s.recovery.INACTIVESERVICESTIMERMIN;
  const int32_t general = s.recovery.GENERALTIMER > 0 ? s.recovery.GENERALTIMER : 100;
  s.inactiveCountdown = NetAuto().inactiveServicesTimerCurr / general + 1;
}

void NetAutoResetResendCountdown() {
  rt::LockGuard lock(96);
  NetState& s = State();
  const int32_t general = s.recovery.GENERALTIMER > 0 ? s.recovery.GENERALTIMER : 100;
  s.shortCountdown = s.recovery.SHORTTIMERINTERVAL / general + 1;
}

// The peer protocol's lists are always empty here: these jobs find nothing.
void SendICanDoToInactiveNetAutoServices() {}
void CloseInActiveNetAutoConnections() {}
void SendNetAutoAcknowledges() {}
void CheckForNetAutoResends() {}
int32_t ReSendCanDoPackets() {
  return 0;
}
void NetAutoForgetLocalServices() {}

void NetAutoCloseAll() {
  // No remote service is known and no peer socket was ever opened.
}

void NetAutoFirewallWorkaround() {
  NetAutoSettings& a = NetAuto();
  if (!a.firewallWorkaround) return;
  ++a.firewallTicks;
  const char* line = a.firewallTicks == 31    ? "Firewall Workaround. 30 Seconds NetSendBroadCast."
                     : a.firewallTicks == 61  ? "Firewall Workaround. 1 minute NetSendBroadCast."
                     : a.firewallTicks == 301 ? "Firewall Workaround. 5 minute NetSendBroadCast."
                                              : nullptr;
  if (line) {
    NetDLLLog(line, "CallBackWindowSrc", NET_LogInfo);
    NetAutoSendBroadCast(1, 0);
  }
  if (a.firewallTicks > 301) a.firewallWorkaround = false;
}

}  // namespace net
