// A main window on a runtime thread of its own, over a data folder of its own, on a manual
// clock, with no console attached: what a test needs to drive the window with posted events and
// watch what it does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "access/access.h"
#include "access/security.h"
#include "core/brand.h"
#include "core/email_common.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/options.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "core/tests/store_fixture.h"
#include "net/callback.h"
#include "net/startup.h"
#include "rt/clock.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/thread_dump.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "ui/ui.h"

namespace main_test {

// Bound of every wait for the window's thread.
constexpr int64_t kWaitMs = 10000;
// Bound of the wait for the window's start. The start syncs some fifty files (the settings and
// their backups, the tables, the logs): on a disk other writers flood, each sync waits behind
// them, and the whole takes many times its usual second. No test measures it; a stuck start
// shows by not ending at all, and a third of ctest's 120 s leaves time for the thread dump and
// the close.
constexpr int64_t kStartWaitMs = 40000;

// The first of `lines` that holds `part`; SIZE_MAX when none does.
inline size_t IndexOf(const std::vector<std::string>& lines, const std::string& part) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  return SIZE_MAX;
}

// The main window with a record of every event it has finished handling.
class RecordingMain : public server::MainWindow {
 public:
  int TakeEvent() override {
    const int32_t event = EventNo();
    const int field = event == rt::EVENT_Accepted ? Field() : 0;
    const int rv = MainWindow::TakeEvent();
    {
      std::lock_guard<std::mutex> g(m_);
      events_.push_back(event);
      if (field != 0) accepted_.push_back(field);
    }
    cv_.notify_all();
    return rv;
  }
  // Waits until `event` has been handled at least `times` times.
  bool WaitHandled(int32_t event, int times = 1, int64_t ms = kWaitMs) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms),
                        [&] { return CountLocked(event) >= times; });
  }
  // Waits until `pred` holds, checked now and after each event the window handles (it must not
  // wait for the window).
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(kWaitMs), pred);
  }
  int Count(int32_t event) {
    std::lock_guard<std::mutex> g(m_);
    return CountLocked(event);
  }
  // Waits until an accepted event of `feq` has been handled at least `times` times.
  bool WaitPressed(int feq, int times) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] {
      return std::count(accepted_.begin(), accepted_.end(), feq) >= times;
    });
  }
  // How often an accepted event of control `feq` was handled (a button pressed or posted).
  int Pressed(int feq) {
    std::lock_guard<std::mutex> g(m_);
    return int(std::count(accepted_.begin(), accepted_.end(), feq));
  }
  std::vector<int32_t> Events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }

 private:
  int CountLocked(int32_t event) const {
    int n = 0;
    for (int32_t e : events_) n += e == event;
    return n;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int32_t> events_;
  std::vector<int> accepted_;  // the control of each accepted event
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    me_ = rt::Attach("test");
    rt::SetConsoleAttached(false);
    old_datapath_ = core::GlobalBrand().INFO.DATAPATH;
    core::GlobalBrand().INFO.DATAPATH = data_.Path();
    core_test::ResetGlobals();
    core::InitStores();
    core::SetTableFileNames();
    core::InitMailStore();
    // The access tables lie in the data folder, as the program keeps them: not in the working
    // folder, which every test of this program run beside shares (a start would wait there for
    // another test's write).
    security::ResetForTests();
    security::SetProgramFolder(data_.Path());
    core::SetRunApplicationCalled(true);
    server::GlobalRealClose = 0;
    ui::GlobalOpenWindows = 0;
    core::EmailCommon& common = core::GlobalEmailCommon();
    common.E_GracefulClose = 0;
    common.E_GracefulCloseSending = 0;
    common.E_GracefulCloseCollecting = 0;
    // A configured server that listens on loopback only, without the tip window.
    core::OptionsRecord& o = core::GlobalOptions;
    o.SMTPSERVERIP = "127.0.0.1";
    o.POPSERVERIP = "127.0.0.1";
    o.TipsDisabled = 1;
    o.WIZARDDONTLOAD = 1;
    o.PostMasterName = "Postmaster";
    o.PostMasterEmail = "postmaster@example.test";
    o.CollectType = 1;
    o.SendType = 1;
    core::xmlOptions.Save();
    net::_DLLStartUpEntry();
    server::SetOperatorLog([this](std::string_view line) {
      std::lock_guard<std::mutex> g(log_mutex_);
      log_.emplace_back(line);
      if (on_log_) on_log_(line);
    });
  }

  void TearDown() override {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.thread != main_thread_) rt::PostCloseWindow(w.thread);
    if (main_thread_ && rt::IsAlive(main_thread_)) {
      core::GlobalLock g;
      server::GlobalRealClose = 1;
      rt::Post(main_thread_, rt::EVENT_CloseDown);
    }
    if (main_thread_) {
      EXPECT_TRUE(rt::Join(main_thread_, kWaitMs));
    }
    core::GlobalMailStore().StopChecks();  // as the program does once its servers stopped
    // As the program does at its end: a window that was still opening when the main window
    // closed (not yet in the snapshot above) finds the request when its loop starts.
    ui::CloseOtherWindows(rt::Current());
    EXPECT_TRUE(rt::JoinAll(kWaitMs));
    server::SetOperatorLog(nullptr);
    net::NetCloseCallBackWindow();
    net::NetJoinCallBackWindow(kWaitMs);
    core::GlobalBrand().INFO.DATAPATH = old_datapath_;
    security::ResetForTests();
    security::SetProgramFolder("");
    rt::Detach();
  }

  // Starts the main window and waits until its start-up event is done. A test goes on only
  // when it did: ASSERT_TRUE(StartMain()). A start that did not end shows every thread's stack.
  [[nodiscard]] ::testing::AssertionResult StartMain(int smtp_port = 0, int pop_port = 0,
                                                     bool wait_initialised = true) {
    main_thread_ = rt::Start(
        [this, smtp_port, pop_port] {
          RecordingMain w;
          w.OverridePorts(smtp_port, pop_port);
          {
            std::lock_guard<std::mutex> g(start_mutex_);
            main_ = &w;
          }
          start_cv_.notify_all();
          w.Run();
          std::lock_guard<std::mutex> g(start_mutex_);
          opened_ = w.WasOpened();
        },
        "main");
    std::unique_lock<std::mutex> g(start_mutex_);
    const bool begun =
        start_cv_.wait_for(g, std::chrono::milliseconds(kStartWaitMs), [&] { return main_; });
    g.unlock();
    if (!begun)
      return ::testing::AssertionFailure()
             << "the window's thread did not begin within " << kStartWaitMs / 1000 << " s\n"
             << rt_test::ThreadDump();
    if (wait_initialised && !main_->WaitHandled(server::ES_Event_Initialise, 1, kStartWaitMs))
      return ::testing::AssertionFailure()
             << "the window did not handle its start within " << kStartWaitMs / 1000 << " s\n"
             << rt_test::ThreadDump();
    return ::testing::AssertionSuccess();
  }

  // Advances the clock one timer tick and waits until the window has handled it.
  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      const int before = main_->Count(rt::EVENT_Timer);
      clock_->Advance(1000);
      ASSERT_TRUE(main_->WaitHandled(rt::EVENT_Timer, before + 1));
    }
  }

  void PostToMain(int32_t event, int field = 0, int64_t param = 0) {
    rt::Post(main_thread_, event, field, param);
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(log_mutex_);
    return log_;
  }

  rt::ScopedManualClock clock_;
  rt_test::TempFolder data_;
  rt::ThreadNo me_ = 0;
  rt::ThreadNo main_thread_ = 0;
  RecordingMain* main_ = nullptr;  // valid while main_thread_ runs
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  bool opened_ = false;  // what Main would return; set when the window's thread ends
  std::string old_datapath_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::function<void(std::string_view)> on_log_;  // called on the window's thread
};

}  // namespace main_test
