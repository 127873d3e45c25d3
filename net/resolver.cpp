#include "net/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "net/errors.h"
#include "rt/mutex.h"
#include "rt/signal_stack.h"

namespace net {
namespace {

int32_t SystemResolve(const std::string& name, uint32_t& addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) return WsaFromGai(rc, errno);
  int32_t err = WSANO_DATA;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    err = 0;
    break;
  }
  ::freeaddrinfo(res);
  return err;
}

// Two workers: look-ups are rare (one per delivery attempt) and mostly wait on the network.
constexpr int kWorkers = 2;

struct Pool {
  rt::Mutex m{rt::LockRank::kLeaf, "the name resolver's requests"};
  rt::CondVar cv{rt::LockRank::kAnyLock, "a name to resolve"};
  ResolveFunction fn;  // empty = the system's
  std::deque<std::pair<int32_t, std::string>> requests;
  std::deque<LookupResult> results;
  std::set<int32_t> live;  // started and not cancelled
  std::function<void()> wake;
  int32_t nextHandle = 0;
  bool started = false;
};

Pool& P() {
  static Pool* p = new Pool;  // never destroyed: detached workers use it to the end
  return *p;
}

void Worker() {
  rt::SignalStackScope stack;
  Pool& p = P();
  for (;;) {
    std::pair<int32_t, std::string> req;
    {
      rt::UniqueGuard g(p.m);
      p.cv.wait(g, [&] { return !p.requests.empty(); });
      req = std::move(p.requests.front());
      p.requests.pop_front();
      if (!p.live.count(req.first)) continue;  // cancelled while waiting
    }
    LookupResult r;
    r.handle = req.first;
    r.error = ResolveName(req.second, r.addr);
    std::function<void()> wake;
    {
      rt::MutexGuard g(p.m);
      if (!p.live.count(r.handle)) continue;
      p.results.push_back(r);
      wake = p.wake;
    }
    if (wake) wake();
  }
}

}  // namespace

void SetResolveFunction(ResolveFunction f) {
  rt::MutexGuard g(P().m);
  P().fn = std::move(f);
}

int32_t ResolveName(const std::string& name, uint32_t& addr) {
  ResolveFunction fn;
  {
    rt::MutexGuard g(P().m);
    fn = P().fn;
  }
  addr = 0;
  const int32_t err = fn ? fn(name, addr) : SystemResolve(name, addr);
  if (err != 0) {
    addr = 0;
    return err;
  }
  if (addr == 0 || addr == 0xFFFFFFFFu) {
    addr = 0;
    return WSANO_DATA;
  }
  return 0;
}

std::string ReverseLookup(uint32_t addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return host;
}

int32_t StartLookup(const std::string& name) {
  Pool& p = P();
  rt::MutexGuard g(p.m);
  if (!p.started) {
    p.started = true;
    for (int i = 0; i < kWorkers; ++i) std::thread(Worker).detach();
  }
  if (++p.nextHandle <= 0) p.nextHandle = 1;
  const int32_t h = p.nextHandle;
  p.live.insert(h);
  p.requests.emplace_back(h, name);
  p.cv.notify_one();
  return h;
}

void CancelLookup(int32_t handle) {
  rt::MutexGuard g(P().m);
  P().live.erase(handle);
  for (auto it = P().results.begin(); it != P().results.end();)
    it = it->handle == handle ? P().results.erase(it) : it + 1;
}

bool TakeLookupResult(LookupResult& r) {
  rt::MutexGuard g(P().m);
  if (P().results.empty()) return false;
  r = P().results.front();
  P().results.pop_front();
  P().live.erase(r.handle);
  return true;
}

void SetLookupWaker(std::function<void()> wake) {
  rt::MutexGuard g(P().m);
  P().wake = std::move(wake);
}

}  // namespace net
