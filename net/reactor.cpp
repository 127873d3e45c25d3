#include "net/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/handlers.h"
#include "net/resolver.h"
#include "net/ssl/ssl.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/lock.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/signal_stack.h"
#include "rt/thread.h"

namespace net {
namespace {

// The reactor's wake-up descriptor, shared with clock listeners and resolver workers that may
// still call it after the reactor has gone (then it does nothing).
struct Waker {
  rt::Mutex m{rt::LockRank::kLeaf, "the reactor's wake-up descriptor"};
  int fd = -1;
  void Wake() {
    rt::MutexGuard g(m);
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
};

struct Reactor {
  int epfd = -1;
  rt::Clock* clock = nullptr;  // the clock the deadline counts on
  int64_t deadline = 0;
  std::shared_ptr<Waker> waker;
  std::thread thread;
  std::atomic<bool> closeRequested{false};
  int clockListener = 0;
  // Start and end hand-shakes (no process lock involved).
  rt::Mutex m{rt::LockRank::kLeaf, "the reactor's start and end"};
  // Its thread registers with the runtime before it tells its start; its close-down takes the
  // process lock before it tells its end.
  rt::CondVar cv{rt::rank::kThreadRegistry, "the reactor's start"};
  rt::CondVar end_cv{rt::LockRank::kAnyLock, "the reactor's end"};
  int32_t threadNo = 0;
  bool started = false;
  bool ended = false;
};

// The current reactor; replaced only under the process lock, read by handlers under it.
Reactor* g_reactor = nullptr;

rt::Mutex g_observerMutex{rt::LockRank::kLeaf, "the reactor's observer"};
std::shared_ptr<std::function<void()>> g_observer;
std::atomic<bool> g_observed{false};

void NotifyObserver() {
  if (!g_observed.load(std::memory_order_relaxed)) return;
  std::shared_ptr<std::function<void()>> f;
  {
    rt::MutexGuard g(g_observerMutex);
    f = g_observer;
  }
  if (f) (*f)();
}

int64_t Mono() {
  return rt::GetClock().MonoMs();
}

int64_t TickPeriodMs() {
  const int32_t hs = State().recovery.GENERALTIMER;
  return int64_t(hs > 0 ? hs : 100) * 10;
}

void DeadSocket(SockKind kind, int32_t sockid, uint32_t ev) {
  const char* what = (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ? "FD_CLOSE"
                     : (ev & EPOLLIN)                          ? "FD_READ"
                     : (ev & EPOLLOUT)                         ? "FD_WRITE"
                                                               : "UNKNOWN";
  const char* table = kind == SockKind::Client ? "qSimpleClientSockets"
                      : kind == SockKind::Port ? "qSimplrIzavudListeningPorts"
                                               : "qSimplrIzavudConnections";
  NetLog(NET_LogInfo, "CallBackWindow", "Warning! A socket is dead. Got a ", what,
         " message for a socket that is no longer in ", table, ". SockID = ", sockid);
}

// Hands a notice to the handler of its record; a record that is gone (or whose descriptor
// closed earlier in the same batch) makes it a dead socket's notice.
template <class Table, class Handler>
void Route(Table& table, SockKind kind, int32_t sockid, uint32_t ev, Handler handler) {
  auto it = table.find(sockid);
  if (it == table.end() || it->second.fd < 0)
    DeadSocket(kind, sockid, ev);
  else
    handler(it->second, ev);
}

void Dispatch(uint64_t key, uint32_t ev) {
  const auto kind = SockKind(key >> 32);
  const auto sockid = int32_t(uint32_t(key));
  NetState& s = State();
  ++s.nesting;
  if (kind == SockKind::Client)
    Route(s.clients, kind, sockid, ev, SimpleClient_Async);
  else if (kind == SockKind::Port)
    Route(s.ports, kind, sockid, ev, SimplrIzavud_Event);
  else if (kind == SockKind::Accepted)
    Route(s.conns, kind, sockid, ev, SimplrIzavud_Async);
  --s.nesting;
}

void DrainLookups() {
  LookupResult r;
  while (TakeLookupResult(r)) {
    rt::LockGuard lock(33);
    SimpleAsyncDNS(r.handle, r.error, r.addr);
  }
}

void Loop(Reactor* r) {
  rt::SignalStackScope stack;
  const int32_t me = rt::Attach("NetCallBack");
  {
    rt::MutexGuard g(r->m);
    r->threadNo = me;
    r->started = true;
  }
  r->cv.notify_all();

  rt::Clock* clock = r->clock;
  int64_t deadline = r->deadline;
  epoll_event evs[64];
  while (!r->closeRequested.load()) {
    if (&rt::GetClock() != clock) {  // another clock installed: tick on it at once
      clock = &rt::GetClock();
      deadline = Mono();
      TimerJobNote("ClockChanged");
    }
    int64_t wait = deadline - Mono();
    if (wait < 0) wait = 0;
    if (wait > 1000) wait = 1000;  // a manual clock may jump: look again at least each second
    const int n = ::epoll_wait(r->epfd, evs, 64, int(wait));
    for (int i = 0; i < n; ++i) {
      const uint64_t key = evs[i].data.u64;
      if (SockKind(key >> 32) == SockKind::Wake) {
        uint64_t v;
        [[maybe_unused]] ssize_t k = ::read(r->waker->fd, &v, sizeof v);
        continue;
      }
      PostBatch posts;
      {
        rt::LockGuard lock(31);
        Dispatch(key, evs[i].events);
      }
    }
    DrainLookups();
    if (r->closeRequested.load()) break;
    if (Mono() >= deadline) {
      rt::LockGuard lock(32);
      TimerWork();  // the timer stands still while its work runs
      deadline = Mono() + TickPeriodMs();
      TimerJobNote("TickDone");
    }
    NotifyObserver();
  }
  {
    rt::LockGuard lock(34);
    CloseDownWork();
    NetState& s = State();
    s.callbackThread = 0;
    s.open = 0;
    g_reactor = nullptr;
    NetDLLLog("Wirelace Call Back Window Closed.", "CallBackWindowSrc", NET_LogInfo);
  }
  SslThreadEnd();
  SetLookupWaker(nullptr);
  rt::RemoveClockListener(r->clockListener);
  {
    rt::MutexGuard g(r->waker->m);
    ::close(r->waker->fd);
    r->waker->fd = -1;
  }
  ::close(r->epfd);
  rt::Detach();
  {
    rt::MutexGuard g(r->m);
    r->ended = true;
  }
  r->end_cv.notify_all();
}

// The reactor whose thread may still need joining (kept after it ends, until joined); under
// the process lock. Shared with the callers waiting for its end outside the lock.
std::shared_ptr<Reactor>& Joinable() {
  static auto* p = new std::shared_ptr<Reactor>;
  return *p;
}

}  // namespace

int32_t ReactorStart() {
  rt::LockGuard lock(40);
  // An earlier reactor that ended (or is ending) is joined first; one that will not end keeps
  // its place, and no second thread starts beside it. The join gives the lock up while it
  // waits, so another caller may have started a reactor meanwhile: that one is then the answer.
  while (Joinable()) {
    if (g_reactor) return g_reactor->threadNo;
    if (!ReactorJoin(5000)) return 0;
  }
  auto r = std::make_shared<Reactor>();
  r->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  const int wfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (r->epfd < 0 || wfd < 0) {
    if (r->epfd >= 0) ::close(r->epfd);
    if (wfd >= 0) ::close(wfd);
    return 0;
  }
  r->waker = std::make_shared<Waker>();
  r->waker->fd = wfd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = SockKey(SockKind::Wake, 0);
  ::epoll_ctl(r->epfd, EPOLL_CTL_ADD, wfd, &ev);
  std::weak_ptr<Waker> weak = r->waker;
  r->clockListener = rt::AddClockListener([weak] {
    if (auto w = weak.lock()) w->Wake();
  });
  SetLookupWaker([weak] {
    if (auto w = weak.lock()) w->Wake();
  });
  r->clock = &rt::GetClock();
  r->deadline = Mono() + TickPeriodMs();
  Reactor* raw = r.get();
  g_reactor = raw;
  try {
    raw->thread = std::thread(Loop, raw);
  } catch (const std::system_error&) {
    g_reactor = nullptr;
    SetLookupWaker(nullptr);
    rt::RemoveClockListener(raw->clockListener);
    ::close(wfd);
    raw->waker->fd = -1;
    ::close(raw->epfd);
    return 0;
  }
  rt::UniqueGuard g(raw->m);
  raw->cv.wait(g, [&] { return raw->started; });
  const int32_t no = raw->threadNo;
  g.unlock();
  Joinable() = std::move(r);
  return no;
}

void ReactorRequestClose() {
  Reactor* r = g_reactor;
  if (!r) return;
  r->closeRequested = true;
  r->waker->Wake();
}

bool ReactorJoin(int64_t timeout_ms) {
  rt::LockGuard lock(41);
  const std::shared_ptr<Reactor> r = Joinable();
  if (!r) return true;
  {
    // The reactor's close-down needs the process lock: wait for its end holding no lock at
    // all, so no caller that holds the process lock can be waiting on something we hold.
    rt::LockGap gap;
    rt::UniqueGuard g(r->m);
    if (!r->end_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return r->ended; }))
      return false;
  }
  // Several callers may have waited for the same end: the first one back joins it, in a gap
  // of the process lock as every wait for a thread's end (the thread may take any lock on its
  // way out).
  if (Joinable() == r) {
    std::thread ended = std::move(r->thread);
    Joinable().reset();
    rt::LockGap gap;
    rt::Join(ended);
  }
  return true;
}

void SetReactorObserver(std::function<void()> observer) {
  rt::MutexGuard g(g_observerMutex);
  g_observer = observer ? std::make_shared<std::function<void()>>(std::move(observer)) : nullptr;
  g_observed = g_observer != nullptr;
}

int ReactorEpoll() {
  return g_reactor ? g_reactor->epfd : -1;
}

namespace {

void Apply(int fd, Selection& sel, uint64_t key, uint32_t want) {
  const int ep = ReactorEpoll();
  if (!sel.on || fd < 0 || ep < 0) want = 0;
  if (want == sel.armed) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = key;
  if (want == 0) {
    if (ep >= 0 && fd >= 0) ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, &ev);
    sel.armed = 0;
    return;
  }
  int rc = ::epoll_ctl(ep, sel.armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
  // The set may know the descriptor better than we do; either way it must end registered.
  if (rc != 0 && errno == EEXIST)
    rc = ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
  else if (rc != 0 && errno == ENOENT)
    rc = ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0)
    NetLog(NET_LogError, "WSAAsyncSelect", "Error registering socket ", fd,
           " for notices. Error = ", errno);
  sel.armed = rc == 0 ? want : 0;
}

}  // namespace

