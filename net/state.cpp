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

// A connection that may read again is read by ReadAhead once the queue is done with the
// record (the queue's own iterators are live here).
void OnInboundReleased(int32_t sockid, size_t bytes) {
  NetState& s = State();
  if (Conn* c = FindConn(sockid)) {
    c->in.Release(bytes);
  } else if (auto it = s.ports.find(sockid); it != s.ports.end()) {
    if (it->second.in.Release(bytes)) ArmPort(it->second);
  }
}

}  // namespace net
