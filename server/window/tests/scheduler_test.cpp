// The scheduler on a manual clock, ticked once a second as the main window's timer ticks it,
// with the buttons it presses recorded: the weekly schedule across a week, midnight, a weekend,
// a busy main thread and both daylight-saving changes; the permanent-connection interval; the
// timed shutdown.
#include "server/window/main_window_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/outbox.h"
#include "core/status_texts.h"
#include "core/tests/store_fixture.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "server/smtp/smtp_server.h"

namespace {

constexpr int64_t kMonday = 1767571200000;  // 2026-01-05 00:00:00 UTC, a Monday

// Records each press as "Ddd hh:mm:ss what" in local time.
class RecordingScheduler : public server::MainTimeManager {
 public:
  void PostSend() override { Note("send"); }
  void PostCollect() override { Note("collect"); }
  void PostAll() override { Note("all"); }
  void PostDial() override { Note("dial"); }
  void PostShutDownNow() override { Note("shutdown"); }
  std::vector<std::string> presses;

 private:
  void Note(const char* what) {
    const rt::Stamp now = rt::Now();
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    presses.push_back(std::string(kDays[rt::Weekday(now.date)]) + " " + rt::TimeText(now.time) +
                      " " + what);
  }
};

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    core_test::ResetGlobals();
    core::xmlOutboxEmails.Reset();
    core::GlobalDUNLog.clear();
    core::GlobalEmailCommon().E_GracefulClose = 0;
    core::OptionsRecord& o = core::GlobalOptions;
    o.ConnectionType = 1;
    o.PermanentSchedule = 1;
    o.SendType = 3;
    o.CollectType = 2;
    s._WindowPropTimer = 100;
  }
  // Adds a schedule row: days as "MTWTFSS" flags ('x' = on), at hh:mm.
  static void Row(const char* days, int h, int m) {
    core::GlobalLock g;
    core::ScheduleRecord r;
    uint8_t* flags[] = {&r.MONDAY, &r.TUESDAY,  &r.WEDNESDAY, &r.THURSDAY,
                        &r.FRIDAY, &r.SATURDAY, &r.SUNDAY};
    for (int i = 0; i < 7; ++i) *flags[i] = days[i] == 'x' ? 1 : 0;
    r.TIME = rt::TimeFromHms(h, m, 0);
    core::qScheduleDialUp.rec = r;
    core::qScheduleDialUp.Add();
  }
  // `seconds` ticks, one a second.
  void Run(rt::ScopedManualClock& clock, int64_t seconds) {
    for (int64_t i = 0; i < seconds; ++i) {
      clock->Advance(1000);
      s.Tick();
    }
  }
  RecordingScheduler s;
};

// Across a week from Monday 00:00: a Monday-only row, a row at midnight on Tuesday, two rows for
// the same minute, a weekend row. Each fires once, at its minute, on its days only.
TEST_F(Scheduler, AWeekOfScheduledRuns) {
  rt::ScopedManualClock clock(kMonday, 0);
  Row("x......", 8, 0);
  Row(".x.....", 0, 0);
  Row("..x....", 12, 30);
  Row("..x.x..", 12, 30);
  Row(".....xx", 10, 0);
  Row("xxxxxxx", 23, 59);
  Run(clock, 7 * 86400);
  EXPECT_EQ(s.presses,
            (std::vector<std::string>{"Mon 08:00:00 all", "Mon 23:59:00 all", "Tue 00:00:00 all",
                                      "Tue 23:59:00 all", "Wed 12:30:00 all", "Wed 23:59:00 all",
                                      "Thu 23:59:00 all", "Fri 12:30:00 all", "Fri 23:59:00 all",
                                      "Sat 10:00:00 all", "Sat 23:59:00 all", "Sun 10:00:00 all",
                                      "Sun 23:59:00 all"}));
  EXPECT_NE(core::GlobalDUNLog.find("Scheduled Event: About to connect..."), std::string::npos);
}

