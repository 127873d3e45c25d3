#include "net/state.h"

#include "net/reactor.h"

namespace net {

NetState& State() {
  static NetState* s = new NetState;  // never destroyed: the reactor may outlive statics
  return *s;
}

Conn* FindConn(int32_t sockid) {
  NetState& s = State();
  if (auto it = s.clients.find(sockid); it != s.clients.end()) return &it->second;
  if (auto it = s.conns.find(sockid); it != s.conns.end()) return &it->second;
  return nullptr;
}

namespace {
// Counts bytes off a flow; true when a paused socket may read again.
bool Drain(InFlow& f, size_t bytes) {
  f.bytes = f.bytes > bytes ? f.bytes - bytes : 0;
  if (!f.paused || f.bytes >= kInboundCap / 2) return false;
  f.paused = false;
  return true;
}
}  // namespace

void OnInboundReleased(int32_t sockid, size_t bytes) {
  NetState& s = State();
  if (auto it = s.clients.find(sockid); it != s.clients.end()) {
    if (Drain(it->second.in, bytes)) ArmConn(it->second, SockKind::Client);
  } else if (auto it = s.conns.find(sockid); it != s.conns.end()) {
    if (Drain(it->second.in, bytes)) ArmConn(it->second, SockKind::Accepted);
  } else if (auto it = s.ports.find(sockid); it != s.ports.end()) {
    if (Drain(it->second.in, bytes)) ArmPort(it->second);
  }
}

}  // namespace net
