// One instance of the peer protocol: its tables, the announcements (who exists, which services
// each offers, whether they answer) and the entry for every received packet. Everything runs
// on one thread (the caller's); the broadcast also holds the process lock, as the networking
// core's other users expect. Nothing here is authenticated: a peer's NetID, name and services
// are what its packets say, so the protocol is for a trusted network only and off unless a
// caller starts it. Every table a peer can grow is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "peermsg/packets.h"

namespace peermsg {

// The fifteen recovery values (hundredths of a second unless said otherwise).
struct RecoveryOptions {
  int32_t INACTIVESERVICESTIMERMIN = 100;
  int32_t INACTIVESERVICESTIMERMAX = 360000;
  int32_t INACTIVESERVICESTIMERINC = 35;  // per cent
  int32_t MARKINACTIVEAFTERTHISLONG = 30000;
  int32_t DELETEPACKETAFTERTHISLONG = 360000;
  int32_t ACKNOWLEDGEAFTERXMSGS = 50;  // packets
  int32_t GENERALTIMER = 100;
  int32_t SHORTTIMERINTERVAL = 1000;
  int32_t MEDIUMTIMERINTERVAL = 2000;
  int32_t LONGTIMERINTERVAL = 120000;
  int32_t RESENDAFTERINTERVAL = 4500;
  int32_t INACTIVECONNECTIONTIMEOUT = 4500;
  int32_t SIMPLECLOSINGSOCKETSINTERVAL = 30000;
  int32_t RESEND_CLOSECONNETIONBEFORERESEND = 1;
  int32_t RESEND_ONLYSENDIFHOSTACTIVE = 1;
};

struct PeerConfig {
  uint16_t base_dg_port = 2326;
  uint16_t base_s_port = 2376;
  int32_t max_instances = 5;
  bool plain_broadcast = false;   // option 49: one plain broadcast instead of directed ones
  // Option 23: answers to announcements go through the withdrawn synchronous call, which sends
  // nothing (option 22 reads it back).
  bool sync_answers = false;
  uint32_t broadcast_target = 0;  // network order; 0 = 255.255.255.255
  std::string key;                // option 40
  RecoveryOptions recovery;
  // Bounds on what peers can make the tables hold.
  size_t max_net_ids = 1000;
  size_t max_services_per_net_id = 64;
  size_t max_connections_per_source = 16;  // accepted connections from one address
  size_t max_waiting_per_peer = 1000;      // received messages no service has collected
  size_t max_received_ids_per_peer = 100000;
  int64_t answer_interval_cs = 100;  // at most one answer per source address and NetID per this
};

struct PeerIdentity {
  NetID id;
  std::string net_name;
  std::string description;
};

// An IPv4 interface: address and mask in network order.
struct Interface {
  uint32_t address = 0;
  uint32_t mask = 0;
};

// What the layer needs of the world; the tests give a fake.
class PeerBackend {
 public:
  virtual ~PeerBackend() = default;
  // One datagram to ip (network order):port; 0, a Windows Sockets error, or -10 when short.
  virtual int32_t SendDatagram(uint32_t ip, uint16_t port, const std::vector<uint8_t>& data) = 0;
  // One plain broadcast to `target` on each port; 0, or the error that ended it (logged by the
  // backend with the texts of the broadcast).
  virtual int32_t Broadcast(uint32_t target, const std::vector<uint16_t>& ports,
                            const std::vector<uint8_t>& data) = 0;
  virtual std::vector<Interface> Interfaces() = 0;
  virtual void PostEvent(int32_t thread, int32_t event) = 0;
  // Runs `f` once after `ms` milliseconds on the layer's thread.
  virtual void After(int32_t ms, std::function<void()> f) = 0;
  // Milliseconds since the machine started (the firewall work-around's test).
  virtual int64_t MachineUpMs() = 0;

