// Process-wide state of the socket layer: its tables, counters and countdowns.
//
// Everything here is guarded by the process lock (rt::ProcessLock): the reactor holds it while
// a handler or the tick runs, and every entry point of the layer holds it for its whole call.
//
// A socket's identity is (SOCKET, SOCKID). SOCKET is the descriptor number the socket had
// when it was made and stays as the identity after the descriptor is closed (`fd` is then -1;
// Linux hands the number out again at once). SOCKID comes from one counter and is never
// reused, so the tables are keyed by it, and the reactor's key of a descriptor is its SOCKID
// and table: a late notification for a removed socket finds nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "net/in_queue.h"
#include "net/send_lane.h"
#include "net/types.h"

namespace net {

// An IPv4 socket address: address in network byte order, port in host byte order.
struct SockAddr {
  uint32_t ip = 0;
  uint16_t port = 0;
  friend bool operator==(const SockAddr&, const SockAddr&) = default;
};

// One queued outgoing packet (a row of qSimpleOutList with its qSimpleOutData row).
struct OutPacket {
  int32_t SIMPLEPACKETID = 0;
  std::string BINDATA;  // 1..16384 bytes, right-sized
  int32_t BYTESSENT = 0;
};

// SSL settings and handles of a socket; the SSL layer fills the handles.
struct SslSettings {
  int32_t SSL = 0;
  int32_t SSL_METHOD = 0;
  int32_t SSL_DONTCONNECTONOPEN = 0;
  std::string SSL_CERTIFICATEFILE, SSL_PRIVATEKEYFILE, SSL_CAFILE;
  int32_t SSL_DONTVERIFYREMOTECERTIFICATEWITHCAFILE = 0;
  void* SSL_LPSSL = nullptr;
  void* SSL_LPSSL_CTX = nullptr;
  int32_t SSL_CALLED_SSL_SET_FD = 0;
  int32_t SSL_SSLCONNECTED = 0;
  int64_t handshakeDeadline = 0;  // monotonic ms; 0 = no handshake running
  bool writeWantsRead = false;    // the last SSL write waits for the peer's data
  bool readWantsWrite = false;    // the last SSL read waits for room to write
};

// The data records of a socket still waiting in qSimpleInData. Past its limit the socket stops
// reading until its owner has pulled some, so a slow owner cannot make the queue grow.
//
// A connection is read again only once its owner has taken the last read: each connection with
// input then gets a turn of the owner's thread before any gets a second (the queue takes from
// them round-robin), and the owner's events for other objects never wait behind a backlog that
// one flooding peer made. The rest of a stream waits in the kernel, whose window slows the peer;
// the owner's thread reads it when it takes the last read (ReadAhead), so pausing and resuming
// a connection costs no call to the kernel.
// A listening port's datagrams are bounded by bytes only: the kernel drops datagrams a paused
// port leaves unread.
constexpr size_t kInboundCap = 1 << 20;  // bytes, a port's datagrams
constexpr size_t kConnWaitingReads = 1;
struct InFlow {
  size_t records = 0;
  size_t bytes = 0;
  size_t maxRecords = kConnWaitingReads;  // 0 = no limit
  bool paused = false;
  // Counts a record in; true when the socket must now stop reading.
  bool Add(size_t n) {
    ++records;
    bytes += n;
    return paused = paused || bytes > kInboundCap || (maxRecords && records >= maxRecords);
  }
  // Counts a record out; true when a paused socket may read again.
  bool Release(size_t n) {
    records = records > 0 ? records - 1 : 0;
    bytes = bytes > n ? bytes - n : 0;
    if (!paused || bytes >= kInboundCap / 2 || (maxRecords && records >= maxRecords)) return false;
    paused = false;
    return true;
  }
};

// Epoll registration of a descriptor.
struct Selection {
  bool on = false;     // notifications requested (cleared for good by the close handling)
  uint32_t armed = 0;  // events currently registered; 0 = not in the epoll set
};

// What a client connection and an accepted connection share.
struct Conn {
  int32_t SOCKET = 0;
  int fd = -1;
  int32_t SOCKID = 0;
  SockAddr ADDR;     // remote
  SockAddr LOCADDR;  // local, once known
  int32_t ASYNCMESSAGE = 0;
  int32_t NOTIFYTHREAD = 0;
  int32_t NOTIFYEVENT = 0;
  int32_t CLOSINGSTATE = 0;
  int64_t closingSince = 0;  // monotonic ms when CLOSINGSTATE was set
  int32_t PHASEONECLOSECALLED = 0;
  int64_t PHASEONECLOSETIME = 0;  // monotonic ms
  int32_t FD_CLOSE_RECEIVED = 0;
  int32_t PHASETWOCLOSECALLED = 0;
  // The peer shut down only its sending side: ours stays open for what the owner still sends
  // in answer, until the owner closes or its second phase finds the send queue empty.
  bool halfOpen = false;
  // Refused by its owner (NET_CloseRefused): its first close phase closes the descriptor at
  // once, and the listening port no longer counts it.
  bool refused = false;
  int32_t INACTIVETIMEOUT = 0;  // hundredths; 0 = none
  int64_t LASTACTIVE = 0;       // monotonic ms
  int32_t WAITINGFORFD_WRITE = 0;
  // Connections are registered edge-triggered: a read notice comes once per arrival, so the
  // layer remembers that the socket may hold unread data until a read finds it drained.
  bool mayRead = false;
  bool notifySent = false;  // post one type-11 record when `out` is next empty
  int64_t dueAt = 0;        // monotonic ms from which the tick posts one type-12 record; 0 = none
  std::deque<OutPacket> out;
  // The connection's sends are made on an I/O thread (its port asked for it): its packets
  // wait in the lane, `out` stays empty, and the lane owns the descriptor's close.
  std::shared_ptr<SendLane> lane;
  // Its reads are handed over to its lane's I/O thread (send_lane.h): the descriptor is out of
  // the reactor's set, and nothing of the layer reads it.
  bool handedOver = false;
  InFlow in;
  Selection sel;
  int32_t lastSslError = 0;
  SslSettings ssl;
  // Accepted connections: the listening port's number (as its object gave it), socket and
  // SockID, carried by every record; 0 for client connections.
  bool server = false;
  uint16_t SERVERPORT = 0;
  int32_t SERVERONSOCKET = 0;
  int32_t SERVERSOCKID = 0;
};

struct ClientSocket : Conn {
  int32_t ASYNCOPENINPROGRESS = 0;
  int64_t ASYNCOPENSTOPTIME = 0;  // monotonic ms; 0 = none
  int32_t ASYNCDNSHANDLE = 0;
  std::string SERVER;
  uint16_t PORT = 0;
  int32_t GOTFD_CONNECT = 0;
};

struct ServerConnection : Conn {
  int32_t SIMPLRIZAVUDID = 0;
  int32_t REMOTESOCKET = 0;  // remote port, host order
};

struct ListeningPort {
  int32_t SIMPLRIZAVUDID = 0;
  int32_t SOCKET = 0;
  int fd = -1;
  int32_t SOCKID = 0;
  SockAddr ADDR;  // bound address; the port as the object gave it (0 stays 0 for UDP)
  int32_t ASYNCMESSAGE = 0;
  int32_t NOTIFYTHREAD = 0;
  int32_t NOTIFYEVENT = 0;
  int32_t MAXSERVERCONNECTIONS = 0;
  int32_t max_connections_per_address = 0;
  int32_t slots_for_new_addresses = 0;
  int32_t PHASEONECLOSECALLED = 0;
  int64_t PHASEONECLOSETIME = 0;
  int32_t UDPMODE = 0;
  int32_t INACTIVETIMEOUT = 0;
  int32_t TEMPCLOSE = 0;
  bool acceptPaused = false;  // out of descriptors: accepting resumes at the next tick
  bool sendLanes = false;     // its connections send through lanes (send_lane.h)
  bool directLanes = false;   // ... direct ones: the sending thread writes (DirectWrites)
  InFlow in{.maxRecords = 0};
  Selection sel;
  SslSettings ssl;
};

// Which table a reactor key belongs to.
enum class SockKind : uint32_t { Wake = 0, Client = 1, Port = 2, Accepted = 3 };
inline uint64_t SockKey(SockKind k, int32_t sockid) {
  return (uint64_t(k) << 32) | uint32_t(sockid);
}

struct NetState {
  // The callback window.
  int32_t open = 0;          // "the DLL is active"
  int32_t layerStarted = 0;  // set by the library's start-up
  int32_t winsock2 = 0;
  uint16_t winsockVersion = 0x0002;  // 2.0
  int32_t closedDown = 0;
  int32_t serviceMode = 0;
  int32_t callbackThread = 0;
  int32_t loaderThread = 0;
  int32_t nesting = 0;

