// Echo through a NetSimple server against a plain epoll echo loop. See README.md.
//
// Without arguments the program starts itself once per server kind and runs the load generator
// against that child, so the child's peak memory is the server's alone; it prints both figures
// and their ratios. With "plain" or "netsimple" it is that server: it prints "port N", serves
// until its input ends, and prints "peak KB".
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "rt/thread.h"

extern char** environ;

namespace {

constexpr int kMessageSize = 1024;

struct Settings {
  int connections = 200;
  int messagesEach = 500;
};

void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int64_t PeakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string key;
  int64_t kb = 0;
  while (f >> key) {
    if (key == "VmHWM:") {
      f >> kb;
      return kb;
    }
    f.ignore(1 << 16, '\n');
  }
  return 0;
}

// The reference: one thread, level-triggered epoll, echo what is read.
class PlainEcho {
 public:
  uint16_t Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, SOMAXCONN);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    Add(listener_);
    thread_ = std::thread([this] { Loop(); });
    return ntohs(a.sin_port);
  }
  void Stop() {
    stop_ = true;
    thread_.join();
    ::close(ep_);
    ::close(listener_);
  }

 private:
  void Add(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Loop() {
    epoll_event evs[64];
    char buf[16384];
    while (!stop_) {
      const int n = ::epoll_wait(ep_, evs, 64, 100);
      for (int i = 0; i < n; ++i) {
        const int fd = evs[i].data.fd;
        if (fd == listener_) {
          const int c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c >= 0) {
            NoDelay(c);
            Add(c);
          }
          continue;
        }
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) {
          ::close(fd);
          continue;
        }
        // Messages are small and the client waits for each: the socket takes the echo whole.
        for (ssize_t off = 0; off < r;) {
          const ssize_t w = ::send(fd, buf + off, size_t(r - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += w;
        }
      }
    }
  }
  int listener_ = -1, ep_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// The NetSimple server: echoes every data packet on its own connection.
class EchoServer : public net::NetSimple {
 public:
  void Process() override {
    if (PACKET.PACKETTYPE == net::NET_SimpleNewConnection) {
      SetNoDelay(PACKET.ONSOCKET, PACKET.SOCKID, true);
    } else if (PACKET.PACKETTYPE == net::NET_SimpleDataPacket) {
      PACKET.TOIP = PACKET.FROMIP.Str();
      Send();
    }
  }
};

class NetSimpleEcho {
 public:
  uint16_t Start() {
    net::_DLLStartUpEntry();
    std::atomic<int> port{-1};
    thread_ = rt::Start(
        [this, &port] {
          server_.SUPPRESSERRORMSG = 1;
          server_.Init(net::NET_SimplrIzavud);
          server_.Open("127.0.0.1", 0);
          port = server_.BoundPort();
          while (!stop_) {
            rt::Event ev;
            if (rt::NextEvent(ev, 100)) server_.TakeEvent(ev.number, ev.param);
          }
          server_.Kill();
        },
        "echo");
    while (port < 0) std::this_thread::yield();
    return uint16_t(port.load());
  }
  void Stop() {
    stop_ = true;
    rt::Join(thread_, 10000);
    net::_DLLShutDownEntry();
  }

 private:
  EchoServer server_;
  rt::ThreadNo thread_ = 0;
  std::atomic<bool> stop_{false};
};

// Message n of connection i: kMessageSize bytes of a pattern from an offset of (i, n), so an
// echo that mixes up connections, messages or bytes does not match.
struct Messages {
  std::string pattern;
  Messages() {
    pattern.resize(2 * kMessageSize);
    for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = char((k * 7 + k / 251) & 0xff);
  }
  const char* Of(size_t i, int n) const {
    return pattern.data() + (i * 131 + size_t(n) * 17) % kMessageSize;
  }
};

// Connections that each send a message, wait for its whole echo, check it, and send the next.
double RunClients(uint16_t port, const Settings& s) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> fds;
  std::vector<int> got(size_t(s.connections), 0);  // echo bytes of the current message
  std::vector<int> done(size_t(s.connections), 0);
  const Messages msg;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  for (int i = 0; i < s.connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    NoDelay(fd);
    fds.push_back(fd);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < fds.size(); ++i) ::send(fds[i], msg.Of(i, 0), kMessageSize, MSG_NOSIGNAL);
  const int64_t total = int64_t(s.connections) * s.messagesEach;
  int64_t finished = 0;
  epoll_event evs[64];
  char buf[kMessageSize];
  while (finished < total) {
    const int n = ::epoll_wait(ep, evs, 64, 10000);
    if (n <= 0) {
      std::fprintf(stderr, "no echo for 10 s after %lld messages\n", (long long)finished);
      std::exit(1);
    }
    for (int k = 0; k < n; ++k) {
      const size_t i = evs[k].data.u32;
      // Never past the current message: the next is sent only after its whole echo.
      const ssize_t r = ::recv(fds[i], buf, size_t(kMessageSize - got[i]), 0);
      if (r <= 0) continue;
      if (std::memcmp(buf, msg.Of(i, done[i]) + got[i], size_t(r)) != 0) {
        std::fprintf(stderr, "connection %zu: message %d came back altered\n", i, done[i]);
        std::exit(1);
      }
      got[i] += int(r);
      if (got[i] < kMessageSize) continue;
      got[i] = 0;
      ++finished;
      if (++done[i] < s.messagesEach)
        ::send(fds[i], msg.Of(i, done[i]), kMessageSize, MSG_NOSIGNAL);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int fd : fds) ::close(fd);
  ::close(ep);
  return double(total) / seconds;
}

// The server of one kind, in this process until its input ends.
template <class Server>
int Serve() {
  Server server;
  std::printf("port %u\n", unsigned(server.Start()));
  std::fflush(stdout);
  char b[64];
  while (::read(0, b, sizeof b) > 0) {
  }
  server.Stop();
  std::printf("peak %lld\n", (long long)PeakRssKb());
  return 0;
}

// Starts this program as the server of one kind, runs the load against it and reads back its
// peak memory.
bool Child(const char* self, const std::string& kind, const Settings& s, double& rate,
           long long& peakKb) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(kind.c_str()), nullptr};
  pid_t pid;
  const int rc = ::posix_spawn(&pid, self, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return false;
  FILE* from = ::fdopen(out[0], "r");
  unsigned port = 0;
  const bool started = std::fscanf(from, " port %u", &port) == 1;
  if (started) rate = RunClients(uint16_t(port), s);
  ::close(in[1]);  // the server ends and reports
  const bool reported = started && std::fscanf(from, " peak %lld", &peakKb) == 1;
  std::fclose(from);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "plain") return Serve<PlainEcho>();
  if (argc == 2 && std::string(argv[1]) == "netsimple") return Serve<NetSimpleEcho>();
  Settings s;
  if (argc == 3) {
    s.connections = std::atoi(argv[1]);
    s.messagesEach = std::atoi(argv[2]);
  }
  const int rounds = 5;
  std::printf("%d connections x %d messages of %d bytes, %d rounds, the kinds alternating\n",
              s.connections, s.messagesEach, kMessageSize, rounds);
  std::printf("%-10s %14s %12s\n", "server", "messages/s", "server peak RSS kB");
  const char* kinds[2] = {"plain", "netsimple"};
  std::vector<double> rates[2];
  std::vector<double> peaks[2];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      double rate = 0;
      long long kb = 0;
      if (!Child(argv[0], kinds[k], s, rate, kb)) {
        std::fprintf(stderr, "the %s run failed\n", kinds[k]);
        return 1;
      }
      std::printf("%-10s %14.0f %12lld\n", kinds[k], rate, kb);
      rates[k].push_back(rate);
      peaks[k].push_back(double(kb));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double rate[2] = {median(rates[0]), median(rates[1])};
  const double peak[2] = {median(peaks[0]), median(peaks[1])};
  std::printf("median: plain %.0f/s, netsimple %.0f/s; netsimple/plain = %.2f\n", rate[0], rate[1],
              rate[1] / rate[0]);
  std::printf("server peak RSS: plain %.0f kB, netsimple %.0f kB; netsimple/plain = %.2f\n",
              peak[0], peak[1], peak[1] / peak[0]);
  return 0;
}