  // Streams, named by tokens the backend gives. Their events reach the layer's
  // SSNetAuto_AsyncWrite (sending connections: connect, write, close), SSNetAuto_AsyncAccept
  // and SSNetAuto_AsyncRead (accepted connections: read, close).
  // Starts a connection to ip (network order):port; 0 (the connect event follows) or an error.
  virtual int32_t Connect(uint32_t ip, uint16_t port, int64_t& token) = 0;
  // Hands bytes to a connection: 0 with `sent` set, 10035 when it would block (`sent` may be
  // above 0), else an error. A connection that would block gets a write event later.
  virtual int32_t Send(int64_t token, const uint8_t* data, size_t n, size_t& sent) = 0;
  // Takes at most `n` bytes: 0 with `got` set (0 at the end), 10035 when none wait, or an error.
  virtual int32_t Receive(int64_t token, uint8_t* data, size_t n, size_t& got) = 0;
  // Closes a connection without waiting (no lingering); `reset` sends a reset instead of an
  // orderly end, for a peer that broke the protocol.
  virtual void CloseStream(int64_t token, bool reset) = 0;
};

// Events of a connection, as the asynchronous-select model names them.
enum StreamEvent : int32_t {
  kEventRead = 1,
  kEventWrite = 2,
  kEventConnect = 16,
  kEventClose = 32
};

struct NetIDRow {
  NetID id;
  uint32_t IP = 0;  // network order
  std::string UNIQUENETNAME;
  int64_t LASTTIMEOFCANDORECEIVED = 0;  // monotonic hundredths
};
struct LocalService {
  std::string SERVICENAME;
  int32_t THREAD = 0, EVENT = 0, OPTIONS = 0, ID = 0;
};
inline constexpr int32_t kServicePrivate = 4;        // not announced
inline constexpr int32_t kServiceAnnounceOwn = 512;  // listed from our own announcement too
struct NetService {
  NetID id;
  std::string DESCRIPTION, SERVICENAME;
  int32_t ACTIVE = 1;
};
struct NotifyRow {
  int32_t NOTIFYTHREAD = 0, NOTIFYEVENT = 0;
  std::string SERVICENAME;
  int32_t STATUS = 0;  // bit 0: only for this service name
};

struct SendingSocket {
  int64_t SOCKET = 0;  // the backend's token
  NetID id;
  int32_t WINMESSAGE = 0;
  uint32_t IP = 0;  // ADDR: the peer's address and stream port
  uint16_t PORT = 0;
  int64_t LASTUSED = 0;
  bool WAITINGFORFD_WRITE = false;
};
struct ListeningSocket {
  int64_t LOCALSOCKET = 0;
  int32_t WINMESSAGE = 0;
  uint32_t FROMIP = 0;
  std::vector<uint8_t> RAWDATA;  // what has arrived and is not yet a whole packet
  int64_t LASTUSED = 0;
};
// One packet being sent: the list row and its data row in one.
struct OutgoingPacket {
  int32_t PACKETID = 0;     // 0 for an acknowledge packet
  int32_t ACKPACKETID = 0;  // an acknowledge packet's running number
  NetID id;
  bool ALLSENT = false;
  int64_t ORIGINALTIME = 0, LASTSENDTIME = 0;
  std::vector<uint8_t> RAWDATA;
  size_t BYTESSENT = 0;
};

// A received data packet waiting for its service.
struct InMsg {
  NetID id;  // FROMNETID
  int32_t COMMAND = 0;
  std::string BINDATA;
  std::string TONETNAME, FROMNETNAME, SERVICENAME;
  int32_t PACKETNUMBER = 0, SETNUMBER = 0, PACKETID = 0, OPTIONS = 0, SENTDATE = 0, SENTTIME = 0,
          TOTHREAD = 0, FROMTHREAD = 0;
  bool READYFORCOLLECT = false;
};
struct OrderInfo {
  NetID id;
  int32_t FROMTHREAD = 0;
  std::string SERVICENAME;
  int32_t SETNUMBER = 0;
  int32_t EXPECTEDPACKETNUMBER = 1;
};
// A NetID as a map key.
using NetIDKey = std::tuple<uint32_t, uint32_t, int32_t, uint16_t, uint16_t>;
inline NetIDKey KeyOf(const NetID& id) {
  return {id.GUID1, id.GUID2, id.RUNID, id.SPORT, id.DGPORT};
}
// The order received messages are held in: sender, its thread, service, set, packet number
// (and the packet id, which keeps two rows of one number apart).
using InMsgKey = std::tuple<NetIDKey, int32_t, std::string, int32_t, int32_t, int32_t>;
inline InMsgKey KeyOf(const InMsg& m) {
  return {KeyOf(m.id), m.FROMTHREAD, m.SERVICENAME, m.SETNUMBER, m.PACKETNUMBER, m.PACKETID};
}
inline constexpr int32_t kAlreadyReceived = 900;

inline constexpr int32_t kFirstAcceptedMessage = 4096, kFirstSendingMessage = 5096;
inline constexpr int32_t kMessagesPerKind = 1000;
inline constexpr size_t kStreamBuffer = 66928;

// Result codes of the layer.
enum : int32_t {
  kErrTooShort = -7,
  kErrUnknownType = -9,
  kErrShortSend = -10,
  kErrNoService = -17,
  kErrNoAddress = -20,
  kErrVersion = -25,
  kErrTable = -30,
  kErrWithdrawn = -38,
};

class PeerLayer {
 public:
  PeerLayer(PeerConfig config, PeerIdentity identity, PeerBackend& backend,
            std::function<int64_t()> clock_cs, std::function<void(const std::string&)> log);