  std::map<int32_t, ClientSocket> clients;    // qSimpleClientSockets, by SockID
  std::map<int32_t, ListeningPort> ports;     // qSimplrIzavudListeningPorts
  std::map<int32_t, ServerConnection> conns;  // qSimplrIzavudConnections
  InQueue in;                                 // qSimpleInData

  int32_t sockIdCounter = 0;
  int32_t sslObjects = 0;  // SSL objects alive: the timer looks for handshakes only then
  int32_t simplrIzavudIdCounter = 0;
  int32_t simplePacketIdCounter = 0;
  int64_t allBytesSent = 0;
  int64_t allBytesReceived = 0;
  int32_t asyncConnectsInProgress = 0;
  int32_t asyncLookupsInProgress = 0;
  int32_t idleFlag = 0;
  int32_t clientMessage = 7179;  // last message numbers handed out
  int32_t portMessage = 9179;
  int32_t connMessage = 11179;

  Net_RecoveryOptionsType recovery;
  int32_t inactiveCountdown = 0;
  int32_t shortCountdown = 0;
  int32_t mediumCountdown = 0;
  int32_t longCountdown = 0;
};

NetState& State();

// The connection of a SockID in either connection table; nullptr when none.
Conn* FindConn(int32_t sockid);

}  // namespace net
