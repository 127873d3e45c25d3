// The login manager's word that the machine goes down (systemd-logind's PrepareForShutdown on
// the system bus): every window that alerted the end of the session hears the query and then
// the end, as on the designed platform. A delay lock taken at start makes the login manager wait
// (at most its InhibitDelayMaxSec) until the program has saved and lets the lock go. Without a
// system bus or a login manager nothing is watched and the program runs on as before.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace sysevent {

class LoginManagerWatch {
 public:
  LoginManagerWatch() = default;
  ~LoginManagerWatch();
  LoginManagerWatch(const LoginManagerWatch&) = delete;
  LoginManagerWatch& operator=(const LoginManagerWatch&) = delete;

  // Starts watching on a thread of its own; `who` names the program in the lock.
  void Start(const std::string& who);
  // Ends the watch and lets the delay lock go (call it once the program has saved).
  void Stop();
  // Whether the delay lock is held now (tests).
  bool Delaying() const { return inhibit_fd_.load() >= 0; }
  // Whether the watch is connected to the login manager (tests).
  bool Watching() const { return watching_.load(); }
  // How many times the machine's going down was heard (tests).
  int Heard() const { return heard_.load(); }

 private:
  void Loop(std::string who);
  std::thread thread_;
  int stop_fd_ = -1;
  std::atomic<int> inhibit_fd_{-1};
  std::atomic<bool> watching_{false};
  std::atomic<int> heard_{0};
};

}  // namespace sysevent