  // Every received packet (datagram or stream slice); deciphered in place when it says so.
  int32_t n_acceptNewMsg(uint8_t* data, size_t len, uint32_t from_ip, std::string_view label);
  // The builder of announcements of `type` from the identity and the public services.
  std::vector<uint8_t> MakeRawNetAutoICanDoPacket(int32_t type);

  // Announcements (option 0 plain, 1 mark silent instances inactive first, 2 mark all).
  int32_t NetAutoSendBroadCast(int32_t type, int32_t option);
  void SendRemoteNetAuto(std::string_view ip_text, int32_t type);
  int32_t n_acceptNetAutoCanDoTypePacket(const uint8_t* p, size_t len, uint32_t from_ip,
                                         int32_t type);
  // 0 or kErrTable; `ignore` set for a packet of an older run.
  int32_t ProcessNetAutoqAutoNetID(const NetID& id, uint32_t ip, std::string_view net_name,
                                   bool from_announcement, bool announce_new, bool& ignore);
  void StoreLastNetAutoCanDoReceived(const NetID& id);
  void SendBackNetAutoICanDo(uint32_t ip, uint16_t dg_port);
  int32_t ReSendCanDoPackets();
  void SendICanDoToInactiveNetAutoServices();
  void TryRestoreInactiveNetAutoSevices(const NetID& id);
  void CheckIfNetAutoServiceIsInActive(const NetID& id);
  uint32_t GetNetAutoNetIDIP(const NetID& id) const;
  std::string GetNetAutoNetIDName(const NetID& id) const;
  void NetAutoResetInactiveCountdown(bool reset);
  // Posts the subscribers' events: to-all for a change of an instance (a blank name reaches
  // every row), else for one service (rows that asked for another name only are skipped).
  int32_t SendNetAutoNotify(std::string_view service, const NetID& id, bool to_all);
  int32_t SendNetAutoSyncTCPMsg();

  // The timer's tick (every GENERALTIMER): the countdowns and the jobs that are due.
  void Tick();
  // The firewall work-around of each tick: while its flag (set at a first broadcast soon after
  // the machine started) holds, the first broadcast is made again after 30, 60 and 300 ticks.
  void FirewallWorkaround();

  // Streams.
  int32_t SendNetAutoAsyncTCPMsg(int32_t packet_id, std::vector<uint8_t> packet, const NetID& id);
  int32_t CreateNetAutoSendingSocket(const NetID& id);
  int32_t SendNetAutoAsyncTCPMsgWrite(SendingSocket& s);
  void SSNetAuto_AsyncWrite(int32_t event, int32_t message, int32_t error);
  // An accepted connection (the backend has accepted it: with no free message it is closed).
  void SSNetAuto_AsyncAccept(int32_t error, int64_t token, uint32_t from_ip);
  void SSNetAuto_AsyncRead(int32_t event, int32_t message, int32_t error);
  int32_t CheckForOutGoingNetAutoPackets(const NetID& id);
  void CloseNetAutoSendingSocket(int32_t message);
  void CloseNetAutoListeningSockets(int32_t message, bool reset = false);
  void CloseInActiveNetAutoConnections();

  // Delivery, acknowledgements and resends.
  int32_t n_acceptNetAutoDataPacket(uint8_t* p, size_t len, uint32_t from_ip);
  int32_t n_acceptNetAutoAckPacket(const uint8_t* p, size_t len, uint32_t from_ip);
  // 0 (new), kAlreadyReceived, or kErrTable.
  int32_t addToNetAutoReceivePacketsList(const NetID& id, int32_t packet_id);
  bool InNetAutoReceivedPacketsBase(const NetID& id, int32_t packet_id) const;
  void TruncateNetAutoReceivedQueues(const NetID& id, int32_t lowest_unack);
  int32_t GetLowestUnAckNetAutoPacketID(const NetID& id) const;
  void NetAutoHurryAcknowledgements() { short_countdown = 0; }
  void SendNetAutoAcknowledges();
  void CheckForNetAutoResends();
  void HandleSendErr(int32_t error, const NetID& id);
  void DeleteNetAutoNetID(const NetID& id);

