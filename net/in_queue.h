// qSimpleInData: one record per socket event not yet pulled by its owner.
//
// Records are kept per owner: a client connection owns the records of its SockID, a listening
// port those whose server SockID is its own (its datagrams and the events of all its accepted
// connections). SockIDs are never reused, so one map serves both. Within an owner the records
// of each socket stay in arrival order, and the owner takes from its sockets in turn: one
// socket that floods cannot make another wait behind everything it sent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace net {

struct InRecord {
  uint32_t FROMIP = 0;  // network byte order; 0 when none
  int32_t ONSOCKET = 0;
  int32_t SOCKID = 0;
  std::string BINDATA;  // right-sized: the bytes read
  int32_t PACKETTYPE = 0;
  uint16_t SERVERPORT = 0;  // host order; 0 for client connections
  uint16_t UDPFROMPORT = 0;
  int32_t SERVERONSOCKET = 0;
  int32_t SERVERSOCKID = 0;
  int32_t _DEBUGPACKETNUMBER = 0;
  int32_t NETERROR = 0;
  int32_t WINSOCKERROR = 0;
  int32_t SSLERROR = 0;

  int32_t Owner() const { return SERVERSOCKID != 0 ? SERVERSOCKID : SOCKID; }
};

class InQueue {
 public:
  // Appends a record, giving it the next debug number.
  void Add(InRecord r);
  // Moves into `out` a record of `owner` that `match` accepts: the oldest such record of the
  // next socket in turn after the one served last. False when none.
  bool Take(int32_t owner, const std::function<bool(const InRecord&)>& match, InRecord& out);
  // Deletes every record of the pair (socket, sockid), as connection or as listening port;
  // `owner` names the bucket of an accepted connection's records (its port's SockID).
  // Returns how many went.
  size_t Clear(int32_t socket, int32_t sockid, int32_t owner = 0);
  // Takes back the record just added for `owner` from socket `sockid` (its event could not be
  // posted).
  void DropNewest(int32_t owner, int32_t sockid);
  void Free();
  size_t Size() const { return size_; }
  // The bytes the queued records hold: their data and the records themselves.
  int64_t Bytes() const { return bytes_; }
  // True when records of `owner` from a socket other than `sockid` wait to be taken.
  bool OthersWaiting(int32_t owner, int32_t sockid) const;

 private:
  struct Bucket {
    std::map<int32_t, std::deque<InRecord>> sockets;  // by the record's SOCKID
    int32_t served = 0;                               // the socket taken from last
  };
  std::map<int32_t, Bucket> buckets_;
  size_t size_ = 0;
  int64_t bytes_ = 0;
  int32_t debugNumber_ = 0;
};

// Told when data records of a socket leave the queue (pulled or deleted).
void OnInboundReleased(int32_t sockid, size_t bytes);

}  // namespace net
