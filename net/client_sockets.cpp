// Client connections: name look-up, connect (asynchronous with a time-out, or blocking), the
// open result, reading and sending.
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/reactor.h"
#include "net/resolver.h"
#include "net/ssl/ssl.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/lock.h"

namespace net {
namespace {

// How long a blocking connect may wait (outside the lock).
constexpr int kBlockingConnectMs = 30000;

int64_t Now() {
  return rt::GetClock().MonoMs();
}

// Stop time of an asynchronous open; 0 = none.
int64_t StopTime(int32_t timeoutHs) {
  return timeoutHs > 0 ? Now() + int64_t(timeoutHs) * 10 : 0;
}

// What a socket set-up needs (the open parameters).
struct OpenParams {
  int32_t SOCKID = 0;
  int32_t NOTIFYTHREAD = 0, NOTIFYEVENT = 0;
  int32_t ASYNCOPENTIMEOUT = 0;
  std::string SERVER;
  uint32_t SERVERIP = 0;
  uint16_t PORT = 0;
  int32_t INACTIVETIMEOUT = 0;
  SslSettings ssl;
};

void MarkFinished(ClientSocket& c) {
  c.PHASEONECLOSECALLED = 1;
  c.PHASEONECLOSETIME = Now();
  c.FD_CLOSE_RECEIVED = 1;
  c.ASYNCMESSAGE = 0;
}

void PostOpenResult(const ClientSocket& c, int32_t netError, int32_t wsaError, int32_t sslError) {
  InRecord r =
      ConnRecord(c, (netError || wsaError || sslError) ? NET_SimpleOpenFailed : NET_SimpleOpenDone);
  r.NETERROR = netError;
  r.WINSOCKERROR = wsaError;
  r.SSLERROR = sslError;
  PostRecord(std::move(r), c.NOTIFYTHREAD, c.NOTIFYEVENT);
}

// A connect that waits outside the process lock; 0 or the connect's error.
int32_t BlockingConnect(int fd, const sockaddr_in& to) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS) return WsaFromErrno(errno);
  rt::LockGap gap;
  pollfd pf{fd, POLLOUT, 0};
  const int n = ::poll(&pf, 1, kBlockingConnectMs);
  if (n == 0) return WSAETIMEDOUT;
  if (n < 0) return WsaFromErrno(errno);
  return SocketError(fd);
}

