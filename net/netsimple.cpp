#include "net/netsimple.h"

#include "net/errors.h"
#include "net/events.h"
#include "net/layer.h"
#include "net/text.h"
#include "rt/thread.h"
#include "rt/trace.h"

namespace net {
namespace {

constexpr const char* kInitText =
    "The NetSimple object's Init() method was not called before the Open() method was called";

}  // namespace

NetSimple::~NetSimple() {
  if (_INITALISED && !killed_) Kill();
}

void NetSimple::Init(int32_t p_Mode) {
  _QSERVERCONNECTIONS = std::make_unique<rt::Queue<Net_SimplrIzavudConnectionsQType>>();
  QSERVERCONNECTIONS = _QSERVERCONNECTIONS.get();
  _WHOLEPACKETQUEUE = std::make_unique<Net_SimpleWholePacketQueue>();
  WHOLEPACKETQUEUE = _WHOLEPACKETQUEUE.get();
  wholeCurrent_ = 0;
  _CONNECTION.MODE = p_Mode;
  SSLCERTIFICATEOPTIONS._SIZE = Net_SSLCertificateGroupSize;
  _CONNECTION._SSL_CERTIFICATEOPTIONSPOINTER = &SSLCERTIFICATEOPTIONS;
  SSLCERTIFICATEOPTIONS.CAROOTFILE = "./CARoot.pem";
  _CONNECTION.NOTIFYTHREAD = USETHISTHREAD != 0 ? USETHISTHREAD : rt::Current();
  ASYNCOPENUSE = 1;
  ASYNCOPENTIMEOUT = 1200;
  _WHOLEPACKETALLOCSIZE = 524288;
  _RegisterEvent();
}

bool NetSimple::OnOwnerThread() const {
  return _CONNECTION.NOTIFYTHREAD == 0 || rt::Current() == _CONNECTION.NOTIFYTHREAD;
}

void NetSimple::_RegisterEvent() {
  Wait(20001);
  if (_INITALISED == 0) {
    _CONNECTION.NOTIFYEVENT = NetGetUniqueEvent();
    _INITALISED = 1;
  }
  Release(20001);
}

void NetSimple::Open(std::string_view p_Server, uint16_t p_Port) {
  const bool server = _CONNECTION.MODE == NET_SimplrIzavud;
  if (_INITALISED == 0) {
    ERROR = NETERR_InitNotCalled;
    WINSOCKERROR = SSLERROR = 0;
    ErrorTrap(kInitText, "NetSimple.Open");
    return;
  }
  if (OPENFLAG != 0 || ASYNCOPENBUSY != 0) {
    ERROR = NETERR_AlreadyOpen;
    ErrorTrap(server ? "The Server is already listening on a Port."
                     : "The client connection could not be opened because the connection was "
                       "already open",
              "NetSimple.Open");
    return;
  }
  ERROR = WINSOCKERROR = SSLERROR = 0;
  ASYNCOPENBUSY = 0;
  if (_BETWEENPHASEONEANTWO != 0) _IGNOREPHASETWO = 1;
  _CONNECTION.SERVER = std::string(rt::Clip(p_Server));
  _CONNECTION.PORT = p_Port;
  if (SSL == 1) {
    auto& c = SSLCERTIFICATEOPTIONS;
    c.REMOTECERTIFICATEHAVEDETAILS = c.REMOTECERTIFICATEVERSION = 0;
    c.REMOTECERTIFICATENOTBEFOREDATE = c.REMOTECERTIFICATENOTBEFORETIME = 0;
    c.REMOTECERTIFICATENOTAFTERDATE = c.REMOTECERTIFICATENOTAFTERTIME = 0;
    c.REMOTECERTIFICATEALGORITHM = c.REMOTECERTIFICATESERIALNUMBER = 0;
    c.REMOTECERTIFICATESUBJECT.Clear();
    c.REMOTECERTIFICATEISSUER.Clear();
    c.REMOTECERTIFICATEPUBLICKEY.Clear();
  }
  _CONNECTION.SSL = SSL;
  _CONNECTION.SSL_METHOD = SSLMETHOD;
  _CONNECTION.SSL_DONTCONNECTONOPEN = _SSLDONTCONNECTONOPEN;
  _CONNECTION.ASYNCOPENTIMEOUT = ASYNCOPENUSE != 0 ? ASYNCOPENTIMEOUT : 0;
  _CONNECTION.INACTIVETIMEOUT = INACTIVETIMEOUT;
  ERROR = NetSimpleOpen(_CONNECTION);
  WINSOCKERROR = SSLERROR = 0;
  if (ERROR == 0) {
    if (server) {
      OPENFLAG = 1;
      QSERVERCONNECTIONS->Free();
      SERVERCONNECTIONSCOUNT = 0;
    } else if (_CONNECTION.ASYNCOPENTIMEOUT > 0) {
      ASYNCOPENBUSY = 1;
    } else {
      OPENFLAG = 1;
    }
    return;
  }
  if (server) {
    ErrorTrap(_CONNECTION.UDPMODE ? "Unable to Listen on UDP Port" : "Unable to Listen on TCP Port",
              "NetSimple(Server).Open");
  } else if ((ERROR == NETERR_RunTimeLoad || ERROR == NETERR_SSLLoad) && SSL != 0) {
    ErrorTrap(
        "Could not load the SSL (Secure Sockets Layer) DLL libraries. libssl32.dll and "
        "libeay32.dll could not be found.",
        "NetSimple(Client).Open");
  } else {
    ErrorTrap("Unable to Open Connection", "NetSimple(Client).Open");
  }
}

void NetSimple::Close() {
  ERROR = WINSOCKERROR = SSLERROR = 0;
  if (OPENFLAG == 0) return;
  BigDeletePacket(_CONNECTION.SOCKID);
  ERROR = NetSimpleClose(_CONNECTION, 0, 0, NET_CloseGraceful);
  _BETWEENPHASEONEANTWO = 1;
  _IGNOREPHASETWO = 0;
  OPENFLAG = 0;
  if (ERROR != 0) {
    ErrorTrap("Unable to Close connection", "NetSimple.Close");
  } else if (_CONNECTION.MODE == NET_SimplrIzavud) {
    QSERVERCONNECTIONS->Free();
    SERVERCONNECTIONSCOUNT = 0;
  }
}

void NetSimple::Abort() {
  ERROR = WINSOCKERROR = SSLERROR = 0;
  const bool client = _CONNECTION.MODE == NET_SimpleClient;
  if (OPENFLAG == 0 && !(client && ASYNCOPENBUSY != 0)) return;
  BigDeletePacket(_CONNECTION.SOCKID);
  ERROR = NetSimpleClose(_CONNECTION, 0, 0, NET_CloseAbort);
  OPENFLAG = ASYNCOPENBUSY = 0;
  if (ERROR != 0) {
    ErrorTrap("Unable to Abort (Close) connection", "NetSimple.Abort");
  } else if (!client) {
    QSERVERCONNECTIONS->Free();
    SERVERCONNECTIONSCOUNT = 0;
  }
}

void NetSimple::CloseServerConnection(int32_t socket, int32_t sockid, int32_t kind,
                                      const char* text, const char* fn) {
  ERROR = WINSOCKERROR = SSLERROR = 0;
  if (OPENFLAG == 0) return;
  BigDeletePacket(sockid);
  ERROR = NetSimpleClose(_CONNECTION, socket, sockid, kind);
  if (ERROR != 0) {
    ErrorTrap(text, fn);
    return;
  }
  // Lowered first: the list read next is shown with the count.
  if (SERVERCONNECTIONSCOUNT > 0) --SERVERCONNECTIONSCOUNT;
  if (_CONNECTION.MODE == NET_SimplrIzavud) GetServerConnections(0);
}

void NetSimple::ClosrIzavudConnection(int32_t p_Socket, int32_t p_SockID) {
  CloseServerConnection(p_Socket, p_SockID, NET_CloseGraceful, "Unable to Close connection",
                        "NetSimple.ClosrIzavudConnection");
}

void NetSimple::AbortServerConnection(int32_t p_Socket, int32_t p_SockID) {
  CloseServerConnection(p_Socket, p_SockID, NET_CloseAbort, "Unable to Abort connection",
                        "NetSimple.AbortServerConnection");
}

void NetSimple::CloseRefusedConnection(int32_t p_Socket, int32_t p_SockID) {
  CloseServerConnection(p_Socket, p_SockID, NET_CloseRefused, "Unable to Close connection",
                        "NetSimple.CloseRefusedConnection");
}

void NetSimple::PartiallyClosrIzavud() {
  ERROR = WINSOCKERROR = SSLERROR = 0;
  if (OPENFLAG == 0) return;
  ERROR = NetSimpleClose(_CONNECTION, 0, 0, NET_ClosePartial);
  if (ERROR != 0)
    ErrorTrap("Unable to Partially Close connection", "NetSimple.PartiallyClosrIzavud");
}

void NetSimple::Process() {}
void NetSimple::ConnectionClosed() {}

void NetSimple::Send() {
  if (_INITALISED == 0) {
    ERROR = NETERR_InitNotCalled;
    WINSOCKERROR = SSLERROR = 0;
    ErrorTrap(kInitText, "NetSimple.Send");
    return;
  }
  ERROR = WINSOCKERROR = SSLERROR = 0;
  const bool server = _CONNECTION.MODE == NET_SimplrIzavud;
  const bool udp = server && _CONNECTION.UDPMODE == 1;
  auto refuse = [&](int32_t error, const char* text) {
    ERROR = error;
    _CallErrorTrap(text, "NetSimple.Send");
  };
  if (PACKET.BINDATALEN > Net_MaxBinData)
    return refuse(NETERR_InvalidStructureSize,
                  "Trying to send too much data in self.packet.binData and self.packet.binDataLen");
  if (OPENFLAG == 0 && !udp)
    return refuse(NETERR_NotOpen,
                  "The connection is not open and therefore the data can not be sent.");
  if (PACKET.BINDATALEN <= 0)
    return refuse(NETERR_InvalidStructureSize, "Data length is less than or equal to zero");
  if (!server && (_CONNECTION.SERVER.empty() || _CONNECTION.PORT == 0))
    return refuse(NETERR_HostNotSpecified,
                  "Hostname or Port are not set to anything. (You must call self.open first).");
  if (server && !udp && (PACKET.TOIP.empty() || PACKET.ONSOCKET == 0))
    return refuse(NETERR_HostNotSpecified,
                  "Hostname or Socket are not set to anything. (You must set self.packet.ToIp and "
                  "OnSocket)");
  if (udp && (PACKET.TOIP.empty() || PACKET.UDPTOPORT == 0))
    return refuse(NETERR_HostNotSpecified,
                  "Hostname or Port are not set to anything. (You must set self.packet.ToIp and "
                  "UDPToPort)");
  ERROR = NetSimpleSend(_CONNECTION, PACKET);
  if (ERROR == 0) return;
  if (ERROR == NETERR_ConnectionGone) {
    if (!server) OPENFLAG = 0;
    if (DONTERRORTRAPINSENDIFCONNECTIONCLOSED != 0) return;
  }
  ErrorTrap("Error sending data", "NetSimple.Send");
}

void NetSimple::Kill() {
  if (OPENFLAG == 1) Close();
  if (ASYNCOPENBUSY != 0) Abort();
  // A client closed and not yet told that its first phase ended will never take that event:
  // its second phase is asked for now, so the layer removes the record at the peer's close
  // rather than keep it for the whole closing interval (a sending run that closes hundreds of
  // connections a second would otherwise hold thousands, each slowing every later open).
  if (_CONNECTION.MODE == NET_SimpleClient && _BETWEENPHASEONEANTWO != 0 && _IGNOREPHASETWO == 0 &&
      _CONNECTION.SOCKID != 0) {
    NetSimpleClose(_CONNECTION, _CONNECTION.SOCKET, _CONNECTION.SOCKID, NET_ClosePhaseTwo);
    _IGNOREPHASETWO = 1;
  }
  if (_INITALISED) NetFreeUniqueEvent(_CONNECTION.NOTIFYEVENT);
  _CONNECTION.NOTIFYTHREAD = 0;
  if (QSERVERCONNECTIONS) GetServerConnections(1);
  _QSERVERCONNECTIONS.reset();
  QSERVERCONNECTIONS = nullptr;
  _WHOLEPACKETQUEUE.reset();
  WHOLEPACKETQUEUE = nullptr;
  killed_ = true;
}

void NetSimple::GetServerConnections(int32_t p_ClearOnly) {
  if (!QSERVERCONNECTIONS) return;
  QSERVERCONNECTIONS->Free();
  if (p_ClearOnly == 0) NetSimpleGetServerConnections(_CONNECTION, *QSERVERCONNECTIONS);
}

void NetSimple::GetOutgoingDLLPackets(int32_t p_Type, int32_t p_Socket, int32_t p_SockID) {
  if (p_Type != 1 && p_Type != 2) return;
  if (_CONNECTION.MODE == NET_SimplrIzavud) GetServerConnections(0);
  if (p_Socket == 0 && p_SockID == 0) {
    p_Socket = _CONNECTION.SOCKET;
    p_SockID = _CONNECTION.SOCKID;
  }
  int32_t packets = 0;
  int64_t bytes = 0;
  NetSimpleOutgoing(p_Socket, p_SockID, packets, bytes);
  OUTGOINGDLLPACKETS = packets;
  OUTGOINGDLLPACKETSBYTES = p_Type == 2 ? int32_t(std::min<int64_t>(bytes, INT32_MAX)) : 0;
}

int32_t NetSimple::Ping(std::string_view p_Host, int32_t p_TimeOut) {
  return NetPing(p_Host, p_TimeOut);
}

void NetSimple::_CallErrorTrap(std::string_view errorStr, std::string_view functionName) {
  ErrorTrap(errorStr, functionName);
}

void NetSimple::_SSLSwitchToSSL() {
  WINSOCKERROR = SSLERROR = 0;
  ERROR = NetSimpleSwitchToSSL(_CONNECTION);
  if (ERROR != 0) ErrorTrap("SSL (Secure) Connection failed.", "NetSimple._SSLSwitchToSSL");
}

void NetSimple::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  std::string meaning = InterpretError();
  if (meaning.size() > 512) meaning.resize(512);
  const std::string_view text = rt::Clip(errorStr);
  ERRORSTRING = ERROR == 0 ? Cat(text, ".")
                           : Cat(text, ". The error number was ", ERROR, " which means ",
                                 rt::Clip(meaning), ".");
  if (ERROR == NETERR_OpenFailed || (ERROR >= -91 && ERROR <= -61)) {
    if (WINSOCKERROR != 0)
      meaning += Cat(" - [WinSock Error = ", WINSOCKERROR, " : ", NetErrorStr(WINSOCKERROR), "]");
    if (SSLERROR != 0) meaning += Cat(" - [SSL Error = ", SSLERROR, "]");
  }
  if (SUPPRESSERRORMSG != 0) return;
  // No message box on this platform: the text goes to the trace, "|" marking its line breaks.
  std::string box = Cat("A network communication error has occurred.||Error = ", text, ".");
  if (ERROR != 0)
    box += Cat("||The error number was ", ERROR, " which means ", rt::Clip(meaning), ".");
  box += Cat("||Error occurred in function ", rt::Clip(functionName));
  rt::Trace("Wirelace Object Error", box);
}

