// NetSimple: one outgoing TCP connection (client mode) or one listening port with all the
// connections accepted on it (server mode; a UDP port in UDP mode).
//
// The object lives on its owning thread (the one that called Init, or USETHISTHREAD). The
// socket layer queues every socket event as a packet record and posts the object's event
// number to that thread; the thread's event loop passes every event to TakeEvent, which pulls
// the record into PACKET and calls Process, ConnectionClosed or ErrorTrap. Replies go out
// through Send, which never blocks: the layer queues what the socket cannot take yet.
//
//   while (running) {
//     rt::Event ev = rt::NextEvent();
//     server.TakeEvent(ev.number, ev.param);
//   }
//
// A peer that closes first gets its remaining data delivered, then one ConnectionClosed. When
// it only shut down its sending side (a client that half-closes after its last command), Send
// still works until that notice has been handled: every answer queued by then goes out before
// our side closes, unless the peer has not taken it all within the closing interval
// (SIMPLECLOSINGSOCKETSINTERVAL from its close), when it is reset. A peer that reset the
// connection takes nothing more: Send gives -34.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/netall.h"
#include "net/send_lane.h"
#include "net/types.h"
#include "rt/record.h"

namespace net {

// One reassembly row of whole-packet mode, per connection.
struct Net_SimpleWholePacketQType {
  int32_t SOCKID = 0;
  std::string WHOLEBINDATA;     // the buffer; its size is _BUFFERSIZE
  int32_t WHOLEBINDATALEN = 0;  // length of the message being delivered
  int32_t BUFFERUSED = 0;
  int32_t _BUFFERSIZE = 0;
};
using Net_SimpleWholePacketQueue = std::vector<Net_SimpleWholePacketQType>;

// Largest message whole-packet mode takes from the wire; a larger length prefix is refused.
constexpr int32_t Net_MaxWholePacket = 64 << 20;

class NetSimple : public _NetAll {
 public:
  NetSimple() = default;
  ~NetSimple() override;
  NetSimple(const NetSimple&) = delete;
  NetSimple& operator=(const NetSimple&) = delete;

  int32_t WHOLEPACKETUSELENGTHFIELD = 0;
  Net_SimpleWholePacketQueue* WHOLEPACKETQUEUE = nullptr;
  std::unique_ptr<Net_SimpleWholePacketQueue> _WHOLEPACKETQUEUE;
  int32_t _WHOLEPACKETDONTFREEWHOLEBINDATA = 0;
  int32_t _WHOLEPACKETALLOCSIZE = 0;
  Net_SimplePacketType PACKET;
  int32_t OPENFLAG = 0;
  int32_t OUTGOINGDLLPACKETS = 0;
  int32_t OUTGOINGDLLPACKETSBYTES = 0;
  rt::Queue<Net_SimplrIzavudConnectionsQType>* QSERVERCONNECTIONS = nullptr;
  int32_t SERVERCONNECTIONSCOUNT = 0;
  int32_t SUPPRESSERRORMSG = 0;
  int32_t DONTERRORTRAPINSENDIFCONNECTIONCLOSED = 0;
  int32_t ASYNCOPENUSE = 0;
  int32_t ASYNCOPENTIMEOUT = 0;  // hundredths
  int32_t ASYNCOPENBUSY = 0;
  int32_t INACTIVETIMEOUT = 0;  // hundredths; 0 = none
  int32_t LogDataBytes = 0;
  int32_t SSL = 0;
  int32_t SSLMETHOD = 0;
  Net_SimpleSSLCertificateGroupType SSLCERTIFICATEOPTIONS;
  int32_t _SSLDONTCONNECTONOPEN = 0;
  Net_SimpleConnectionType _CONNECTION;
  int32_t _INITALISED = 0;
  std::unique_ptr<rt::Queue<Net_SimplrIzavudConnectionsQType>> _QSERVERCONNECTIONS;
  int32_t _BETWEENPHASEONEANTWO = 0;
  int32_t _IGNOREPHASETWO = 0;

