// SIGTERM, SIGINT and SIGHUP as events: a small thread takes the signals from a signalfd and posts each
// one to the main window's thread as the end-of-session event, with the number of such signals
// so far (the first asks for the graceful close, the second for the immediate one). No work is
// done inside a signal handler. A third signal ends the process at once.
#pragma once

#include <atomic>
#include <thread>

namespace app {

// Blocks the stop signals in the calling thread, and so in every thread started after it:
// called first in main(), before any thread exists.
void BlockStopSignals();

class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals();  // stops the thread
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Starts taking the signals; false when the signal or stop descriptor cannot be made.
  bool Start();
  void Stop();
  int Count() const { return count_.load(); }

 private:
  void Loop();
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  std::atomic<int> count_{0};
};

}  // namespace app
