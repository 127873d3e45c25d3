#include "net/send_lane.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/errors.h"
#include "net/handlers.h"
#include "rt/clock.h"
#include "rt/lock_rank.h"
#include "rt/mutex.h"

namespace net {

void LaneMoveFault(const char* what, int from, int to) {
  std::fprintf(stderr, "a lane's %s moved along no listed step (%d to %d)\n", what, from, to);
  std::abort();
}

namespace {

// Bytes one write hands the socket at most, and the pieces it gathers.
constexpr size_t kWriteMost = 256 * 1024;
constexpr int kMaxPieces = 64;
// Bytes a source is asked for at a time.
constexpr size_t kSourceStep = 64 * 1024;

std::atomic<int64_t> g_bytesSent{0};
std::atomic<int64_t> g_bytesReceived{0};

// Reads of a handed-over connection per readiness before the others get their turn, and the
// bytes of each.
constexpr int kReadsPerTurn = 16;
constexpr size_t kReadStep = 16384;

// One I/O thread: the lanes it has to write, and the handed-over connections it reads, all
// waited for on one epoll set (its wake-up eventfd has key 0, a connection its SockID + 1).
struct Writer {
  rt::Mutex m{rt::LockRank::kLaneList, "a lane I/O thread's lists"};
  std::vector<std::shared_ptr<SendLane>> ready;
  std::vector<std::shared_ptr<SendLane>> arrivals;  // handed over, not yet in the set
  bool sleeping = false;
  int epfd = -1;
  int wakefd = -1;
  // Adds a lane to one of its lists, waking the thread if it sleeps.
  void Add(std::vector<std::shared_ptr<SendLane>>& list, std::shared_ptr<SendLane> lane) {
    bool wake;
    {
      rt::MutexGuard g(m);
      list.push_back(std::move(lane));
      wake = sleeping;
    }
    if (!wake) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakefd, &one, sizeof one);
  }
};

thread_local DirectWrites* t_direct = nullptr;

// Runs the reader on the pending bytes of `lane` during a turn. False also when the reads were
// taken back meanwhile (the descriptor may be closed already).
bool TakeServing(LaneReader& reader, SendLane& lane) {
  bool go = reader.Take(lane, lane.in);
  if (go) {
    rt::MutexGuard g(lane.m);
    go = lane.reads == LaneReads::Serving;
  }
  return go;
}

void Run(SendLane& lane);
void Schedule(SendLane& lane);

// The calling thread serves the lane's turn, which its own close may have taken back meanwhile
// (under the lane's mutex).
bool InOwnTurn(const SendLane& lane) {
  return lane.serving_thread == std::this_thread::get_id();
}

// Tells the layer what a run owes it (LaneTell bits); no lock of the lane's held.
void Tell(SendLane& lane, uint8_t tell) {
  if (tell & kTellDrained) LaneDrained(lane);
  if (tell & kTellArmWrite) LaneArmWrite(lane);
  if (tell & (kTellFailed | kTellAborted)) LaneFailed(lane, (tell & kTellAborted) != 0);
}
Writer& WriterOf(const SendLane& lane);

// The events a handed-over connection is registered for: reads and the peer's close, and the
// socket's room while the lane waits for it.
uint32_t ReadEvents(const SendLane& lane) {
  return EPOLLIN | EPOLLRDHUP | EPOLLET |
         (lane.writes == LaneWrite::Blocked ? uint32_t(EPOLLOUT) : 0u);
}

// The I/O thread's own: the handed-over connections it reads, by SockID.
using Readers = std::map<int32_t, std::shared_ptr<SendLane>>;

// The reads are the layer's again (under the lane's mutex): the reader is told so before
// anyone can see the lane as the layer's, and is returned to be dropped once the mutex is left
// (dropping it may end the owner's session object). What was not taken is dropped.
std::shared_ptr<LaneReader> EndReads(SendLane& lane) {
  lane.Move(LaneReads::Layer);
  lane.in.clear();
  std::shared_ptr<LaneReader> reader = std::move(lane.reader);
  if (reader) reader->LetGo();
  return reader;
}

// Ends the hand-over from the I/O thread: out of its set, back to the layer with the bytes not
// taken. Called with `g` holding the lane's mutex; returns with it released.
void GiveBack(Writer& w, SendLane& lane, rt::UniqueGuard& g) {
  epoll_event ev{};
  ::epoll_ctl(w.epfd, EPOLL_CTL_DEL, lane.fd, &ev);
  std::string rest = std::move(lane.in);
  std::shared_ptr<LaneReader> reader = EndReads(lane);
  g.unlock();
  reader.reset();  // no lock of ours held
  LaneGiveBack(lane, std::move(rest));
}

// Reads a handed-over connection (only its pending bytes when `read` is false) and gives the
// reader what came. True when the socket may hold more than this turn read.
bool Serve(Writer& w, SendLane& lane, uint32_t events, bool read) {
  rt::UniqueGuard g(lane.m);
  if (lane.reads == LaneReads::Layer) return false;  // taken back by the layer
  if ((events & EPOLLOUT) && lane.writes == LaneWrite::Blocked) {
    lane.Move(LaneWrite::Idle);
    epoll_event ev{};
    ev.events = ReadEvents(lane);
    ev.data.u64 = uint64_t(lane.sockid) + 1;
    ::epoll_ctl(w.epfd, EPOLL_CTL_MOD, lane.fd, &ev);
    Schedule(lane);
  }
  // The peer's close, an error or a failed write: the layer's close handling takes over.
  bool back = lane.writes == LaneWrite::Failed || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
  bool more = false;
  uint8_t owed = kTellNone;
  if (!back) {
    lane.Move(LaneReads::Serving);
    lane.serving_thread = std::this_thread::get_id();
    const int fd = lane.fd;
    std::shared_ptr<LaneReader> reader = lane.reader;
    g.unlock();
    {
      // A close under the process lock waits for this turn (LaneRecall): the turn takes no lock
      // ranked before the lane's but its server's (LaneLock), and what a run made here owes
      // the layer is told after the turn.
      rt::WakerSpan span(rt::LockRank::kLane, rt::LockRank::kServer, "a lane reader's turn");
      if (!lane.in.empty() && !TakeServing(*reader, lane)) back = true;
      char buf[kReadStep];
      for (int i = 0; read && !back; ++i) {
        if (i == kReadsPerTurn) {
          more = true;
          break;
        }
        const int64_t when = rt::GetClock().MonoMs();
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          back = true;  // the end of the stream or an error: the layer's close handling sees it
          break;
        }
        g_bytesReceived += n;
        lane.lastActive = when;
        lane.in.append(buf, size_t(n));
        if (!TakeServing(*reader, lane)) back = true;
        if (size_t(n) < sizeof buf) break;  // drained: the next arrival brings a notice
      }
    }
    g.lock();
    lane.serving_thread = std::thread::id();
    lane.readDone.notify_all();
    owed = std::exchange(lane.owed, uint8_t(kTellNone));
    if (lane.reads == LaneReads::Recalled) {
      // Taken back during the turn: the rest is dropped, the reader let go of here.
      std::shared_ptr<LaneReader> ended = EndReads(lane);
      g.unlock();
      Tell(lane, owed);
      return false;  // the readers are dropped with no lock of ours held
    }
    lane.Move(LaneReads::HandedOver);
  }
  if (back)
    GiveBack(w, lane, g);
  else
    g.unlock();
  Tell(lane, owed);
  return more && !back;
}

