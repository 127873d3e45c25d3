#include "net/types.h"

#include <algorithm>

namespace net {

void Net_SimplePacketType::Clear(bool keepData) {
  TOIP.clear();
  ONSOCKET = 0;
  SOCKID = 0;
  FROMIP.Clear();
  if (!keepData) std::memset(BINDATA, ' ', sizeof BINDATA);
  BINDATALEN = 0;
  PACKETTYPE = 0;
  _DEBUGPACKETNUMBER = 0;
  UDPTOPORT = 0;
  UDPFROMPORT = 0;
  NETERROR = 0;
  WINSOCKERROR = 0;
  SSLERROR = 0;
  _RESERVED.Clear();
}

void Net_SimplePacketType::SetData(std::string_view bytes) {
  const size_t n = std::min(bytes.size(), sizeof BINDATA);
  if (n > 0) std::memcpy(BINDATA, bytes.data(), n);  // an empty view may carry no pointer
  std::memset(BINDATA + n, ' ', sizeof BINDATA - n);
  BINDATALEN = int32_t(n);
}

std::string_view Net_SimplePacketType::Data() const {
  const int32_t n = std::clamp<int32_t>(BINDATALEN, 0, Net_MaxBinData);
  return {BINDATA, size_t(n)};
}

const rt::RecordLayout& Net_SimplrIzavudConnectionsQType::Layout() {
  using T = Net_SimplrIzavudConnectionsQType;
  static const rt::RecordLayout layout(
      "Net:SimplrIzavudConnectionsQType", sizeof(T),
      {RT_FIELD(T, REMOTEIP), RT_FIELD(T, SOCKET), RT_FIELD(T, SOCKID), RT_FIELD(T, REMOTEPORT),
       RT_FIELD(T, _SPACER1), RT_FIELD(T, LOCALIP)});
  return layout;
}

}  // namespace net
