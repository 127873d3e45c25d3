// Send lanes: the writes of a connection made on one of a few I/O threads instead of on the
// thread that queues them.
//
// On loopback a send wakes the peer inside the call, so a server thread that writes every
// session's replies itself spends half its time in `send`. A connection of a port that asks for
// lanes queues its packets in its lane and returns; the lane's I/O thread (connections are
// spread over the threads by SockID, so one connection's packets leave in order, from one
// thread) writes them without the process lock. The layer takes the lane's mutex inside the
// process lock, never the other way round; an I/O thread takes the process lock only with no
// lane mutex held, and only for what the layer must see: a full socket (the reactor's write
// notice wakes the lane again), a failed write, and the drained queue a close or a type-11
// notice waits for.
//
// The lane owns the closing of the connection's descriptor once it exists: the layer's close
// hands it over (Release), and while an I/O thread writes on it the close is deferred to the
// end of that write, so a descriptor number is never written to after it may have been reused.
//
// A connection's reads may be handed over too (HandOver): its lane's I/O thread then reads the
// socket itself and gives the bytes to a LaneReader, which answers whole commands by queueing
// their replies in the lane. A command and its reply then cross no other thread: no reactor
// wake-up, no owner's thread, no process lock. The descriptor is in the I/O thread's epoll set
// then, not the reactor's. Whatever the reader cannot answer (and the peer's close, a read
// error) gives the connection back to the layer (LaneGiveBack) with the bytes not taken, which
// its owner receives as a data packet; a close of the connection by the layer first takes the
// reads back (LaneRecall), waiting for a reader that is answering a command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rt/mutex.h"

namespace net {

// Bytes made on the I/O thread while the socket takes them (a file read and encoded on its
// way out), so that the queueing thread does not make them.
class OutSource {
 public:
  enum class Step { More, Done, Fail };
  virtual ~OutSource() = default;
  // Appends up to about `want` further bytes to `out`. Done: nothing follows what it appended;
  // Fail: the stream cannot go on (the connection is aborted, nothing more is sent on it).
  virtual Step Fill(std::string& out, size_t want) = 0;
  // What the send queue counts for it (about the bytes it will still give).
  virtual int64_t Weight() const = 0;
};

struct SendLane;

// The owner's answer to the commands of a handed-over connection, on its lane's I/O thread.
class LaneReader {
 public:
  virtual ~LaneReader() = default;
  // Takes the whole commands at the front of `in` (erasing them) and queues their replies in
  // `lane`. False: the connection goes back to the layer with what is left in `in` (a command
  // only the owner's thread answers, a full send window, a line past its limit). Runs without
  // the process lock: a close of the connection waits, holding that lock, for it to return. A
  // reader may take it only inside a lock of its owner taken through LaneLock, which the owner
  // holds first whenever it closes the connection (the layer closes a handed-over connection
  // only for its owner).
  virtual bool Take(SendLane& lane, std::string& in) = 0;
  // The reads are the layer's again (given back, or taken back), under the lane's mutex: the
  // reader takes nothing more. The lane calls it once, after the last Take has returned and
  // before the layer can see the connection as its own. It takes no lock.
  virtual void LetGo() {}
};

// What a lane's writing is doing. Only SendLane::Move changes it, and only along a move that
// WriteMoveAllowed lists: anything else is a fault of the caller and ends the program.
enum class LaneWrite : uint8_t {
  Idle,       // nothing scheduled (the queue may hold bytes pushed before a notice)
  Scheduled,  // on its I/O thread's list, or owed by a DirectWrites
  Writing,    // a thread writes, outside m, a batch it took off the queue
  Blocked,    // the socket was full: its write notice makes the lane Idle and schedules it
  Failed,     // a write failed (its error in SendLane::failed): nothing more is written
  Closing,    // the layer let go of the descriptor during a write: the writer closes it after
  Released,   // the layer let go of the descriptor (closed, or taken back by LaneDetach)
};

constexpr bool WriteMoveAllowed(LaneWrite from, LaneWrite to) {
  using W = LaneWrite;
  switch (from) {
    case W::Idle:
      return to == W::Scheduled || to == W::Released;
    case W::Scheduled:  // run: a batch, or nothing left; the layer's close before the run
      return to == W::Writing || to == W::Idle || to == W::Released;
    case W::Writing:  // written all (the run goes on), full, failed, closed meanwhile
      return to == W::Scheduled || to == W::Blocked || to == W::Failed || to == W::Closing;
    case W::Blocked:
      return to == W::Idle || to == W::Released;
    case W::Failed:
    case W::Closing:
      return to == W::Released;
    case W::Released:
      return false;
  }
  return false;
}

// Who reads a lane's connection. Only SendLane::Move changes it, and only along a move that
// ReadMoveAllowed lists.
enum class LaneReads : uint8_t {
  Layer,       // the reactor reads it for the layer (never handed over, given back, taken back)
  HandedOver,  // its I/O thread reads it, between two turns
  Serving,     // its I/O thread reads, or runs the reader, outside m (SendLane::serving_thread)
  WaitsLock,   // serving, and the reader waits for its owner's lock (LaneLock)
  Recalled,    // taken back by the layer during a turn: the I/O thread ends the turn, taking
               // nothing more, and the reads are the layer's
};

constexpr bool ReadMoveAllowed(LaneReads from, LaneReads to) {
  using R = LaneReads;
  switch (from) {
    case R::Layer:
      return to == R::HandedOver;
    case R::HandedOver:  // a turn begins; given back before one; taken back
      return to == R::Serving || to == R::Layer;
    case R::Serving:  // the turn ends; the reader waits for its owner; its own close takes back
      return to == R::HandedOver || to == R::WaitsLock || to == R::Recalled;
    case R::WaitsLock:  // the reader has the lock; the owner's close took the reads back
      return to == R::Serving || to == R::Recalled;
    case R::Recalled:
      return to == R::Layer;
  }
  return false;
}

// What a run tells the layer (LaneDrained, LaneArmWrite, LaneFailed) when it stops; one turn may
// owe several, told in this order (which is the only order they can come in: nothing is written
// after a failure, nor run while the socket is full).
enum LaneTell : uint8_t {
  kTellNone = 0,
  kTellDrained = 1,   // the queue the layer waited for is empty
  kTellArmWrite = 2,  // the socket is full: the layer waits for its room
  kTellFailed = 4,    // a write failed after the connection was okay
  kTellAborted = 8,   // what was being sent could not be made: the connection is reset
};

// A move that no table lists, `from` and `to` being the enumerators' values: a fault of the
// lane's code. Ends the program in every build: a lane in a state its code does not expect could
// write to a descriptor closed or reused meanwhile.
[[noreturn]] void LaneMoveFault(const char* what, int from, int to);

struct SendLane : std::enable_shared_from_this<SendLane> {
  struct Item {
    std::string bytes;  // to write first
    size_t sent = 0;    // of `bytes`
    std::unique_ptr<OutSource> source;
    bool failed = false;  // its source failed when read ahead: reported when its turn comes
  };