  virtual void Init(int32_t p_Mode);
  virtual void Open(std::string_view p_Server, uint16_t p_Port);
  virtual void Close();
  virtual void Process();
  virtual void Send();
  // Acts on the object's own events (the base number, and base + 2 with the port's SockID in
  // `param`); every other event is ignored.
  virtual void TakeEvent(int32_t event, int64_t param = 0);
  virtual void ErrorTrap(std::string_view errorStr, std::string_view functionName);
  virtual void ConnectionClosed();
  virtual void _RegisterEvent();
  virtual void Kill();
  // Whether the caller runs on the object's owning thread (NOTIFYTHREAD; true while it has
  // none): what must not run on an I/O thread asserts it.
  bool OnOwnerThread() const;
  virtual void ClosrIzavudConnection(int32_t p_Socket, int32_t p_SockID);
  virtual void Abort();
  virtual void GetOutgoingDLLPackets(int32_t p_Type, int32_t p_Socket, int32_t p_SockID);
  virtual void AbortServerConnection(int32_t p_Socket, int32_t p_SockID);
  // Closes an accepted connection the owner refused, once the reply already sent on it has
  // gone: no wait for the peer to read or close, and no limit counts it meanwhile.
  virtual void CloseRefusedConnection(int32_t p_Socket, int32_t p_SockID);
  virtual int32_t Ping(std::string_view p_Host, int32_t p_TimeOut);
  virtual void _CallErrorTrap(std::string_view errorStr, std::string_view functionName);
  virtual void _SSLSwitchToSSL();
  virtual void BigSend(std::string_view p_String, int32_t p_Length);
  virtual void BigStorePacket();
  virtual void BigClearPacket(int32_t p_Length);
  virtual void BigCheckForPacketEnd();
  virtual void BigDeletePacket(int32_t p_SockID);
  virtual void PartiallyClosrIzavud();
  virtual void GetServerConnections(int32_t p_ClearOnly);
  virtual int32_t SSLGetRemoteCertificate(int32_t p_Socket, int32_t p_SockID, int32_t& p_Closing);
  virtual std::string SSLGetSubjectField(std::string_view p_Key);
  virtual std::string SSLGetIssuerField(std::string_view p_Key);

  // While Process handles a type-10 packet: the complete message.
  std::string_view WholeMessage() const;

  // Sets TCP_NODELAY on a connection (0, 0 = the client connection); 0 or an error number.
  int32_t SetNoDelay(int32_t p_Socket, int32_t p_SockID, bool on);
  // Asks for one type-11 packet (NET_SimpleSendDone) once what is queued for the connection
  // has gone to the socket ((0, 0) = the client connection); 0 or an error number.
  int32_t NotifySent(int32_t p_Socket, int32_t p_SockID);
  // Asks for one type-12 packet (NET_SimpleDue) on an accepted connection at the timer's first
  // tick at or after `at_ms` (monotonic ms, rt::GetClock; 0 cancels); 0 or an error number.
  int32_t NotifyAt(int32_t p_Socket, int32_t p_SockID, int64_t at_ms);
  // A listening object: the sends of the connections it accepts from now on are made on the
  // networking core's I/O threads; Send only queues. 0 or an error number.
  int32_t SendOnIoThreads(bool on);
  // A listening object: the connections it accepts from now on send through lanes whose
  // writes the sending thread makes itself once it has left the process lock (a thread that
  // serves many connections keeps the write, but no longer holds the lock over it); only what
  // a full socket leaves goes to the I/O threads. 0 or an error number.
  int32_t SendOutsideLock(bool on);
  // Queues what `source` makes on an accepted connection whose sends run on the I/O threads,
  // taking `source` over; otherwise (-34) leaves it to the caller.
  int32_t SendSource(int32_t p_Socket, int32_t p_SockID, std::unique_ptr<OutSource>& source);
  // Hands an accepted connection's reads to its I/O thread's `reader` (NetSimpleHandOver).
  int32_t HandOver(int32_t p_Socket, int32_t p_SockID, std::shared_ptr<LaneReader> reader,
                   std::string_view pending);
  // Takes a handed-over connection's reads back (NetSimpleTakeBack). 0 or an error number.
  int32_t TakeBack(int32_t p_Socket, int32_t p_SockID);
  // The local port a listening port is bound to (its own choice when opened on port 0).
  uint16_t BoundPort();

 private:
  void TakePacket();
  void CloseServerConnection(int32_t socket, int32_t sockid, int32_t kind, const char* text,
                             const char* fn);
  void OpenFailed(std::string_view text);
  void RemoteClosed();
  Net_SimpleWholePacketQType* WholeRow(int32_t sockid, bool add);
  void WholeError(int32_t error, std::string_view text, std::string_view fn);
  size_t wholeCurrent_ = 0;  // index of the current reassembly row
  bool killed_ = false;
};

// The value of one "/key=value" item of a certificate name ("" when the key is absent).
std::string CertificateField(std::string_view name, std::string_view key);

}  // namespace net