// Creates, registers and connects the socket of a client record. Kind 1 makes a new record
// from `p`; kind 0 continues the record of `p.SOCKID` whose look-up has finished.
int32_t SimpleClientOpenB(int kind, const OpenParams& p) {
  const char* fn = "SimpleClientOpenB";
  NetState& s = State();
  const bool async = kind == 0 || p.ASYNCOPENTIMEOUT > 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int32_t err = WsaFromErrno(errno);
    NetLog(NET_LogError, fn, "Error could not create Simple Socket. Error = ", err);
    return err;
  }
  SimpleClearInQueue(fd, p.SOCKID);
  ClientSocket fresh;
  ClientSocket* c = &fresh;
  if (kind == 0) {
    auto it = s.clients.find(p.SOCKID);
    if (it == s.clients.end()) {
      NetLog(NET_LogError, fn, "Error. Could not find item in qSimpleClientSockets Queue.");
      ::close(fd);
      return NETERR_QueueAccess;
    }
    c = &it->second;
  } else {
    if (s.clients.erase(p.SOCKID))
      NetLog(NET_LogInfo, fn,
             "Deleting old entry still found in qSimpleClientSockets. Socket = ", fd);
    fresh.SOCKID = p.SOCKID;
    fresh.SERVER = p.SERVER;
    fresh.PORT = p.PORT;
    fresh.NOTIFYTHREAD = p.NOTIFYTHREAD;
    fresh.NOTIFYEVENT = p.NOTIFYEVENT;
    fresh.INACTIVETIMEOUT = p.INACTIVETIMEOUT;
    fresh.ssl = p.ssl;
    fresh.ASYNCOPENSTOPTIME = StopTime(p.ASYNCOPENTIMEOUT);
  }
  c->SOCKET = fd;
  c->fd = fd;
  c->ADDR = SockAddr{p.SERVERIP, c->PORT};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = p.SERVERIP;
  to.sin_port = htons(c->PORT);
  if (async) {
    c->ASYNCOPENINPROGRESS = 1;
    if (c->ssl.SSL == 1) {
      if (const int32_t err = SSL_Our_ClientOpen(*c)) {
        NetLog(NET_LogError, fn,
               "Error (Asynchronous Open) calling SSL_Our_ClientOpen(). Error = ", err);
        SimpleCloseSocket(c->fd, kClosePlain, &c->ssl, nullptr);
        return err;
      }
    }
    // A fresh record no other thread can see yet: the connect, which on loopback runs the
    // whole handshake inside the call, holds no lock.
    std::optional<rt::LockGap> gap;
    if (kind == 1) gap.emplace();
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int e = errno;
    gap.reset();
    if (rc != 0 && e != EINPROGRESS) {
      const int32_t err = WsaFromErrno(e);
      NetLog(NET_LogError, fn, "Error Connecting. To host = ", c->SERVER, " Port = ", c->PORT,
             " IP = ", Dotted(p.SERVERIP), " Error = ", err);
      SimpleCloseSocket(c->fd, kClosePlain, &c->ssl, nullptr);
      return err;
    }
  } else if (const int32_t err = BlockingConnect(fd, to)) {
    NetLog(NET_LogError, fn, "Error Connecting. To host = ", p.SERVER, " Port = ", p.PORT,
           " IP = ", Dotted(p.SERVERIP), " Error = ", err);
    ::close(fd);
    return err;
  }
  // Numbered only now: the lock may have been given up above.
  const int32_t msg = NextMessageNumber(s.clientMessage, 6180, SockKind::Client);
  if (msg < 0) {
    NetLog(NET_LogError, fn, "ERROR: Exceeded Maximum Simple Client Sockets.");
    SimpleCloseSocket(c->fd, kCloseAbort, &c->ssl, nullptr);
    return NETERR_TooManySockets;
  }
  c->ASYNCMESSAGE = msg;
  // The owner's writes go through a direct lane (send_lane.h), made outside the process lock;
  // SSL writes are the reactor's.
  if (c->ssl.SSL != 1) c->lane = NewSendLane(fd, c->SOCKID, true);
  c->PHASEONECLOSETIME = Now();
  if (c->INACTIVETIMEOUT > 0) {
    c->LASTACTIVE = Now();
    s.idleFlag = 1;
  }
  if (!async) {
    c->LOCADDR = LocalAddress(fd);
    c->GOTFD_CONNECT = 1;
  }
  c->sel.on = true;
  if (kind == 1) {
    // The connect gave up the lock: a record of this SockID cannot have appeared
    // (the SockID is ours alone), so the new record goes in as it is.
    c = &s.clients.emplace(p.SOCKID, std::move(fresh)).first->second;
  }
  if (async) ++s.asyncConnectsInProgress;
  ArmConn(*c, SockKind::Client);
  return 0;
}

// The connect has completed (or failed): the open result goes to the owner.
void ConnectionCompletion(ClientSocket& c, int32_t err) {
  c.GOTFD_CONNECT = 1;
  c.LOCADDR = LocalAddress(c.fd);
  c.ASYNCDNSHANDLE = 0;
  if (c.ASYNCOPENINPROGRESS) {
    c.ASYNCOPENINPROGRESS = 0;
    if (State().asyncConnectsInProgress > 0) --State().asyncConnectsInProgress;
  }
  if (c.INACTIVETIMEOUT > 0) c.LASTACTIVE = Now();
  if (c.ssl.SSL == 1 && !c.ssl.SSL_DONTCONNECTONOPEN && !err) {
    // The open ends with the handshake: the stop time stays until then.
    if (const int32_t ssl_err = SSL_Our_ClientSwitchToSSL(c)) {
      NetLog(NET_LogError, "SimpleClient_Async",
             "SSL handshake could not start. Error = ", ssl_err);
      CloseConnSocket(c, kCloseAbort);
      MarkFinished(c);
      PostOpenResult(c, NETERR_SSLClientConnect, 0, 0);
    }
    return;
  }
  c.ASYNCOPENSTOPTIME = 0;
  if (err) {
    // The socket is closed now: nothing later would close it.
    CloseConnSocket(c, kClosePlain);
    MarkFinished(c);
  } else {
    ArmConn(c, SockKind::Client);  // the connect notice is done: stop asking for writes
  }
  PostOpenResult(c, 0, err, 0);
}

}  // namespace

