// Records and numbers through which connection objects talk to the socket layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "rt/fixed.h"
#include "rt/record.h"

namespace net {

// Most bytes one packet carries.
constexpr int32_t Net_MaxBinData = 16384;

// What a packet reports (PACKETTYPE). 4 is never produced.
enum : int32_t {
  NET_SimpleNewConnection = 2,
  NET_SimpleDataPacket = 3,
  NET_SimpleClosedByRemote = 5,
  NET_SimpleClosedByLocal = 6,
  NET_SimpleOpenDone = 7,
  NET_SimpleOpenFailed = 8,
  NET_SimpleIdleTimeout = 9,
  NET_SimpleWholePacket = 10,
  // The connection's send queue has emptied, after NetSimpleNotifySent asked for one notice.
  NET_SimpleSendDone = 11,
  // The time a NetSimpleNotifyAt asked for has come (the timer's tick found it past).
  NET_SimpleDue = 12,
};

// Connection modes.
enum : int32_t { NET_SimpleClient = 0, NET_SimplrIzavud = 1 };

// SSL methods.
enum : int32_t { NET_SSLv23 = 0, NET_SSLv2 = 1, NET_SSLv3 = 2, NET_TLSv1 = 3 };

// Close kinds of NetSimpleClose.
enum : int32_t {
  NET_CloseAbort = -1,
  NET_CloseGraceful = 1,
  NET_ClosePhaseTwo = 2,
  NET_ClosePartial = 3,
  // An accepted connection refused after one reply line: it closes as soon as that line has
  // gone, without waiting for the peer to read or close, and counts against no limit meanwhile.
  NET_CloseRefused = 4
};

// The event the callback thread once posted to its loader; kept for the number's sake.
constexpr int32_t NETDLL_EVENT_CallBackWindowHappy = 3107;

// Size stamp of the certificate group; an open refuses any other value (-90).
constexpr int32_t Net_SSLCertificateGroupSize = 5224;

// A packet as the object sees it: the one last received, or the one to send.
struct Net_SimplePacketType {
  // Sending: the remote dotted address of the accepted connection, or the datagram's
  // destination (a dotted address or a host name). Any length: a long host name is never cut.
  std::string TOIP;
  int32_t ONSOCKET = 0;
  int32_t SOCKID = 0;
  rt::CText<16> FROMIP;  // received: remote dotted address, "0.0.0.0" when none
  char BINDATA[Net_MaxBinData];
  int32_t BINDATALEN = 0;
  int32_t PACKETTYPE = 0;
  int32_t _DEBUGPACKETNUMBER = 0;
  uint16_t UDPTOPORT = 0;
  uint16_t UDPFROMPORT = 0;
  int32_t NETERROR = 0;
  int32_t WINSOCKERROR = 0;
  int32_t SSLERROR = 0;
  rt::Text<100> _RESERVED;

