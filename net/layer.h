// Entry points of the socket layer under NetSimple. Each takes the process lock for its whole
// run (it never waits on the network while holding it) and returns 0 or an error number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/send_lane.h"
#include "net/types.h"
#include "rt/record.h"

namespace net {

// Opens a client connection (MODE 0) or a listening port (MODE 1); loads the callback window
// first when needed. A client with ASYNCOPENTIMEOUT > 0 opens asynchronously: the result
// comes as a type-7 or type-8 packet.
int32_t NetSimpleOpen(Net_SimpleConnectionType& conn);
// Queues the packet for sending (TCP) or sends the datagram (UDP port).
int32_t NetSimpleSend(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet);
// Closes: kind 1 graceful, -1 abort, 2 second phase, 3 partial (listening ports). Socket and
// SockID 0 name the object's own connection or port.
int32_t NetSimpleClose(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                       int32_t kind);
// Moves the oldest waiting record of this connection (or port) into the packet; -13 when none.
int32_t NetSimpleReceive(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet);
// Lists the accepted connections of the object's port.
int32_t NetSimpleGetServerConnections(Net_SimpleConnectionType& conn,
                                      rt::Queue<Net_SimplrIzavudConnectionsQType>& q);
// Packets (and their bytes) still queued for sending on (socket, SockID).
void NetSimpleOutgoing(int32_t socket, int32_t sockid, int32_t& packets, int64_t& bytes);
// TCP_NODELAY on a connection: (0, 0) = the client connection of `conn`, otherwise an
// accepted connection of its port. 0, or -34 when there is no such connection.
int32_t NetSimpleSetNoDelay(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                            bool on);
// Asks for one type-11 record (NET_SimpleSendDone) on a connection ((0, 0) = the client
// connection of `conn`) once everything queued for it has been handed to the socket; at once
// when nothing is queued. A sender that keeps its queue short waits for it instead of queueing
// a whole file. 0, or -34 when there is no such connection.
int32_t NetSimpleNotifySent(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid);
// Asks for one type-12 record (NET_SimpleDue) on an accepted connection of the object's port at
// the first tick of the timer at or after `at_ms` (monotonic ms; 0 cancels), whether or not
// anything arrives meanwhile: a deadline of the owner's that a silent peer must meet too. A later
// call replaces the time. 0, or -34 when there is no such connection.
int32_t NetSimpleNotifyAt(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                          int64_t at_ms);
// The connections a listening port accepts from now on make their sends on the layer's I/O
// threads (send_lane.h): a Send only queues, and the owner's thread never writes to a socket.
// 0, or -34 when the object has no TCP listening port.
int32_t NetSimpleSendLanes(Net_SimpleConnectionType& conn, bool on, bool direct);
// Queues bytes made by `source` on the connection's I/O thread as it writes them (send_lane.h)
// and takes `source` over. -34 when there is no such connection or it has no lane (`source`
// is left to the caller, who sends otherwise), or it takes no more data.
int32_t NetSimpleSendSource(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                            std::unique_ptr<OutSource>& source);
// Hands the reads of an accepted connection with a lane to its I/O thread (send_lane.h): that
// thread reads the socket and gives the bytes to `reader`, `pending` (bytes the owner received
// and has not taken) first, until the reader gives the connection back; the owner then
// receives the bytes not taken as a data packet and everything after it as before. A close of
// the connection by the owner or the layer takes the reads back first. 0; -34 when there is no
// such connection or it has no lane; -30 when it cannot be handed over now (it is closing, its
// peer has finished sending, a record of it waits for the owner, it waits for room to write).
int32_t NetSimpleHandOver(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                          std::shared_ptr<LaneReader> reader, std::string_view pending);
// Takes the reads of a handed-over connection back from its I/O thread, as a close does: waits
// for the reader's turn to end; what it had not taken is dropped, and the reactor reads the
// connection again. What the lane still has to write goes on. 0 (also when the reads were not
// handed over); -34 when there is no such connection.
int32_t NetSimpleTakeBack(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid);
// Whether a TCP connection to ip:port (network byte order address) reaches a listening port of
// this process: one bound to that address and port, or to every address on that port when
// `ip` is this machine's (NetIsLocalAddress).
bool NetIsOwnListener(uint32_t ip, uint16_t port);
// The local port of the object's listening port or client connection (0 when none).
uint16_t NetSimpleBoundPort(Net_SimpleConnectionType& conn);

// STARTTLS: switches the object's open plain client connection to SSL; the end of the
// handshake comes as the open result, a type-7 or type-8 packet.
int32_t NetSimpleSwitchToSSL(Net_SimpleConnectionType& conn);
// The remote-certificate fields of `cert` from a connection's peer ((0, 0) = the object's client
// connection); `closing` is set when the connection is closing and has none to give.
int32_t NetSimpleSSLGetRemoteCerticate(Net_SimpleConnectionType& conn, int32_t socket,
                                       int32_t sockid, Net_SimpleSSLCertificateGroupType& cert,
                                       int32_t& closing);
// Whether the peer certificate of the object's client connection names `host` (net/ssl/ssl.h,
// SslPeerNamesHost): 1 yes, 0 no, -1 no certificate, -2 no finished handshake.
int NetSimpleSSLNamesHost(Net_SimpleConnectionType& conn, std::string_view host);
// One ICMP echo to `host` (a name or a dotted IPv4 address), waiting at most `timeout`
// milliseconds (net/ssl/ping.cpp): 0 when a reply came, -54 when none did, -20 when the host has no
// usable address (nothing is sent), -50 when no echo socket can be opened.
int32_t NetPing(std::string_view host, int32_t timeout);

}  // namespace net