void ClientHandshakeEnded(ClientSocket& c, int32_t netError, int32_t wsaError, int32_t sslError) {
  c.ASYNCOPENSTOPTIME = 0;
  if (netError || wsaError || sslError) {
    // Nothing more goes over this socket, plain or not.
    CloseConnSocket(c, kCloseAbort);
    SimpleClearOutQueues(c);
    MarkFinished(c);
    PostOpenResult(c, netError ? netError : NETERR_SSLClientConnect, wsaError, sslError);
    return;
  }
  c.WAITINGFORFD_WRITE = 0;
  ArmConn(c, SockKind::Client);
  PostOpenResult(c, 0, 0, 0);
  // What the owner queued meanwhile goes now; what came with the handshake's end is read.
  if (!c.out.empty()) WriteLoop(c, SockKind::Client);
  if (c.fd < 0) return;
  c.mayRead = true;
  ReadOnce(c, SockKind::Client);
}

int32_t SimpleClientOpen(Net_SimpleConnectionType& conn) {
  const char* fn = "SimpleClientOpen";
  NetState& s = State();
  if (const int32_t err = OpenPreconditions(conn, fn)) return err;
  if (conn.SOCKID != 0) SimpleClearInQueue(conn.SOCKET, conn.SOCKID);
  conn.SOCKID = ++s.sockIdCounter;
  conn.SOCKET = 0;
  conn._INTERNAL.IP = 0;
  conn.LOCALIP = "<unknown>";

  OpenParams p;
  p.SOCKID = conn.SOCKID;
  p.NOTIFYTHREAD = conn.NOTIFYTHREAD;
  p.NOTIFYEVENT = conn.NOTIFYEVENT;
  p.ASYNCOPENTIMEOUT = conn.ASYNCOPENTIMEOUT;
  p.SERVER = conn.SERVER;
  p.PORT = conn.PORT;
  p.INACTIVETIMEOUT = conn.INACTIVETIMEOUT;
  if (const int32_t err = CopySslSettings(conn, p.ssl, fn)) return err;

  if (const auto dotted = ParseDotted(conn.SERVER)) {
    p.SERVERIP = *dotted;
    if (p.SERVERIP == 0 || p.SERVERIP == 0xFFFFFFFFu) {
      // 0.0.0.0 would reach this very machine, the broadcast address no one host.
      NetLog(NET_LogError, fn, "Error. Not a destination address. Server = ", conn.SERVER);
      return WSAEADDRNOTAVAIL;
    }
  } else if (conn.ASYNCOPENTIMEOUT > 0) {
    ClientSocket c;
    c.SOCKID = conn.SOCKID;
    c.SERVER = conn.SERVER;
    c.PORT = conn.PORT;
    c.NOTIFYTHREAD = conn.NOTIFYTHREAD;
    c.NOTIFYEVENT = conn.NOTIFYEVENT;
    c.ASYNCOPENSTOPTIME = StopTime(conn.ASYNCOPENTIMEOUT);
    c.ssl = p.ssl;
    if (conn.INACTIVETIMEOUT > 0) {
      c.INACTIVETIMEOUT = conn.INACTIVETIMEOUT;
      c.LASTACTIVE = Now();
      s.idleFlag = 1;
    }
    c.ASYNCDNSHANDLE = StartLookup(conn.SERVER);
    ++s.asyncLookupsInProgress;
    s.clients.emplace(c.SOCKID, std::move(c));
    NetLogDetail(NET_LogInfo, fn, "Requested Async DNS Lookup on Server = [", conn.SERVER,
                 "] will wait for reply.");
    return 0;
  } else {
    int32_t err;
    uint32_t ip = 0;
    {
      rt::LockGap gap;  // the name service may take long
      err = ResolveName(conn.SERVER, ip);
    }
    if (err) {
      NetLog(NET_LogError, fn, "Could not resolve host name. Server/HostName = ", conn.SERVER);
      return NETERR_AddressNotFound;
    }
    p.SERVERIP = ip;
    conn._INTERNAL.IP = ip;
  }
  const int32_t r = SimpleClientOpenB(1, p);
  if (r == 0) {
    const ClientSocket& c = s.clients.at(p.SOCKID);
    conn.SOCKET = c.SOCKET;
    if (c.LOCADDR.ip) conn.LOCALIP = Dotted(c.LOCADDR.ip);
  }
  return r;
}

