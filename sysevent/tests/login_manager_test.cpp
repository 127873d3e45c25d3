// The login manager's shutdown on a private bus (a dbus-daemon of the test's own), with the test
// in the login manager's place: the delay lock is taken, the windows that alerted the end of the
// session hear it, and the lock is let go when the watch stops.
#include "sysevent/login_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "rt/tests/temp_folder.h"
#include "rt/thread.h"
#include "sysevent/alerts.h"
#include "sysevent/sysevent.h"

extern char** environ;

namespace {

using namespace sysevent;
constexpr auto kWait = std::chrono::seconds(20);

// A dbus-daemon on a socket in `dir`; its address, or "" when it did not start.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) {
    const std::string config = dir + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <listen>unix:path=" << dir << "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
           "  </policy>\n</busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, out[1], 1);
    std::string arg = "--config-file=" + config;
    char prog[] = "/usr/bin/dbus-daemon", nofork[] = "--nofork", print[] = "--print-address=1";
    char* argv[] = {prog, arg.data(), nofork, print, nullptr};
    if (::posix_spawn(&pid_, prog, &a, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&a);
    ::close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ && line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char b[256];
      const ssize_t n = ::read(out[0], b, sizeof b);
      if (n <= 0) break;
      line.append(b, size_t(n));
    }
    ::close(out[0]);
    if (line.find('\n') != std::string::npos) address = line.substr(0, line.find('\n'));
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  std::string address;

 private:
  pid_t pid_ = 0;
};

// The test in the login manager's place: it owns the name, answers Inhibit with a pipe whose
// other end tells when the lock is let go, and sends PrepareForShutdown.
struct FakeLoginManager {
  sd_bus* bus = nullptr;
  std::string what, mode;
  int lock_end = -1;  // our end of the lock's pipe

  static int Inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& f = *static_cast<FakeLoginManager*>(data);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    f.what = what;
    f.mode = mode;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -errno;
    f.lock_end = p[0];
    const int r = sd_bus_reply_method_return(m, "h", p[1]);  // the bus sends a copy
    ::close(p[1]);
    return r;
  }

  bool Start() {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
        SD_BUS_VTABLE_END};
    return sd_bus_open_system(&bus) >= 0 &&
           sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", kVtable, this) >= 0 &&
           sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
  }
  // Serves the bus until `done` holds; false after kWait.
  bool ServeUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      sd_bus_wait(bus, 20 * 1000);
    }
    return true;
  }
  ~FakeLoginManager() {
    sd_bus_flush_close_unref(bus);
    if (lock_end >= 0) ::close(lock_end);
  }
};

TEST(LoginManager, TheMachineGoingDownReachesTheAlertedWindowsAfterADelayLock) {
  rt_test::TempFolder dir;
  PrivateBus daemon(dir.Path());
  ASSERT_FALSE(daemon.address.empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address.c_str(), 1);
  rt::Attach("login");
  const int me = rt::Current();
  WinAlertFor(900, me, WM_QUERYENDSESSION, WM_QUERYENDSESSION, 5);
  WinAlertFor(900, me, WM_ENDSESSION, WM_ENDSESSION, 6);

  FakeLoginManager fake;
  ASSERT_TRUE(fake.Start());
  LoginManagerWatch watch;
  watch.Start("Devev Udizev");
  ASSERT_TRUE(fake.ServeUntil([&] { return watch.Watching() && watch.Delaying(); }));
  EXPECT_EQ(fake.what, "shutdown");
  EXPECT_EQ(fake.mode, "delay");

  ASSERT_GE(sd_bus_emit_signal(fake.bus, "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", 1),
            0);
  ASSERT_TRUE(fake.ServeUntil([&] { return watch.Heard() == 1; }));
  rt::Event e;
  ASSERT_TRUE(rt::NextEvent(e, 5000));
  EXPECT_EQ(e.number, Event_QueryEndSession);
  EXPECT_EQ(e.window, 900);
  ASSERT_TRUE(rt::NextEvent(e, 5000));
  EXPECT_EQ(e.number, Event_EndSessionNow);

  // The program has saved: the lock goes, and the login manager sees its end of the pipe close.
  EXPECT_TRUE(watch.Delaying());
  watch.Stop();
  EXPECT_FALSE(watch.Delaying());
  pollfd p{fake.lock_end, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char c;
  EXPECT_EQ(::read(fake.lock_end, &c, 1), 0);
  RemoveAlerts(900);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  rt::Detach();
}

// No system bus: nothing is watched, and the program goes on.
TEST(LoginManager, WithoutABusNothingIsWatched) {
  rt_test::TempFolder dir;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.Path() + "/none").c_str(), 1);
  LoginManagerWatch watch;
  watch.Start("Devev Udizev");
  watch.Stop();
  EXPECT_FALSE(watch.Watching());
  EXPECT_FALSE(watch.Delaying());
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