void WriterLoop(Writer* w, int n) {
  const std::string name = "net send " + std::to_string(n);
  pthread_setname_np(pthread_self(), name.c_str());
  std::vector<std::shared_ptr<SendLane>> batch, arrived, again, again_next;
  Readers readers;
  epoll_event evs[64];
  for (;;) {
    {
      rt::MutexGuard g(w->m);
      w->sleeping = w->ready.empty() && w->arrivals.empty() && again.empty();
    }
    const int k = ::epoll_wait(w->epfd, evs, 64, w->sleeping ? -1 : 0);
    {
      rt::MutexGuard g(w->m);
      w->sleeping = false;
      batch.swap(w->ready);
      arrived.swap(w->arrivals);
    }
    // Serves a handed-over connection; one given back or recalled leaves the table.
    auto serve = [&](const std::shared_ptr<SendLane>& lane, uint32_t events, bool read) {
      if (Serve(*w, *lane, events, read)) again_next.push_back(lane);
      rt::MutexGuard g(lane->m);
      if (lane->reads == LaneReads::Layer) readers.erase(lane->sockid);
    };
    for (int i = 0; i < k; ++i) {
      const uint64_t key = evs[i].data.u64;
      if (key == 0) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(w->wakefd, &v, sizeof v);
        continue;
      }
      const auto it = readers.find(int32_t(key - 1));
      if (it != readers.end())
        serve(std::shared_ptr<SendLane>(it->second), evs[i].events, (evs[i].events & EPOLLIN) != 0);
    }
    for (auto& lane : again) serve(lane, 0, true);
    for (auto& lane : arrived) {
      {
        rt::MutexGuard g(lane->m);
        if (lane->reads == LaneReads::Layer) {  // taken back (here, or before it got here)
          readers.erase(lane->sockid);
          continue;
        }
        epoll_event ev{};
        ev.events = ReadEvents(*lane);
        ev.data.u64 = uint64_t(lane->sockid) + 1;
        ::epoll_ctl(w->epfd, EPOLL_CTL_ADD, lane->fd, &ev);
        readers[lane->sockid] = lane;
      }
      // What the owner had received already; the socket's own data brings a notice (a
      // descriptor added with data waiting reports it at once).
      serve(lane, 0, false);
    }
    arrived.clear();
    again.swap(again_next);
    again_next.clear();
    {
      // The replies just queued by the readers go out in this round.
      rt::MutexGuard g(w->m);
      for (auto& lane : w->ready) batch.push_back(std::move(lane));
      w->ready.clear();
    }
    for (auto& lane : batch) Run(*lane);
    batch.clear();
  }
}