  SendLane(int fd_, int32_t sockid_, bool direct_ = false)
      : sockid(sockid_), direct(direct_), fd(fd_) {}

  const int32_t sockid;
  // The connection's owner writes its own packets once it has left the process lock (see
  // DirectWrites); the I/O thread writes only what a full socket left.
  const bool direct;
  rt::Mutex m{rt::LockRank::kLane, "a send lane's mutex"};
  // Under m:
  int fd;                                      // -1 once closed
  std::deque<Item> q;                          // waiting, in order
  int64_t queuedBytes = 0, inflightBytes = 0;  // of `q`, and of what is being written
  int32_t queuedItems = 0, inflightItems = 0;
  LaneWrite writes = LaneWrite::Idle;
  bool followUp = false;  // the layer waits for the queue to drain (told once, then cleared)
  int32_t failed = 0;     // the error of a failed write (LaneWrite::Failed)
  // What a run made on the thread serving the lane's turn owes the layer: told once the turn is
  // over (the telling takes the process lock, under which a close waits for the turn).
  uint8_t owed = kTellNone;  // LaneTell bits
  // Handed-over reads (under m): the reader, set while its I/O thread reads the socket; the
  // thread serving a turn (reading or running the reader outside m); the bytes not taken yet
  // (the serving thread's alone during a turn).
  LaneReads reads = LaneReads::Layer;
  std::shared_ptr<LaneReader> reader;
  std::thread::id serving_thread;
  std::string in;
  // A turn ended, or its reader waits for its owner's lock. The reader takes nothing before the
  // lane's mutex until then (LaneLock lets a waiting close go first).
  rt::CondVar readDone{rt::LockRank::kLane, "a lane's reader"};
  std::atomic<int64_t> lastActive{0};  // monotonic ms of the last write or handed-over read

