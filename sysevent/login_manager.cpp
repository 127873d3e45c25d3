#include "sysevent/login_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "rt/signal_stack.h"
#include "rt/trace.h"
#include "rt/thread.h"
#include "sysevent/alerts.h"

namespace sysevent {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr uint64_t kCallTimeoutUs = 5 * 1000 * 1000;

struct Context {
  sd_bus* bus = nullptr;
  std::atomic<int>* inhibit_fd = nullptr;
  std::atomic<int>* heard = nullptr;
  std::string who;
};

// A delay lock on shutdown: the login manager waits until its descriptor is closed.
void TakeDelayLock(Context& c) {
  if (c.inhibit_fd->load() >= 0) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(c.bus, kService, kPath, kManager, "Inhibit", &error, &reply,
                                   "ssss", "shutdown", c.who.c_str(),
                                   "Saving the mail store and the settings", "delay");
  int fd = -1;
  if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
    c.inhibit_fd->store(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  else
    rt::Trace("Session", std::string("no delay lock from the login manager: ") +
                             (error.message ? error.message : "no answer"));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
}

int OnPrepareForShutdown(sd_bus_message* m, void* data, sd_bus_error*) {
  Context& c = *static_cast<Context*>(data);
  int active = 0;
  if (sd_bus_message_read(m, "b", &active) < 0) return 0;
  if (active) {
    ++*c.heard;
    rt::Trace("Session", "the machine is going down: the windows are told");
    DispatchToAll(WM_QUERYENDSESSION, 0, 0);
    DispatchToAll(WM_ENDSESSION, 1, 0);
  } else {
    // The shutdown was called off: the lock again, and the end called off.
    TakeDelayLock(c);
    DispatchToAll(WM_ENDSESSION, 0, 0);
  }
  return 0;
}

}  // namespace

LoginManagerWatch::~LoginManagerWatch() {
  Stop();
}

void LoginManagerWatch::Start(const std::string& who) {
  if (thread_.joinable()) return;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return;
  thread_ = std::thread([this, who] {
    rt::SignalStackScope stack;
    Loop(who);
  });
}

void LoginManagerWatch::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    rt::Join(thread_);
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  stop_fd_ = -1;
  const int fd = inhibit_fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void LoginManagerWatch::Loop(std::string who) {
  Context c;
  c.inhibit_fd = &inhibit_fd_;
  c.heard = &heard_;
  c.who = std::move(who);
  if (sd_bus_open_system(&c.bus) < 0) {
    rt::Trace("Session", "no system bus: the login manager is not watched");
    return;
  }
  sd_bus_set_method_call_timeout(c.bus, kCallTimeoutUs);
  if (sd_bus_match_signal(c.bus, nullptr, kService, kPath, kManager, "PrepareForShutdown",
                          OnPrepareForShutdown, &c) < 0) {
    rt::Trace("Session", "the login manager's shutdown signal cannot be watched");
    sd_bus_flush_close_unref(c.bus);
    return;
  }
  TakeDelayLock(c);
  watching_ = true;
  for (;;) {
    int r;
    while ((r = sd_bus_process(c.bus, nullptr)) > 0) {
    }
    if (r < 0) break;  // the bus went away
    uint64_t usec = UINT64_MAX;
    sd_bus_get_timeout(c.bus, &usec);
    int timeout = -1;
    if (usec != UINT64_MAX) {
      struct timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t now_us = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
      timeout = usec <= now_us ? 0 : int((usec - now_us + 999) / 1000);
    }
    pollfd fds[2] = {{sd_bus_get_fd(c.bus), short(sd_bus_get_events(c.bus)), 0},
                     {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
  }
  watching_ = false;
  sd_bus_flush_close_unref(c.bus);
}

}  // namespace sysevent