// The I/O threads: one a core, at most eight, fixed for the life of the process (they hold
// nothing while idle). A handed-over session is answered on its thread, so sessions share a
// thread only beyond the cores. Never destroyed: a lane may still be handed over while static
// objects go away at exit.
std::vector<Writer*>& Writers() {
  static std::vector<Writer*>* writers = [] {
    auto* v = new std::vector<Writer*>;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int n = int(std::clamp(cores, 1u, 8u));
    for (int i = 0; i < n; ++i) {
      auto* w = new Writer;
      w->epfd = ::epoll_create1(EPOLL_CLOEXEC);
      w->wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = 0;
      if (w->epfd < 0 || w->wakefd < 0 ||
          ::epoll_ctl(w->epfd, EPOLL_CTL_ADD, w->wakefd, &ev) != 0) {
        if (w->epfd >= 0) ::close(w->epfd);
        if (w->wakefd >= 0) ::close(w->wakefd);
        delete w;
        break;
      }
      try {
        std::thread(WriterLoop, w, i).detach();
      } catch (const std::system_error&) {
        ::close(w->epfd);
        ::close(w->wakefd);
        delete w;
        break;
      }
      v->push_back(w);
    }
    return v;
  }();
  return *writers;
}

Writer& WriterOf(const SendLane& lane) {
  std::vector<Writer*>& ws = Writers();
  return *ws[size_t(lane.sockid) % ws.size()];
}

// What an item counts for in the queue: its bytes still to go and its source's weight.
int64_t Weight(const SendLane::Item& it) {
  return int64_t(it.bytes.size() - it.sent) + (it.source ? it.source->Weight() : 0);
}

// Hands the lane to its thread unless it is there already, has nothing to write or waits for
// the write notice. Called with the lane's mutex held; the thread's own mutex nests inside it.
void Schedule(SendLane& lane) {
  if (lane.writes != LaneWrite::Idle || lane.q.empty()) return;
  lane.Move(LaneWrite::Scheduled);
  if (lane.direct && t_direct) {
    t_direct->Owe(lane.shared_from_this());
    return;
  }
  Writer& w = WriterOf(lane);
  w.Add(w.ready, lane.shared_from_this());
}

