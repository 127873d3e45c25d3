// Child processes as peers, and small helpers of the tests (descriptors, hex, hashes).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "net_test_util.h"

extern char** environ;

namespace nettest {
Child::Child(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
}

Child::~Child() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0 && Wait(2000) == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Child::ReadLine(std::string& line, int64_t ms) {
  const int64_t end = RealMs() + ms;
  for (;;) {
    const size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return true;
    }
    const int64_t left = end - RealMs();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char b[4096];
    const ssize_t n = ::read(out_, b, sizeof b);
    if (n <= 0) return false;
    buf_.append(b, size_t(n));
  }
}

void Child::Write(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(in_, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += size_t(n);
  }
}

void Child::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

int Child::Wait(int64_t ms) {
  const int64_t end = RealMs() + ms;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (RealMs() >= end) return -1;
    // Nothing to wait on but the child's end: poll its output pipe briefly.
    pollfd p{out_, POLLIN, 0};
    ::poll(&p, out_ >= 0 ? 1 : 0, 20);
  }
}

Peer::Peer() : child_({"/usr/bin/python3", SourceDir() + "/net/tests/peers/peer.py"}) {}

std::string Peer::Cmd(const std::string& command, int64_t ms) {
  child_.Write(command + "\n");
  std::string line;
  if (!child_.ReadLine(line, ms)) return "no answer";
  return line;
}

uint16_t Peer::Port(const std::string& command) {
  const std::string a = Cmd(command);
  if (a.rfind("port ", 0) != 0) throw std::runtime_error("peer: " + a);
  return uint16_t(std::stoi(a.substr(5)));
}

int CountOpenFds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n - 1;  // the directory's own descriptor
}

std::string Hex(std::string_view bytes) {
  static const char* k = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h.push_back(k[c >> 4]);
    h.push_back(k[c & 15]);
  }
  return h;
}

std::string Unhex(std::string_view hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return b;
}

std::string Sha256Hex(std::string_view bytes) {
  Child c({"/usr/bin/python3", "-c",
           "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"});
  c.Write(std::string(bytes));
  c.CloseInput();
  std::string line;
  c.ReadLine(line);
  return line;
}

std::string SourceDir() {
  return MS_SOURCE_DIR;
}

}  // namespace nettest
