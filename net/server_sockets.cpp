// Listening ports (TCP and UDP) and the connections accepted on them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/host.h"
#include "net/layer.h"
#include "net/peer_hooks.h"
#include "net/reactor.h"
#include "net/resolver.h"
#include "net/ssl/ssl.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/lock.h"

namespace net {
namespace {

int32_t Fail(const char* fn, int fd, int32_t err, std::string_view what) {
  NetLog(NET_LogError, fn, what, err);
  if (fd >= 0) ::close(fd);
  return err;
}

// The port's connections: those its owner serves, those from `ip`'s holder among them (every
// loopback address is one, NetAddressHolder), and those being refused (over their address's
// limit, or refused by the owner and closing). A record whose descriptor is closed holds no
// connection: it only waits for its owner to take the close's notice, which a busy owner may
// take long after the peer has had its last line.
struct Counts {
  size_t served = 0, fromIp = 0, refused = 0;
};

Counts ConnectionCounts(const ListeningPort& p, uint32_t ip) {
  const uint32_t holder = NetAddressHolder(ip);
  Counts n;
  for (auto& [id, c] : State().conns) {
    if (c.SIMPLRIZAVUDID != p.SIMPLRIZAVUDID || c.fd < 0) continue;
    if (c.refused) {
      ++n.refused;
    } else {
      ++n.served;
      n.fromIp += NetAddressHolder(c.ADDR.ip) == holder;
    }
  }
  return n;
}

void Accept(ListeningPort& p) {
  const char* fn = "SimplrIzavud_Accept";
  NetState& s = State();
  const int32_t msg = NextMessageNumber(s.connMessage, 10180, SockKind::Accepted);
  if (msg < 0) NetLog(NET_LogError, fn, "ERROR: Exceeded Maximum Simple Server Sockets.");
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // Always accept: the port's accept notice comes again only after an accept, and a pending
  // connection left in the queue would make the reactor spin.
  const int fd =
      ::accept4(p.fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    const int32_t err = WsaFromErrno(e);
    if (err == WSAEWOULDBLOCK) return;
    NetLog(NET_LogError, fn, "Accept Error - Invalid Socket ", err);
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // Out of descriptors or memory: the connection stays queued, and the port would be
      // ready again at once. Try again at the next tick.
      p.acceptPaused = true;
      ArmPort(p);
    }
    return;
  }
  // One address over its own limit is the owner's to refuse with its one line, and does not
  // take the slots of the port from other addresses; those refusals have a bound of their own.
  const Counts n = ConnectionCounts(p, from.sin_addr.s_addr);
  const bool over_address =
      p.max_connections_per_address > 0 && n.fromIp >= size_t(p.max_connections_per_address);
  // An address that holds a connection already may not take the last slots, kept for addresses
  // that hold none.
  const int32_t limit = n.fromIp > 0 && !over_address
                            ? std::max(1, p.MAXSERVERCONNECTIONS - p.slots_for_new_addresses)
                            : p.MAXSERVERCONNECTIONS;
  const bool too_many = p.MAXSERVERCONNECTIONS > 0 &&
                        (over_address ? n.refused : n.served) >= size_t(limit);
  if (too_many || msg < 0) {
    NetLog(NET_LogInfo, fn,
           "Warning! We received one connection too many. We will now closed the new "
           "connection down. Listening Port = ",
           p.ADDR.port, " New Connection Socket = ", fd);
    ::shutdown(fd, SHUT_RD);
    int dead = fd;
    SimpleCloseSocket(dead, kCloseAbort, nullptr, nullptr);
    return;
  }
  const int32_t sockid = ++s.sockIdCounter;
  SimpleClearInQueue(fd, sockid, p.SOCKID);
  ServerConnection c;
  c.SOCKET = fd;
  c.fd = fd;
  c.SOCKID = sockid;
  c.ADDR = SockAddr{from.sin_addr.s_addr, ntohs(from.sin_port)};
  c.LOCADDR = LocalAddress(fd);
  c.ASYNCMESSAGE = msg;
  c.NOTIFYTHREAD = p.NOTIFYTHREAD;
  c.NOTIFYEVENT = p.NOTIFYEVENT;
  c.SIMPLRIZAVUDID = p.SIMPLRIZAVUDID;
  c.REMOTESOCKET = c.ADDR.port;
  c.server = true;
  c.refused = over_address;
  c.SERVERPORT = p.ADDR.port;
  c.SERVERONSOCKET = p.SOCKET;
  c.SERVERSOCKID = p.SOCKID;
  c.ssl.SSL = p.ssl.SSL;
  if (p.INACTIVETIMEOUT > 0) {
    c.INACTIVETIMEOUT = p.INACTIVETIMEOUT;
    c.LASTACTIVE = rt::GetClock().MonoMs();
    s.idleFlag = 1;
  }
  c.sel.on = true;
  if (p.ssl.SSL && !p.ssl.SSL_DONTCONNECTONOPEN) {
    if (const int32_t err = SSL_Our_ServerSwitchToSSL(c, p)) {
      NetLog(NET_LogError, fn, "Error starting the SSL server side. Error = ", err);
      int dead = fd;
      SimpleCloseSocket(dead, kCloseAbort, &c.ssl, nullptr);
      return;
    }
  }
  // SSL writes are the reactor's: its connections take no lane.
  if (p.sendLanes && !p.ssl.SSL) c.lane = NewSendLane(fd, sockid, p.directLanes);
  ServerConnection& added = s.conns.emplace(sockid, std::move(c)).first->second;
  ArmConn(added, SockKind::Accepted);
  PostRecord(ConnRecord(added, NET_SimpleNewConnection), added.NOTIFYTHREAD, added.NOTIFYEVENT);
}

void UdpRead(ListeningPort& p) {
  const char* fn = "SimplrIzavud_UDP_Read";
  char buf[Net_MaxBinData];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n > 0) {
    State().allBytesReceived += n;
    InRecord r;
    r.FROMIP = from.sin_addr.s_addr;
    r.UDPFROMPORT = ntohs(from.sin_port);
    r.ONSOCKET = p.SOCKET;
    r.SOCKID = p.SOCKID;
    r.BINDATA.assign(buf, size_t(n));
    r.PACKETTYPE = NET_SimpleDataPacket;
    r.SERVERPORT = p.ADDR.port;
    r.SERVERONSOCKET = p.SOCKET;
    r.SERVERSOCKID = p.SOCKID;
    PostRecord(std::move(r), p.NOTIFYTHREAD, p.NOTIFYEVENT, &p.in);
    if (p.in.paused) ArmPort(p);
    return;
  }
  if (n == 0) return;  // an empty datagram carries nothing to hand on
  const int e = errno;
  if (e == EAGAIN) return;
  // A refused earlier datagram (ICMP port unreachable) is what the other platform called 10054.
  if (e == ECONNREFUSED)
    NetLog(NET_LogInfo, fn, "Last UDP Message on Socket (", p.SOCKET,
           ") was unable to be delivered as the host was not listening on that port "
           "(WSAECONNRESET 10054)");
  else
    NetLog(NET_LogError, fn, "UDP Read Error (maybe error from previous send) = ", WsaFromErrno(e));
}

}  // namespace

