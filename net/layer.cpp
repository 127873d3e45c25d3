#include "net/layer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "net/callback.h"
#include "net/errors.h"
#include "net/handlers.h"
#include "net/host.h"
#include "net/reactor.h"
#include "net/ssl/ssl.h"
#include "net/trace.h"
#include "rt/lock.h"

namespace net {

int32_t NetSimpleOpen(Net_SimpleConnectionType& conn) {
  rt::LockGuard lock(20001);
  if (!State().open) {
    if (const int32_t r = LoadCallBackWindow()) return r;
  }
  if (conn.MODE == NET_SimplrIzavud) return SimplrIzavudOpen(conn);
  return SimpleClientOpen(conn);
}

int32_t NetSimpleSend(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet) {
  DirectWrites direct;  // ends after the lock: a client connection's write is made then
  rt::LockGuard lock(20002);
  if (conn.MODE == NET_SimplrIzavud) return SimplrIzavudSend(conn, packet);
  return SimpleClientSend(conn, packet);
}

int32_t NetSimpleReceive(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet) {
  rt::LockGuard lock(20003);
  packet.Clear(true);  // BINDATA is filled (and the rest blanked) once, below
  NetState& s = State();
  if (s.in.Size() == 0) {
    NetLogDetail(NET_LogInfo, "NetSimpleReceive",
                 "No data to read. Returning 'No Request' Err. This is not normally a problem");
    packet.SetData({});
    return NETERR_NoRequest;
  }
  InRecord r;
  bool found;
  if (conn.MODE == NET_SimplrIzavud) {
    found = s.in.Take(
        conn.SOCKID,
        [&](const InRecord& x) {
          return x.SERVERPORT == conn.PORT && x.SERVERSOCKID == conn.SOCKID &&
                 x.SERVERONSOCKET == conn.SOCKET;
        },
        r);
  } else {
    const int32_t socket = conn.SOCKET;
    const uint32_t ip = conn._INTERNAL.IP;
    found = s.in.Take(
        conn.SOCKID,
        [&](const InRecord& x) {
          if (x.SOCKID != conn.SOCKID || x.SERVERSOCKID != 0) return false;
          if (socket == 0) return true;
          if (ip == 0) return x.ONSOCKET == socket;
          return x.ONSOCKET == socket && x.FROMIP == ip;
        },
        r);
    if (found) {
      // An asynchronous open teaches the object its socket and addresses.
      const bool learn_socket = conn.SOCKET == 0 && (r.PACKETTYPE == NET_SimpleOpenDone ||
                                                     r.PACKETTYPE == NET_SimpleOpenFailed);
      if (learn_socket) conn.SOCKET = r.ONSOCKET;
      if (learn_socket || (socket != 0 && ip == 0)) {
        conn._INTERNAL.IP = r.FROMIP;
        if (conn.LOCALIP == "<unknown>") {
          if (const ClientSocket* c = LookupClient(0, 0, conn.SOCKID); c && c->LOCADDR.ip)
            conn.LOCALIP = Dotted(c->LOCADDR.ip);
        }
      }
    }
  }
  if (!found) {
    NetLogDetail(NET_LogInfo, "NetSimpleReceive",
                 "No data found in queue for host and port/socket. No Request Err. This is not "
                 "normally a problem.");
    packet.SetData({});
    return NETERR_NoRequest;
  }
  if (r.PACKETTYPE == NET_SimpleDataPacket) ReadAhead(r.SOCKID);
  packet.SetData(r.BINDATA);
  packet.FROMIP = Dotted(r.FROMIP);
  packet.UDPFROMPORT = r.UDPFROMPORT;
  packet.ONSOCKET = r.ONSOCKET;
  packet.SOCKID = r.SOCKID;
  packet.PACKETTYPE = r.PACKETTYPE;
  packet._DEBUGPACKETNUMBER = r._DEBUGPACKETNUMBER;
  packet.NETERROR = r.NETERROR;
  packet.WINSOCKERROR = r.WINSOCKERROR;
  packet.SSLERROR = r.SSLERROR;
  return 0;
}

void NetSimpleOutgoing(int32_t socket, int32_t sockid, int32_t& packets, int64_t& bytes) {
  rt::LockGuard lock(20004);
  packets = 0;
  bytes = 0;
  const Conn* c = FindConn(sockid);
  if (!c || c->SOCKET != socket) return;
  for (const OutPacket& p : c->out) {
    ++packets;
    bytes += int64_t(p.BINDATA.size());
  }
  if (c->lane) {
    int32_t items = 0;
    int64_t queued = 0;
    LaneQueued(*c->lane, items, queued);
    packets += items;
    bytes += queued;
  }
}

int32_t NetSimpleSetNoDelay(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                            bool on) {
  rt::LockGuard lock(20005);
  const Conn* c = (socket == 0 && sockid == 0)
                      ? static_cast<const Conn*>(LookupClient(0, conn.SOCKET, conn.SOCKID))
                      : static_cast<const Conn*>(LookupConn(0, socket, sockid));
  if (!c || c->fd < 0) return NETERR_ConnectionGone;
  const int v = on ? 1 : 0;
  if (::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return WsaFromErrno(errno);
  return 0;
}

int32_t NetSimpleSendSource(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                            std::unique_ptr<OutSource>& source) {
  rt::LockGuard lock(20016);
  ServerConnection* c = LookupConn(0, socket, sockid);
  if (!c || !c->lane || c->SERVERSOCKID != conn.SOCKID) return NETERR_ConnectionGone;
  if (RefusesData(*c, "NetSimpleSendSource")) return NETERR_ConnectionGone;
  ++State().simplePacketIdCounter;
  LanePush(*c->lane, std::move(source));
  return 0;
}

int32_t NetSimpleHandOver(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                          std::shared_ptr<LaneReader> reader, std::string_view pending) {
  rt::LockGuard lock(20018);
  ServerConnection* c = LookupConn(0, socket, sockid);
  if (!c || !c->lane || c->fd < 0 || c->SERVERSOCKID != conn.SOCKID) return NETERR_ConnectionGone;
  // What the owner has not pulled yet was read before anything the I/O thread would read.
  if (c->handedOver || c->CLOSINGSTATE || c->PHASEONECLOSECALLED || c->FD_CLOSE_RECEIVED ||
      c->PHASETWOCLOSECALLED || c->halfOpen || c->WAITINGFORFD_WRITE || c->ssl.SSL ||
      c->in.records > 0)
    return NETERR_QueueAccess;
  c->handedOver = true;
  c->mayRead = false;
  ArmConn(*c, SockKind::Accepted);  // out of the reactor's set
  // Copied only now: an owner may try again after every command while records wait.
  LaneHandOver(*c->lane, std::move(reader), std::string(pending));
  return 0;
}

int32_t NetSimpleTakeBack(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid) {
  rt::LockGuard lock(20023);
  ServerConnection* c = LookupConn(0, socket, sockid);
  if (!c || c->SERVERSOCKID != conn.SOCKID) return NETERR_ConnectionGone;
  TakeBackReads(*c, SockKind::Accepted);
  return 0;
}

int32_t NetSimpleSendLanes(Net_SimpleConnectionType& conn, bool on, bool direct) {
  rt::LockGuard lock(20015);
  ListeningPort* p = LookupPort(conn.SOCKET, conn.SOCKID);
  if (!p || p->UDPMODE) return NETERR_ConnectionGone;
  p->sendLanes = on;
  p->directLanes = on && direct;
  return 0;
}

uint16_t NetSimpleBoundPort(Net_SimpleConnectionType& conn) {
  rt::LockGuard lock(20006);
  if (conn.MODE == NET_SimplrIzavud) {
    const ListeningPort* p = LookupPort(conn.SOCKET, conn.SOCKID);
    return p ? LocalAddress(p->fd).port : 0;
  }
  const ClientSocket* c = LookupClient(0, conn.SOCKET, conn.SOCKID);
  return c ? LocalAddress(c->fd).port : 0;
}

bool NetIsOwnListener(uint32_t ip, uint16_t port) {
  std::vector<SockAddr> bound;
  {
    rt::LockGuard lock(20019);
    for (const auto& [id, p] : State().ports)
      if (!p.UDPMODE && p.fd >= 0) bound.push_back(LocalAddress(p.fd));
  }
  bool any_address = false;
  for (const SockAddr& b : bound) {
    if (b.port != port) continue;
    if (b.ip == ip) return true;
    any_address = any_address || b.ip == 0;
  }
  return any_address && NetIsLocalAddress(ip);
}

int32_t NetSimpleSwitchToSSL(Net_SimpleConnectionType& conn) {
  const char* fn = "NetSimpleSwitchToSSL";
  PostBatch posts;
  rt::LockGuard lock(20020);
  ClientSocket* c = LookupClient(conn._INTERNAL.IP, conn.SOCKET, conn.SOCKID);
  if (!c || conn.SOCKET == 0 || c->fd < 0) {
    NetLog(NET_LogError, fn, "Could not find host and Socket in qSimpleClientSockets");
    return NETERR_ConnectionGone;
  }
  if (SslBound(*c)) {
    NetLog(NET_LogError, fn, "Error. The connection uses SSL already.");
    return NETERR_SSLGeneral;
  }
  // SSL writes are the reactor's: the connection leaves its lane, which has nothing left to
  // write once the peer has answered the request to switch.
  if (c->lane) {
    if (!LaneDetach(*c->lane)) {
      NetLog(NET_LogError, fn, "Error. Data is still being sent on the connection.");
      return NETERR_SSLGeneral;
    }
    c->lane.reset();
  }
  c->ssl.SSL = 1;
  if (const int32_t err = SSL_Our_ClientOpen(*c)) return err;
  return SSL_Our_ClientSwitchToSSL(*c);
}

namespace {

// The connection a certificate query names: (0, 0) the object's client connection, otherwise
// an accepted connection of its port.
const Conn* CertificateConn(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid) {
  const char* fn = "NetSimpleSSLGetRemoteCerticate";
  if (socket == 0 && sockid == 0) {
    const Conn* c = LookupClient(0, conn.SOCKET, conn.SOCKID);
    if (!c)
      NetLog(NET_LogError, fn,
             "Error. Could not find connection in qSimpleClientSockets. Exiting function.");
    return c;
  }
  const ServerConnection* c = LookupConn(0, socket, sockid);
  if (!c || c->SERVERSOCKID != conn.SOCKID) {
    NetLog(NET_LogError, fn,
           "Error. Could not find connection in qSimplrIzavudConnections. Exiting function.");
    return nullptr;
  }
  return c;
}

}  // namespace

int32_t NetSimpleSSLGetRemoteCerticate(Net_SimpleConnectionType& conn, int32_t socket,
                                       int32_t sockid, Net_SimpleSSLCertificateGroupType& cert,
                                       int32_t& closing) {
  closing = 0;
  rt::LockGuard lock(20021);
  const Conn* c = CertificateConn(conn, socket, sockid);
  if (!c) return NETERR_ConnectionGone;
  if (c->fd < 0 || c->CLOSINGSTATE || c->PHASEONECLOSECALLED) {
    NetLog(NET_LogInfo, "NetSimpleSSLGetRemoteCerticate",
           "This SSL Connection is already closing down, so we can't get the certificate "
           "information.");
    closing = 1;
    return NETERR_ConnectionGone;
  }
  return SslPeerCertificate(*c, cert);
}

int NetSimpleSSLNamesHost(Net_SimpleConnectionType& conn, std::string_view host) {
  rt::LockGuard lock(20022);
  const Conn* c = LookupClient(0, conn.SOCKET, conn.SOCKID);
  return c ? SslPeerNamesHost(*c, host) : -2;
}

}  // namespace net