  // The one way the states change (under m), checked against the tables in every build (a
  // switch on two small values, on paths that already take a lock and make a system call).
  void Move(LaneWrite to) {
    if (!WriteMoveAllowed(writes, to)) [[unlikely]]
      LaneMoveFault("writing", int(writes), int(to));
    writes = to;
  }
  void Move(LaneReads to) {
    if (!ReadMoveAllowed(reads, to)) [[unlikely]]
      LaneMoveFault("reads", int(reads), int(to));
    reads = to;
  }
  // The I/O thread reads the connection (its reader may be running).
  bool Reading() const {
    return reads == LaneReads::HandedOver || reads == LaneReads::Serving ||
           reads == LaneReads::WaitsLock;
  }
  // Nothing more is written on it.
  bool Done() const {
    return writes == LaneWrite::Failed || writes == LaneWrite::Closing ||
           writes == LaneWrite::Released;
  }
};

// A lane for the descriptor `fd` (the lane then owns its close); `direct` as SendLane::direct.
std::shared_ptr<SendLane> NewSendLane(int fd, int32_t sockid, bool direct = false);

// While one lives on a thread, a direct lane that the thread's pushes schedule is written by
// this thread when the instance ends, instead of by an I/O thread: made before the process
// lock is taken, it ends after the lock is left, so the write (which on loopback wakes the peer
// inside the call) holds no lock of the layer. Nested, the outermost instance writes them.
class DirectWrites {
 public:
  DirectWrites();
  ~DirectWrites();
  DirectWrites(const DirectWrites&) = delete;
  DirectWrites& operator=(const DirectWrites&) = delete;
  void Owe(std::shared_ptr<SendLane> lane) { owed_.push_back(std::move(lane)); }

 private:
  std::vector<std::shared_ptr<SendLane>> owed_;
  DirectWrites* outer_;
};

// Gives the descriptor back to the layer (a connection that turns to SSL, whose writes are the
// reactor's): false, and nothing changed, while the lane still has bytes to write.
bool LaneDetach(SendLane& lane);
// Queues bytes, or a source, and wakes the lane's thread. Under the process lock.
void LanePush(SendLane& lane, std::string_view bytes);
void LanePush(SendLane& lane, std::unique_ptr<OutSource> source);
// True when nothing is queued or being written. Otherwise false, and once the lane drains the
// layer is told (LaneDrained, under the process lock).
bool LaneDrainedOrFollow(SendLane& lane);
// Bytes (and items) waiting or being written.
void LaneQueued(SendLane& lane, int32_t& items, int64_t& bytes);
// Drops what waits (what a thread writes now still goes).
void LaneClear(SendLane& lane);
// The write notice of a lane that found its socket full.
void LaneWritable(SendLane& lane);
// The layer lets go of the descriptor: closes it now, or after the write under way. 0 or the
// close's error number.
int32_t LaneRelease(SendLane& lane);
// Bytes written by every lane (the layer's ALLBYTESSENT adds them).
int64_t LaneBytesSent();

// Hands the connection's reads to the lane's I/O thread, `pending` being bytes received and
// not taken yet. Under the process lock, the descriptor out of the reactor's set.
void LaneHandOver(SendLane& lane, std::shared_ptr<LaneReader> reader, std::string pending);
// Takes handed-over reads back (the layer closes the connection): waits until the reader has
// returned, takes the descriptor out of the I/O thread's set and drops what was not taken.
// False when the reads were not handed over. Under the process lock.
bool LaneRecall(SendLane& lane);
// Takes the owner's lock `m` for a reader of `lane`: the owner's thread may hold it while it
// closes the connection, and that close does not wait for a reader waiting here. False, and `m`
// not held, when the reads were taken back meanwhile: the reader must then return false without
// touching the connection. The reader releases `m` before it returns; a DirectWrites made
// before the call has its replies written after that. The test build notes `m` at `where`.
#if MS_LOCKCHECK
bool LaneLock(SendLane& lane, rt::RecursiveMutex& m,
              const std::source_location& where = std::source_location::current());
#else
bool LaneLock(SendLane& lane, rt::RecursiveMutex& m);
#endif
// True while the lane waits for the socket to take more (a handed-over connection given back
// must have the reactor's write notice armed).
bool LaneBlocked(SendLane& lane);
// Bytes read on the I/O threads (the layer's ALLBYTESRECEIVED adds them).
int64_t LaneBytesReceived();

}  // namespace net
