// NetSimple's event handling: pulls the packet of each of its events and calls the virtuals.
#include "net/errors.h"
#include "net/layer.h"
#include "net/netsimple.h"
#include "net/text.h"

namespace net {

void NetSimple::TakeEvent(int32_t event, int64_t param) {
  if (_INITALISED == 0 || event == 0) return;
  if (event == _CONNECTION.NOTIFYEVENT) {
    TakePacket();
  } else if (event == _CONNECTION.NOTIFYEVENT + kNotifyConnectionGone) {
    if (_CONNECTION.MODE == NET_SimplrIzavud) GetServerConnections(0);
  } else if (event == _CONNECTION.NOTIFYEVENT + kNotifyPortClosed) {
    // The listening port's first close phase has ended. The event names the port it is for:
    // one for an earlier port (or another object that had this event block) is not ours.
    if (param != 0 && param != _CONNECTION.SOCKID) return;
    if (_IGNOREPHASETWO == 0) NetSimpleClose(_CONNECTION, 0, 0, NET_ClosePhaseTwo);
  }
}

void NetSimple::TakePacket() {
  const bool server = _CONNECTION.MODE == NET_SimplrIzavud;
  const int32_t r = NetSimpleReceive(_CONNECTION, PACKET);
  ERROR = PACKET.NETERROR;
  WINSOCKERROR = PACKET.WINSOCKERROR;
  SSLERROR = PACKET.SSLERROR;
  if (ERROR == 0 && SSLERROR != 0)
    ERROR = NETERR_SSL;
  else if (ERROR == 0 && WINSOCKERROR != 0)
    ERROR = NETERR_WinSock;
  if (r == NETERR_NoRequest) {
    Log("Attention. This is not normally a problem. The DLL could not find a packet matching "
        "this connection.",
        "NetSimple.TakeEvent", 0);
    return;
  }
  if (r != 0) {
    ErrorTrap("An error occurred while trying receive data", "NetSimple.TakeEvent");
    return;
  }
  switch (PACKET.PACKETTYPE) {
    case NET_SimpleClosedByRemote:
      RemoteClosed();
      break;
    case NET_SimpleClosedByLocal:
      if (_IGNOREPHASETWO != 0) break;
      NetSimpleClose(_CONNECTION, PACKET.ONSOCKET, PACKET.SOCKID, NET_ClosePhaseTwo);
      if (server)
        GetServerConnections(0);
      else
        OPENFLAG = ASYNCOPENBUSY = 0;
      break;
    case NET_SimpleOpenDone: {
      OPENFLAG = 1;
      ASYNCOPENBUSY = 0;
      // A type 7 after a handshake (at the open, or at a switch to SSL) is checked against
      // the server's name; a plain connect that switches later has no certificate yet.
      const int named = SSL == 1 && !server
                            ? NetSimpleSSLNamesHost(_CONNECTION, rt::Clip(_CONNECTION.SERVER))
                            : -2;
      if (named != -2) {
        int32_t closing = 0;
        SSLGetRemoteCertificate(0, 0, closing);
        if (SSLCERTIFICATEOPTIONS.DONTVERIFYREMOTECERTIFICATECOMMONNAME == 0 && closing == 0 &&
            named != 1) {
          const std::string cn = rt::Upper(rt::Clip(SSLGetSubjectField("CN")));
          const std::string host = rt::Upper(rt::Clip(_CONNECTION.SERVER));
          Abort();
          ERROR = NETERR_SSLCommonName;
          WINSOCKERROR = SSLERROR = 0;
          std::string text = Cat("The Remote SSL Certificate's Common Name (", cn,
                                 ") does not match the Server name (", host,
                                 "). And so the connection failed to open");
          if (text.size() > 160) text.resize(160);
          _CallErrorTrap(text, "NetSimple.TakeEvent");
          break;
        }
      }
      Process();
      break;
    }
    case NET_SimpleOpenFailed:
      if (ERROR == NETERR_SSL || ERROR == NETERR_WinSock || ERROR == 0) ERROR = NETERR_OpenFailed;
      OpenFailed(
          "The requested connection could not be opened. The Open command timed out or "
          "failed to connect");
      break;
    case NET_SimpleNewConnection:
    case NET_SimpleDataPacket:
    case NET_SimpleIdleTimeout:
      if (PACKET.PACKETTYPE == NET_SimpleNewConnection && server) {
        // Counted first, so that the connections shown ("n / count") agree at once.
        ++SERVERCONNECTIONSCOUNT;
        GetServerConnections(0);
        if (SSL == 1) {
          int32_t closing = 0;
          SSLGetRemoteCertificate(PACKET.ONSOCKET, PACKET.SOCKID, closing);
        }
      }
      Process();
      if (WHOLEPACKETUSELENGTHFIELD == 1 && PACKET.PACKETTYPE == NET_SimpleDataPacket) {
        BigStorePacket();
        BigCheckForPacketEnd();
      }
      break;
    case NET_SimpleSendDone:
    case NET_SimpleDue:
      Process();
      break;
    default:
      break;  // type 4 and unknown types carry nothing for the object
  }
}

// An open that did not succeed: the layer finishes the record, the object reports.
void NetSimple::OpenFailed(std::string_view text) {
  OPENFLAG = ASYNCOPENBUSY = 0;
  NetSimpleClose(_CONNECTION, PACKET.ONSOCKET, PACKET.SOCKID, NET_ClosePhaseTwo);
  ErrorTrap(text, "NetSimple.TakeEvent");
}

void NetSimple::RemoteClosed() {
  const bool server = _CONNECTION.MODE == NET_SimplrIzavud;
  if (SSL == 1 && ERROR == NETERR_SSL && SSLERROR == 134 && OPENFLAG == 0 && ASYNCOPENBUSY == 1) {
    OpenFailed(
        "The remote server secure certificate verification failed, and so the connection "
        "was not opened");
    return;
  }
  BigDeletePacket(PACKET.SOCKID);
  NetSimpleClose(_CONNECTION, PACKET.ONSOCKET, PACKET.SOCKID, NET_ClosePhaseTwo);
  if (server) {
    // Lowered first: the list read next is shown with the count.
    if (SERVERCONNECTIONSCOUNT > 0) --SERVERCONNECTIONSCOUNT;
    GetServerConnections(0);
  } else {
    OPENFLAG = ASYNCOPENBUSY = 0;
  }
  ConnectionClosed();
}

}  // namespace net
