// What the library calls of its peer-messaging protocol. No peer service is ever registered in
// this program, so every list below is empty and the jobs find nothing to do; the datagram
// sender, though, is on the main road: every UDP datagram of a listening port goes through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// Sends one datagram to `ip` (network byte order):`port`. Socket 0 means a temporary socket
// for this one datagram. Adds the length to the bytes sent; over 512 bytes it traces a
// warning and still sends. Returns 0, the Windows Sockets error, or -10 for a short send.
int32_t SendNetAutoUDPMsg(int32_t socket, uint32_t ip, uint16_t port, const char* data,
                          int32_t len);

// Adds bytes a peer instance received to the statistics' bytes received.
void NetAutoCountReceived(int64_t bytes);

// Broadcasts the local services' announcements; takes the process lock itself (tags 27 on
// entry, 28 on the early return, 29 at the end). With no peer service it returns at once.
int32_t NetAutoSendBroadCast(int32_t type, int32_t options);
// Reloads the inactive-services countdown (1 = re-read the configured interval first).
void NetAutoResetInactiveCountdown(uint8_t reread);
// Reloads the short countdown to SHORTTIMERINTERVAL / GENERALTIMER + 1.
void NetAutoResetResendCountdown();
void SendICanDoToInactiveNetAutoServices();
void CloseInActiveNetAutoConnections();
void SendNetAutoAcknowledges();
void CheckForNetAutoResends();
int32_t ReSendCanDoPackets();
// Posts the notification of a service to the objects that asked for it; -1 when none did.
int32_t SendNetAutoNotify(int32_t kind, int32_t netId, std::string_view serviceName);
int32_t n_acceptNewMsg(int32_t bufferSize, const char* data, int32_t len, uint32_t fromIp,
                       std::string_view label);
int32_t SSNetAuto_AsyncAccept(int32_t message, int64_t param);
int32_t SSNetAuto_AsyncRead(int32_t message, int64_t param);
int32_t SSNetAuto_AsyncWrite(int32_t message, int64_t param);

// The callback window's peer work: the close-down empties the local services; CloseAll
// notifies and forgets the remote ones and closes the peer sockets.
void NetAutoForgetLocalServices();
void NetAutoCloseAll();
// The firewall work-around of the timer: repeats the first broadcast after 30, 60 and 300
// ticks, only when that broadcast was made soon after the machine started.
void NetAutoFirewallWorkaround();

// Stored values of the peer protocol (NetOptions reads and sets them).
struct NetAutoSettings {
  std::string netName;      // 80 characters
  std::string description;  // 80 characters
  uint16_t dgPort = 2326;
  uint16_t sPort = 2376;
  int32_t maxInstances = 5;
  int32_t backProtocol = 0;
  int32_t sInstance = 0;
  int32_t dgInstance = 0;
  std::string oneCharSetting = " ";
  std::string key;       // 24 characters
  std::string listenIp;  // 128 characters
  int32_t broadcastFlag = 0;
  int32_t inactiveServicesTimerCurr = 100;
  bool broadcastMade = false;
  bool firewallWorkaround = false;
  int32_t firewallTicks = 0;
};
NetAutoSettings& NetAuto();

}  // namespace net
