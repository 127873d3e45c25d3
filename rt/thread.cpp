#include "rt/thread.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "rt/clock.h"
#include "rt/lock.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/signal_stack.h"
#include "rt/trace.h"

namespace rt {
namespace {

struct Timer {
  int32_t period_hs = 0;
  int64_t due_ms = 0;
};

struct ThreadCtx {
  ThreadNo no = 0;
  std::string name;
  bool started = false;  // by Start (joinable), not attached
  rt::Mutex m{rt::rank::kThreadQueue, "a thread's event queue"};
  // A poster reaches the queue through the windows and the threads' registry.
  rt::CondVar cv{rt::rank::kWindowRegistry, "a thread's events"};
  std::deque<Event> q;
  std::map<int, Timer> timers;
  bool ended = false;
  bool wake = false;
  uint64_t pushed = 0;  // events ever queued: a waiter sleeps until this moves
};

struct Registry {
  rt::Mutex m{rt::rank::kThreadRegistry, "the runtime's threads"};
  rt::CondVar ended_cv{rt::LockRank::kAnyLock, "a thread's end"};
  std::map<ThreadNo, std::shared_ptr<ThreadCtx>> live;
  std::function<void()> on_start, on_end;
  int clock_listener = 0;
};

Registry& Reg() {
  static Registry* r = [] {
    auto* reg = new Registry;  // never destroyed: threads may outlive static destruction
    return reg;
  }();
  return *r;
}

thread_local std::shared_ptr<ThreadCtx> t_ctx;
thread_local int t_desk = 0;       // the desk the thread acts for now
thread_local int t_base_desk = 0;  // the desk it acts for between desks' events (its starter's)

void EnsureClockListener() {
  static std::once_flag once;
  std::call_once(once, [] { Reg().clock_listener = AddClockListener([] { WakeAll(); }); });
}

// Registers a context under the lowest free number. Caller holds Reg().m.
std::shared_ptr<ThreadCtx> NewCtxLocked(const std::string& name, bool started) {
  auto ctx = std::make_shared<ThreadCtx>();
  ThreadNo n = 1;
  while (Reg().live.count(n)) ++n;
  ctx->no = n;
  ctx->name = name;
  ctx->started = started;
  Reg().live[n] = ctx;
  return ctx;
}

void EndCtx(const std::shared_ptr<ThreadCtx>& ctx) {
  {
    rt::MutexGuard g(ctx->m);
    ctx->ended = true;
    ctx->q.clear();
    ctx->timers.clear();
  }
  rt::MutexGuard g(Reg().m);
  auto it = Reg().live.find(ctx->no);
  if (it != Reg().live.end() && it->second == ctx) Reg().live.erase(it);
  Reg().ended_cv.notify_all();
}

std::shared_ptr<ThreadCtx> Find(ThreadNo n) {
  rt::MutexGuard g(Reg().m);
  auto it = Reg().live.find(n);
  return it == Reg().live.end() ? nullptr : it->second;
}

bool Matches(const Event& e, int window) {
  return e.window == 0 || window == 0 || e.window == window;
}

}  // namespace

ThreadNo Current() {
  return t_ctx ? t_ctx->no : 0;
}

ThreadNo Attach(const std::string& name) {
  if (t_ctx) return t_ctx->no;
  EnsureClockListener();
  rt::MutexGuard g(Reg().m);
  t_ctx = NewCtxLocked(name, false);
  return t_ctx->no;
}

void Detach() {
  if (!t_ctx) return;
  EndCtx(t_ctx);
  t_ctx.reset();
}

void SetThreadHooks(std::function<void()> on_start, std::function<void()> on_end) {
  rt::MutexGuard g(Reg().m);
  Reg().on_start = std::move(on_start);
  Reg().on_end = std::move(on_end);
}

namespace {

// System threads kept for StartPooled: each runs a procedure, then waits a while for the next.
struct Pool {
  rt::Mutex m{rt::LockRank::kLeaf, "the thread pool"};
  rt::CondVar cv{rt::LockRank::kAnyLock, "a pooled thread's next job"};
  std::deque<std::function<void()>> jobs;
  int idle = 0;
};
constexpr auto kPoolIdle = std::chrono::seconds(5);

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: idle threads wait on it until they end
  return *pool;
}

void PoolThread(std::function<void()> job) {
  Pool& p = ThePool();
  for (;;) {
    job();
    job = nullptr;
    rt::UniqueGuard g(p.m);
    ++p.idle;
    const bool more = p.cv.wait_for(g, kPoolIdle, [&] { return !p.jobs.empty(); });
    --p.idle;
    if (!more) return;
    job = std::move(p.jobs.front());
    p.jobs.pop_front();
  }
}

// Runs `body` on an idle pool thread, or on a new one; false when none could be started.
bool RunPooled(std::function<void()> body) {
  Pool& p = ThePool();
  {
    rt::MutexGuard g(p.m);
    if (p.idle > int(p.jobs.size())) {  // an idle thread takes it: it leaves only when none waits
      p.jobs.push_back(std::move(body));
      p.cv.notify_one();
      return true;
    }
  }
  try {
    std::thread(PoolThread, std::move(body)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The body of a started thread: the procedure between the runtime's own set-up and ending.
std::function<void()> ThreadBody(std::shared_ptr<ThreadCtx> ctx, std::function<void()> proc,
                                 std::function<void()> on_start, std::function<void()> on_end) {
  return [ctx, proc = std::move(proc), on_start, on_end, desk = t_desk] {
    t_ctx = ctx;
    t_desk = t_base_desk = desk;
    SignalStackScope stack;  // a stack overflow on the thread is reported too
    if (on_start) on_start();
    proc();
    if (on_end) on_end();
    if (ProcessLock().HeldByMe()) {
      Trace("Runtime", "Error. Thread " + std::to_string(ctx->no) + " ended holding the lock.");
      ProcessLock().ReleaseAll();
    }
    t_ctx.reset();
    EndCtx(ctx);
  };
}

ThreadNo StartOn(bool pooled, std::function<void()> proc, const std::string& name) {
  EnsureClockListener();
  std::shared_ptr<ThreadCtx> ctx;
  std::function<void()> on_start, on_end;
  {
    rt::MutexGuard g(Reg().m);
    ctx = NewCtxLocked(name, true);
    on_start = Reg().on_start;
    on_end = Reg().on_end;
  }
  std::function<void()> body = ThreadBody(ctx, std::move(proc), on_start, on_end);
  bool started = true;
  if (pooled) {
    started = RunPooled(std::move(body));
  } else {
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    EndCtx(ctx);
    return 0;
  }
  return ctx->no;
}

}  // namespace

ThreadNo Start(std::function<void()> proc, const std::string& name) {
  return StartOn(false, std::move(proc), name);
}

ThreadNo StartPooled(std::function<void()> proc, const std::string& name) {
  return StartOn(true, std::move(proc), name);
}

bool Post(ThreadNo thread, int32_t event, int32_t control, int64_t param, int window) {
  // What a desk's event causes acts for that desk too.
  return PostEvent(thread, Event{event, control, param, window, 0, t_desk});
}

bool PostEvent(ThreadNo thread, const Event& ev) {
  auto ctx = Find(thread);
  if (!ctx) return false;
  {
    rt::MutexGuard g(ctx->m);
    if (ctx->ended) return false;
    ctx->q.push_back(ev);
    ++ctx->pushed;
  }
  ctx->cv.notify_all();
  return true;
}

namespace {

// Takes a queued event or a due timer for `window`; fills `wait_ms` with how long the
// earliest timer is off when nothing is ready. Caller holds ctx->m.
bool TakeReady(ThreadCtx& ctx, int window, Event& ev, int64_t& wait_ms) {
  for (auto it = ctx.q.begin(); it != ctx.q.end(); ++it) {
    if (Matches(*it, window)) {
      ev = *it;
      ctx.q.erase(it);
      return true;
    }
  }
  const int64_t now = GetClock().MonoMs();
  wait_ms = -1;
  for (auto& [w, t] : ctx.timers) {
    if (t.period_hs <= 0 || (window != 0 && w != window)) continue;
    if (t.due_ms <= now) {
      t.due_ms = now + int64_t(t.period_hs) * 10;
      ev = Event{EVENT_Timer, 0, w, w, 0};
      return true;
    }
    const int64_t left = t.due_ms - now;
    if (wait_ms < 0 || left < wait_ms) wait_ms = left;
  }
  return false;
}

bool NextEventImpl(Event& ev, int64_t timeout_ms, int window) {
  assert(t_ctx && "NextEvent on a thread the runtime does not know");
#ifndef NDEBUG
  // A thread must not wait for events while holding the process lock: every other thread
  // would stop with it.
  assert(!ProcessLock().HeldByMe() && "event loop entered holding the process lock");
#endif
  ThreadCtx& ctx = *t_ctx;
  const auto start = std::chrono::steady_clock::now();
  rt::UniqueGuard g(ctx.m);
  for (;;) {
    int64_t wait_ms = -1;
    if (TakeReady(ctx, window, ev, wait_ms)) {
      // An event a desk caused acts for it; any other (a timer, the program's own) for the
      // thread's own desk, so that what the program does later is not put down to the desk
      // whose event came last.
      t_desk = ev.desk != 0 ? ev.desk : t_base_desk;
      return true;
    }
    if (timeout_ms >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      if (spent >= timeout_ms) return false;
      const int64_t left = timeout_ms - spent;
      if (wait_ms < 0 || left < wait_ms) wait_ms = left;
    }
    // Waits are capped so that a manual clock (which wakes us when moved) and a real one
    // both re-check their timers.
    if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
    // Events queued for another window of this thread do not wake us: only new ones do.
    const uint64_t seen = ctx.pushed;
    ctx.cv.wait_for(g, std::chrono::milliseconds(wait_ms),
                    [&] { return ctx.wake || ctx.pushed != seen; });
    ctx.wake = false;
  }
}

}  // namespace

int CurrentDesk() {
  return t_desk;
}

void SetCurrentDesk(int desk) {
  t_desk = t_base_desk = desk;
}

Event NextEvent(int window) {
  Event ev;
  NextEventImpl(ev, -1, window);
  return ev;
}

bool NextEvent(Event& ev, int64_t timeout_ms, int window) {
  return NextEventImpl(ev, timeout_ms < 0 ? 0 : timeout_ms, window);
}

size_t Pending() {
  if (!t_ctx) return 0;
  rt::MutexGuard g(t_ctx->m);
  return t_ctx->q.size();
}

void SetTimer(int window, int32_t hundredths) {
  assert(t_ctx && "SetTimer on a thread the runtime does not know");
  if (!t_ctx) return;
  {
    rt::MutexGuard g(t_ctx->m);
    if (hundredths <= 0) {
      t_ctx->timers.erase(window);
    } else {
      t_ctx->timers[window] = Timer{hundredths, GetClock().MonoMs() + int64_t(hundredths) * 10};
    }
  }
  t_ctx->cv.notify_all();
}

int32_t GetTimer(int window) {
  if (!t_ctx) return 0;
  rt::MutexGuard g(t_ctx->m);
  auto it = t_ctx->timers.find(window);
  return it == t_ctx->timers.end() ? 0 : it->second.period_hs;
}

int NewWindowId() {
  static std::atomic<int> next{1};
  return next.fetch_add(1);
}

bool IsAlive(ThreadNo thread) {
  return Find(thread) != nullptr;
}

std::vector<ThreadNo> LiveThreads() {
  std::vector<ThreadNo> out;
  rt::MutexGuard g(Reg().m);
  for (auto& [n, ctx] : Reg().live) out.push_back(n);
  return out;
}

std::string ThreadName(ThreadNo thread) {
  auto ctx = Find(thread);
  return ctx ? ctx->name : std::string();
}

#if MS_LOCKCHECK
bool Join(ThreadNo thread, int64_t timeout_ms, const std::source_location& where) {
  if (timeout_ms > 0) WaitChecked(LockRank::kAnyLock, "a thread's end", nullptr, where);
#else
bool Join(ThreadNo thread, int64_t timeout_ms) {
#endif
  auto ctx = Find(thread);
  if (!ctx) return true;
  rt::UniqueGuard g(Reg().m);
  return Reg().ended_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = Reg().live.find(thread);
    return it == Reg().live.end() || it->second != ctx;
  });
}

#if MS_LOCKCHECK
void Join(std::thread& thread, LockRank waker, const std::source_location& where) {
  WaitChecked(waker, "a thread's end", nullptr, where);
#else
void Join(std::thread& thread, LockRank) {
#endif
  thread.join();
}

#if MS_LOCKCHECK
bool JoinAll(int64_t timeout_ms, const std::source_location& where) {
  if (timeout_ms > 0) WaitChecked(LockRank::kAnyLock, "the threads' ends", nullptr, where);
#else
bool JoinAll(int64_t timeout_ms) {
#endif
  rt::UniqueGuard g(Reg().m);
  return Reg().ended_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
    for (auto& [n, ctx] : Reg().live)
      if (ctx->started && ctx != t_ctx) return false;
    return true;
  });
}

void WakeAll() {
  std::vector<std::shared_ptr<ThreadCtx>> all;
  {
    rt::MutexGuard g(Reg().m);
    for (auto& [n, ctx] : Reg().live) all.push_back(ctx);
  }
  for (auto& ctx : all) {
    {
      rt::MutexGuard g(ctx->m);
      ctx->wake = true;
    }
    ctx->cv.notify_all();
  }
}

}  // namespace rt
