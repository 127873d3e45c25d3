#include "app/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "app/service_host.h"
#include "core/email_common.h"
#include "rt/signal_stack.h"
#include "rt/thread.h"
#include "sysevent/sysevent.h"

namespace app {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // The terminal or the session went away: the same end as a stop request, with the settings
  // and logs saved (the default action would end the process without).
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
  Stop();
}

bool StopSignals::Start() {
  const sigset_t set = StopSet();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    Stop();
    return false;
  }
  thread_ = std::thread([this] {
    rt::SignalStackScope stack;
    Loop();
  });
  return true;
}

void StopSignals::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    rt::Join(thread_);
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  signal_fd_ = stop_fd_ = -1;
}

void StopSignals::Loop() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR: every other signal is for another thread
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != ssize_t(sizeof info)) continue;
    const int count = ++count_;
    if (count >= 3) {
      static const char text[] = "mailserver: third stop signal, ending at once\n";
      [[maybe_unused]] ssize_t n = ::write(2, text, sizeof text - 1);
      ::_exit(kExitUnclean);
    }
    const int32_t main_thread = core::GlobalEmailCommon().E_MainThread.load();
    rt::Post(main_thread ? main_thread : 1, sysevent::Event_QueryEndSession, 0, count);
  }
}

}  // namespace app
