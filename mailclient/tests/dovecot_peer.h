// Dovecot's POP3 server as a test peer: started in the foreground with its own configuration,
// passwd-file users and maildirs in a temporary folder, on a free loopback port; stopped by its
// process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"

namespace nettest {

inline uint16_t FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

inline bool LoopbackAnswers(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

class DovecotPeer {
 public:
  static bool Installed() { return std::filesystem::exists("/usr/sbin/dovecot"); }

  // Writes the configuration for the users (name -> password) under `dir` (emptied first).
  void Configure(const std::string& dir, const std::map<std::string, std::string>& users) {
    namespace fs = std::filesystem;
    dir_ = dir;
    fs::remove_all(dir_);
    port_ = FreeLoopbackPort();
    // Dovecot will not serve mail as root: the mail user is then "nobody".
    const bool root = ::getuid() == 0;
    uid_ = root ? 65534 : int(::getuid());
    gid_ = root ? 65534 : int(::getgid());
    fs::create_directories(dir_ + "/home");
    std::ofstream passwd(dir_ + "/passwd");
    for (const auto& [user, password] : users) {
      for (const char* d : {"/cur", "/new", "/tmp"}) fs::create_directories(Maildir(user) + d);
      passwd << user << ":{PLAIN}" << password << "\n";
    }
    passwd.close();
    std::ofstream(dir_ + "/dovecot.conf")
        << "base_dir = " << dir_ << "/run\nstate_dir = " << dir_ << "/state\n"
        << "log_path = " << dir_ << "/log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
        << "disable_plaintext_auth = no\nauth_mechanisms = plain\nfirst_valid_uid = 0\n"
        << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir_
        << "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=" << uid_ << " gid=" << gid_
        << " home=" << dir_ << "/home/%u\n}\n"
        << "mail_location = maildir:~/Maildir\npop3_uidl_format = %08Xu%08Xv\n"
        << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
        << port_ << "\n  }\n}\n";
  }
  // Starts the server; false when it does not answer within 10 s.
  bool Start() {
    namespace fs = std::filesystem;
    if (::getuid() == 0) {
      for (const auto& e : fs::recursive_directory_iterator(dir_ + "/home"))
        if (::chown(e.path().c_str(), uid_t(uid_), gid_t(gid_)) != 0) return false;
      if (::chown((dir_ + "/home").c_str(), uid_t(uid_), gid_t(gid_)) != 0) return false;
    }
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", dir_ + "/dovecot.conf"});
    for (int i = 0; i < 200 && !LoopbackAnswers(port_); ++i) ::usleep(50000);
    return LoopbackAnswers(port_);
  }
  void Stop() {
    if (!child_) return;
    ::kill(child_->Pid(), SIGTERM);  // the master stops its own processes
    child_->Wait(10000);
    child_.reset();
  }
  ~DovecotPeer() {
    Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Maildir(const std::string& user) const { return dir_ + "/home/" + user + "/Maildir"; }
  // A message file in the user's maildir ("new"), written before Start or between runs.
  void Put(const std::string& user, const std::string& name, const std::string& text) {
    const std::string path = Maildir(user) + "/new/" + name;
    std::ofstream(path, std::ios::binary) << text;
    if (::getuid() == 0 && ::chown(path.c_str(), uid_t(uid_), gid_t(gid_)) != 0) return;
  }
  size_t InMaildir(const std::string& user) const {
    size_t n = 0;
    for (const char* d : {"/cur", "/new"})
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Maildir(user) + d))
        ++n;
    return n;
  }
  uint16_t Port() const { return port_; }

 private:
  std::unique_ptr<Child> child_;
  std::string dir_;
  uint16_t port_ = 0;
  int uid_ = 0, gid_ = 0;
};

}  // namespace nettest
