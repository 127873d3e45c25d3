// Closing listening ports: two phases, the abort, and the partial close that only stops
// accepting.
#include "net/errors.h"
#include "net/handlers.h"
#include "net/layer.h"
#include "net/reactor.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/lock.h"
#include "rt/thread.h"

namespace net {
namespace {

// The accepted connections of a port, by SockID (closing them changes the table).
std::vector<std::pair<int32_t, int32_t>> ConnectionsOf(const ListeningPort& p) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (auto& [id, c] : State().conns)
    if (c.SIMPLRIZAVUDID == p.SIMPLRIZAVUDID) out.emplace_back(c.SOCKET, c.SOCKID);
  return out;
}

// Closes the listening descriptor unless a partial close did already (the number may belong
// to another socket or file by now).
int32_t CloseListener(ListeningPort& p, int32_t how) {
  if (p.fd < 0) return 0;
  const int32_t r = SimpleCloseSocket(p.fd, how, &p.ssl, &p.sel);
  if (r)
    NetLog(NET_LogError, "SimplrIzavudPortClose", "Error call to CloseSocket failed. Error = ", r);
  return r;
}

}  // namespace

ListeningPort* LookupPort(int32_t socket, int32_t sockid) {
  auto it = State().ports.find(sockid);
  if (it == State().ports.end() || it->second.SOCKET != socket) return nullptr;
  return &it->second;
}

int32_t SimplrIzavudPortClosePhaseOne(int32_t socket, int32_t sockid) {
  ListeningPort* p = LookupPort(socket, sockid);
  if (!p) return NETERR_AddressNotFound;
  for (auto [s, id] : ConnectionsOf(*p)) SimplrIzavudConnectionClose(s, id, NET_CloseGraceful);
  // The second phase's event names the port, so a late event cannot close a newer port.
  rt::Post(p->NOTIFYTHREAD, p->NOTIFYEVENT + kNotifyPortClosed, 0, p->SOCKID);
  const int32_t r = CloseListener(*p, kClosePlain);
  p->PHASEONECLOSECALLED = 1;
  p->PHASEONECLOSETIME = rt::GetClock().MonoMs();
  return r;
}

int32_t SimplrIzavudPortClosePhaseTwo(int32_t socket, int32_t sockid) {
  ListeningPort* p = LookupPort(socket, sockid);
  if (!p) {
    NetLog(NET_LogInfo, "SimplrIzavudPortClosePhaseTwo",
           "(Second Phase). Attention. Socket already removed from qSimprIzavudListeningPorts.");
    return NETERR_AddressNotFound;
  }
  if (!p->PHASEONECLOSECALLED) {
    NetLog(NET_LogError, "SimplrIzavudPortClosePhaseTwo",
           "(Second Phase). Error. Phase One has not been called on this port. Skipping function");
    return NETERR_BadParameters;
  }
  SimpleClearInQueue(socket, sockid);
  State().ports.erase(sockid);
  return 0;
}

int32_t SimplrIzavudPortTempClose(int32_t socket, int32_t sockid) {
  ListeningPort* p = LookupPort(socket, sockid);
  if (!p) return NETERR_AddressNotFound;
  if (p->TEMPCLOSE) return 0;
  const int32_t r = CloseListener(*p, kClosePlain);
  p->TEMPCLOSE = 1;
  return r;
}

int32_t SimplrIzavudPortClose(Net_SimpleConnectionType& conn, int32_t kind) {
  const char* fn = "SimplrIzavudPortClose";
  switch (kind) {
    case NET_CloseGraceful:
      return SimplrIzavudPortClosePhaseOne(conn.SOCKET, conn.SOCKID);
    case NET_ClosePhaseTwo:
      return SimplrIzavudPortClosePhaseTwo(conn.SOCKET, conn.SOCKID);
    case NET_ClosePartial:
      return SimplrIzavudPortTempClose(conn.SOCKET, conn.SOCKID);
    case NET_CloseAbort: {
      NetLogDetail(NET_LogInfo, fn,
                   "Abort Listening Port on Local Host  Listening Port = ", conn.PORT);
      // Found by socket and SockID, not by port number: several UDP ports may all be port 0.
      ListeningPort* p = LookupPort(conn.SOCKET, conn.SOCKID);
      if (!p) return NETERR_AddressNotFound;
      for (auto [s, id] : ConnectionsOf(*p)) SimplrIzavudConnectionClose(s, id, NET_CloseAbort);
      const int32_t r = CloseListener(*p, p->UDPMODE ? kClosePlain : kCloseAbort);
      SimpleClearInQueue(conn.SOCKET, conn.SOCKID);
      State().ports.erase(conn.SOCKID);
      return r;
    }
    default:
      NetLog(NET_LogError, fn, "Invalid Phase passed to function");
      return 0;
  }
}

int32_t NetSimpleClose(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                       int32_t kind) {
  rt::LockGuard lock(20010);
  if (State().closedDown) {
    NetLogDetail(NET_LogInfo, "NetSimpleClose",
                 "DLL already closed down. This function is ignored");
    return 0;
  }
  if (conn.MODE == NET_SimpleClient) return SimpleClientClose(conn, socket, sockid, kind);
  if (conn.MODE == NET_SimplrIzavud) {
    if (socket == 0) return SimplrIzavudPortClose(conn, kind);
    return SimplrIzavudConnectionClose(socket, sockid, kind);
  }
  return 0;
}

}  // namespace net
