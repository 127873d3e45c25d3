// The networking core's side of the peer-messaging protocol: what the core itself does for it.
// It is not a hook into the protocol (peermsg/ is a library of its own, linked into the program
// but never started by it; it calls these, not the other way round). What lives here:
//   - the datagram sender, which is on the main road: every UDP datagram of a listening port
//     goes through it (peer instances use it too), and the received-bytes count;
//   - the protocol's stored settings (NetOptions reads and sets them);
//   - the callback window's periodic peer jobs and its close-down. No peer service is ever
//     registered with the core, so their lists are empty and they find nothing to do; they stay
//     because the timer's schedule and traces are kept as designed.
#pragma once

#include <cstdint>
#include <string>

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