  // A service's side, for a caller that registers one: sends `d` (its PACKETID, FROMNETID and
  // lowest unacknowledged id are filled in; the payload is enciphered when its options say so)
  // to the instance `to`; takes the first message ready for `service`.
  int32_t SendToService(const NetID& to, DataPacket d);
  bool CollectInMsg(std::string_view service, InMsg& out);

  // Tables and values, open to the other parts and to tests.
  std::vector<NetIDRow> qAutoNetID;
  std::vector<LocalService> qAutoLocalServices;
  std::vector<NetService> qAutoNetServices;
  std::vector<NotifyRow> qAutoNotify;
  std::vector<std::string> qAutoRemote;
  std::vector<SendingSocket> qAutoSendingSockets;
  std::vector<ListeningSocket> qAutoListeningSockets;
  std::vector<OutgoingPacket> qAutoOutGoingPackets;
  std::map<InMsgKey, InMsg> qAutoInMsg;
  std::map<NetIDKey, size_t> in_msg_count;  // rows of qAutoInMsg per sender
  std::vector<OrderInfo> qAutoOrderInfo;
  // Received packet ids per sender (ACKNOWLEDGED by id) and each sender's base.
  std::map<NetIDKey, std::map<int32_t, bool>> qAutoReceivedPacketsList;
  std::map<NetIDKey, int32_t> qAutoReceivedPacketsBase;
  std::map<NetIDKey, int32_t> next_packet_id;  // the last id sent to each receiver
  int32_t short_countdown = 0;
  int64_t data_packets_received = 0, duplicates = 0, packets_acknowledged = 0,
          ack_packets_received = 0, resends = 0;
  bool resent_last_run = false;
  int32_t next_sending_message = kFirstSendingMessage;
  int32_t ack_packet_counter = 0;
  // Counters.
  int64_t packets_fully_sent = 0, ack_packets_sent = 0, bytes_sent = 0, bytes_received = 0;
  int32_t inactive_services_count = 0;
  int32_t InactiveServicesTimerCurr = 100;
  int32_t inactive_countdown = 0;
  int32_t long_countdown = 0;
  bool layer_used = false, first_broadcast = false, firewall_workaround = false;
  int32_t firewall_ticks = 0;  // ticks counted while the firewall work-around runs

  const PeerConfig& Config() const { return config_; }
  const PeerIdentity& Identity() const { return identity_; }
  PeerBackend& Backend() { return backend_; }
  int64_t Now() const { return clock_(); }
  void Log(const std::string& line) const { log_(line); }

 private:
  NetIDRow* FindNetID(const NetID& id);
  const NetIDRow* FindNetID(const NetID& id) const;
  std::string UniqueName(std::string_view announced) const;
  void MarkInactive(const NetID& id);
  void ForgetNetID(const NetID& id);
  void SendAnnouncementTo(uint32_t ip, uint16_t port, int32_t type);
  bool MayAnswer(uint32_t ip, const NetID& id);
  // Datagrams made under the process lock, sent once it is left: a send may block.
  struct Outbox {
    struct Datagram {
      uint32_t ip;
      uint16_t port;
    };
    std::vector<Datagram> datagrams;
    std::vector<uint16_t> broadcast_ports;  // to the broadcast target
  };
  // The address of an announcement's text; false (logged) when it is none.
  bool RemoteAddress(std::string_view ip_text, uint32_t& ip);
  // One datagram to each instance's port at `ip`.
  void ToEveryInstance(uint32_t ip, Outbox& out) const;
  void DirectedBroadcasts(Outbox& out);
  // The broadcast target, at every instance's port.
  void BroadcastToEveryInstance(Outbox& out) const;
  void Send(const Outbox& out, const std::vector<uint8_t>& packet);
  std::vector<std::string> PublicServices() const;
  SendingSocket* SendingByMessage(int32_t message);
  void CutPackets(int32_t message);
  void CheckEventError(int32_t error, const NetID& id);

  PeerConfig config_;
  PeerIdentity identity_;
  PeerBackend& backend_;
  std::function<int64_t()> clock_;
  std::function<void(const std::string&)> log_;
  std::map<uint64_t, int64_t> answered_;  // (source, NetID hash) -> when last answered
  uint32_t random_ = 12345;
};

// The IPv4 address of a dotted text (network order); false for anything else.
bool ParseIPv4(std::string_view text, uint32_t& ip);
std::string IPv4Text(uint32_t ip);
inline constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

}  // namespace peermsg
