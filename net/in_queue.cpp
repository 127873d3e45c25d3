#include "net/in_queue.h"

#include <iterator>

#include "net/types.h"

namespace net {

namespace {
int64_t RecordBytes(const InRecord& r) {
  return int64_t(sizeof(InRecord) + r.BINDATA.capacity());
}
}  // namespace

void InQueue::Add(InRecord r) {
  r._DEBUGPACKETNUMBER = ++debugNumber_;
  const int32_t sockid = r.SOCKID;
  bytes_ += RecordBytes(r);
  buckets_[r.Owner()].sockets[sockid].push_back(std::move(r));
  ++size_;
}

bool InQueue::Take(int32_t owner, const std::function<bool(const InRecord&)>& match,
                   InRecord& out) {
  auto b = buckets_.find(owner);
  if (b == buckets_.end()) return false;
  auto& sockets = b->second.sockets;
  // The sockets after the one served last, then from the first round to it.
  const auto after = sockets.upper_bound(b->second.served);
  for (int round = 0; round < 2; ++round) {
    const auto from = round == 0 ? after : sockets.begin();
    const auto to = round == 0 ? sockets.end() : after;
    for (auto s = from; s != to; ++s) {
      auto& q = s->second;
      for (auto it = q.begin(); it != q.end(); ++it) {
        if (!match(*it)) continue;
        bytes_ -= RecordBytes(*it);
        out = std::move(*it);
        q.erase(it);
        --size_;
        b->second.served = s->first;
        if (q.empty()) sockets.erase(s);
        if (sockets.empty()) buckets_.erase(b);
        if (out.PACKETTYPE == NET_SimpleDataPacket)
          OnInboundReleased(out.SOCKID, out.BINDATA.size());
        return true;
      }
    }
  }
  return false;
}

size_t InQueue::Clear(int32_t socket, int32_t sockid, int32_t owner) {
  size_t removed = 0;
  auto clear_bucket = [&](int32_t key) {
    auto b = buckets_.find(key);
    if (b == buckets_.end()) return;
    auto& sockets = b->second.sockets;
    for (auto s = sockets.begin(); s != sockets.end();) {
      auto& q = s->second;
      for (auto it = q.begin(); it != q.end();) {
        const bool mine = (it->SOCKID == sockid && it->ONSOCKET == socket) ||
                          (it->SERVERSOCKID == sockid && it->SERVERONSOCKET == socket);
        if (!mine) {
          ++it;
          continue;
        }
        if (it->PACKETTYPE == NET_SimpleDataPacket)
          OnInboundReleased(it->SOCKID, it->BINDATA.size());
        bytes_ -= RecordBytes(*it);
        it = q.erase(it);
        ++removed;
      }
      s = q.empty() ? sockets.erase(s) : std::next(s);
    }
    if (sockets.empty()) buckets_.erase(b);
  };
  clear_bucket(sockid);
  if (owner != 0 && owner != sockid) clear_bucket(owner);
  size_ -= removed;
  return removed;
}

void InQueue::DropNewest(int32_t owner, int32_t sockid) {
  auto b = buckets_.find(owner);
  if (b == buckets_.end()) return;
  auto s = b->second.sockets.find(sockid);
  if (s == b->second.sockets.end()) return;
  bytes_ -= RecordBytes(s->second.back());
  s->second.pop_back();
  --size_;
  if (s->second.empty()) b->second.sockets.erase(s);
  if (b->second.sockets.empty()) buckets_.erase(b);
}

bool InQueue::OthersWaiting(int32_t owner, int32_t sockid) const {
  const auto b = buckets_.find(owner);
  if (b == buckets_.end()) return false;
  const auto& sockets = b->second.sockets;
  return sockets.size() > 1 || (sockets.size() == 1 && sockets.begin()->first != sockid);
}

void InQueue::Free() {
  buckets_.clear();
  size_ = 0;
  bytes_ = 0;
}

}  // namespace net