void CloseFd(SendLane& lane, int32_t& result) {
  if (lane.fd < 0) return;
  if (::close(lane.fd) != 0 && errno != EINTR && errno != EBADF) result = WsaFromErrno(errno);
  lane.fd = -1;
}

void Push(SendLane& lane, SendLane::Item it) {
  rt::MutexGuard g(lane.m);
  if (lane.Done()) return;  // nothing more goes on this connection
  lane.queuedBytes += Weight(it);
  ++lane.queuedItems;
  lane.q.push_back(std::move(it));
  Schedule(lane);
}

enum class Wrote { All, Full, Error, SourceFailed };

// Writes the items in order as far as the socket takes them, popping those that went whole.
// `err` is the error number of a failed write.
Wrote WriteItems(SendLane& lane, int fd, std::deque<SendLane::Item>& items, int32_t& err) {
  iovec iov[kMaxPieces];
  while (!items.empty()) {
    SendLane::Item& head = items.front();
    if (head.sent == head.bytes.size()) {
      if (head.failed) return Wrote::SourceFailed;
      if (!head.source) {
        items.pop_front();
        continue;
      }
      head.bytes.clear();
      head.sent = 0;
      const OutSource::Step step = head.source->Fill(head.bytes, kSourceStep);
      if (step == OutSource::Step::Fail) return Wrote::SourceFailed;
      if (step == OutSource::Step::Done) head.source.reset();
      continue;
    }
    int pieces = 0;
    size_t total = 0;
    for (auto& it : items) {
      if (pieces == kMaxPieces || total >= kWriteMost) break;
      if (&it != &head && it.source && it.sent == it.bytes.size()) {
        // A later fetch makes its first bytes now, while the write is still short: pipelined
        // replies of small messages go out in one write instead of one each.
        if (total >= kSourceStep) break;
        it.bytes.clear();
        it.sent = 0;
        const OutSource::Step step = it.source->Fill(it.bytes, kSourceStep);
        if (step == OutSource::Step::Fail) {
          it.failed = true;
          it.bytes.clear();
          it.source.reset();
          break;
        }
        if (step == OutSource::Step::Done) it.source.reset();
      }
      const size_t left = it.bytes.size() - it.sent;
      if (left > 0) {
        const size_t take = std::min(left, kWriteMost - total);
        iov[pieces++] = iovec{it.bytes.data() + it.sent, take};
        total += take;
      }
      if (it.source) break;  // its further bytes are made when its turn comes
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(pieces);
    // Read before the write: the peer may act on what it got (a test move its clock) first.
    const int64_t when = rt::GetClock().MonoMs();
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = WsaFromErrno(errno);
      return err == WSAEWOULDBLOCK ? Wrote::Full : Wrote::Error;
    }
    g_bytesSent += n;
    lane.lastActive = when;
    size_t left = size_t(n);
    for (auto it = items.begin(); left > 0 && it != items.end(); ++it) {
      const size_t take = std::min(left, it->bytes.size() - it->sent);
      it->sent += take;
      left -= take;
    }
    // Part went: the next write takes more or finds the socket full.
  }
  return Wrote::All;
}

