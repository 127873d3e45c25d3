// Closing client and accepted connections: the two phases, the abort and the close notice.
//
// A connection closes in two phases. Phase one tells the owner (type 6), half-closes the
// socket and drops what was not sent; data still arriving is delivered. Phase two removes
// the records once the close notice came (or the closing check gave up waiting). When the
// remote side closes first the owner gets the rest of the data and one type 5. A peer that
// only shut down its sending side may still be waiting for the answers to what it sent: the
// connection stays half-open, taking the owner's replies, until the owner closes it or its
// second phase finds nothing left to send; the closing interval from the peer's close bounds
// it all.
#include <sys/socket.h>

#include <cerrno>
#include <type_traits>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/reactor.h"
#include "net/resolver.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/thread.h"

namespace net {
namespace {

int64_t Now() {
  return rt::GetClock().MonoMs();
}

// An asynchronous connect that is still counted stops being counted.
void StopCountingConnect(ClientSocket& c) {
  if (!c.ASYNCOPENINPROGRESS) return;
  c.ASYNCOPENINPROGRESS = 0;
  if (State().asyncConnectsInProgress > 0) --State().asyncConnectsInProgress;
}

int32_t PhaseOne(Conn& c, SockKind kind) {
  const bool client = kind == SockKind::Client;
  const char* fn = client ? "SimpleClientClosePhaseOne" : "SimplrIzavudConnectionClosePhaseOne";
  if (c.halfOpen) {
    // The owner is done answering a peer that had closed first (its type 5 is on its way):
    // our side closes after what the socket still holds.
    NetLogDetail(NET_LogInfo, fn, "The remote side closed first. Closing our side now.");
    c.halfOpen = false;
    SimpleClearOutQueues(c);
    return CloseConnSocket(c, kCloseGraceful);
  }
  if (!client && c.PHASEONECLOSECALLED) {
    NetLogDetail(NET_LogInfo, fn,
                 "(First Phase). Phase One has already been called for this socket. Skipping "
                 "function");
    return 0;
  }
  PostRecord(ConnRecord(c, NET_SimpleClosedByLocal), c.NOTIFYTHREAD, c.NOTIFYEVENT);
  int32_t result = 0;
  if (c.refused && !c.FD_CLOSE_RECEIVED && c.fd >= 0) {
    // Our one line has gone: the peer owes us nothing. What it sent is read away so that the
    // close ends with a FIN rather than a reset, which could cost it the line.
    ::shutdown(c.fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    result = CloseConnSocket(c, kCloseGraceful);
    c.FD_CLOSE_RECEIVED = 1;  // the second phase removes the record at once
  } else if (c.FD_CLOSE_RECEIVED || c.fd < 0) {
    NetLogDetail(NET_LogInfo, fn,
                 "FD_CLOSE was previously received. Will skip calling shutdown on the socket.");
  } else if (::shutdown(c.fd, SHUT_WR) != 0) {
    result = WsaFromErrno(errno);
    NetLog(
        NET_LogError, fn,
        client ? "Error to shutdown function. Error = " : "Error call to shutdown failed. Error = ",
        result);
  }
  c.PHASEONECLOSECALLED = 1;
  c.PHASEONECLOSETIME = Now();
  if (client) StopCountingConnect(static_cast<ClientSocket&>(c));
  SimpleClearOutQueues(c);
  return result;
}

int32_t PhaseOneOf(Conn* c, SockKind kind, const char* missing) {
  if (!c) {
    NetLog(NET_LogInfo,
           kind == SockKind::Client ? "SimpleClientClosePhaseOne"
                                    : "SimplrIzavudConnectionClosePhaseOne",
           missing);
    return NETERR_ConnectionGone;
  }
  return PhaseOne(*c, kind);
}

}  // namespace

void TellConnectionGone(const Conn& c) {
  if (c.NOTIFYTHREAD != 0) rt::Post(c.NOTIFYTHREAD, c.NOTIFYEVENT + kNotifyConnectionGone);
}

void FinishSecondPhase(Conn& c, SockKind kind) {
  if (kind == SockKind::Client) {
    SimpleClientClosePhaseTwo(c.SOCKET, c.SOCKID);
    return;
  }
  TellConnectionGone(c);
  SimplrIzavudConnectionClosePhaseTwo(c.SOCKET, c.SOCKID);  // `c` may be gone afterwards
}

namespace {

// Removes a connection's records; its descriptor is closed first if still open.
template <class Table>
void Remove(Table& table, typename Table::iterator it) {
  Conn& c = it->second;
  if (c.fd >= 0) CloseConnSocket(c, kClosePlain);
  SimpleClearInQueue(c.SOCKET, c.SOCKID, c.SERVERSOCKID);
  SimpleClearOutQueues(c);
  table.erase(it);
}

template <class Table>
int32_t PhaseTwo(Table& table, int32_t socket, int32_t sockid, const char* fn,
                 const char* notFound) {
  auto it = table.find(sockid);
  if (it == table.end() || it->second.SOCKET != socket) {
    NetLog(NET_LogInfo, fn, notFound);
    return NETERR_ConnectionGone;
  }
  Conn& c = it->second;
  if (!c.PHASEONECLOSECALLED) {
    NetLog(
        NET_LogError, fn,
        "(Second Phase). Error. Phase One has not been called on this socket. Skipping function");
    return NETERR_BadParameters;
  }
  if constexpr (std::is_same_v<typename Table::mapped_type, ClientSocket>)
    StopCountingConnect(it->second);
  if (c.FD_CLOSE_RECEIVED && (c.fd < 0 || OutDrained(c))) {
    Remove(table, it);
  } else {
    c.PHASETWOCLOSECALLED = 1;
    NetLogDetail(NET_LogInfo, fn,
                 c.FD_CLOSE_RECEIVED
                     ? "The remote side closed first. Will finish once what is queued has gone"
                     : "Hold on, we haven't received FD_CLOSE yet. Will continue waiting for it "
                       "or for the DLL to clear this socket up");
  }
  return 0;
}

}  // namespace

ClientSocket* LookupClient(uint32_t addr, int32_t socket, int32_t sockid) {
  auto it = State().clients.find(sockid);
  if (it == State().clients.end()) return nullptr;
  ClientSocket& c = it->second;
  if (addr == 0 && socket == 0) return &c;
  if (c.SOCKET != socket) return nullptr;
  if (addr != 0 && c.ADDR.ip != addr) return nullptr;
  return &c;
}

ServerConnection* LookupConn(uint32_t addr, int32_t socket, int32_t sockid) {
  auto it = State().conns.find(sockid);
  if (it == State().conns.end()) return nullptr;
  ServerConnection& c = it->second;
  if (c.SOCKET != socket || (addr != 0 && c.ADDR.ip != addr)) return nullptr;
  return &c;
}

int32_t SimpleClientClosePhaseOne(int32_t socket, int32_t sockid) {
  return PhaseOneOf(LookupClient(0, socket, sockid), SockKind::Client,
                    "Error. Could not find connection in qSimpleClientSockets. Exiting function.");
}

int32_t SimplrIzavudConnectionClosePhaseOne(int32_t socket, int32_t sockid) {
  return PhaseOneOf(
      LookupConn(0, socket, sockid), SockKind::Accepted,
      "Error. Could not find connection in qSimplrIzavudConnections. Exiting function.");
}

int32_t SimpleClientClosePhaseTwo(int32_t socket, int32_t sockid) {
  return PhaseTwo(State().clients, socket, sockid, "SimpleClientClosePhaseTwo",
                  "(Second Phase). Could not find connection in qSimpleClientSockets");
}

int32_t SimplrIzavudConnectionClosePhaseTwo(int32_t socket, int32_t sockid) {
  return PhaseTwo(State().conns, socket, sockid, "SimplrIzavudConnectionClosePhaseTwo",
                  "Attention. Could not find connection in qSimplrIzavudConnections. It must "
                  "have already been deleted. Exiting function.");
}

void CloseTheSocket(Conn& c, SockKind kind, int32_t error, bool halfClose) {
  const bool client = kind == SockKind::Client;
  const char* fn = "CloseTheSocket";
  c.FD_CLOSE_RECEIVED = 1;
  if (client) c.ASYNCMESSAGE = 0;
  if (c.halfOpen) {  // the peer that had closed its sending side is gone altogether
    c.halfOpen = false;
    SimpleClearOutQueues(c);
  }
  const bool local_first = c.PHASEONECLOSECALLED != 0;
  const bool keep_open = !local_first && halfClose;
  if (local_first) {
    NetLogDetail(NET_LogInfo, fn,
                 "We called shutdown on this socket in the first phase closedown.");
    Deselect(c.fd, c.sel);
    ReadRest(c, kind);
  } else {
    if (keep_open) {
      NetLogDetail(NET_LogInfo, fn,
                   "The remote side has finished sending. Our side stays open for the replies");
      c.halfOpen = true;
      ArmConn(c, kind);
    } else {
      NetLogDetail(NET_LogInfo, fn,
                   "This socket was closed from the remote side - so we call shutdown (SD_SEND)");
      if (::shutdown(c.fd, SHUT_WR) != 0 && errno != ENOTCONN)
        NetLog(NET_LogError, fn, "Error call to shutdown failed. Error = ", WsaFromErrno(errno));
      Deselect(c.fd, c.sel);
    }
    ReadRest(c, kind);
    InRecord r = ConnRecord(c, NET_SimpleClosedByRemote);
    if (client) {
      r.WINSOCKERROR = error;
      r.SSLERROR = c.lastSslError;
    }
    PostRecord(std::move(r), c.NOTIFYTHREAD, c.NOTIFYEVENT);
  }
  if (!keep_open && CloseConnSocket(c, kCloseGraceful) != 0)
    NetLog(NET_LogError, fn, "Warning. Call to CloseSocket failed.");
  if (local_first) {
    if (c.PHASETWOCLOSECALLED) {
      NetLogDetail(NET_LogInfo, fn, "Calling PhaseTwo Cleanup");
      FinishSecondPhase(c, kind);  // removes the record: `c` is gone afterwards
    }
    return;
  }
  c.PHASEONECLOSECALLED = 1;
  c.PHASEONECLOSETIME = Now();
  if (client) StopCountingConnect(static_cast<ClientSocket&>(c));
}

int32_t SimpleClientClose(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                          int32_t kind) {
  const char* fn = "SimpleClientClose";
  NetState& s = State();
  switch (kind) {
    case NET_CloseGraceful: {
      ClientSocket* c = LookupClient(conn._INTERNAL.IP, conn.SOCKET, conn.SOCKID);
      if (c && !OutDrained(*c)) {
        c->CLOSINGSTATE = 1;
        c->closingSince = Now();
        return 0;
      }
      if (conn.SOCKET == 0 || conn.SOCKID == 0) {
        NetLog(NET_LogError, fn, "Error. Either Socket = 0 or SockID = 0 in p_SimpleConnection.");
        return NETERR_AddressNotFound;
      }
      return SimpleClientClosePhaseOne(conn.SOCKET, conn.SOCKID);
    }
    case NET_ClosePhaseTwo:
      return SimpleClientClosePhaseTwo(socket, sockid);
    case NET_CloseAbort: {
      NetLogDetail(
          NET_LogInfo, fn,
          "Socket Abort! Using Phase = -1 (Single Phase Client Socket CloseDown (Abort)).");
      ClientSocket* c = LookupClient(conn._INTERNAL.IP, conn.SOCKET, conn.SOCKID);
      if (!c) {
        NetLog(NET_LogInfo, fn,
               "Error. Could not find connection in qSimpleClientSockets. Exiting function.");
        return NETERR_ConnectionGone;
      }
      int32_t result = 0;
      if (c->SOCKET == 0) {
        // Still in its name look-up: forget the look-up; no type 8 will come.
        if (c->ASYNCDNSHANDLE) {
          CancelLookup(c->ASYNCDNSHANDLE);
          if (s.asyncLookupsInProgress > 0) --s.asyncLookupsInProgress;
          NetLogDetail(NET_LogInfo, fn,
                       "Had to stop the Asynchronous DNS lookup. DNSHandle = ", c->ASYNCDNSHANDLE,
                       " result = ", 0);
          c->ASYNCDNSHANDLE = 0;
        }
      } else {
        result = CloseConnSocket(*c, kCloseAbort);
      }
      StopCountingConnect(*c);
      Remove(s.clients, s.clients.find(c->SOCKID));
      return result;
    }
    default:
      NetLog(NET_LogError, fn,
             "Error Warning. Unsupported Phase in SimpleClientClose p_Phase = ", kind);
      return 0;
  }
}

int32_t SimplrIzavudConnectionClose(int32_t socket, int32_t sockid, int32_t kind) {
  const char* fn = "SimplrIzavudConnectionClose";
  // Whatever the close, the reads of the connection are the layer's again first.
  if (ServerConnection* c = LookupConn(0, socket, sockid)) TakeBackReads(*c, SockKind::Accepted);
  switch (kind) {
    case NET_CloseGraceful: {
      ServerConnection* c = LookupConn(0, socket, sockid);
      if (!c) {
        NetLog(NET_LogInfo, fn,
               "Error. Could not find connection in qSimplrIzavudConnections. Exiting function.");
        return NETERR_ConnectionGone;
      }
      if (!OutDrained(*c)) {
        c->CLOSINGSTATE = 1;
        c->closingSince = Now();
        return 0;
      }
      const int32_t r = PhaseOne(*c, SockKind::Accepted);
      if (r)
        NetLog(NET_LogError, fn, "Call to SimplrIzavudSocketClosePhaseOne returned Error = ", r);
      return r;
    }
    case NET_ClosePhaseTwo:
      return SimplrIzavudConnectionClosePhaseTwo(socket, sockid);
    case NET_CloseRefused: {
      ServerConnection* c = LookupConn(0, socket, sockid);
      if (!c) {
        NetLog(NET_LogInfo, fn,
               "Error. Could not find connection in qSimplrIzavudConnections. Exiting function.");
        return NETERR_ConnectionGone;
      }
      c->refused = true;
      if (!OutDrained(*c)) {  // the line is still on its way: the drain closes it
        c->CLOSINGSTATE = 1;
        c->closingSince = Now();
        return 0;
      }
      return PhaseOne(*c, SockKind::Accepted);
    }
    case NET_CloseAbort: {
      NetLogDetail(NET_LogInfo, fn, "Aborting Server Socket Connection. Closing socket ", socket);
      ServerConnection* c = LookupConn(0, socket, sockid);
      if (!c) {
        NetLog(NET_LogInfo, fn, "SimplrIzavudConnectionClose - Abort: connection not found.");
        return NETERR_ConnectionGone;
      }
      const int32_t r = CloseConnSocket(*c, kCloseAbort);
      if (r) NetLog(NET_LogError, fn, "Error call to CloseSocket failed. Error = ", r);
      Remove(State().conns, State().conns.find(sockid));
      return r;
    }
    default:
      NetLog(NET_LogError, fn,
             "Error Warning. Unsupported Phase in SimplrIzavudSocketClose p_Phase = ", kind);
      return 0;
  }
}

}  // namespace net
