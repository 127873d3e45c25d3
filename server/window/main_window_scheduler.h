// The main window's scheduler: the transfer times, the permanent-connection interval, the
// schedule of times per weekday, the timed shutdown countdown, the buttons it "presses" by posting
// accepted events, the graceful close and the shutdown choreography. Every time it reads comes
// from the process clock (rt::GetClock), so tests drive it on a manual one.
//
// The schedule is examined once per minute of local time. Minutes that passed while the main
// thread was busy are examined at the next tick (up to kMostCatchUpMinutes); a minute the clock
// shows a second time (the hour repeated when daylight saving time ends) is not examined again,
// so each scheduled time starts its run once.
#pragma once

#include <atomic>
#include <cstdint>

namespace server {

class MainWindow;

enum : int32_t { ES_LastTransferSending = 1, ES_LastTransferCollecting = 2 };
// ResetSchedule at start-up (the SMTP server passes ES_MAINLYSEND, smtp_server.h).
enum : int32_t { ES_SENDANDCOLLECT = 0 };

class MainTimeManager {
 public:
  int32_t _LastTransferSending = 0;
  int32_t _LastTransferCollecting = 0;
  int32_t _TimerTarget = 0;      // hundredths; 0 = interval off
  int32_t _TimerCount = 0;       // hundredths counted toward _TimerTarget
  int32_t _WindowPropTimer = 0;  // hundredths per tick
  int32_t _ShutDownIn = 0;       // ticks left before a forced shutdown; 0 = none
  int32_t LASTSMTPCONNECTIONS = -1;
  int32_t LASTPOP3CONNECTIONS = -1;

  virtual ~MainTimeManager() = default;

  void Bind(MainWindow* window) { window_ = window; }

  // Every event of the main window.
  virtual void TakeEvent();
  virtual int32_t GetLastTransfer(int32_t type);
  virtual void SetLastTransfer(int32_t type, int32_t value);
  virtual void _Wait(int number = -10);
  virtual void _Release(int number = -10);
  // One timer tick: the shutdown countdown, the dial-up idle check, the interval, the schedule.
  void Tick();
  // The dial-up idle check: a line this program dialled is hung up once neither sending nor
  // collecting has moved for DUN_Timeout seconds (0 = never); ?TIMEOUT counts down meanwhile.
  virtual void CheckForDUNTimeouts();
  // The schedule of times per weekday: posts a run (all on a permanent connection, a dial on
  // dial-up) when a scheduled minute has come since the last look.
  virtual void CheckSchedule();
  static constexpr int64_t kMostCatchUpMinutes = 120;
  // ES_SENDANDCOLLECT at a start: the interval of a permanent connection starts, its first run
  // 60 seconds away. ES_MAINLYSEND after a message was stored: with a permanent connection and
  // immediate sending a send is posted at once (a collect with it when the last was 60 s ago).
  virtual void ResetSchedule(int32_t mainly_send);
  // The options were applied in the running program (the options window, the wizard, a re-read
  // of the files): when what the schedule depends on changed, it starts over as at a start.
  void SettingsChanged();
  virtual void PostSend();
  virtual void PostCollect();
  virtual void PostAll();
  virtual void PostDial();
  virtual void PermanentTrigger();
  // The immediate close: waits only for the other windows of the program to close.
  virtual void PostShutDownNow();
  virtual void ForceShutDown(int32_t seconds);
  // The graceful close: stops listening, asks sending and collecting to stop, and closes once
  // the send manager, the collector and both servers are idle, or at once when they are not
  // after kGracefulCloseLimitMs (a client that keeps its connection busy must not hold the
  // program until the service manager kills it, with nothing saved).
  static constexpr int64_t kGracefulCloseLimitMs = 30000;
  // Once a close is asked for, the collector holds it while its copies are written and while
  // its provider answers: a provider silent this long is not waited for (its session ends with
  // the program, what it stored remembered as fetched, the message under way left there).
  static constexpr int64_t kCollectorSilentMs = 1000;
  virtual void StartGracefulClose();
  // 1 when the shutdown was posted (now or before).
  virtual int32_t CheckGracefulCloseDone();
  // The re-read requests of the XML files and the mail store, carried out once the servers and
  // the send manager are idle: 1 when they were.
  virtual int32_t CheckReRead();
  virtual void ReReadXML();
  virtual void ReReadEML();

  bool ShutdownPosted() const { return shutdown_posted_; }

 private:
  // True when a schedule row names this minute (local day number x 1440 + minute of the day).
  static bool ScheduledAt(int64_t minute);
  // The send manager, the collector and both servers have nothing under way.
  bool Idle();
  // The collector has something under way that a close waits for.
  bool CollectorBusy() const;
  int32_t CollectorOpen() const;  // the collector's open flag, shown in the closing title
  void CollectStep(int32_t mainly_send);
  // The options the schedule depends on (read under the process lock).
  struct Settings {
    int32_t connection = 0, send = 0, collect = 0, schedule = 0, permanent_schedule = 0,
            interval = 0, immediate = 0;
    bool operator==(const Settings&) const = default;
  };
  static Settings CurrentSettings();
  MainWindow* window_ = nullptr;
  Settings applied_;  // as at the last start of the schedule
  bool interval_started_ = false;
  int32_t last_collect_ = 0;
  int32_t closing_counter_ = 0;
  int64_t graceful_since_ms_ = 0;  // monotonic clock at the first StartGracefulClose
  bool shutdown_posted_ = false;
  int64_t last_minute_ = -1;  // last examined minute (day number x 1440 + minute); -1 = none
};

// The scheduler of the running main window; null while none runs. The servers reach it to
// reset the schedule after storing a message.
extern std::atomic<MainTimeManager*> GlobalTimeManager;

}  // namespace server
