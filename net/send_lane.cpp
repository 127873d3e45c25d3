#include "net/send_lane.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "net/errors.h"
#include "net/handlers.h"
#include "rt/clock.h"

namespace net {
namespace {

// Bytes one write hands the socket at most, and the pieces it gathers.
constexpr size_t kWriteMost = 256 * 1024;
constexpr int kMaxPieces = 64;
// Bytes a source is asked for at a time.
constexpr size_t kSourceStep = 64 * 1024;

std::atomic<int64_t> g_bytesSent{0};

// One I/O thread and the lanes it has to write.
struct Writer {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::shared_ptr<SendLane>> ready;
  bool sleeping = false;
};

void Run(SendLane& lane);

void WriterLoop(Writer* w, int n) {
  const std::string name = "net send " + std::to_string(n);
  pthread_setname_np(pthread_self(), name.c_str());
  std::vector<std::shared_ptr<SendLane>> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(w->m);
      w->sleeping = true;
      w->cv.wait(g, [&] { return !w->ready.empty(); });
      w->sleeping = false;
      batch.swap(w->ready);
    }
    for (auto& lane : batch) Run(*lane);
    batch.clear();
  }
}

// The I/O threads: a few, fixed, for the life of the process (they hold nothing while idle).
// Never destroyed: a lane may still be handed over while static objects go away at exit.
std::vector<Writer*>& Writers() {
  static std::vector<Writer*>* writers = [] {
    auto* v = new std::vector<Writer*>;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int n = int(std::clamp(cores / 2, 1u, 4u));
    for (int i = 0; i < n; ++i) {
      auto* w = new Writer;
      try {
        std::thread(WriterLoop, w, i).detach();
      } catch (const std::system_error&) {
        delete w;
        break;
      }
      v->push_back(w);
    }
    return v;
  }();
  return *writers;
}

// What an item counts for in the queue: its bytes still to go and its source's weight.
int64_t Weight(const SendLane::Item& it) {
  return int64_t(it.bytes.size() - it.sent) + (it.source ? it.source->Weight() : 0);
}

// Hands the lane to its thread unless it is there already, has nothing to write or waits for
// the write notice. Called with the lane's mutex held; the thread's own mutex nests inside it.
void Schedule(SendLane& lane) {
  if (lane.scheduled || lane.blocked || lane.released || lane.failed || lane.q.empty()) return;
  std::vector<Writer*>& ws = Writers();
  lane.scheduled = true;
  Writer& w = *ws[size_t(lane.sockid) % ws.size()];
  bool wake;
  {
    std::lock_guard<std::mutex> g(w.m);
    w.ready.push_back(lane.shared_from_this());
    wake = w.sleeping;
  }
  if (wake) w.cv.notify_one();
}

void CloseFd(SendLane& lane, int32_t& result) {
  if (lane.fd < 0) return;
  if (::close(lane.fd) != 0 && errno != EINTR && errno != EBADF) result = WsaFromErrno(errno);
  lane.fd = -1;
}

void Push(SendLane& lane, SendLane::Item it) {
  std::lock_guard<std::mutex> g(lane.m);
  if (lane.released || lane.failed) return;  // nothing more goes on this connection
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
      const size_t left = it.bytes.size() - it.sent;
      if (pieces == kMaxPieces || total >= kWriteMost) break;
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
  std::unique_lock<std::mutex> g(lane.m);
  for (;;) {
    if (lane.released) {
      lane.scheduled = false;
      return;
    }
    if (lane.failed || lane.q.empty()) {
      lane.scheduled = false;
      const bool tell = lane.followUp;
      lane.followUp = false;
      g.unlock();
      if (tell) LaneDrained(lane);
      return;
    }
    // A batch off the front: up to the first source, which makes its bytes as they go.
    std::deque<SendLane::Item> items;
    while (!lane.q.empty() && items.size() < size_t(kMaxPieces)) {
      items.push_back(std::move(lane.q.front()));
      lane.q.pop_front();
      lane.inflightBytes += Weight(items.back());
      ++lane.inflightItems;
      lane.queuedBytes -= Weight(items.back());
      --lane.queuedItems;
      if (items.back().source) break;
    }
    lane.busy = true;
    const int fd = lane.fd;
    g.unlock();
    int32_t err = 0;
    const Wrote wrote = WriteItems(lane, fd, items, err);
    g.lock();
    lane.busy = false;
    lane.inflightBytes = 0;
    lane.inflightItems = 0;
    if (lane.released) {
      // The layer closed the connection while we wrote on it: the close was left to us.
      int32_t ignored = 0;
      CloseFd(lane, ignored);
      lane.scheduled = false;
      return;
    }
    if (wrote == Wrote::All) continue;
    if (wrote == Wrote::Full) {
      // What is left goes first, before what was queued meanwhile.
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        lane.queuedBytes += Weight(*it);
        ++lane.queuedItems;
        lane.q.push_front(std::move(*it));
      }
      lane.scheduled = false;
      lane.blocked = true;
      g.unlock();
      LaneArmWrite(lane);
      return;
    }
    lane.failed = err ? err : WSAECONNABORTED;
    lane.q.clear();
    lane.queuedBytes = 0;
    lane.queuedItems = 0;
    lane.scheduled = false;
    lane.followUp = false;
    g.unlock();
    LaneFailed(lane, wrote == Wrote::SourceFailed);
    return;
  }
}

}  // namespace

std::shared_ptr<SendLane> NewSendLane(int fd, int32_t sockid) {
  if (Writers().empty()) return nullptr;  // no thread could start: the owner's thread writes
  return std::make_shared<SendLane>(fd, sockid);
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
  std::lock_guard<std::mutex> g(lane.m);
  if (lane.released || lane.failed || (lane.q.empty() && !lane.busy)) return true;
  lane.followUp = true;
  return false;
}

void LaneQueued(SendLane& lane, int32_t& items, int64_t& bytes) {
  std::lock_guard<std::mutex> g(lane.m);
  items = lane.queuedItems + lane.inflightItems;
  bytes = lane.queuedBytes + lane.inflightBytes;
}

void LaneClear(SendLane& lane) {
  std::deque<SendLane::Item> gone;
  std::lock_guard<std::mutex> g(lane.m);
  gone.swap(lane.q);
  lane.queuedBytes = 0;
  lane.queuedItems = 0;
}

void LaneWritable(SendLane& lane) {
  std::lock_guard<std::mutex> g(lane.m);
  lane.blocked = false;
  Schedule(lane);
}

int32_t LaneRelease(SendLane& lane) {
  std::lock_guard<std::mutex> g(lane.m);
  lane.released = true;
  lane.q.clear();
  lane.queuedBytes = 0;
  lane.queuedItems = 0;
  int32_t result = 0;
  if (!lane.busy) CloseFd(lane, result);
  return result;
}

int64_t LaneBytesSent() {
  return g_bytesSent.load();
}

}  // namespace net
