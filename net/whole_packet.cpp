// Whole-packet framing: messages of any length sent as packets with a 4-byte little-endian
// length in front, and reassembled per connection on the receiving side.
#include <algorithm>
#include <cstring>

#include "net/errors.h"
#include "net/netsimple.h"

namespace net {
namespace {

int32_t ReadLength(const std::string& buf) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(buf[size_t(i)]);
  return int32_t(v);
}

std::string LengthPrefix(int32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((uint32_t(n) >> (8 * i)) & 0xFF);
  return s;
}

void Reset(Net_SimpleWholePacketQType& row) {
  row.WHOLEBINDATALEN = 0;
  row.BUFFERUSED = 0;
}

}  // namespace

Net_SimpleWholePacketQType* NetSimple::WholeRow(int32_t sockid, bool add) {
  if (!WHOLEPACKETQUEUE) return nullptr;
  auto& q = *WHOLEPACKETQUEUE;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i].SOCKID == sockid) {
      wholeCurrent_ = i;
      return &q[i];
    }
  }
  if (!add) return nullptr;
  q.push_back(Net_SimpleWholePacketQType{});
  q.back().SOCKID = sockid;
  wholeCurrent_ = q.size() - 1;
  return &q.back();
}

void NetSimple::WholeError(int32_t error, std::string_view text, std::string_view fn) {
  ERROR = error;
  WINSOCKERROR = SSLERROR = 0;
  ErrorTrap(text, fn);
}

std::string_view NetSimple::WholeMessage() const {
  if (!WHOLEPACKETQUEUE || wholeCurrent_ >= WHOLEPACKETQUEUE->size()) return {};
  const auto& row = (*WHOLEPACKETQUEUE)[wholeCurrent_];
  const size_t n =
      std::min<size_t>(size_t(std::max(row.WHOLEBINDATALEN, 0)), row.WHOLEBINDATA.size());
  return std::string_view(row.WHOLEBINDATA).substr(0, n);
}

void NetSimple::BigSend(std::string_view p_String, int32_t p_Length) {
  const char* fn = "NetSimple.BigSend";
  if (p_String.data() == nullptr && p_Length > 0)
    return WholeError(NETERR_InvalidStringSize,
                      "Error - Could not Send Data. p_String in BigSend is a null pointer.", fn);
  if (p_Length < 0)
    return WholeError(NETERR_InvalidStringSize,
                      "Error - Could not Send Data. p_Length in BigSend is less than zero.", fn);
  if (p_String.size() < size_t(p_Length))
    return WholeError(NETERR_InvalidStringSize,
                      "Error - Could not Send Data. p_String in BigSend is smaller than the length "
                      "requested to send.",
                      fn);
  const bool framed = WHOLEPACKETUSELENGTHFIELD == 1;
  const std::string_view data = p_String.substr(0, size_t(p_Length));
  if (p_Length == 0) {
    if (framed)
      PACKET.SetData(LengthPrefix(0));
    else
      PACKET.BINDATALEN = 0;
    Send();
    return;
  }
  size_t pos = 0;
  bool first = true;
  while (pos < data.size()) {
    std::string piece;
    if (first && framed) piece = LengthPrefix(p_Length);
    const size_t room = size_t(Net_MaxBinData) - piece.size();
    piece.append(data.substr(pos, room));
    pos += std::min(room, data.size() - pos);
    first = false;
    PACKET.SetData(piece);
    Send();
    // A message cut short would leave the receiver's framing wrong from here on.
    if (ERROR != 0) return;
  }
}

void NetSimple::BigStorePacket() {
  const char* fn = "NetSimple.BigStorePacket";
  if (PACKET.BINDATALEN <= 0)
    return WholeError(NETERR_InvalidStringSize,
                      "Error - Trying to add less than zero length to BigPacketQueue.", fn);
  Net_SimpleWholePacketQType* row = WholeRow(PACKET.SOCKID, true);
  if (!row)
    return WholeError(NETERR_QueueAccess, "Error - Could not access BigPacketQueue Queue.", fn);
  const int32_t step = std::max(PACKET.BINDATALEN, _WHOLEPACKETALLOCSIZE);
  if (row->_BUFFERSIZE == 0) {
    row->WHOLEBINDATA.assign(size_t(step), '\0');
    row->_BUFFERSIZE = step;
  }
  if (row->BUFFERUSED + PACKET.BINDATALEN > row->_BUFFERSIZE) {
    if (row->BUFFERUSED > row->_BUFFERSIZE)
      return WholeError(NETERR_CorruptPacket, "Error - BigPacketQueue Corrupt.", fn);
    row->_BUFFERSIZE += step;
    row->WHOLEBINDATA.resize(size_t(row->_BUFFERSIZE));
  }
  std::memcpy(row->WHOLEBINDATA.data() + row->BUFFERUSED, PACKET.BINDATA,
              size_t(PACKET.BINDATALEN));
  row->BUFFERUSED += PACKET.BINDATALEN;
}

