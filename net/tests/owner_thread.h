// A runtime thread with an event loop for tests: it runs functions handed to it and passes every
// other event to its objects' TakeEvent. The networking tests and the servers' test hosts share
// it (header only: each test program compiles what it uses).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/netsimple.h"
#include "net/ssl/ssl.h"
#include "rt/lock.h"
#include "rt/thread.h"

namespace nettest {

class OwnerThread {
 public:
  // `waitMs` bounds each Run and the wait for the loop's end; `atEnd` runs on the thread after
  // its loop has ended (to let go of what the thread holds).
  explicit OwnerThread(std::string name = "owner", int64_t waitMs = 15000,
                       std::function<void()> atEnd = nullptr)
      : name_(std::move(name)), waitMs_(waitMs), atEnd_(std::move(atEnd)) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    no_ = rt::Start(
        [&] {
          {
            // Notified under the lock: the waiter, once woken, leaves and destroys `cv`.
            std::lock_guard<std::mutex> g(m);
            started = true;
            cv.notify_all();
          }
          Loop();
        },
        name_);
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return started; });
  }

  ~OwnerThread() {
    rt::Post(no_, kStopEvent);
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::milliseconds(waitMs_), [&] { return ended_; });
  }

  OwnerThread(const OwnerThread&) = delete;
  OwnerThread& operator=(const OwnerThread&) = delete;

  // Runs `f` on the thread and waits for it to finish.
  void Run(const std::function<void()>& f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
      std::lock_guard<std::mutex> g(m_);
      jobs_.push_back([&] {
        f();
        std::lock_guard<std::mutex> g2(m);
        done = true;
        cv.notify_all();
      });
    }
    rt::Post(no_, kRunEvent);
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::milliseconds(waitMs_), [&] { return done; }))
      throw std::runtime_error("thread \"" + name_ + "\" did not run the job in time");
  }

  // The value of `f` computed on the thread (objects' fields are read there, not here).
  template <class F>
  auto Get(F f) {
    decltype(f()) v{};
    Run([&] { v = f(); });
    return v;
  }

  // Objects whose TakeEvent the loop calls; events that come while there is none are dropped.
  void Add(net::NetSimple* obj) {
    Run([&] { objs_.push_back(obj); });
  }
  void Remove(net::NetSimple* obj) {
    Run([&] { std::erase(objs_, obj); });
  }
  // The same from a job running on the thread: the object takes no event from now on, as if
  // its thread had ended.
  void RemoveHere(net::NetSimple* obj) { std::erase(objs_, obj); }

  // Runs `f` on the thread after every event its objects have taken (empty: none), with the
  // process lock held, so that the reactor changes nothing the hook reads while it runs. The
  // event itself runs as in the program, without the lock: the reactor may send some of what it
  // queued before the hook looks, never more than the peer takes.
  void AfterEachEvent(std::function<void()> f) {
    Run([&] { after_ = std::move(f); });
  }

  rt::ThreadNo No() const { return no_; }

  // Events the loop has taken so far (its own run/stop events left out).
  int64_t EventsTaken() {
    std::lock_guard<std::mutex> g(m_);
    return taken_;
  }
  // Waits until more than `n` events have been taken (at most `ms`; the thread's bound when
  // left out, as in WaitFor).
  bool WaitEventsTaken(int64_t n) { return WaitEventsTaken(n, waitMs_); }
  bool WaitEventsTaken(int64_t n, int64_t ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return taken_ > n; });
  }

  // Waits until `pred`, checked on the thread after each event it takes, holds.
  bool WaitFor(const std::function<bool()>& pred) { return WaitFor(pred, waitMs_); }
  bool WaitFor(const std::function<bool()>& pred, int64_t ms) {
    {
      std::lock_guard<std::mutex> g(m_);
      watch_ = pred;
      watchHeld_ = false;
    }
    // Events taken before the watch was set are covered by this check, which the thread runs
    // after them; later events are checked by the loop.
    Run([&] {
      std::lock_guard<std::mutex> g(m_);
      if (pred()) watchHeld_ = true;
    });
    std::unique_lock<std::mutex> g(m_);
    const bool held = cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return watchHeld_; });
    watch_ = nullptr;
    return held;
  }

 private:
  static constexpr int32_t kRunEvent = rt::EVENT_User + 11;
  static constexpr int32_t kStopEvent = rt::EVENT_User + 12;
  static constexpr int kAfterEventLockTag = 9901;

  void Loop() {
    for (;;) {
      rt::Event ev;
      if (!rt::NextEvent(ev, 1000)) continue;
      if (ev.number == kStopEvent) break;
      if (ev.number == kRunEvent) {
        std::function<void()> job;
        {
          std::lock_guard<std::mutex> g(m_);
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
        continue;
      }
      if (!objs_.empty()) {
        for (net::NetSimple* o : std::vector<net::NetSimple*>(objs_))
          o->TakeEvent(ev.number, ev.param);
        if (after_) {
          rt::LockGuard held(kAfterEventLockTag);
          after_();
        }
      }
      {
        std::lock_guard<std::mutex> g(m_);
        ++taken_;
        if (watch_ && !watchHeld_ && watch_()) watchHeld_ = true;
      }
      cv_.notify_all();
    }
    if (atEnd_) atEnd_();
    // The thread is waited for only until here: what OpenSSL keeps for it goes now, not at
    // the thread's very end, which may come after the process's exit handlers.
    net::SslThreadEnd();
    std::lock_guard<std::mutex> g(m_);
    ended_ = true;
    cv_.notify_all();
  }

  const std::string name_;
  const int64_t waitMs_;
  const std::function<void()> atEnd_;
  rt::ThreadNo no_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<net::NetSimple*> objs_;  // read and changed on the thread only
  std::function<void()> after_;        // likewise
  std::function<bool()> watch_;        // under m_
  bool watchHeld_ = false;
  bool ended_ = false;
  int64_t taken_ = 0;
};

}  // namespace nettest
