// Reading and writing one connection (client or accepted), the send queue, and closing a
// descriptor.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/layer.h"
#include "net/reactor.h"
#include "net/ssl/ssl.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/lock.h"
#include "rt/thread.h"

namespace net {
namespace {

// Reads done by the close handling before it gives up on a peer that keeps sending.
constexpr int kMaxDrainReads = 4096;
// One turn's read from a connection while other connections of the same owner wait for
// theirs: the owner's work for one turn (a reply per pipelined command, say) stays small, so
// a round of every connection, and a new one's greeting, comes soon.
constexpr size_t kSharedTurnBytes = 4096;

const char* Fn(SockKind kind) {
  return kind == SockKind::Client ? "SimpleClient_Async" : "SimplrIzavud_Async";
}

// `when` is read before the read or write that made the traffic: a peer may act on what we
// sent (and a test move its clock) before the send call has even returned here.
void NoteActive(Conn& c, int64_t when) {
  if (State().idleFlag && c.INACTIVETIMEOUT > 0) c.LASTACTIVE = when;
}

// One read; posts a type-3 record. Returns the byte count, 0 at the end of the data, or -1.
ssize_t ReadOne(Conn& c, SockKind kind, bool first) {
  char buf[Net_MaxBinData];
  const int32_t owner = c.server ? c.SERVERSOCKID : c.SOCKID;
  const size_t most = State().in.OthersWaiting(owner, c.SOCKID) ? kSharedTurnBytes : sizeof buf;
  const int64_t when = rt::GetClock().MonoMs();
  const bool ssl = SslBound(c);
  const ssize_t n = ssl ? SslRead(c, kind, buf, most) : ::recv(c.fd, buf, most, 0);
  // A read that did not fill its buffer drained the socket; what arrives later brings a notice.
  // SSL may hold decrypted bytes the socket no longer shows: it is read until it says so.
  c.mayRead = n > 0 && (ssl || size_t(n) == most);
  if (n > 0) {
    State().allBytesReceived += n;
    NoteActive(c, when);
    InRecord r = ConnRecord(c, NET_SimpleDataPacket);
    r.BINDATA.assign(buf, size_t(n));
    PostRecord(std::move(r), c.NOTIFYTHREAD, c.NOTIFYEVENT, &c.in);
    return n;
  }
  if (n == 0) {
    NetLogDetail(NET_LogInfo, Fn(kind),
                 "Nothing more to read (connection has probably been closed)");
    return 0;
  }
  const int32_t err = WsaFromErrno(errno);
  if (err == WSAEWOULDBLOCK) {
    NetLogDetail(NET_LogInfo, Fn(kind), "Nothing more to read for now (WSAEWOULDBLOCK).");
  } else if (first && ssl && c.lastSslError == kSslReasonVerifyFailed) {
    NetLog(NET_LogError, Fn(kind), "SSL Remote Certificate Verification Failed");
  } else if (first) {
    NetLog(err == WSAECONNRESET || err == WSAECONNABORTED ? NET_LogInfo : NET_LogError, Fn(kind),
           "Read Error = ", err, " on Socket = ", c.SOCKET, " SockID = ", c.SOCKID);
  }
  return -1;
}

// Posts the type-11 record a sender asked for once the connection's send queue is empty.
void NoteSent(Conn& c) {
  if (!c.notifySent || !OutDrained(c)) return;
  c.notifySent = false;
  PostRecord(ConnRecord(c, NET_SimpleSendDone), c.NOTIFYTHREAD, c.NOTIFYEVENT, nullptr);
}

}  // namespace

int32_t NetSimpleNotifySent(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid) {
  rt::LockGuard lock(20007);
  Conn* c = (socket == 0 && sockid == 0)
                ? static_cast<Conn*>(LookupClient(0, conn.SOCKET, conn.SOCKID))
                : static_cast<Conn*>(LookupConn(0, socket, sockid));
  if (!c || c->fd < 0) return NETERR_ConnectionGone;
  c->notifySent = true;
  NoteSent(*c);
  return 0;
}

int32_t NetSimpleNotifyAt(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                          int64_t at_ms) {
  rt::LockGuard lock(20009);
  Conn* c = LookupConn(0, socket, sockid);
  if (!c || c->fd < 0) return NETERR_ConnectionGone;
  c->dueAt = std::max<int64_t>(at_ms, 0);
  return 0;
}

InRecord ConnRecord(const Conn& c, int32_t type) {
  InRecord r;
  r.FROMIP = c.ADDR.ip;
  r.ONSOCKET = c.SOCKET;
  r.SOCKID = c.SOCKID;
  r.PACKETTYPE = type;
  if (c.server) {
    r.SERVERPORT = c.SERVERPORT;
    r.SERVERONSOCKET = c.SERVERONSOCKET;
    r.SERVERSOCKID = c.SERVERSOCKID;
  }
  return r;
}

namespace {

struct PendingPost {
  int32_t thread, event, owner, sockid;
  size_t bytes;  // counted against the socket's flow
};
thread_local std::vector<PendingPost> t_pending;  // kept between batches: no allocation each
thread_local int t_batches = 0;                   // batches alive on this thread

// Nobody will pull the record: the owning thread has ended.
void DropUnposted(const PendingPost& p) {
  State().in.DropNewest(p.owner, p.sockid);
  if (p.bytes) OnInboundReleased(p.sockid, p.bytes);
  NetLogDetail(NET_LogError, "PostRecord", "Error !! Could not post event ", p.event, " to thread ",
               p.thread, ". Record dropped.");
}

}  // namespace

PostBatch::PostBatch() {
  ++t_batches;
}

PostBatch::~PostBatch() {
  Flush();
  --t_batches;
}

void PostBatch::Flush() {
  if (t_pending.empty()) return;
  std::vector<PendingPost> failed;
  for (const PendingPost& p : t_pending)
    if (!rt::Post(p.thread, p.event)) failed.push_back(p);
  t_pending.clear();
  if (failed.empty()) return;
  rt::LockGuard lock(20008);
  for (auto it = failed.rbegin(); it != failed.rend(); ++it) DropUnposted(*it);
}

void PostRecord(InRecord r, int32_t thread, int32_t event, InFlow* flow) {
  PendingPost p{thread, event, r.Owner(), r.SOCKID, 0};
  if (flow && r.PACKETTYPE == NET_SimpleDataPacket) p.bytes = r.BINDATA.size();
  State().in.Add(std::move(r));
  if (p.bytes) flow->Add(p.bytes);
  if (t_batches > 0) {
    t_pending.push_back(p);
  } else if (!rt::Post(thread, event)) {
    DropUnposted(p);
  }
}

void ConnReady(Conn& c, SockKind kind, uint32_t events) {
  // A notice taken from the set before the reads were handed over: the I/O thread has them.
  if (c.handedOver) return;
  if (SslHandshaking(c)) {
    // Every notice is the handshake's until it ends; its success writes what waits and reads.
    SslHandshakeStep(c, kind);
    if (c.fd < 0 || !(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    if (SslHandshaking(c)) {
      SslHandshakeFailed(c, kind, (events & EPOLLERR) ? SocketError(c.fd) : WSAECONNRESET);
      return;
    }
    events &= ~uint32_t(EPOLLIN | EPOLLOUT);  // done by the end of the handshake
  }
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    const int32_t err = (events & EPOLLERR) ? SocketError(c.fd) : 0;
    if (err == WSAECONNRESET || err == WSAECONNABORTED)
      NetLogDetail(NET_LogInfo, Fn(kind),
                   "FD_CLOSE: the remote side closed the connection hard. Error = ", err);
    else if (err)
      NetLog(NET_LogError, Fn(kind), "FD_CLOSE with Error = ", err);
    CloseTheSocket(c, kind, err, !(events & (EPOLLHUP | EPOLLERR)));
    return;
  }
  if (events & EPOLLOUT) {
    c.WAITINGFORFD_WRITE = 0;
    ArmConn(c, kind);
    if (c.lane)
      LaneWritable(*c.lane);
    else
      WriteLoop(c, kind);
    if (SecondPhaseWaits(c) && OutDrained(c)) {
      // The last reply has gone: the second phase the owner asked for removes it now.
      FinishSecondPhase(c, kind);
      return;
    }
  }
  if (events & EPOLLOUT && c.ssl.readWantsWrite) {
    c.ssl.readWantsWrite = false;
    c.mayRead = true;
    ReadOnce(c, kind);
  }
  if (events & EPOLLIN) {
    if (c.ssl.writeWantsRead) {
      c.ssl.writeWantsRead = false;
      WriteLoop(c, kind);
      if (c.fd < 0) return;
    }
    c.mayRead = true;
    ReadOnce(c, kind);
  }
}

void ReadAhead(int32_t sockid) {
  NetState& s = State();
  if (auto it = s.conns.find(sockid); it != s.conns.end())
    ReadOnce(it->second, SockKind::Accepted);
  else if (auto cl = s.clients.find(sockid); cl != s.clients.end())
    ReadOnce(cl->second, SockKind::Client);
}

bool SecondPhaseWaits(const Conn& c) {
  return c.PHASETWOCLOSECALLED && c.FD_CLOSE_RECEIVED;
}

bool OutDrained(Conn& c) {
  return c.out.empty() && (!c.lane || LaneDrainedOrFollow(*c.lane));
}

namespace {

// The connection whose lane this is, with its kind; nullptr when it has gone.
Conn* LaneConn(const SendLane& lane, SockKind& kind) {
  Conn* c = FindConn(lane.sockid);
  if (!c || c->lane.get() != &lane) return nullptr;
  kind = c->server ? SockKind::Accepted : SockKind::Client;
  return c;
}

// What waited for the connection's queue to drain: a type-11 notice, the first close phase of
// a graceful close, then the removal of a connection whose peer had closed first.
void AfterDrain(Conn& c, SockKind kind) {
  NoteSent(c);
  const bool client = kind == SockKind::Client;
  if (c.CLOSINGSTATE) {
    const int32_t r = client ? SimpleClientClosePhaseOne(c.SOCKET, c.SOCKID)
                             : SimplrIzavudConnectionClosePhaseOne(c.SOCKET, c.SOCKID);
    if (r == 0) c.CLOSINGSTATE = 0;
  }
  if (SecondPhaseWaits(c)) FinishSecondPhase(c, kind);
}

}  // namespace

void LaneArmWrite(SendLane& lane) {
  rt::LockGuard lock(20012);
  SockKind kind;
  Conn* c = LaneConn(lane, kind);
  if (!c || c->fd < 0) return;
  c->WAITINGFORFD_WRITE = 1;
  ArmConn(*c, kind);
}

void LaneDrained(SendLane& lane) {
  PostBatch posts;  // the owner's events go after the lock is given up
  rt::LockGuard lock(20013);
  SockKind kind;
  Conn* c = LaneConn(lane, kind);
  if (c && OutDrained(*c)) AfterDrain(*c, kind);
}

void LaneFailed(SendLane& lane, bool abort) {
  PostBatch posts;
  rt::LockGuard lock(20014);
  SockKind kind;
  Conn* c = LaneConn(lane, kind);
  if (!c) return;
  const bool client = kind == SockKind::Client;
  if (!abort) {
    NetLog(NET_LogError, client ? "SimpleClientWrite" : "SimplrIzavudWrite",
           client ? "Error Sending Asyc Packet (connection was okay though) on socket = "
                  : "Error sending asyc packet (connection was okay though) on Socket = ",
           c->SOCKET, " SockID = ", c->SOCKID, " Error = ", lane.failed);
    AfterDrain(*c, kind);
    return;
  }
  // The rest of what was being sent cannot be made: the peer must not take what it got for
  // the whole. The connection is reset, and its owner hears of it as of a reset by the peer.
  NetLog(NET_LogError, client ? "SimpleClientWrite" : "SimplrIzavudWrite",
         "Error. What was being sent could not be made. Resetting Socket = ", c->SOCKET,
         " SockID = ", c->SOCKID);
  ResetConn(*c, kind);
}

void ResetConn(Conn& c, SockKind kind) {
  const bool told = c.FD_CLOSE_RECEIVED || c.PHASEONECLOSECALLED;
  c.FD_CLOSE_RECEIVED = 1;
  c.halfOpen = false;
  CloseConnSocket(c, kCloseAbort);
  if (told) return;  // the owner closed it already, or knows of the peer's close
  InRecord r = ConnRecord(c, NET_SimpleClosedByRemote);
  if (kind == SockKind::Client) r.WINSOCKERROR = WSAECONNABORTED;
  PostRecord(std::move(r), c.NOTIFYTHREAD, c.NOTIFYEVENT);
  c.PHASEONECLOSECALLED = 1;
  c.PHASEONECLOSETIME = rt::GetClock().MonoMs();
}

void LaneGiveBack(SendLane& lane, std::string rest) {
  PostBatch posts;
  rt::LockGuard lock(20017);
  SockKind kind;
  Conn* c = LaneConn(lane, kind);
  // Taken back by a close meanwhile: what was not taken goes with the connection.
  if (!c || !c->handedOver || c->fd < 0) return;
  c->handedOver = false;
  if (LaneBlocked(lane)) c->WAITINGFORFD_WRITE = 1;
  // Registered again, the descriptor reports what waits on it (data, the peer's close) at once.
  c->mayRead = false;
  ArmConn(*c, kind);
  for (size_t at = 0; at < rest.size(); at += Net_MaxBinData) {
    InRecord r = ConnRecord(*c, NET_SimpleDataPacket);
    r.BINDATA = rest.substr(at, Net_MaxBinData);
    PostRecord(std::move(r), c->NOTIFYTHREAD, c->NOTIFYEVENT, &c->in);
  }
}

void TakeBackReads(Conn& c, SockKind kind) {
  if (!c.handedOver) return;
  c.handedOver = false;
  if (c.lane) {
    LaneRecall(*c.lane);
    if (LaneBlocked(*c.lane)) c.WAITINGFORFD_WRITE = 1;
  }
  ArmConn(c, kind);
}

int32_t OpenPreconditions(Net_SimpleConnectionType& conn, const char* fn) {
  if (!State().open) {
    NetLog(NET_LogError, fn, "Wirelace DLL not active. Wirelace was unable to initialise.");
    return NETERR_NotActive;
  }
  if (conn.SSL == 32) conn.SSL = 0;
  if (conn.SSL != 1) return 0;
  const int32_t err = RunTimeLoadProcedures_SSL();
  if (err)
    NetLog(NET_LogError, fn, "Error. Could not load the SSL DLLs (libeay32.dll and libssl32.dll)");
  return err;
}

int32_t CopySslSettings(const Net_SimpleConnectionType& conn, SslSettings& ssl, const char* fn) {
  ssl.SSL = conn.SSL;
  ssl.SSL_METHOD = conn.SSL_METHOD;
  ssl.SSL_DONTCONNECTONOPEN = conn.SSL_DONTCONNECTONOPEN;
  const auto* cert = conn._SSL_CERTIFICATEOPTIONSPOINTER;
  if (!cert) return 0;
  if (cert->_SIZE != Net_SSLCertificateGroupSize) {
    NetLog(NET_LogError, fn,
           "SSL. Error. The Wirelace DLL and Wirelace object have different sizes for Group "
           "(Net:SimpleSSLCertificateGroupType). [",
           cert->_SIZE, " : ", Net_SSLCertificateGroupSize, "]");
    return NETERR_VersionMismatch;
  }
  ssl.SSL_CERTIFICATEFILE = cert->CERTIFICATEFILE.Str();
  ssl.SSL_PRIVATEKEYFILE = cert->PRIVATEKEYFILE.Str();
  ssl.SSL_DONTVERIFYREMOTECERTIFICATEWITHCAFILE = cert->DONTVERIFYREMOTECERTIFICATEWITHCAROOT;
  ssl.SSL_CAFILE = cert->CAROOTFILE.Str();
  return 0;
}

void ReadOnce(Conn& c, SockKind kind) {
  // Reads are off once the close handling has deselected the socket or it is half-open.
  if (c.fd >= 0 && c.mayRead && !c.in.paused && (c.sel.armed & EPOLLIN)) ReadOne(c, kind, true);
}

void ReadRest(Conn& c, SockKind kind) {
  for (int i = 0; i < kMaxDrainReads && c.fd >= 0; ++i)
    if (ReadOne(c, kind, i == 0) <= 0) return;
}

bool RefusesData(const Conn& c, const char* fn) {
  const bool refused = c.halfOpen ? c.fd < 0 || c.CLOSINGSTATE || c.PHASETWOCLOSECALLED
                                  : c.CLOSINGSTATE || c.PHASEONECLOSECALLED ||
                                        c.FD_CLOSE_RECEIVED || c.PHASETWOCLOSECALLED;
  if (refused)
    NetLog(NET_LogInfo, fn,
           "Warning. The object may not know, but the Connection is closed or closing. "
           "ClosingState = ",
           c.CLOSINGSTATE, " ", c.PHASEONECLOSECALLED, " ", c.FD_CLOSE_RECEIVED, " ",
           c.PHASETWOCLOSECALLED);
  return refused;
}

int32_t QueuePacket(Conn& c, SockKind kind, std::string_view data) {
  OutPacket p;
  p.SIMPLEPACKETID = ++State().simplePacketIdCounter;
  if (c.lane) {
    LanePush(*c.lane, data);
    return 0;
  }
  p.BINDATA.assign(data);
  c.out.push_back(std::move(p));
  if (!c.WAITINGFORFD_WRITE) {
    WriteLoop(c, kind);
  } else {
    NetLogDetail(NET_LogInfo, kind == SockKind::Client ? "SimpleClientSend" : "SimplrIzavudSend",
                 "Using new optimized code. (Will wait for FD_WRITE) Socket = ", c.SOCKET,
                 " SockID = ", c.SOCKID);
  }
  return 0;
}

int32_t WriteLoop(Conn& c, SockKind kind) {
  const bool client = kind == SockKind::Client;
  const char* fn = client ? "SimpleClientWrite" : "SimplrIzavudWrite";
  bool wrote_now = false;
  if (SslHandshaking(c)) {
    // What is queued goes when the handshake ends.
    NetLogDetail(NET_LogInfo, fn, "SSL. Connection still being established. Didn't write anything.");
    return 0;
  }
  const bool ssl = SslBound(c);
  while (!c.out.empty()) {
    OutPacket& p = c.out.front();
    const size_t left = p.BINDATA.size() - size_t(p.BYTESSENT);
    const int64_t when = rt::GetClock().MonoMs();
    int32_t ssl_err = 0;
    const ssize_t n = c.fd < 0 ? -1
                      : ssl    ? SslWrite(c, kind, p.BINDATA.data() + p.BYTESSENT, left, ssl_err)
                               : ::send(c.fd, p.BINDATA.data() + p.BYTESSENT, left, MSG_NOSIGNAL);
    if (n < 0) {
      const int32_t err = c.fd < 0 ? WSAENOTSOCK : ssl ? ssl_err : WsaFromErrno(errno);
      if (err == WSAEWOULDBLOCK && c.ssl.writeWantsRead) return err;  // the read notice resumes
      if (err == WSAEWOULDBLOCK) {
        NetLogDetail(NET_LogInfo, fn,
                     wrote_now ? "10035 WSAEWOULDBLOCK. ie More data will be sent later. SockID = "
                               : "WinSock reported 10035 WSAEWOULDBLOCK. ie We can't send the "
                                 "first packet for now. We'll send more later. SockID = ",
                     c.SOCKID);
        c.WAITINGFORFD_WRITE = 1;
        ArmConn(c, kind);
        return WSAEWOULDBLOCK;
      }
      NetLog(NET_LogError, fn,
             client ? "Error Sending Asyc Packet (connection was okay though) on socket = "
                    : "Error sending asyc packet (connection was okay though) on Socket = ",
             c.SOCKET, " SockID = ", c.SOCKID, " Error = ", err);
      // A half-closed peer that has gone altogether takes nothing more: no close notice will
      // come for it, so the queue must not wait for one.
      if (c.halfOpen) SimpleClearOutQueues(c);
      return err;
    }
    State().allBytesSent += n;
    p.BYTESSENT += int32_t(n);
    wrote_now = true;
    NoteActive(c, when);
    if (size_t(p.BYTESSENT) < p.BINDATA.size()) {
      // Part of the packet went: try the rest at once; the next send either takes it or
      // says the socket is full, which arms the write notice.
      NetLogDetail(NET_LogInfo, fn,
                   "Not all data sent now (more will be sent later). SimplePacketID = ",
                   p.SIMPLEPACKETID, " Len = ", p.BINDATA.size(), " Sent = ", p.BYTESSENT);
      continue;
    }
    NetLogDetail(NET_LogInfo, fn, "Whole packet sent  SimplePacketID = ", p.SIMPLEPACKETID);
    c.out.pop_front();
  }
  if (c.WAITINGFORFD_WRITE) {
    c.WAITINGFORFD_WRITE = 0;
    ArmConn(c, kind);
  }
  NoteSent(c);
  NetLogDetail(NET_LogInfo, fn,
               client ? "Nothing to do for this Socket. records (qSimpleOutList) = "
                      : "No more packets to send on this Socket in sending loop. records "
                        "(qSimpleOutList) = ",
               0);
  if (!c.CLOSINGSTATE) return 0;
  NetLogDetail(NET_LogInfo, fn,
               client ? "Going to close the socket now. It's set to the closing state, and "
                        "should be closed when there is no more data to send"
                      : "Going to close the socket now. It's set to the closing state, and can "
                        "be closed because there is no more data to send");
  const int32_t r = client ? SimpleClientClosePhaseOne(c.SOCKET, c.SOCKID)
                           : SimplrIzavudConnectionClosePhaseOne(c.SOCKET, c.SOCKID);
  if (r == 0) c.CLOSINGSTATE = 0;
  return r;
}

int32_t CloseConnSocket(Conn& c, int32_t how) {
  TakeBackReads(c, c.server ? SockKind::Accepted : SockKind::Client);
  return SimpleCloseSocket(c.fd, how, &c.ssl, &c.sel, c.lane.get());
}

int32_t SimpleCloseSocket(int& fd, int32_t how, SslSettings* ssl, Selection* sel, SendLane* lane) {
  if (sel) Deselect(fd, *sel);
  if (ssl && fd < 0) SSL_Our_Close(*ssl, false);
  if (fd < 0) {
    NetLogDetail(NET_LogInfo, "SimpleCloseSocket", "Err0r 10038 Ignored.");
    return 0;
  }
  if (how == kCloseAbort) {
    // Linger on with time 0: unsent data is dropped and the peer gets a reset.
    linger l{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
      NetLog(NET_LogError, "SimpleCloseSocket - Abort",
             "Error setting socket options on socket = ", fd);
  }
  // A graceful close does not linger: close() would block the reactor (and the process lock)
  // for up to the linger time. The kernel still sends what is queued, then the FIN.
  if (ssl) SSL_Our_Close(*ssl, how == kCloseGraceful);
  if (lane) {
    fd = -1;  // the lane closes it, after a write it may be making on it
    return LaneRelease(*lane);
  }
  const int rc = ::close(fd);
  const int e = errno;
  fd = -1;
  if (rc != 0 && e != EBADF && e != EINTR) {
    NetLog(NET_LogError, "SimpleCloseSocket",
           "Error call to CloseSocket failed. Error = ", WsaFromErrno(e));
    return WsaFromErrno(e);
  }
  return 0;
}

int32_t SocketError(int fd) {
  int e = 0;
  socklen_t len = sizeof e;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
  return WsaFromErrno(e);
}

SockAddr LocalAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  return SockAddr{a.sin_addr.s_addr, ntohs(a.sin_port)};
}

int32_t NextMessageNumber(int32_t& counter, int32_t first, SockKind kind) {
  const int32_t last = first + 999;
  NetState& s = State();
  auto used = [&](int32_t n) {
    switch (kind) {
      case SockKind::Client:
        for (auto& [id, c] : s.clients)
          if (c.ASYNCMESSAGE == n) return true;
        return false;
      case SockKind::Port:
        for (auto& [id, p] : s.ports)
          if (p.ASYNCMESSAGE == n) return true;
        return false;
      default:
        for (auto& [id, c] : s.conns)
          if (c.ASYNCMESSAGE == n) return true;
        return false;
    }
  };
  for (int i = 0; i < 1000; ++i) {
    counter = (counter >= last || counter < first) ? first : counter + 1;
    if (!used(counter)) return counter;
  }
  return NETERR_TooManySockets;
}

void SimpleClearInQueue(int32_t socket, int32_t sockid, int32_t owner) {
  const size_t n = State().in.Clear(socket, sockid, owner);
  if (n)
    NetLogDetail(NET_LogInfo, "SimpleClearInQueue",
                 "Attention. Had to clear up some old packets. Number of deleted In Packets = ", n);
  else
    NetLogDetail(NET_LogInfo, "SimpleClearInQueue", "Normal check. (Nothing deleted)");
}

void SimpleClearOutQueues(Conn& c) {
  size_t n = c.out.size();
  c.out.clear();
  if (c.lane) {
    int32_t items = 0;
    int64_t bytes = 0;
    LaneQueued(*c.lane, items, bytes);
    n += size_t(items);
    LaneClear(*c.lane);
  }
  if (n)
    NetLogDetail(NET_LogInfo, "SimpleClearOutQueues",
                 "Attention. Had to clear up some old packets. Number of deleted In Packets = ", n);
  else
    NetLogDetail(NET_LogInfo, "SimpleClearOutQueues", "Normal check. (Nothing deleted)");
}

}  // namespace net