void NetSimple::BigCheckForPacketEnd() {
  const char* fn = "NetSimple.BigCheckForPacketEnd";
  const int32_t sockid = PACKET.SOCKID;
  Net_SimpleWholePacketQType* row = WholeRow(sockid, false);
  if (!row)
    return WholeError(NETERR_OutOfTopic, "Error - SockID not correct in self.WholePacketQueue.",
                      fn);
  if (WHOLEPACKETUSELENGTHFIELD != 1 || row->_BUFFERSIZE == 0 || row->BUFFERUSED < 4) return;
  if (row->WHOLEBINDATA.size() != size_t(row->_BUFFERSIZE))
    return WholeError(NETERR_CorruptPacket, "Error - BigPacketQueue Corrupt (1).", fn);
  if (row->BUFFERUSED > row->_BUFFERSIZE)
    return WholeError(NETERR_CorruptPacket, "Error - BigPacketQueue Corrupt (2).", fn);
  while (row && row->BUFFERUSED >= 4) {
    const int32_t len = ReadLength(row->WHOLEBINDATA);
    if (len < 0 || len > Net_MaxWholePacket) {
      // A length no sender of ours writes: the stream cannot be trusted from here on.
      Reset(*row);
      const int32_t socket = PACKET.ONSOCKET;
      if (_CONNECTION.MODE == NET_SimplrIzavud)
        AbortServerConnection(socket, sockid);
      else
        Abort();
      BigDeletePacket(sockid);
      return WholeError(NETERR_CorruptPacket, "Error - Received a corrupt packet length.", fn);
    }
    if (int64_t(len) + 4 > row->BUFFERUSED) break;
    row->WHOLEBINDATALEN = len;
    std::memmove(row->WHOLEBINDATA.data(), row->WHOLEBINDATA.data() + 4,
                 size_t(row->BUFFERUSED - 4));
    row->BUFFERUSED -= 4;
    PACKET.PACKETTYPE = NET_SimpleWholePacket;
    Process();
    // Process may have closed the connection and dropped its row.
    row = WholeRow(sockid, false);
    if (!row) return;
    BigClearPacket(len);
    row = WholeRow(sockid, false);
  }
}

void NetSimple::BigClearPacket(int32_t p_Length) {
  const char* fn = "NetSimple.BigClearPacket";
  Net_SimpleWholePacketQType* row = WHOLEPACKETQUEUE && wholeCurrent_ < WHOLEPACKETQUEUE->size()
                                        ? &(*WHOLEPACKETQUEUE)[wholeCurrent_]
                                        : nullptr;
  if (!row || row->SOCKID != PACKET.SOCKID)
    return WholeError(NETERR_OutOfTopic, "Error - SockID not correct in self.WholePacketQueue.",
                      fn);
  if (p_Length == 0) p_Length = row->WHOLEBINDATALEN;
  if (p_Length < 0 || p_Length > row->BUFFERUSED) {
    Reset(*row);
    return WholeError(NETERR_BadParameters,
                      "Error - BufferUsed corrupt in BigQueue or you are trying to clear too much "
                      "data.",
                      fn);
  }
  if (p_Length == row->BUFFERUSED) {
    Reset(*row);
    if (_WHOLEPACKETDONTFREEWHOLEBINDATA == 0) {
      std::string().swap(row->WHOLEBINDATA);
      row->_BUFFERSIZE = 0;
    }
    return;
  }
  if (row->BUFFERUSED > row->_BUFFERSIZE || row->WHOLEBINDATA.size() != size_t(row->_BUFFERSIZE)) {
    Reset(*row);
    return WholeError(NETERR_CorruptPacket, "Error - BufferUsed corrupt in BigPacketQueue (2).",
                      fn);
  }
  std::memmove(row->WHOLEBINDATA.data(), row->WHOLEBINDATA.data() + p_Length,
               size_t(row->BUFFERUSED - p_Length));
  row->WHOLEBINDATALEN = 0;
  row->BUFFERUSED -= p_Length;
}

void NetSimple::BigDeletePacket(int32_t p_SockID) {
  if (!WHOLEPACKETQUEUE || WHOLEPACKETQUEUE->empty()) return;
  auto& q = *WHOLEPACKETQUEUE;
  auto it = std::find_if(q.begin(), q.end(),
                         [&](const Net_SimpleWholePacketQType& r) { return r.SOCKID == p_SockID; });
  if (it == q.end()) return;
  q.erase(it);
  wholeCurrent_ = 0;
}

}  // namespace net
