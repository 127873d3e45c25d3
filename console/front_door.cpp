#include "console/front_door.h"
#include "rt/signal_stack.h"
#include "rt/thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

namespace console {

int64_t DoorNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// A request already read, then the socket for the answer. The answer's writes are bounded by
// one deadline that runs from the first of them: a request for news may wait long for its
// answer, and only the writing is timed.
class ReadStream : public httplib::Stream {
 public:
  ReadStream(int sock, std::string request, int64_t write_ms)
      : sock_(sock), in_(std::move(request)), write_ms_(write_ms) {}
  bool is_readable() const override { return at_ < in_.size(); }
  bool is_writable() const override { return Wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - at_);  // nothing past the request
    std::copy_n(in_.data() + at_, n, ptr);
    at_ += n;
    return ssize_t(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!Wait(POLLOUT)) return -1;
      const ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return -1;
      done += size_t(n);
    }
    return ssize_t(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool Wait(short what) const {
    if (deadline_ == 0) deadline_ = DoorNowMs() + write_ms_;
    for (;;) {
      const int64_t left = deadline_ - DoorNowMs();
      if (left <= 0) return false;
      pollfd p{sock_, what, 0};
      const int r = ::poll(&p, 1, int(std::min<int64_t>(left, 1000)));
      if (r > 0) return (p.revents & what) != 0;
      if (r < 0 && errno != EINTR) return false;
    }
  }
  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
  }
  int sock_;
  std::string in_;
  size_t at_ = 0;
  const int64_t write_ms_;
  mutable int64_t deadline_ = 0;  // set at the first write
};

// A connection still sending its request.
struct Waiting {
  int fd = -1;
  uint32_t address = 0;
  int64_t deadline = 0;
  std::string bytes;
};

// How much of `bytes` the request needs: 0 while the head is not whole, else head plus body.
// Over the limits (or a body of unknown length) it is handed on as it is: the server refuses it.
size_t RequestEnd(const std::string& bytes, const DoorLimits& limits, bool& refuse) {
  refuse = false;
  const size_t head = bytes.find("\r\n\r\n");
  if (head == std::string::npos) {
    refuse = bytes.size() > limits.max_head;
    return 0;
  }
  std::string lower = bytes.substr(0, head + 2);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.find("\r\ntransfer-encoding:") != std::string::npos) {
    refuse = true;
    return 0;
  }
  size_t body = 0;
  const size_t at = lower.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    body = size_t(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
    if (body > limits.max_body) return head + 4;  // the server answers 413 unread
  }
  return head + 4 + body;
}

void Drop(Waiting& w, const char* reply) {
  if (reply) [[maybe_unused]]
    ssize_t n = ::send(w.fd, reply, strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(w.fd);
  w.fd = -1;
}

constexpr const char* kTimedOut =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char* kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

}  // namespace

void DoorServer::ServeRead(int sock, std::string request, int64_t write_ms) {
  ReadStream strm(sock, std::move(request), write_ms);
  bool closed = false;
  process_request(strm, true, closed, nullptr);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

FrontDoor::~FrontDoor() {
  Close();
}

bool FrontDoor::Open(const char* host, int& port) {
  // A host that is no dotted address would leave INADDR_ANY: every interface.
  in_addr address{};
  if (::inet_pton(AF_INET, host, &address) != 1) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second program share the port unnoticed.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr = address;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return false;
  }
  port = ntohs(a.sin_port);
  listen_fd_ = fd;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wake_fd_ >= 0;
}

void FrontDoor::Run(const DoorLimits& limits, Serve serve) {
  ending_ = false;
  thread_ = std::thread([this, limits, serve = std::move(serve)] {
    rt::SignalStackScope stack;
    Loop(limits, serve);
  });
}

void FrontDoor::Close() {
  ending_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) rt::Join(thread_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void FrontDoor::Loop(DoorLimits limits, Serve serve) {
  std::list<Waiting> waiting;  // oldest first
  std::vector<pollfd> fds;
  std::vector<std::list<Waiting>::iterator> of;
  while (!ending_) {
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}});
    of.clear();
    int64_t next = DoorNowMs() + 1000;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      fds.push_back({it->fd, POLLIN, 0});
      of.push_back(it);
      next = std::min(next, it->deadline);
    }
    const int r = ::poll(fds.data(), fds.size(), int(std::max<int64_t>(0, next - DoorNowMs())));
    if (r < 0 && errno != EINTR) break;
    if (ending_) break;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Waiting& w = *of[i - 2];
      char buf[8192];
      const ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) Drop(w, nullptr);
        continue;
      }
      w.bytes.append(buf, size_t(n));
      bool refuse = false;
      const size_t end = RequestEnd(w.bytes, limits, refuse);
      if (refuse) {
        Drop(w, kBadRequest);
      } else if (end > 0 && w.bytes.size() >= end) {
        const int fd = std::exchange(w.fd, -1);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        serve(fd, std::move(w.bytes));
      }
    }
    const int64_t now = DoorNowMs();
    for (Waiting& w : waiting)
      if (w.fd >= 0 && now >= w.deadline) Drop(w, kTimedOut);
    waiting.remove_if([](const Waiting& w) { return w.fd < 0; });
    if (fds[1].revents) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (int k = 0; k < 64; ++k) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      // Past the limits the oldest connection still sending goes: a newcomer (the operator)
      // always gets in.
      const uint32_t address = from.sin_addr.s_addr;
      const size_t same = size_t(std::count_if(
          waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.address == address; }));
      if (same >= limits.max_per_address) {
        auto old = std::find_if(waiting.begin(), waiting.end(),
                                [&](const Waiting& w) { return w.address == address; });
        Drop(*old, kTimedOut);
        waiting.erase(old);
      } else if (waiting.size() >= limits.max_waiting) {
        Drop(waiting.front(), kTimedOut);
        waiting.pop_front();
      }
      waiting.push_back(Waiting{fd, address, DoorNowMs() + limits.request_ms, {}});
    }
  }
  for (Waiting& w : waiting)
    if (w.fd >= 0) ::close(w.fd);
}

}  // namespace console
