// The socket layer's handlers and internal entry points, called by the reactor, the timer
// work and the layer's own entry points. All run under the process lock.
#pragma once

#include <cstdint>
#include <string>

#include "net/in_queue.h"
#include "net/state.h"

namespace net {

// Opening and sending, for the layer's entry points.
int32_t SimpleClientOpen(Net_SimpleConnectionType& conn);
int32_t SimplrIzavudOpen(Net_SimpleConnectionType& conn);
int32_t SimpleClientSend(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet);
int32_t SimplrIzavudSend(Net_SimpleConnectionType& conn, Net_SimplePacketType& packet);

// Readiness of a client connection, a listening port and an accepted connection (epoll
// events). The reactor found the record by its key.
void SimpleClient_Async(ClientSocket& c, uint32_t events);
void SimplrIzavud_Event(ListeningPort& p, uint32_t events);
void SimplrIzavud_Async(ServerConnection& c, uint32_t events);
// A finished asynchronous name look-up.
void SimpleAsyncDNS(int32_t handle, int32_t error, uint32_t addr);

// The timer work of one tick, the close-down work, and the open-time countdown load.
void TimerWork();
// Tells the timer-job recorder of tests about a step of the timer.
void TimerJobNote(std::string_view job);
void CloseDownWork();
void LoadCountdowns();
void Timer_CheckSimpleAsyncOpens();
void Timer_CheckForSimpleIdleConnections();
// Posts the type-12 record of every accepted connection whose NetSimpleNotifyAt time has come.
void Timer_CheckDueConnections();
void CheckToCloseNetSimpleSockets();

// Appends a record and posts the owner's event (one event per record). A record for a
// thread that has ended is dropped. A data record counts against the socket's inbound flow.
void PostRecord(InRecord r, int32_t thread, int32_t event, InFlow* flow = nullptr);

// While one is alive on a thread, PostRecord's events wait in it; Flush posts them, called
// after the process lock is given up: an owner woken by its event then finds the lock free
// instead of waking only to wait for it. The reactor holds one around each notice.
class PostBatch {
 public:
  PostBatch();
  ~PostBatch();
  PostBatch(const PostBatch&) = delete;
  PostBatch& operator=(const PostBatch&) = delete;
  // Posts what waits; takes the process lock only to drop the records of ended threads.
  void Flush();
};
// A record of connection `c` of the given type, carrying its addresses and port fields.
InRecord ConnRecord(const Conn& c, int32_t type);
// Tells the owner of an accepted connection that its records are going where the owner did not
// ask for it at that moment: a connection closed by our side stays listed until its peer has
// closed too or the closing check gives up, which the owner is not told otherwise.
void TellConnectionGone(const Conn& c);
// The second phase of a close the owner asked for earlier, run by the layer once it can end
// (the peer closed, the last reply went, the closing check gave up); tells the owner of an
// accepted connection.
void FinishSecondPhase(Conn& c, SockKind kind);

// A notice of a connection past its connect: the close notice (peer's FIN, reset or error)
// first, else the write notice, then one read. A half-open connection whose owner has asked
// for its second phase is removed once its send queue is empty.
void ConnReady(Conn& c, SockKind kind, uint32_t events);
// What every open checks first: the callback window is open (-56), and SSL (the value 32
// reads as 0) can be loaded.
int32_t OpenPreconditions(Net_SimpleConnectionType& conn, const char* fn);
// The SSL settings of an open, with the certificate group's files; -90 when the group's size
// stamp is not ours.
int32_t CopySslSettings(const Net_SimpleConnectionType& conn, SslSettings& ssl, const char* fn);

// Reads of a connection: one read per read notice while the connection is not paused; the
// close handling reads until nothing is left. Each read posts a type-3 record.
void ReadOnce(Conn& c, SockKind kind);
void ReadRest(Conn& c, SockKind kind);
// After the owner took a data record of connection `sockid`: the read its notice left pending
// (the connection was paused) happens now, on the owner's thread, so a pipelined command or
// the rest of a stream is taken without waking the reactor.
void ReadAhead(int32_t sockid);
// Queues one packet of a connection and runs its write loop unless it waits for the write
// notice. Returns 0 (or -30).
int32_t QueuePacket(Conn& c, SockKind kind, std::string_view data);
// The write loop: 0 queue empty, 10035 socket full, or the error of a failed write.
int32_t WriteLoop(Conn& c, SockKind kind);
// True when nothing of the connection waits to be written. A lane still writing answers
// false and tells the layer when it has drained (LaneDrained), where the waiting goes on.
bool OutDrained(Conn& c);
// The owner's second phase waits for the queue of a connection whose peer closed first (the
// first phase of a close the owner asked for meanwhile may have closed the socket, which
// ends its half-open state): once drained, the record goes.
bool SecondPhaseWaits(const Conn& c);
// What a lane's I/O thread tells the layer (each takes the process lock; the lane's mutex is
// not held): its socket is full (arm the write notice), its queue has drained (a type-11
// notice or a close waited for it), a write failed or its source could not go on (`abort`:
// the connection is reset and its owner told as of a reset by the peer).
void LaneArmWrite(SendLane& lane);
void LaneDrained(SendLane& lane);
void LaneFailed(SendLane& lane, bool abort);
// The I/O thread gives a handed-over connection's reads back (its reader could not go on, the
// peer closed, a read failed): the reactor reads it again, and the bytes not taken go to the
// owner as a data packet before anything read later. Takes the process lock.
void LaneGiveBack(SendLane& lane, std::string rest);
// Takes a handed-over connection's reads back before the layer closes it (its pending bytes
// are dropped).
void TakeBackReads(Conn& c, SockKind kind);

// The end of an SSL handshake (net/ssl/ssl.h), all errors 0 when it worked. A client's open (or its
// switch to SSL) reports it as the open result, type 7 or 8; an accepted connection whose
// handshake failed is reset, and its owner told as of a reset by the peer.
void ClientHandshakeEnded(ClientSocket& c, int32_t netError, int32_t wsaError, int32_t sslError);
void ServerHandshakeEnded(ServerConnection& c, int32_t netError);
// Resets a connection the layer cannot go on with; its owner, unless it closed it already or
// knows of the peer's close, gets a type-5 record.
void ResetConn(Conn& c, SockKind kind);

// Closes one socket: how 1 plain, 2 graceful, 3 abort (the connection is reset). Sets `fd`
// to -1. A descriptor already closed counts as closed (0).
enum : int32_t { kClosePlain = 1, kCloseGraceful = 2, kCloseAbort = 3 };
int32_t SimpleCloseSocket(int& fd, int32_t how, SslSettings* ssl, Selection* sel,
                          SendLane* lane = nullptr);
// The same for a connection's own descriptor (its lane, if any, closes it).
int32_t CloseConnSocket(Conn& c, int32_t how);
// The close notice of a client or accepted connection; `error` is its Windows Sockets number.
// `halfClose`: the peer only shut down its sending side (it may still read).
void CloseTheSocket(Conn& c, SockKind kind, int32_t error, bool halfClose);
// True (and traced) when a connection takes no more data from its owner: it is closing, or
// its peer is gone. A peer that only shut down its sending side still takes the replies.
bool RefusesData(const Conn& c, const char* fn);
// Deletes the incoming and outgoing records of a connection.
void SimpleClearInQueue(int32_t socket, int32_t sockid, int32_t owner = 0);
void SimpleClearOutQueues(Conn& c);

// Close phases (Part of the closing rules); each returns 0 or an error number.
int32_t SimpleClientClosePhaseOne(int32_t socket, int32_t sockid);
int32_t SimpleClientClosePhaseTwo(int32_t socket, int32_t sockid);
int32_t SimplrIzavudConnectionClosePhaseOne(int32_t socket, int32_t sockid);
int32_t SimplrIzavudConnectionClosePhaseTwo(int32_t socket, int32_t sockid);
int32_t SimplrIzavudPortClosePhaseOne(int32_t socket, int32_t sockid);
int32_t SimplrIzavudPortClosePhaseTwo(int32_t socket, int32_t sockid);
int32_t SimplrIzavudPortTempClose(int32_t socket, int32_t sockid);
int32_t SimplrIzavudConnectionClose(int32_t socket, int32_t sockid, int32_t kind);
int32_t SimpleClientClose(Net_SimpleConnectionType& conn, int32_t socket, int32_t sockid,
                          int32_t kind);
int32_t SimplrIzavudPortClose(Net_SimpleConnectionType& conn, int32_t kind);

// The record of a connection: by SockID, then the socket and (when not 0) the remote address
// must agree. Socket 0 with address 0 matches on the SockID alone. nullptr when none.
ClientSocket* LookupClient(uint32_t addr, int32_t socket, int32_t sockid);
ServerConnection* LookupConn(uint32_t addr, int32_t socket, int32_t sockid);
ListeningPort* LookupPort(int32_t socket, int32_t sockid);

// The next free window message number of a range (first..first+999), -29 when none.
int32_t NextMessageNumber(int32_t& counter, int32_t first, SockKind kind);

// The pending error of a socket (SO_ERROR) as a Windows Sockets number.
int32_t SocketError(int fd);
// Local address of a socket; zero when unknown.
SockAddr LocalAddress(int fd);

}  // namespace net
