// The callback window's timer: four countdowns and the work of one tick, in its fixed order.
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "net/callback.h"
#include "net/handlers.h"
#include "net/peer_hooks.h"
#include "net/reactor.h"
#include "net/ssl/ssl.h"
#include "net/state.h"
#include "net/trace.h"
#include "rt/date.h"
#include "rt/lock.h"
#include "rt/thread.h"

namespace net {
namespace {

struct TimedEvent {
  int32_t time = 0;  // time of day, hundredths (+1)
  int32_t event = 0;
  int32_t thread = 0;
};

struct TimerState {
  std::vector<TimedEvent> timedEvents;  // by time
  int32_t lastTick = 0;                 // time of day of the last walk; 0 = list empty
  std::function<void(std::string_view)> recorder;
  DialUpHooks dialUp;
};

TimerState& T() {
  static TimerState* t = new TimerState;
  return *t;
}

void Note(std::string_view job) {
  if (T().recorder) T().recorder(job);
}

int32_t General() {
  const int32_t g = State().recovery.GENERALTIMER;
  return g > 0 ? g : 100;
}

// Timed events: due ones are posted in time order; past midnight every entry is due.
void WalkTimedEvents() {
  auto& list = T().timedEvents;
  if (list.empty()) {
    T().lastTick = 0;
    return;
  }
  const int32_t now = rt::ClockTime();
  const bool midnight = T().lastTick != 0 && now < T().lastTick;
  size_t n = 0;
  while (n < list.size() && (midnight || list[n].time < now)) {
    rt::Post(list[n].thread, list[n].event);
    ++n;
  }
  list.erase(list.begin(), list.begin() + std::ptrdiff_t(n));
  T().lastTick = list.empty() ? 0 : now;
}

// Listening ports that ran out of descriptors try accepting again once per tick.
void ResumePausedAccepts() {
  for (auto& [id, p] : State().ports) {
    if (!p.acceptPaused) continue;
    p.acceptPaused = false;
    ArmPort(p);
  }
}

}  // namespace

void LoadCountdowns() {
  NetState& s = State();
  NetAutoResetInactiveCountdown(1);
  NetAutoResetResendCountdown();
  s.mediumCountdown = s.recovery.MEDIUMTIMERINTERVAL / General() + 1;
  s.longCountdown = s.recovery.LONGTIMERINTERVAL / General() + 1;
}

void TimerWork() {
  NetState& s = State();
  --s.inactiveCountdown;
  --s.shortCountdown;
  --s.mediumCountdown;
  --s.longCountdown;
  Note("DialUpCheck");
  if (T().dialUp.check) T().dialUp.check();
  Note("AsyncOpens");
  Timer_CheckSimpleAsyncOpens();
  Timer_CheckSslHandshakes();
  Note("IdleConnections");
  Timer_CheckForSimpleIdleConnections();
  Timer_CheckDueConnections();
  Note("TimedEvents");
  WalkTimedEvents();
  Note("FirewallWorkaround");
  NetAutoFirewallWorkaround();
  if (s.inactiveCountdown <= 0) {
    Note("SendICanDoToInactiveNetAutoServices");
    SendICanDoToInactiveNetAutoServices();
    NetAutoResetInactiveCountdown(0);
  }
  if (s.shortCountdown <= 0) {
    Note("CloseInActiveNetAutoConnections");
    CloseInActiveNetAutoConnections();
    Note("SendNetAutoAcknowledges");
    SendNetAutoAcknowledges();
    Note("CheckForNetAutoResends");
    CheckForNetAutoResends();
    NetAutoResetResendCountdown();
  }
  if (s.mediumCountdown <= 0) {
    Note("CheckToCloseNetSimpleSockets");
    CheckToCloseNetSimpleSockets();
    s.mediumCountdown = std::max(1, s.recovery.MEDIUMTIMERINTERVAL / General());
  }
  if (s.longCountdown <= 0) {
    Note("ReSendCanDoPackets");
    NetDLLLog("Half Hour Timer. Will resend all ICanDo Packets.", "CallBackWindowSrc", NET_LogInfo);
    ReSendCanDoPackets();
    s.longCountdown = std::max(1, s.recovery.LONGTIMERINTERVAL / General() + 1);
  }
  ResumePausedAccepts();
}

void TimerJobNote(std::string_view job) {
  Note(job);
}

void SetTimerJobRecorder(std::function<void(std::string_view)> recorder) {
  rt::LockGuard lock(97);
  T().recorder = std::move(recorder);
}

void AddTimedEvent(int32_t time, int32_t event, int32_t thread) {
  rt::LockGuard lock(97);
  auto& list = T().timedEvents;
  auto at = std::upper_bound(list.begin(), list.end(), time,
                             [](int32_t t, const TimedEvent& e) { return t < e.time; });
  list.insert(at, TimedEvent{time, event, thread});
  if (T().lastTick == 0) T().lastTick = rt::ClockTime();
}

void SetDialUpHooks(DialUpHooks hooks) {
  rt::LockGuard lock(97);
  T().dialUp = std::move(hooks);
}

const DialUpHooks& GetDialUpHooks() {
  return T().dialUp;
}

}  // namespace net