// A main thread busy over a scheduled minute runs it at its next tick, once; a clock set back
// by the repeated hour at the end of daylight saving time does not run a minute twice; a clock
// moved forward by it runs the minutes it skipped, once.
TEST_F(Scheduler, BusyThreadAndDaylightSaving) {
  rt::ScopedManualClock clock(kMonday + 1000, 3600);  // 01:00:01 local
  Row("xxxxxxx", 1, 30);
  Row("xxxxxxx", 2, 30);
  Row("xxxxxxx", 3, 15);
  Run(clock, 60);
  clock->Advance(40 * 60 * 1000);  // busy from 01:01 to 01:41, over 01:30
  s.Tick();
  EXPECT_EQ(s.presses, std::vector<std::string>{"Mon 01:41:01 all"});
  s.presses.clear();

  // 02:00 local becomes 03:00: 02:30 is skipped by the clock, run at 03:00; 03:15 as usual.
  Run(clock, 18 * 60 + 58);  // to 01:59:59
  clock->SetUtcOffset(7200);
  Run(clock, 30 * 60);  // 03:00:00 .. 03:29:59
  EXPECT_EQ(s.presses, (std::vector<std::string>{"Mon 03:00:00 all", "Mon 03:15:00 all"}));
  s.presses.clear();

  // 03:00 local becomes 02:00 again: the hour from 02:00 repeats, and 02:30 is not run again.
  Run(clock, 30 * 60);        // to 03:59:59
  clock->SetUtcOffset(3600);  // now 02:59:59 again
  Run(clock, 2 * 3600);
  EXPECT_TRUE(s.presses.empty()) << s.presses[0];
  // The next day runs as usual.
  Run(clock, 86400);
  EXPECT_EQ(s.presses,
            (std::vector<std::string>{"Tue 01:30:00 all", "Tue 02:30:00 all", "Tue 03:15:00 all"}));
}

// Dial-up: a scheduled minute dials; with nothing to do it only logs why not.
TEST_F(Scheduler, DialUpSchedule) {
  core::GlobalOptions.ConnectionType = 2;
  core::GlobalOptions.ScheduleType = 2;
  const struct {
    int32_t send, collect;
    bool outbox;
    const char* log;
    std::vector<std::string> presses;
  } cases[] = {
      {3, 2, false, "Scheduled Event: About to dial...", {"Mon 08:00:00 dial"}},
      {1, 1, true, "Scheduled Event - but no collecting or sending to do. - Won't Dial", {}},
      {3, 1, false, "No outgoing emails to send - Won't Dial.", {}},
      {3, 1, true, "Scheduled Event: About to dial...", {"Mon 08:00:00 dial"}},
  };
  Row("x......", 8, 0);
  for (const auto& c : cases) {
    RecordingScheduler fresh;
    core::GlobalOptions.SendType = c.send;
    core::GlobalOptions.CollectType = c.collect;
    core::xmlOutboxEmails.Reset();
    if (c.outbox) {
      core::GlobalLock g;
      core::qOutboxEmails.rec = core::OutboxEmailRecord{};
      core::qOutboxEmails.Add();
    }
    core::GlobalDUNLog.clear();
    rt::ScopedManualClock clock(kMonday + (8 * 3600 - 5) * 1000, 0);
    for (int i = 0; i < 10; ++i) {
      clock->Advance(1000);
      fresh.Tick();
    }
    EXPECT_EQ(fresh.presses, c.presses) << c.log;
    EXPECT_NE(core::GlobalDUNLog.find(c.log), std::string::npos) << c.log;
  }
}

// Permanent connection, interval 600 s: the first send and collect 60 s after start, then every
// 600 s; a stored message sends at once, and collects only once the last collect is 60 s old.
TEST_F(Scheduler, PermanentInterval) {
  rt::ScopedManualClock clock(kMonday, 0);
  core::GlobalOptions.PermanentSchedule = 0;
  core::GlobalOptions.PermanentConnectionInterval = 600;
  core::GlobalOptions.SendAllowImmediate = 1;
  s.ResetSchedule(server::ES_SENDANDCOLLECT);
  Run(clock, 1260);
  EXPECT_EQ(s.presses, (std::vector<std::string>{"Mon 00:01:00 send", "Mon 00:01:00 collect",
                                                 "Mon 00:11:00 send", "Mon 00:11:00 collect",
                                                 "Mon 00:21:00 send", "Mon 00:21:00 collect"}));
  s.presses.clear();
  s.ResetSchedule(server::ES_SENDANDCOLLECT);  // collects, and remembers when
  Run(clock, 30);
  s.ResetSchedule(server::ES_MAINLYSEND);  // 30 s later: send only
  Run(clock, 30);
  s.ResetSchedule(server::ES_MAINLYSEND);  // 60 s later: send and collect
  EXPECT_EQ(s.presses, (std::vector<std::string>{"Mon 00:21:00 send", "Mon 00:21:00 collect",
                                                 "Mon 00:21:30 send", "Mon 00:22:00 send",
                                                 "Mon 00:22:00 collect"}));
}