void Run(SendLane& lane) {
  rt::UniqueGuard g(lane.m);
  for (;;) {
    if (lane.writes == LaneWrite::Released) return;  // closed before its run
    if (lane.q.empty()) {
      lane.Move(LaneWrite::Idle);
      const bool tell = lane.followUp;
      lane.followUp = false;
      if (tell && InOwnTurn(lane)) {
        lane.owed |= kTellDrained;  // told when the turn is over
        return;
      }
      g.unlock();
      if (tell) LaneDrained(lane);
      return;
    }
    // A batch off the front; sources make their bytes as their turn comes, or ahead of it
    // while a write is short (WriteItems).
    std::deque<SendLane::Item> items;
    while (!lane.q.empty() && items.size() < size_t(kMaxPieces)) {
      items.push_back(std::move(lane.q.front()));
      lane.q.pop_front();
      lane.inflightBytes += Weight(items.back());
      ++lane.inflightItems;
      lane.queuedBytes -= Weight(items.back());
      --lane.queuedItems;
    }
    lane.Move(LaneWrite::Writing);
    const int fd = lane.fd;
    g.unlock();
    int32_t err = 0;
    const Wrote wrote = WriteItems(lane, fd, items, err);
    g.lock();
    lane.inflightBytes = 0;
    lane.inflightItems = 0;
    if (lane.writes == LaneWrite::Closing) {
      // The layer closed the connection while we wrote on it: the close was left to us.
      int32_t ignored = 0;
      CloseFd(lane, ignored);
      lane.Move(LaneWrite::Released);
      return;
    }
    if (wrote == Wrote::All) {
      lane.Move(LaneWrite::Scheduled);  // still this thread's: the loop takes what came
      continue;
    }
    if (wrote == Wrote::Full) {
      // What is left goes first, before what was queued meanwhile.
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        lane.queuedBytes += Weight(*it);
        ++lane.queuedItems;
        lane.q.push_front(std::move(*it));
      }
      lane.Move(LaneWrite::Blocked);
      if (lane.Reading()) {
        // Handed over: this thread's own set tells when the socket takes more.
        epoll_event ev{};
        ev.events = ReadEvents(lane);
        ev.data.u64 = uint64_t(lane.sockid) + 1;
        ::epoll_ctl(WriterOf(lane).epfd, EPOLL_CTL_MOD, lane.fd, &ev);
        return;
      }
      if (InOwnTurn(lane)) {
        lane.owed |= kTellArmWrite;  // taken back during the turn: told when it is over
        return;
      }
      g.unlock();
      LaneArmWrite(lane);
      return;
    }
    lane.failed = err ? err : WSAECONNABORTED;
    lane.Move(LaneWrite::Failed);
    lane.q.clear();
    lane.queuedBytes = 0;
    lane.queuedItems = 0;
    lane.followUp = false;
    const uint8_t tell = wrote == Wrote::SourceFailed ? kTellAborted : kTellFailed;
    if (InOwnTurn(lane)) {
      lane.owed |= tell;  // told when the turn is over
      return;
    }
    g.unlock();
    Tell(lane, tell);
    return;
  }
}

}  // namespace

std::shared_ptr<SendLane> NewSendLane(int fd, int32_t sockid, bool direct) {
  if (Writers().empty()) return nullptr;  // no thread could start: the owner's thread writes
  return std::make_shared<SendLane>(fd, sockid, direct);
}

DirectWrites::DirectWrites() : outer_(t_direct) {
  t_direct = this;
}

DirectWrites::~DirectWrites() {
  t_direct = outer_;
  // An outer instance writes them when it ends (after the outer lock it was made before).
  if (outer_) {
    for (std::shared_ptr<SendLane>& lane : owed_) outer_->Owe(std::move(lane));
    return;
  }
  // Scheduled for this thread: no other thread runs them meanwhile.
  for (const std::shared_ptr<SendLane>& lane : owed_) Run(*lane);
}

bool LaneDetach(SendLane& lane) {
  rt::MutexGuard g(lane.m);
  if (lane.writes == LaneWrite::Writing || !lane.q.empty() || lane.Reading()) return false;
  if (lane.writes == LaneWrite::Closing || lane.writes == LaneWrite::Released) return false;
  lane.Move(LaneWrite::Released);  // a run still scheduled ends at once
  lane.fd = -1;                    // not closed: it is the layer's again
  return true;
}

void LanePush(SendLane& lane, std::string_view bytes) {
  SendLane::Item it;
  it.bytes.assign(bytes);
  Push(lane, std::move(it));
}

void LanePush(SendLane& lane, std::unique_ptr<OutSource> source) {
  SendLane::Item it;
  it.source = std::move(source);
  Push(lane, std::move(it));
}

bool LaneDrainedOrFollow(SendLane& lane) {
  rt::MutexGuard g(lane.m);
  if (lane.Done() || (lane.q.empty() && lane.writes != LaneWrite::Writing)) return true;
  lane.followUp = true;
  return false;
}