void SimpleAsyncDNS(int32_t handle, int32_t error, uint32_t addr) {
  const char* fn = "SimpleAsyncDNS";
  NetState& s = State();
  if (s.asyncLookupsInProgress > 0) --s.asyncLookupsInProgress;
  ClientSocket* c = nullptr;
  for (auto& [id, cl] : s.clients)
    if (cl.ASYNCDNSHANDLE == handle) c = &cl;
  if (!c) {
    NetLog(NET_LogError, fn,
           "Error. Could not find qSimpleClientSockets.AsyncDNSHandle = ", handle);
    return;
  }
  c->ASYNCDNSHANDLE = 0;
  if (error) {
    NetLog(NET_LogError, fn, "DNS Lookup Error = ", error, " Server = ", c->SERVER);
    MarkFinished(*c);
    InRecord r = ConnRecord(*c, NET_SimpleOpenFailed);
    r.NETERROR = NETERR_OpenFailed;
    r.WINSOCKERROR = error;
    PostRecord(std::move(r), c->NOTIFYTHREAD, c->NOTIFYEVENT);
    return;
  }
  OpenParams p;
  p.SOCKID = c->SOCKID;
  p.SERVERIP = addr;
  const int32_t sockid = c->SOCKID;
  if (const int32_t err = SimpleClientOpenB(0, p)) {
    auto it = s.clients.find(sockid);
    if (it == s.clients.end()) {
      NetLog(NET_LogError, fn,
             "Error. Could not find item in qSimpleClientSockets Queue (after calling "
             "SimpleClientOpenB).");
      return;
    }
    InRecord r = ConnRecord(it->second, NET_SimpleOpenFailed);
    r.ONSOCKET = 0;
    r.NETERROR = err;
    PostRecord(std::move(r), it->second.NOTIFYTHREAD, it->second.NOTIFYEVENT);
    s.clients.erase(it);
  }
}

void SimpleClient_Async(ClientSocket& c, uint32_t events) {
  const char* fn = "SimpleClient_Async";
  if (!c.GOTFD_CONNECT) {
    if (events & (EPOLLIN | EPOLLOUT))
      NetLogDetail(
          NET_LogInfo, fn,
          "FD_WRITE before FD_CONNECT - will simulate receiving FD_CONNECT Socket = ", c.SOCKET);
    const int32_t err = SocketError(c.fd);
    ConnectionCompletion(c, err);
    if (err || c.fd < 0) return;
  }
  ConnReady(c, SockKind::Client, events);
}

int32_t SimpleClientSend(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet) {
  const char* fn = "SimpleClientSend";
  ClientSocket* c = LookupClient(conn._INTERNAL.IP, conn.SOCKET, conn.SOCKID);
  if (!c || conn.SOCKET == 0) {
    NetLog(NET_LogInfo, fn, "Could not find host and Socket in qSimpleClientSockets");
    return NETERR_ConnectionGone;
  }
  if (RefusesData(*c, fn)) return NETERR_ConnectionGone;
  return QueuePacket(*c, SockKind::Client, packet.Data());
}

}  // namespace net
