#include "peermsg/instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "net/errors.h"
#include "net/peer_hooks.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/mutex.h"
#include "rt/thread.h"

namespace peermsg {
namespace {

constexpr int32_t kWouldBlock = 10035;
constexpr size_t kDatagramRead = 2048;

int64_t BootMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(port);
  return a;
}

int Bound(int type, uint32_t ip, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Announcements go to the interfaces' broadcast addresses through this socket.
  if (type == SOCK_DGRAM) ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const sockaddr_in a = Address(ip, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct PeerInstance::Loop : PeerBackend {
  // What a descriptor is to the loop.
  enum class Kind { kDatagram, kListen, kWake, kSending, kAccepted };
  struct Fd {
    Kind kind;
    bool connecting = false;
    bool want_write = false;
  };

  InstanceOptions options;
  std::unique_ptr<PeerLayer> layer;
  int ep = -1, wake = -1, dgram = -1, listener = -1;
  uint16_t s_port = 0;
  std::map<int, Fd> fds;
  std::multimap<int64_t, std::function<void()>> timers;  // due (ms, monotonic) -> work
  int64_t next_tick = 0;
  std::thread thread;
  rt::Mutex m{rt::LockRank::kLeaf, "a peer instance's calls"};
  std::deque<std::function<void()>> calls;
  bool stop = false;

  int64_t NowMs() const { return rt::GetClock().MonoMs(); }

  void Log(const std::string& line) {
    if (options.log)
      options.log(line);
    else
      net::NetDLLLog(line, "NetAuto", net::NET_LogInfo);
  }

  void Arm(int fd) {
    const Fd& f = fds[fd];
    epoll_event ev{};
    ev.data.fd = fd;
    ev.events = EPOLLRDHUP;
    if (f.kind != Kind::kSending || !f.connecting) ev.events |= EPOLLIN;
    if (f.connecting || f.want_write) ev.events |= EPOLLOUT;
    if (::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) != 0) ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }

  void Forget(int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    fds.erase(fd);
  }

  // PeerBackend ------------------------------------------------------------------------------
  int32_t SendDatagram(uint32_t ip, uint16_t port, const std::vector<uint8_t>& data) override {
    return net::SendNetAutoUDPMsg(dgram, ip, port, reinterpret_cast<const char*>(data.data()),
                                  int32_t(data.size()));
  }

  int32_t Broadcast(uint32_t target, const std::vector<uint16_t>& ports,
                    const std::vector<uint8_t>& data) override {
    uint32_t bind_ip = INADDR_ANY;
    ParseIPv4(options.listen_ip, bind_ip);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      const int32_t e = net::WsaFromErrno(errno);
      Log("Error Creating DGSocket " + std::to_string(e));
      return e;
    }
    const int on = 1;
    const sockaddr_in any = Address(bind_ip, 0);
    int32_t result = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      result = net::WsaFromErrno(errno);
      Log("Error Binding DGSocket " + std::to_string(result));
    } else if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      result = net::WsaFromErrno(errno);
      Log("Error setting DG options " + std::to_string(result));
    } else {
      for (uint16_t port : ports) {
        const sockaddr_in to = Address(target, port);
        const ssize_t n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0) {
          result = net::WsaFromErrno(errno);
          Log("Error Sending BroadCast " + std::to_string(result));
          break;
        }
        if (size_t(n) != data.size()) {
          Log("Error. Bytes to send " + std::to_string(data.size()) + " Sent " + std::to_string(n));
          result = kErrShortSend;
          break;
        }
      }
    }
    ::close(fd);
    return result;
  }

  std::vector<Interface> Interfaces() override {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      const uint32_t a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      const uint32_t mask =
          i->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr
                         : 0;
      out.push_back({a, mask});
    }
    ::freeifaddrs(list);
    return out;
  }

  void PostEvent(int32_t thread, int32_t event) override { rt::Post(thread, event); }

  void After(int32_t ms, std::function<void()> f) override {
    timers.emplace(NowMs() + ms, std::move(f));
  }

  int64_t MachineUpMs() override { return BootMs(); }

  int32_t Connect(uint32_t ip, uint16_t port, int64_t& token) override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return net::WsaFromErrno(errno);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in to = Address(ip, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
      const int32_t e = net::WsaFromErrno(errno);
      ::close(fd);
      return e;
    }
    fds[fd] = Fd{Kind::kSending, true, false};
    Arm(fd);
    token = fd;
    return 0;
  }

  int32_t Send(int64_t token, const uint8_t* data, size_t n, size_t& sent) override {
    sent = 0;
    const int fd = int(token);
    auto it = fds.find(fd);
    if (it == fds.end()) return net::WsaFromErrno(EBADF);
    if (it->second.connecting) return kWouldBlock;  // the write event comes when it connects
    while (sent < n) {
      const ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
      if (r > 0) {
        sent += size_t(r);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        it->second.want_write = true;
        Arm(fd);
        return kWouldBlock;
      }
      return net::WsaFromErrno(errno);
    }
    return 0;
  }

  int32_t Receive(int64_t token, uint8_t* data, size_t n, size_t& got) override {
    got = 0;
    const ssize_t r = ::recv(int(token), data, n, 0);
    if (r >= 0) {
      got = size_t(r);
      net::NetAutoCountReceived(r);
      return 0;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : net::WsaFromErrno(errno);
  }

  void CloseStream(int64_t token, bool reset) override {
    const int fd = int(token);
    if (!fds.count(fd)) return;
    Forget(fd);
    if (reset) {
      const linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);  // never a blocking linger: the loop goes on at once
  }

  // The loop ------------------------------------------------------------------------------
  int32_t MessageOfAccepted(int fd) const {
    for (const ListeningSocket& l : layer->qAutoListeningSockets)
      if (l.LOCALSOCKET == fd) return l.WINMESSAGE;
    return 0;
  }
  int32_t MessageOfSending(int fd) const {
    for (const SendingSocket& s : layer->qAutoSendingSockets)
      if (s.SOCKET == fd) return s.WINMESSAGE;
    return 0;
  }

  void Handle(int fd, uint32_t events) {
    auto it = fds.find(fd);
    if (it == fds.end()) return;
    switch (it->second.kind) {
      case Kind::kWake: {
        uint64_t v = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake, &v, sizeof v);
        return;
      }
      case Kind::kDatagram:
        for (int i = 0; i < 64; ++i) {
          uint8_t buf[kDatagramRead];
          sockaddr_in from{};
          socklen_t len = sizeof from;
          const ssize_t n = ::recvfrom(dgram, buf, sizeof buf, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &len);
          if (n < 0) break;
          net::NetAutoCountReceived(n);
          if (size_t(n) > sizeof buf) {
            Log("Warning. A datagram of " + std::to_string(n) + " bytes was dropped unread.");
            continue;
          }
          layer->n_acceptNewMsg(buf, size_t(n), from.sin_addr.s_addr, "DataGram");
        }
        return;
      case Kind::kListen:
        for (int i = 0; i < 64; ++i) {
          sockaddr_in from{};
          socklen_t len = sizeof from;
          const int c = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          fds[c] = Fd{Kind::kAccepted, false, false};
          Arm(c);
          layer->SSNetAuto_AsyncAccept(0, c, from.sin_addr.s_addr);
        }
        return;
      case Kind::kAccepted: {
        const int32_t message = MessageOfAccepted(fd);
        if (message == 0) return;
        if (events & EPOLLIN) layer->SSNetAuto_AsyncRead(kEventRead, message, 0);
        if (!fds.count(fd)) return;
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
          // What is left to read first, then the close.
          for (int i = 0; i < 64 && fds.count(fd) && MessageOfAccepted(fd); ++i) {
            const int64_t before = layer->bytes_received;
            layer->SSNetAuto_AsyncRead(kEventRead, message, 0);
            if (layer->bytes_received == before) break;
          }
          if (fds.count(fd)) layer->SSNetAuto_AsyncRead(kEventClose, message, SocketError(fd));
        }
        return;
      }
      case Kind::kSending: {
        const int32_t message = MessageOfSending(fd);
        if (message == 0) return;
        Fd& f = it->second;
        if (f.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
          f.connecting = false;
          const int32_t error = SocketError(fd);
          Arm(fd);
          layer->SSNetAuto_AsyncWrite(kEventConnect, message, error);
          if (error == 0 && fds.count(fd)) layer->SSNetAuto_AsyncWrite(kEventWrite, message, 0);
          return;
        }
        if ((events & EPOLLOUT) && f.want_write) {
          f.want_write = false;
          Arm(fd);
          layer->SSNetAuto_AsyncWrite(kEventWrite, message, 0);
        }
        if (fds.count(fd) && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
          layer->SSNetAuto_AsyncWrite(kEventClose, message, SocketError(fd));
        return;
      }
    }
  }

  static int32_t SocketError(int fd) {
    int e = 0;
    socklen_t len = sizeof e;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
    return e ? net::WsaFromErrno(e) : 0;
  }

  void Run() {
    const int64_t tick_ms = int64_t(layer->Config().recovery.GENERALTIMER) * 10;
    next_tick = NowMs() + tick_ms;
    for (;;) {
      std::deque<std::function<void()>> todo;
      {
        rt::MutexGuard g(m);
        if (stop) break;
        todo.swap(calls);
      }
      for (auto& f : todo) f();
      const int64_t now = NowMs();
      while (!timers.empty() && timers.begin()->first <= now) {
        auto f = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        f();
      }
      if (now >= next_tick) {
        layer->Tick();
        next_tick = now + tick_ms;
      }
      int64_t wait = next_tick - NowMs();
      if (!timers.empty()) wait = std::min(wait, timers.begin()->first - NowMs());
      epoll_event evs[64];
      const int n = ::epoll_wait(ep, evs, 64, int(std::clamp<int64_t>(wait, 0, 1000)));
      for (int i = 0; i < n; ++i) Handle(evs[i].data.fd, evs[i].events);
    }
  }
};