// Options applied while the program runs start the schedule over as at a start. A permanent
// connection set up after a dial-up start sends a stored message at once, the first one too, and
// its interval runs first 60 s after the change; options applied unchanged leave the interval
// alone; dial-up stops it. Without immediate sending the interval still runs and a stored
// message waits for it.
TEST_F(Scheduler, SettingsAppliedWhileRunning) {
  rt::ScopedManualClock clock(kMonday, 0);
  core::OptionsRecord& o = core::GlobalOptions;
  o.ConnectionType = core::kConnectionDialUp;
  o.PermanentSchedule = 0;
  o.PermanentConnectionInterval = 600;
  o.SendAllowImmediate = 1;
  s.ResetSchedule(server::ES_SENDANDCOLLECT);
  Run(clock, 120);
  o.ConnectionType = core::kConnectionPermanent;
  s.SettingsChanged();
  s.ResetSchedule(server::ES_MAINLYSEND);
  Run(clock, 60);
  s.SettingsChanged();
  Run(clock, 600);
  o.ConnectionType = core::kConnectionDialUp;
  s.SettingsChanged();
  Run(clock, 1200);
  o.ConnectionType = core::kConnectionPermanent;
  o.SendAllowImmediate = 0;
  s.SettingsChanged();
  s.ResetSchedule(server::ES_MAINLYSEND);
  Run(clock, 660);
  EXPECT_EQ(s.presses, (std::vector<std::string>{"Mon 00:02:00 send", "Mon 00:02:00 collect",
                                                 "Mon 00:03:00 send", "Mon 00:03:00 collect",
                                                 "Mon 00:13:00 send", "Mon 00:13:00 collect",
                                                 "Mon 00:34:00 send", "Mon 00:34:00 collect",
                                                 "Mon 00:44:00 send", "Mon 00:44:00 collect"}));
}

// The schedule switched off and on again looks at the minutes from then on, as at a start: a
// scheduled time that passed while it was off is not run late.
TEST_F(Scheduler, ScheduleSwitchedBackOnDoesNotRunWhatPassedMeanwhile) {
  rt::ScopedManualClock clock(kMonday + 8 * 3600 * 1000, 0);
  Row("xxxxxxx", 8, 20);
  Row("xxxxxxx", 8, 40);
  core::OptionsRecord& o = core::GlobalOptions;
  o.PermanentConnectionInterval = 6000;
  s.ResetSchedule(server::ES_SENDANDCOLLECT);
  Run(clock, 60);
  o.PermanentSchedule = 0;
  s.SettingsChanged();
  Run(clock, 30 * 60);
  o.PermanentSchedule = 1;
  s.SettingsChanged();
  Run(clock, 15 * 60);
  EXPECT_EQ(s.presses, (std::vector<std::string>{"Mon 08:02:00 send", "Mon 08:02:00 collect",
                                                 "Mon 08:40:00 all"}));
}

// A timed shutdown closes after exactly its number of ticks.
TEST_F(Scheduler, ForceShutDownCountsTicks) {
  rt::ScopedManualClock clock(kMonday, 0);
  s.ForceShutDown(30);
  Run(clock, 29);
  EXPECT_TRUE(s.presses.empty());
  Run(clock, 1);
  EXPECT_EQ(s.presses, std::vector<std::string>{"Mon 00:00:30 shutdown"});
  Run(clock, 60);
  EXPECT_EQ(s.presses.size(), 1u);
}

}  // namespace