  Net_SimplePacketType() { std::memset(BINDATA, ' ', sizeof BINDATA); }
  // Every field empty: texts blank, numbers 0. `keepData` leaves BINDATA to a SetData that
  // follows (it blanks what it does not fill).
  void Clear(bool keepData = false);
  // BINDATA := bytes (cut at Net_MaxBinData, blanks after); BINDATALEN := their count.
  void SetData(std::string_view bytes);
  std::string_view Data() const;
};

struct Net_SimpleSSLCertificateGroupType {
  int32_t _SIZE = 0;
  int32_t _RRIZAVUDED1 = 0;
  int32_t DONTVERIFYREMOTECERTIFICATECOMMONNAME = 0;
  int32_t DONTVERIFYREMOTECERTIFICATEWITHCAROOT = 0;
  rt::Text<260> CAROOTFILE;
  rt::Text<260> CERTIFICATEFILE;
  rt::Text<260> PRIVATEKEYFILE;
  int32_t REMOTECERTIFICATEHAVEDETAILS = 0;
  int32_t REMOTECERTIFICATEVERSION = 0;
  rt::Text<1024> REMOTECERTIFICATESUBJECT;  // "/k=v" items
  rt::Text<1024> REMOTECERTIFICATEISSUER;
  int32_t REMOTECERTIFICATENOTBEFOREDATE = 0;
  int32_t REMOTECERTIFICATENOTBEFORETIME = 0;
  int32_t REMOTECERTIFICATENOTAFTERDATE = 0;
  int32_t REMOTECERTIFICATENOTAFTERTIME = 0;
  rt::Text<2048> REMOTECERTIFICATEPUBLICKEY;
  int32_t REMOTECERTIFICATEALGORITHM = 0;
  int32_t REMOTECERTIFICATESERIALNUMBER = 0;
  rt::Text<300> RESERVED;
};

// The owner's events, counted from a connection's NOTIFYEVENT: a packet waits; an accepted
// connection's records are gone (the owner reads its list of connections again); the listening
// port's first close phase has ended; the servers' own workers are done (the layer leaves it).
enum NotifyOffset : int32_t {
  kNotifyPacket = 0,
  kNotifyConnectionGone = 1,
  kNotifyPortClosed = 2,
  kNotifyWorkDone = 4
};

// What the socket layer knows of one object.
struct Net_SimpleConnectionType {
  int32_t MODE = NET_SimpleClient;
  // Client: host name or dotted address; server: local address to listen on ("" = all).
  // Kept whole: a host name is never cut.
  std::string SERVER;
  uint16_t PORT = 0;
  uint16_t _SPACER1 = 0;
  int32_t SOCKET = 0;  // 0 while an asynchronous client open has not reported
  int32_t SOCKID = 0;
  int32_t NOTIFYTHREAD = 0;
  int32_t NOTIFYEVENT = 0;           // the first of the owner's events (NotifyOffset)
  int32_t MAXSERVERCONNECTIONS = 0;  // 0 = no limit
  // Connections from one address the owner serves (0 = no limit): one past it is the owner's
  // to refuse, and counts against MAXSERVERCONNECTIONS no more than a refused one does.
  int32_t max_connections_per_address = 0;
  // Of MAXSERVERCONNECTIONS, slots only an address that holds none may take: a few addresses
  // holding all they may leave room for everybody else (0 = none kept).
  int32_t slots_for_new_addresses = 0;
  rt::CText<16> LOCALIP;
  struct {
    uint32_t IP = 0;  // remote IPv4 address of a client, network byte order
  } _INTERNAL;
  int32_t UDPMODE = 0;
  int32_t ASYNCOPENTIMEOUT = 0;  // hundredths; 0 = the open blocks
  int32_t INACTIVETIMEOUT = 0;   // hundredths; 0 = none
  int32_t SSL = 0;
  int32_t SSL_METHOD = 0;
  int32_t SSL_DONTCONNECTONOPEN = 0;
  Net_SimpleSSLCertificateGroupType* _SSL_CERTIFICATEOPTIONSPOINTER = nullptr;
};

// One accepted connection of a listening port, as GetServerConnections lists it.
struct Net_SimplrIzavudConnectionsQType {
  rt::CText<16> REMOTEIP;
  int32_t SOCKET = 0;
  int32_t SOCKID = 0;
  uint16_t REMOTEPORT = 0;
  uint16_t _SPACER1 = 0;
  rt::CText<16> LOCALIP;
  static const rt::RecordLayout& Layout();
};

// The library's timer periods and time-outs, hundredths of a second. Exactly 60 bytes: the
// statistics window and the main window pass it as a binary record.
struct Net_RecoveryOptionsType {
  int32_t INACTIVESERVICESTIMERMIN = 100;
  int32_t INACTIVESERVICESTIMERMAX = 360000;
  int32_t INACTIVESERVICESTIMERINC = 35;
  int32_t MARKINACTIVEAFTERTHISLONG = 30000;
  int32_t DELETEPACKETAFTERTHISLONG = 360000;
  int32_t ACKNOWLEDGEAFTERXMSGS = 50;
  int32_t GENERALTIMER = 100;
  int32_t SHORTTIMERINTERVAL = 1000;
  int32_t MEDIUMTIMERINTERVAL = 2000;
  int32_t LONGTIMERINTERVAL = 120000;
  int32_t RESENDAFTERINTERVAL = 4500;
  int32_t INACTIVECONNECTIONTIMEOUT = 4500;
  int32_t SIMPLECLOSINGSOCKETSINTERVAL = 30000;
  int32_t RESEND_CLOSECONNETIONBEFORERESEND = 1;
  int32_t RESEND_ONLYSENDIFHOSTACTIVE = 1;
};
static_assert(sizeof(Net_RecoveryOptionsType) == 60);

// The statistics block of NetOptions 30: 460 bytes, little-endian LONGs at fixed offsets.
struct Net_DLLStatsType {
  int32_t peer[28] = {};         // 14 peer lists: entries, bytes
  int32_t peerCounters[8] = {};  // the peer protocol's packet counters
  int32_t QSIMPLECLIENTSOCKETS_SIZE = 0, QSIMPLECLIENTSOCKETS_BYTES = 0;
  int32_t QSIMPLRIZAVUDLISTENINGPORTS_SIZE = 0, QSIMPLRIZAVUDLISTENINGPORTS_BYTES = 0;
  int32_t QSIMPLRIZAVUDCONNECTIONS_SIZE = 0, QSIMPLRIZAVUDCONNECTIONS_BYTES = 0;
  int32_t QSIMPLEOUTDATA_SIZE = 0, QSIMPLEOUTDATA_BYTES = 0;
  int32_t QSIMPLEOUTLIST_SIZE = 0, QSIMPLEOUTLIST_BYTES = 0;
  int32_t QSIMPLEINDATA_SIZE = 0, QSIMPLEINDATA_BYTES = 0;
  int32_t ALLBYTESSENT = 0;
  int32_t ALLBYTESRECEIVED = 0;
  int32_t ALLVIRTUALSIZE = 0;
  char RESERVED[256];
  Net_DLLStatsType() { std::memset(RESERVED, ' ', sizeof RESERVED); }
};
static_assert(sizeof(Net_DLLStatsType) == 460);
static_assert(offsetof(Net_DLLStatsType, ALLBYTESSENT) == 192);

}  // namespace net