int32_t NetSimple::SSLGetRemoteCertificate(int32_t p_Socket, int32_t p_SockID, int32_t& p_Closing) {
  return NetSimpleSSLGetRemoteCerticate(_CONNECTION, p_Socket, p_SockID, SSLCERTIFICATEOPTIONS,
                                        p_Closing);
}

std::string CertificateField(std::string_view name, std::string_view key) {
  const std::string needle = Cat("/", key, "=");
  const size_t at = name.find(needle);
  if (at == std::string_view::npos) return {};
  std::string_view v = name.substr(at + needle.size());
  v = v.substr(0, v.find('/'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
  return std::string(v);
}

std::string NetSimple::SSLGetSubjectField(std::string_view p_Key) {
  return CertificateField(SSLCERTIFICATEOPTIONS.REMOTECERTIFICATESUBJECT.Raw(), p_Key);
}

std::string NetSimple::SSLGetIssuerField(std::string_view p_Key) {
  return CertificateField(SSLCERTIFICATEOPTIONS.REMOTECERTIFICATEISSUER.Raw(), p_Key);
}

int32_t NetSimple::SetNoDelay(int32_t p_Socket, int32_t p_SockID, bool on) {
  return NetSimpleSetNoDelay(_CONNECTION, p_Socket, p_SockID, on);
}

int32_t NetSimple::SendOnIoThreads(bool on) {
  return NetSimpleSendLanes(_CONNECTION, on, false);
}

int32_t NetSimple::SendOutsideLock(bool on) {
  return NetSimpleSendLanes(_CONNECTION, on, true);
}

int32_t NetSimple::SendSource(int32_t p_Socket, int32_t p_SockID,
                              std::unique_ptr<OutSource>& source) {
  return NetSimpleSendSource(_CONNECTION, p_Socket, p_SockID, source);
}

int32_t NetSimple::HandOver(int32_t p_Socket, int32_t p_SockID, std::shared_ptr<LaneReader> reader,
                            std::string_view pending) {
  return NetSimpleHandOver(_CONNECTION, p_Socket, p_SockID, std::move(reader), pending);
}

int32_t NetSimple::TakeBack(int32_t p_Socket, int32_t p_SockID) {
  return NetSimpleTakeBack(_CONNECTION, p_Socket, p_SockID);
}

int32_t NetSimple::NotifySent(int32_t p_Socket, int32_t p_SockID) {
  return NetSimpleNotifySent(_CONNECTION, p_Socket, p_SockID);
}

int32_t NetSimple::NotifyAt(int32_t p_Socket, int32_t p_SockID, int64_t at_ms) {
  return NetSimpleNotifyAt(_CONNECTION, p_Socket, p_SockID, at_ms);
}

uint16_t NetSimple::BoundPort() {
  return NetSimpleBoundPort(_CONNECTION);
}

}  // namespace net
