#include "net/in_queue.h"

#include "net/types.h"

namespace net {

void InQueue::Add(InRecord r) {
  r._DEBUGPACKETNUMBER = ++debugNumber_;
  buckets_[r.Owner()].push_back(std::move(r));
  ++size_;
}

bool InQueue::Take(int32_t owner, const std::function<bool(const InRecord&)>& match,
                   InRecord& out) {
  auto b = buckets_.find(owner);
  if (b == buckets_.end()) return false;
  auto& q = b->second;
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (!match(*it)) continue;
    out = std::move(*it);
    q.erase(it);
    --size_;
    if (q.empty()) buckets_.erase(b);
    if (out.PACKETTYPE == NET_SimpleDataPacket) OnInboundReleased(out.SOCKID, out.BINDATA.size());
    return true;
  }
  return false;
}

size_t InQueue::Clear(int32_t socket, int32_t sockid, int32_t owner) {
  size_t removed = 0;
  auto clearBucket = [&](int32_t key) {
    auto b = buckets_.find(key);
    if (b == buckets_.end()) return;
    auto& q = b->second;
    for (auto it = q.begin(); it != q.end();) {
      const bool mine = (it->SOCKID == sockid && it->ONSOCKET == socket) ||
                        (it->SERVERSOCKID == sockid && it->SERVERONSOCKET == socket);
      if (!mine) {
        ++it;
        continue;
      }
      if (it->PACKETTYPE == NET_SimpleDataPacket) OnInboundReleased(it->SOCKID, it->BINDATA.size());
      it = q.erase(it);
      ++removed;
    }
    if (q.empty()) buckets_.erase(b);
  };
  clearBucket(sockid);
  if (owner != 0 && owner != sockid) clearBucket(owner);
  size_ -= removed;
  return removed;
}

void InQueue::DropNewest(int32_t owner) {
  auto b = buckets_.find(owner);
  if (b == buckets_.end()) return;
  b->second.pop_back();
  --size_;
  if (b->second.empty()) buckets_.erase(b);
}

void InQueue::Free() {
  buckets_.clear();
  size_ = 0;
}

}  // namespace net