void ServerHandshakeEnded(ServerConnection& c, int32_t netError) {
  if (netError) {
    NetLog(NET_LogError, "SimplrIzavud_Async", "SSL Accept failed. Resetting Socket = ", c.SOCKET,
           " SockID = ", c.SOCKID, " Error = ", netError);
    ResetConn(c, SockKind::Accepted);
    return;
  }
  c.WAITINGFORFD_WRITE = 0;
  ArmConn(c, SockKind::Accepted);
  // The owner's greeting, queued at the accept, goes now; what came with the handshake's end
  // is read.
  if (!c.out.empty()) WriteLoop(c, SockKind::Accepted);
  if (c.fd < 0) return;
  c.mayRead = true;
  ReadOnce(c, SockKind::Accepted);
}

int32_t SimplrIzavudOpen(Net_SimpleConnectionType& conn) {
  const char* fn = "SimplrIzavudOpen";
  NetState& s = State();
  if (const int32_t err = OpenPreconditions(conn, fn)) return err;
  conn.SOCKID = ++s.sockIdCounter;
  ListeningPort p;
  p.ASYNCMESSAGE = NextMessageNumber(s.portMessage, 8180, SockKind::Port);
  if (p.ASYNCMESSAGE < 0) {
    NetLog(NET_LogError, fn, "ERROR: Exceeded Maximum Simple Server Accept Sockets.");
    return NETERR_TooManySockets;
  }
  if (const int32_t err = CopySslSettings(conn, p.ssl, fn)) return err;
  const bool udp = conn.UDPMODE == 1;
  const int fd =
      ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Fail(fn, -1, WsaFromErrno(errno), "Error could not create Simple Socket. Error = ");
  p.SOCKID = conn.SOCKID;
  p.MAXSERVERCONNECTIONS = conn.MAXSERVERCONNECTIONS;
  p.max_connections_per_address = conn.max_connections_per_address;
  p.slots_for_new_addresses = conn.slots_for_new_addresses;
  uint32_t ip = INADDR_ANY;
  if (!conn.SERVER.empty()) {
    // A listen address that is not an address is refused, never widened to all addresses.
    const auto parsed = ParseDotted(conn.SERVER);
    if (!parsed)
      return Fail(fn, fd, WSAEADDRNOTAVAIL,
                  Cat("Error Listening. Port = ", conn.PORT, " IP = ", conn.SERVER,
                      " UDPmode = ", conn.UDPMODE, " is not an IPv4 address. Error = "));
    ip = *parsed;
  }
  p.ADDR = SockAddr{ip, conn.PORT};
  SimpleClearInQueue(fd, conn.SOCKID);
  if (!udp) {
    const int one = 1;  // a restart must not fail while old connections sit in TIME_WAIT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(conn.PORT);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return Fail(fn, fd, WsaFromErrno(errno),
                Cat("Error Listening. Port = ", conn.PORT, " IP = ", Dotted(ip),
                    " UDPmode = ", conn.UDPMODE, " Error = "));
  if (!udp) {
    if (s.winsockVersion != 0x0002 && s.winsockVersion != 0x0101) {
      NetLog(NET_LogError, fn, "Error Unknown WinSock Version before calling Listen()");
      ::close(fd);
      return NETERR_WinSockVersion;
    }
    if (::listen(fd, s.winsockVersion == 0x0101 ? 5 : SOMAXCONN) != 0)
      return Fail(fn, fd, WsaFromErrno(errno), "Error establishing a listening socket. Error = ");
  }
  // The context is made last: nothing after it can fail and leave it behind.
  if (p.ssl.SSL == 1) {
    if (const int32_t err = SSL_Our_ServerListen(p)) {
      NetLog(NET_LogError, fn,
             "Error could not create SSL Listening Port. SSL failed. Error = ", err, " ",
             InterpretErrorText(err, 0, 0));
      ::close(fd);
      return err;
    }
  }
  p.SOCKET = fd;
  p.fd = fd;
  p.NOTIFYTHREAD = conn.NOTIFYTHREAD;
  p.NOTIFYEVENT = conn.NOTIFYEVENT;
  p.UDPMODE = udp;
  p.SIMPLRIZAVUDID = ++s.simplrIzavudIdCounter;
  p.INACTIVETIMEOUT = conn.INACTIVETIMEOUT;
  p.sel.on = true;
  ListeningPort& added = s.ports.emplace(p.SOCKID, std::move(p)).first->second;
  ArmPort(added);
  conn.SOCKET = fd;
  conn.LOCALIP = "<na>";
  return 0;
}

