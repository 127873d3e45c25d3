// The send window of the servers' connections: replies go out without blocking, so a peer that
// does not read them would leave them piling up in the networking core's send queue. A server
// stops taking that peer's commands while its queue holds a window or more, and takes them
// again on NET_SimpleSendDone.
#pragma once

#include <cstdint>

#include "net/layer.h"
#include "net/netsimple.h"

namespace server {

enum class SendWindow { Open, Full, Gone };

// A queued reply is reckoned at its bytes and kQueuedItemCost more, about what its bookkeeping
// holds: a peer that pipelines tiny commands and reads nothing fills the window as well.
constexpr int64_t kQueuedItemCost = 256;
inline int64_t QueuedCost(int32_t items, int64_t bytes) {
  return bytes + int64_t(items) * kQueuedItemCost;
}

// Open while the connection's send queue holds less than `window` (QueuedCost). At or above it,
// asks for one NET_SimpleSendDone (it comes once the queue has emptied) and gives Full; Gone when
// the connection no longer exists.
inline SendWindow CheckSendWindow(net::NetSimple& server, int32_t socket, int32_t sockid,
                                  int64_t window) {
  int32_t packets = 0;
  int64_t queued = 0;
  net::NetSimpleOutgoing(socket, sockid, packets, queued);
  if (QueuedCost(packets, queued) < window) return SendWindow::Open;
  return server.NotifySent(socket, sockid) == 0 ? SendWindow::Full : SendWindow::Gone;
}

}  // namespace server