void ArmConn(Conn& c, SockKind kind) {
  bool connecting = false;
  if (kind == SockKind::Client) {
    const auto& cl = static_cast<const ClientSocket&>(c);
    connecting = cl.ASYNCOPENINPROGRESS && !cl.GOTFD_CONNECT;
  }
  // A half-open connection has nothing more to read and its peer's close was seen already.
  // Reads stay registered while the owner has its last read still to take (the notice is
  // remembered in mayRead): pausing and resuming a connection changes nothing in the set.
  uint32_t want = c.halfOpen || c.handedOver ? 0u : uint32_t(EPOLLIN | EPOLLRDHUP);
  if ((c.WAITINGFORFD_WRITE || connecting) && !c.handedOver) want |= EPOLLOUT;
  if (want) want |= EPOLLET;
  Apply(c.fd, c.sel, SockKey(kind, c.SOCKID), want);
}

void ArmPort(ListeningPort& p) {
  const uint32_t want = (p.in.paused || p.acceptPaused) ? 0u : uint32_t(EPOLLIN);
  Apply(p.fd, p.sel, SockKey(SockKind::Port, p.SOCKID), want);
}

void Deselect(int fd, Selection& sel) {
  sel.on = false;
  Apply(fd, sel, 0, 0);
}

}  // namespace net
