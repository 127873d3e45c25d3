#include "server/window/main_window_scheduler.h"

#include <algorithm>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/outbox.h"
#include "core/service_notify.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "server/server_log.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "ui/ui.h"

namespace server {

std::atomic<MainTimeManager*> GlobalTimeManager{nullptr};

namespace {

// Connections a listening server holds now (its list refreshed first).
int32_t Connections(net::NetSimple* s) {
  if (!s || !s->QSERVERCONNECTIONS) return 0;
  s->GetServerConnections(0);
  return int32_t(s->QSERVERCONNECTIONS->Records());
}

}  // namespace

void MainTimeManager::_Wait(int number) {
  core::GlobalCriticalSection.Wait(number);
}

void MainTimeManager::_Release(int number) {
  core::GlobalCriticalSection.Release(number);
}

void MainTimeManager::TakeEvent() {
  if (!window_) return;
  if (core::GlobalEmailCommon().E_GracefulClose == 1) {
    CheckGracefulCloseDone();
    ++closing_counter_;
    window_->SetTitle(core::GlobalBrand().INFO.APPNAME.Str() + " Shutting Down... (" +
                      std::to_string(core::GlobalSendManagerWindows.load()) + " : " +
                      std::to_string(CollectorOpen()) + " : " +
                      std::to_string(Connections(window_->Smtp())) + " : " +
                      std::to_string(Connections(window_->Pop())) + ") " +
                      std::to_string(closing_counter_));
  }
  if (core::GlobalEmailCommon().E_NeedConnectionsIdle == 1) CheckReRead();
  if (window_->EventNo() != rt::EVENT_Timer) return;
  Tick();
}

void MainTimeManager::Tick() {
  bool shut_down = false;
  bool trigger = false;
  _Wait();
  if (_ShutDownIn > 0) shut_down = --_ShutDownIn <= 0;
  if (_TimerTarget > 0) {
    _TimerCount += _WindowPropTimer;
    if (_TimerCount >= _TimerTarget) {
      trigger = true;
      _TimerCount = 0;
    }
  }
  _Release();
  if (shut_down) PostShutDownNow();
  CheckForDUNTimeouts();
  if (trigger) PermanentTrigger();
  CheckSchedule();
  if (window_) window_->SaveLogsWhenDue();
}

bool MainTimeManager::ScheduledAt(int64_t minute) {
  const int32_t date = int32_t(minute / 1440);
  const int32_t time = int32_t(minute % 1440) * 6000 + 1;
  const int weekday = rt::Weekday(date);
  core::GlobalLock g;
  for (const core::ScheduleRecord& r : core::qScheduleDialUp.Rows()) {
    const uint8_t flags[7] = {r.SUNDAY,   r.MONDAY, r.TUESDAY, r.WEDNESDAY,
                              r.THURSDAY, r.FRIDAY, r.SATURDAY};
    if (r.TIME == time && flags[weekday] == 1) return true;
  }
  return false;
}

void MainTimeManager::CheckSchedule() {
  const bool closing = core::GlobalEmailCommon().E_GracefulClose != 0;
  int32_t connection = 0, send = 0, collect = 0;
  bool scheduled = false;
  {
    core::GlobalLock g;
    const core::OptionsRecord& o = core::GlobalOptions;
    if ((o.ConnectionType == core::kConnectionPermanent && o.PermanentSchedule == 0) || closing)
      return;
    connection = o.ConnectionType;
    send = o.SendType;
    collect = o.CollectType;
    scheduled = (o.ConnectionType == core::kConnectionDialUp && o.ScheduleType == 2) ||
                (o.ConnectionType == core::kConnectionPermanent && o.PermanentSchedule == 1);
  }
  if (MainDUN* dun = window_ ? window_->Dun() : nullptr) dun->RefreshDialUpStatus();
  if (!scheduled) return;
  const rt::Stamp now = rt::Now();
  const int64_t minute = int64_t(now.date) * 1440 + (now.time - 1) / 6000;
  int64_t first = minute;
  _Wait();
  const int64_t last = last_minute_;
  if (last >= 0 && minute <= last && minute >= last - kMostCatchUpMinutes) {
    _Release();  // this minute, or one shown again after the clock went back: examined already
    return;
  }
  if (last >= 0 && minute > last && minute - last <= kMostCatchUpMinutes) first = last + 1;
  last_minute_ = minute;
  _Release();
  bool due = false;
  for (int64_t m = first; m <= minute && !due; ++m) due = ScheduledAt(m);
  if (!due) return;
  if (collect == core::kCollectNone) {
    if (send == core::kSendNone) {
      AddDUNLogLine("Scheduled Event - but no collecting or sending to do. - Won't Dial");
      return;
    }
    if (core::xmlOutboxEmails.E_CountRecords() == 0) {
      AddDUNLogLine("No outgoing emails to send - Won't Dial.");
      return;
    }
  }
  if (connection == core::kConnectionDialUp) {
    AddDUNLogLine("Scheduled Event: About to dial...");
    if (window_) {
      window_->SetText(window_->F().DIALUPSTATUS, "Scheduled Event: about to dial");
      window_->SetText(window_->F().DIALUPSTATUS2, "Scheduled Event: about to dial");
    }
    PostDial();
  } else {
    AddDUNLogLine("Scheduled Event: About to connect...");
    PostAll();
  }
}

void MainTimeManager::CheckForDUNTimeouts() {
  MainDUN* dun = window_ ? window_->Dun() : nullptr;
  if (!dun || !dun->J_WEDIALED || dun->J_LASTDIALEDHANDLE == 0 || globalDUN_DontHangUp != 0) return;
  int32_t timeout = 0;
  {
    core::GlobalLock g;
    timeout = core::GlobalOptions.DUN_Timeout;
  }
  if (timeout == 0) return;
  const int32_t now = rt::ClockTime();
  int32_t send = 0, collect = 0;
  _Wait();
  // A transfer stamped before midnight counts from the day before.
  if (_LastTransferSending > now) _LastTransferSending -= rt::kHundredthsPerDay;
  if (_LastTransferCollecting > now) _LastTransferCollecting -= rt::kHundredthsPerDay;
  send = _LastTransferSending;
  collect = _LastTransferCollecting;
  _Release();
  const int32_t left = std::max(timeout * 100 - (now - send), timeout * 100 - (now - collect));
  const int32_t seconds = std::min(int32_t(double(left) / 100 + 1), timeout);
  const MainWindow::Fields& f = window_->F();
  if (seconds <= 0) {
    AddDUNLogLine("Hanging Up Dial-Up connection because no activity has occurred for more than " +
                  std::to_string(timeout) + " seconds");
    window_->SetText(f.TIMEOUT, "");
    window_->PostAccepted(f.HANGUP);
  } else {
    window_->SetText(f.TIMEOUT, std::to_string(seconds) + " sec");
  }
}

int32_t MainTimeManager::GetLastTransfer(int32_t type) {
  core::GlobalLock g(core::kLockTimeManager);
  if (type == ES_LastTransferSending) return _LastTransferSending;
  if (type == ES_LastTransferCollecting) return _LastTransferCollecting;
  core::Notice("Invalid type in TimerManager.GetLastTransfer");
  return 0;
}

void MainTimeManager::SetLastTransfer(int32_t type, int32_t value) {
  core::GlobalLock g(core::kLockTimeManager);
  if (type == ES_LastTransferSending)
    _LastTransferSending = value;
  else if (type == ES_LastTransferCollecting)
    _LastTransferCollecting = value;
  else
    core::Notice("Invalid type in TimerManager.SetLastTransfer");
}

MainTimeManager::Settings MainTimeManager::CurrentSettings() {
  const core::OptionsRecord& o = core::GlobalOptions;
  return {o.ConnectionType,    o.SendType,          o.CollectType,
          o.ScheduleType,      o.PermanentSchedule, o.PermanentConnectionInterval,
          o.SendAllowImmediate};
}

void MainTimeManager::ResetSchedule(int32_t mainly_send) {
  bool post = false;
  {
    core::GlobalLock g;
    const core::OptionsRecord& o = core::GlobalOptions;
    if (mainly_send == ES_SENDANDCOLLECT) applied_ = CurrentSettings();
    // CollectType 0 is no value the options window stores: an options file edited by hand.
    if (o.SendType == core::kSendNone && o.CollectType == 0) {
      _TimerTarget = 0;
    } else if (o.ConnectionType == core::kConnectionDialUp) {
      // A message to send goes out at once only while a dial-up line is up.
      _TimerTarget = 0;
      interval_started_ = false;
      MainDUN* dun = window_ ? window_->Dun() : nullptr;
      post = dun && dun->J_ALIVECONNECTIONS > 0;
    } else if (o.ConnectionType == core::kConnectionPermanent) {
      // The interval runs whether or not stored messages go out at once; its first run comes
      // 60 seconds after it starts.
      _TimerTarget = o.PermanentConnectionInterval * 100;
      const bool first = !interval_started_;
      if (first) {
        interval_started_ = true;
        _TimerCount = std::max(0, _TimerTarget - 6000);
      }
      // A stored message goes out at once, the first one too; a start posts nothing.
      post = o.SendAllowImmediate != 0 && (!first || mainly_send != ES_SENDANDCOLLECT);
    } else {
      _TimerTarget = 0;
      interval_started_ = false;
    }
  }
  if (!post) return;
  PostSend();
  CollectStep(mainly_send);
}

void MainTimeManager::SettingsChanged() {
  {
    core::GlobalLock g;
    if (CurrentSettings() == applied_) return;
    interval_started_ = false;
    last_minute_ = -1;  // the schedule is looked at from this minute on, as at a start
  }
  ResetSchedule(ES_SENDANDCOLLECT);
}

void MainTimeManager::CollectStep(int32_t mainly_send) {
  const int32_t now = rt::ClockTime();
  if (mainly_send == ES_SENDANDCOLLECT) {
    last_collect_ = now;
    PostCollect();
    return;
  }
  if (last_collect_ > now) last_collect_ = 1;  // past midnight
  if (now - last_collect_ >= 6000) {
    PostCollect();
    last_collect_ = now;
  }
}

void MainTimeManager::PostSend() {
  if (window_) window_->PostAccepted(window_->F().SENDNOW);
}

void MainTimeManager::PostCollect() {
  if (window_) window_->PostAccepted(window_->F().COLLECTNOW);
}

void MainTimeManager::PostAll() {
  if (window_) window_->PostAccepted(window_->F().GO);
}

void MainTimeManager::PostDial() {
  if (window_) window_->PostAccepted(window_->F().DIALNOW);
}

void MainTimeManager::PermanentTrigger() {
  const bool closing = core::GlobalEmailCommon().E_GracefulClose != 0;
  bool post = false;
  {
    core::GlobalLock g;
    post = core::GlobalOptions.ConnectionType == core::kConnectionPermanent &&
           core::GlobalOptions.PermanentSchedule == 0 && !closing;
  }
  if (!post) return;
  PostSend();
  PostCollect();
}

void MainTimeManager::ForceShutDown(int32_t seconds) {
  core::GlobalLock g(core::kLockTimeManager);
  _ShutDownIn = seconds;
}

// With only the main window open it closes at once. Otherwise every other window is asked to
// close and the main window waits for them with ES:Event_Shutdown1.
void MainTimeManager::PostShutDownNow() {
  if (!window_) return;
  core::ServiceStopping();
  shutdown_posted_ = true;
  core::GlobalLock g;
  if (ui::GlobalOpenWindows == 1) {
    if (GlobalRealClose == 0) {
      GlobalRealClose = 1;
      window_->Post(rt::EVENT_CloseDown);
    }
    return;
  }
  GlobalRealClose = 0;
  ui::CloseOtherWindows(window_->Thread());
  window_->Post(ES_Event_Shutdown1);
}

void MainTimeManager::StartGracefulClose() {
  if (!window_ || shutdown_posted_) return;
  core::EmailCommon& common = core::GlobalEmailCommon();
  bool first = false;
  common._Wait();
  if (common.E_GracefulClose == 0) {
    common.E_GracefulClose = 1;
    first = true;
  }
  common.E_GracefulCloseSending = 1;
  common.E_GracefulCloseCollecting = 1;
  common._Release();
  if (first) {
    graceful_since_ms_ = rt::GetClock().MonoMs();
    core::ServiceStopping();
    // New connections are refused; the accepted ones go on until they end.
    for (net::NetSimple* s : {window_->Smtp(), window_->Pop()})
      if (s) s->PartiallyClosrIzavud();
  }
  window_->ShowMainWindow();
}

int32_t MainTimeManager::CollectorOpen() const {
  const POPClient* c = window_ ? window_->Collector() : nullptr;
  return c ? c->OPENFLAG : 0;
}

// A collect run counts from its start to its summary, the gaps between accounts included: its
// accounts stop at their next decision once a close is asked for, and each ends with its QUIT,
// which commits the deletions of what was stored. During a close a provider that has been
// silent for kCollectorSilentMs no longer counts (a stalled one would hold the close to its
// limit); copies being written always do.
bool MainTimeManager::CollectorBusy() const {
  const POPClient* c = window_->Collector();
  if (!c) return false;
  if (c->StoreUnderWay()) return true;
  if (!c->Collecting() && c->OPENFLAG == 0) return false;
  return core::GlobalEmailCommon().E_GracefulClose == 0 ||
         rt::GetClock().MonoMs() - c->LastHeardMs() < kCollectorSilentMs;
}

bool MainTimeManager::Idle() {
  const int32_t smtp = Connections(window_->Smtp());
  const int32_t pop = Connections(window_->Pop());
  const bool collecting = CollectorBusy();
  core::GlobalLock g;
  return core::GlobalSendManagerWindows == 0 && !collecting && smtp == 0 && pop == 0;
}

// Once the shutdown is posted it is not posted again: every event runs this check while the
// close is under way, and each post would start another round of ES:Event_Shutdown1.
int32_t MainTimeManager::CheckGracefulCloseDone() {
  if (shutdown_posted_) return 1;
  if (!window_) return 0;
  const bool done = Idle();
  if (!done && rt::GetClock().MonoMs() - graceful_since_ms_ < kGracefulCloseLimitMs) return 0;
  if (!done) {
    OperatorLog("Closing down now: the connections did not end within " +
                std::to_string(kGracefulCloseLimitMs / 1000) + " seconds.");
  } else {
    // What the close waited for, in the program's own time: tells a slow stop from a slow exit.
    const int64_t tenths = (rt::GetClock().MonoMs() - graceful_since_ms_) / 100;
    OperatorLog("Closing down: the connections ended " + std::to_string(tenths / 10) + "." +
                std::to_string(tenths % 10) + " seconds after the close began.");
  }
  PostShutDownNow();
  return 1;
}

int32_t MainTimeManager::CheckReRead() {
  if (!window_ || !Idle()) return 0;
  core::EmailCommon& common = core::GlobalEmailCommon();
  bool xml = false, eml = false;
  {
    core::GlobalLock g;
    xml = common.E_NeedToReReadXML.exchange(0) != 0;
    eml = common.E_NeedToReReadEML.exchange(0) != 0 || xml;
    common.E_NeedConnectionsIdle = 0;
  }
  if (xml) ReReadXML();
  if (eml) ReReadEML();
  return 1;
}

// The files are read before anything is saved: the administrator may have edited them.
void MainTimeManager::ReReadXML() {
  window_->LoadSettingsFromXML();
  SettingsChanged();
  window_->SaveLogsToXML();
  window_->LoadLogsFromXML();
}

void MainTimeManager::ReReadEML() {
  core::LoadMailStore();
  window_->RefreshLists();
}

}  // namespace server