void LaneQueued(SendLane& lane, int32_t& items, int64_t& bytes) {
  rt::MutexGuard g(lane.m);
  items = lane.queuedItems + lane.inflightItems;
  bytes = lane.queuedBytes + lane.inflightBytes;
}

void LaneClear(SendLane& lane) {
  std::deque<SendLane::Item> gone;
  rt::MutexGuard g(lane.m);
  gone.swap(lane.q);
  lane.queuedBytes = 0;
  lane.queuedItems = 0;
}

void LaneWritable(SendLane& lane) {
  rt::MutexGuard g(lane.m);
  if (lane.writes != LaneWrite::Blocked) return;
  lane.Move(LaneWrite::Idle);
  Schedule(lane);
}

int32_t LaneRelease(SendLane& lane) {
  rt::MutexGuard g(lane.m);
  lane.q.clear();
  lane.queuedBytes = 0;
  lane.queuedItems = 0;
  int32_t result = 0;
  switch (lane.writes) {
    case LaneWrite::Writing:
      lane.Move(LaneWrite::Closing);  // the writer closes it after its write
      break;
    case LaneWrite::Closing:
    case LaneWrite::Released:
      break;
    default:
      lane.Move(LaneWrite::Released);
      CloseFd(lane, result);
      break;
  }
  return result;
}

int64_t LaneBytesSent() {
  return g_bytesSent.load();
}

void LaneHandOver(SendLane& lane, std::shared_ptr<LaneReader> reader, std::string pending) {
  Writer& w = WriterOf(lane);
  {
    rt::MutexGuard g(lane.m);
    lane.Move(LaneReads::HandedOver);
    lane.reader = std::move(reader);
    lane.in = std::move(pending);
  }
  w.Add(w.arrivals, lane.shared_from_this());
}

bool LaneRecall(SendLane& lane) {
  std::shared_ptr<LaneReader> reader;
  {
    rt::UniqueGuard g(lane.m);
    // A reader answers one turn's commands without any lock of the layer: a short wait. Not for
    // a reader that waits for its owner's lock (it returns at once when it has it) nor for the
    // close its own command makes.
    lane.readDone.wait(g, [&] {
      return lane.reads != LaneReads::Serving || lane.serving_thread == std::this_thread::get_id();
    });
    if (!lane.Reading()) return false;
    epoll_event ev{};
    if (lane.fd >= 0) ::epoll_ctl(WriterOf(lane).epfd, EPOLL_CTL_DEL, lane.fd, &ev);
    // Between turns the reads are the layer's at once; during one, its thread ends the turn
    // taking nothing more, and lets go of the reader then.
    if (lane.reads == LaneReads::HandedOver)
      reader = EndReads(lane);
    else
      lane.Move(LaneReads::Recalled);
  }
  // Its thread forgets the connection when it next looks at its arrivals.
  Writer& w = WriterOf(lane);
  w.Add(w.arrivals, lane.shared_from_this());
  return true;
}

#if MS_LOCKCHECK
bool LaneLock(SendLane& lane, rt::RecursiveMutex& m, const std::source_location& where) {
#else
bool LaneLock(SendLane& lane, rt::RecursiveMutex& m) {
#endif
  {
    rt::MutexGuard g(lane.m);
    if (lane.reads != LaneReads::Serving) return false;  // taken back during the turn
    lane.Move(LaneReads::WaitsLock);
  }
  lane.readDone.notify_all();  // a close waiting for this reader need not
#if MS_LOCKCHECK
  m.lock(where);
#else
  m.lock();
#endif
  rt::MutexGuard g(lane.m);
  if (lane.reads == LaneReads::WaitsLock) {
    lane.Move(LaneReads::Serving);
    return true;
  }
  m.unlock();  // taken back meanwhile: the connection is the layer's
  return false;
}

bool LaneBlocked(SendLane& lane) {
  rt::MutexGuard g(lane.m);
  return lane.writes == LaneWrite::Blocked;
}

int64_t LaneBytesReceived() {
  return g_bytesReceived.load();
}

}  // namespace net