PeerInstance::PeerInstance() = default;

PeerInstance::~PeerInstance() {
  Stop();
}

bool PeerInstance::Start(InstanceOptions options, std::string& why) {
  Stop();
  auto loop = std::make_unique<Loop>();
  uint32_t ip = INADDR_ANY;
  if (!ParseIPv4(options.listen_ip, ip)) {
    why = "not an IPv4 address: " + options.listen_ip;
    return false;
  }
  const PeerConfig& c = options.config;
  for (int32_t i = 0; i < c.max_instances && loop->dgram < 0; ++i) {
    const int d = Bound(SOCK_DGRAM, ip, uint16_t(c.base_dg_port + i));
    if (d < 0) continue;
    const int l = Bound(SOCK_STREAM, ip, uint16_t(c.base_s_port + i));
    if (l < 0) {
      ::close(d);
      continue;
    }
    loop->dgram = d;
    loop->listener = l;
    loop->s_port = uint16_t(c.base_s_port + i);
    options.identity.id.DGPORT = uint16_t(c.base_dg_port + i);
    options.identity.id.SPORT = options.announced_s_port ? options.announced_s_port : loop->s_port;
  }
  if (loop->dgram < 0) {
    why = "no free datagram and stream port pair from " + std::to_string(c.base_dg_port);
    return false;
  }
  loop->ep = ::epoll_create1(EPOLL_CLOEXEC);
  loop->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  Loop* raw = loop.get();
  loop->options = std::move(options);
  loop->layer = std::make_unique<PeerLayer>(
      raw->options.config, raw->options.identity, *raw, [] { return rt::GetClock().MonoMs() / 10; },
      [raw](const std::string& line) { raw->Log(line); });
  for (auto [fd, kind] :
       {std::pair{raw->dgram, Loop::Kind::kDatagram}, std::pair{raw->listener, Loop::Kind::kListen},
        std::pair{raw->wake, Loop::Kind::kWake}}) {
    raw->fds[fd] = Loop::Fd{kind, false, false};
    epoll_event ev{};
    ev.data.fd = fd;
    ev.events = EPOLLIN;
    ::epoll_ctl(raw->ep, EPOLL_CTL_ADD, fd, &ev);
  }
  loop->thread = std::thread([raw] { raw->Run(); });
  loop_ = std::move(loop);
  return true;
}

void PeerInstance::Stop() {
  if (!loop_) return;
  {
    rt::MutexGuard g(loop_->m);
    loop_->stop = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(loop_->wake, &one, sizeof one);
  rt::Join(loop_->thread);
  for (auto& [fd, f] : loop_->fds) ::close(fd);
  ::close(loop_->ep);
  loop_.reset();
}

void PeerInstance::Call(const std::function<void(PeerLayer&)>& f) {
  if (!loop_) return;
  rt::Mutex done_m{rt::LockRank::kLeaf, "a peer call's end"};
  rt::CondVar done_cv{rt::LockRank::kAnyLock, "a peer call's end"};
  bool done = false;
  {
    rt::MutexGuard g(loop_->m);
    loop_->calls.push_back([&] {
      f(*loop_->layer);
      rt::MutexGuard d(done_m);
      done = true;
      done_cv.notify_all();
    });
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(loop_->wake, &one, sizeof one);
  rt::UniqueGuard l(done_m);
  done_cv.wait(l, [&] { return done; });
}

NetID PeerInstance::Id() const {
  return loop_ ? loop_->layer->Identity().id : NetID{};
}

}  // namespace peermsg