void SimplrIzavud_Event(ListeningPort& p, uint32_t events) {
  if (p.UDPMODE) {
    if (events & (EPOLLIN | EPOLLERR)) UdpRead(p);
  } else {
    Accept(p);
  }
}

void SimplrIzavud_Async(ServerConnection& c, uint32_t events) {
  ConnReady(c, SockKind::Accepted, events);
}

int32_t SimplrIzavudSend(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet) {
  const char* fn = "SimplrIzavudSend";
  if (conn.UDPMODE == 1) {
    ListeningPort* p = LookupPort(conn.SOCKET, conn.SOCKID);
    if (!p || p->fd < 0) return NETERR_ConnectionGone;
    if (packet.TOIP.empty() || packet.UDPTOPORT == 0) {
      NetLog(NET_LogError, fn,
             "Host or Port not specified. Please set the <object>.packet.ToIp and "
             "<object>.packet.UDPToPort before sending data.");
      return NETERR_HostNotSpecified;
    }
    uint32_t ip = 0;
    if (const auto dotted = ParseDotted(packet.TOIP)) {
      ip = *dotted;
    } else {
      int32_t err;
      {
        rt::LockGap gap;  // a name service may take long: never wait on it under the lock
        err = ResolveName(packet.TOIP, ip);
      }
      if (err) {
        NetLog(NET_LogError, fn, "Could not resolve host name. HostName = ", packet.TOIP);
        return NETERR_AddressNotFound;
      }
      p = LookupPort(conn.SOCKET, conn.SOCKID);  // it may have closed meanwhile
      if (!p || p->fd < 0) return NETERR_ConnectionGone;
    }
    conn._INTERNAL.IP = ip;
    return SendNetAutoUDPMsg(p->fd, ip, packet.UDPTOPORT, packet.BINDATA, packet.BINDATALEN);
  }
  if (packet.TOIP.empty() || packet.ONSOCKET == 0) {
    NetLog(NET_LogError, fn,
           "Host or Port not specified. Please set the <object>.packet.ToIp and "
           "<object>.packet.OnSocket before sending data.");
    return NETERR_HostNotSpecified;
  }
  const auto ip = ParseDotted(packet.TOIP);
  ServerConnection* c = ip ? LookupConn(*ip, packet.ONSOCKET, packet.SOCKID) : nullptr;
  if (!c || c->SERVERSOCKID != conn.SOCKID) {
    NetLog(NET_LogError, fn,
           "Error. Could not find Host and Socket in qSimplrIzavudConnections. Data not sent");
    return NETERR_CouldNotSend;
  }
  if (RefusesData(*c, fn)) return NETERR_ConnectionGone;
  return QueuePacket(*c, SockKind::Accepted, packet.Data());
}

int32_t NetSimpleGetServerConnections(Net_SimpleConnectionType& conn,
                                      rt::Queue<Net_SimplrIzavudConnectionsQType>& q) {
  rt::LockGuard lock(20011);
  ListeningPort* p = LookupPort(conn.SOCKET, conn.SOCKID);
  if (!p) {
    NetLog(NET_LogInfo, "NetSimpleGetServerConnections",
           "Address not found in qSimplrIzavudListeningPorts. Error = ", NETERR_AddressNotFound);
    return NETERR_AddressNotFound;
  }
  q.Free();
  for (auto& [id, c] : State().conns) {
    if (c.SIMPLRIZAVUDID != p->SIMPLRIZAVUDID) continue;
    q.rec = Net_SimplrIzavudConnectionsQType{};
    q.rec.REMOTEIP = Dotted(c.ADDR.ip);
    q.rec.SOCKET = c.SOCKET;
    q.rec.LOCALIP = Dotted(c.LOCADDR.ip);
    q.rec.REMOTEPORT = c.ADDR.port;
    q.rec.SOCKID = c.SOCKID;
    q.Add();
  }
  return 0;
}

}  // namespace net
