#include "net_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "net/callback.h"
#include "net/reactor.h"
#include "net/startup.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/settings.h"
#include "rt/trace.h"

namespace nettest {
int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void EnsureStarted() {
  static bool once = [] {
    // Failing name look-ups must fail fast, whatever the machine's resolver is.
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    // The identity and other settings go to a file of this run, not to the working folder.
    static const struct Folder {
      std::string dir = ::testing::TempDir() + "net_tests_" + std::to_string(::getpid());
      Folder() { std::filesystem::create_directories(dir); }
      ~Folder() { std::filesystem::remove_all(dir); }
    } folder;
    rt::SetSettingsFile(folder.dir + "/Registry.ini");
    if (::getenv("NET_TEST_TRACE")) {  // for a person looking into a failure
      rt::TraceToStderr();
      net::TraceSwitches().ordinary = 1;
      net::TraceSwitches().detailed = 1;
    }
    net::_DLLStartUpEntry();
    return true;
  }();
  (void)once;
}

void LayerTest::SetUp() {
  EnsureStarted();
}

void LayerTest::TearDown() {
  net::NetCloseCallBackWindow();
  EXPECT_TRUE(net::NetJoinCallBackWindow(kWaitMs));
  ticks_.reset();
}

void Recorder::Note(Seen s) {
  {
    std::lock_guard<std::mutex> g(m_);
    seen_.push_back(std::move(s));
  }
  cv_.notify_all();
}

static Seen FromPacket(const net::NetSimple& n, const char* what) {
  Seen s;
  s.what = what;
  s.type = n.PACKET.PACKETTYPE;
  s.socket = n.PACKET.ONSOCKET;
  s.sockid = n.PACKET.SOCKID;
  s.data = std::string(n.PACKET.Data());
  s.fromIp = n.PACKET.FROMIP.Str();
  s.fromPort = n.PACKET.UDPFROMPORT;
  s.error = n.ERROR;
  s.winsock = n.WINSOCKERROR;
  return s;
}

void Recorder::Process() {
  Seen s = FromPacket(*this, "process");
  if (PACKET.PACKETTYPE == net::NET_SimpleWholePacket) s.data = std::string(WholeMessage());
  Note(std::move(s));
  if (onProcess) onProcess(*this);
}

void Recorder::ConnectionClosed() {
  Note(FromPacket(*this, "closed"));
  if (onClosed) onClosed(*this);
}

void Recorder::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  net::NetSimple::ErrorTrap(errorStr, functionName);
  Seen s = FromPacket(*this, "error");
  s.text = std::string(errorStr);
  Note(std::move(s));
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<Seen>&)>& pred, int64_t ms) {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(seen_); });
}

bool Recorder::WaitCount(const std::string& what, int32_t type, size_t n, int64_t ms) {
  return WaitFor(
      [&](const std::vector<Seen>& v) {
        size_t k = 0;
        for (auto& s : v) k += s.what == what && (type < 0 || s.type == type);
        return k >= n;
      },
      ms);
}

std::vector<Seen> Recorder::Events() {
  std::lock_guard<std::mutex> g(m_);
  return seen_;
}

size_t Recorder::Count(const std::string& what, int32_t type) {
  std::lock_guard<std::mutex> g(m_);
  size_t k = 0;
  for (auto& s : seen_) k += s.what == what && (type < 0 || s.type == type);
  return k;
}

std::string DataOf(const std::vector<Seen>& seen) {
  std::string d;
  for (auto& s : seen)
    if (s.what == "process" && s.type == net::NET_SimpleDataPacket) d += s.data;
  return d;
}

std::string Recorder::Data() {
  std::lock_guard<std::mutex> g(m_);
  return DataOf(seen_);
}

bool Recorder::WaitData(size_t n, int64_t ms) {
  return WaitFor([&](const std::vector<Seen>& v) { return DataOf(v).size() >= n; }, ms);
}

Hosted::Hosted(int32_t mode) {
  EnsureStarted();
  r.DONTERRORTRAPINSENDIFCONNECTIONCLOSED = 1;
  thread.Add(&r);
  thread.Run([&] { r.Init(mode); });
}

Hosted::~Hosted() {
  thread.Run([&] { r.Kill(); });
  thread.Remove(&r);
}

uint16_t Hosted::Listen(const std::string& address, uint16_t port,
                        const std::function<void(Recorder&)>& before) {
  return On([&] {
    if (before) before(r);
    r.Open(address, port);
    return r.OPENFLAG ? r.BoundPort() : uint16_t(0);
  });
}

int32_t Hosted::Send(const std::string& data, const Seen* to) {
  return On([&] {
    r.PACKET.SetData(data);
    if (to) {
      r.PACKET.TOIP = to->fromIp;
      r.PACKET.ONSOCKET = to->socket;
      r.PACKET.SOCKID = to->sockid;
    }
    r.Send();
    return r.ERROR;
  });
}

Seen Hosted::First(int32_t type) {
  for (auto& e : r.Events())
    if (e.type == type) return e;
  return {};
}

TraceLines::TraceLines() {
  id_ = rt::AddTraceCapture([this](std::string_view l) {
    std::lock_guard<std::mutex> g(m_);
    lines_.emplace_back(l);
  });
}

TraceLines::~TraceLines() {
  rt::RemoveTraceCapture(id_);
}

std::vector<std::string> TraceLines::Take() {
  std::lock_guard<std::mutex> g(m_);
  return std::exchange(lines_, {});
}

int TraceLines::Find(const std::string& text) {
  std::lock_guard<std::mutex> g(m_);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].find(text) != std::string::npos) return int(i);
  return -1;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

bool Eventually(const std::function<bool()>& pred, int64_t ms) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    int64_t rounds = 0;
  };
  auto shared = std::make_shared<Shared>();
  net::SetReactorObserver([shared] {
    {
      std::lock_guard<std::mutex> g(shared->m);
      ++shared->rounds;
    }
    shared->cv.notify_all();
  });
  const int64_t end = RealMs() + ms;
  bool ok = false;
  for (;;) {
    int64_t seen;
    {
      std::lock_guard<std::mutex> g(shared->m);
      seen = shared->rounds;
    }
    ok = pred();
    const int64_t left = end - RealMs();
    if (ok || left <= 0) break;
    std::unique_lock<std::mutex> g(shared->m);
    shared->cv.wait_for(g, std::chrono::milliseconds(left), [&] { return shared->rounds != seen; });
  }
  net::SetReactorObserver(nullptr);
  return ok;
}

void TraceAll(bool on) {
  net::TraceSwitches().ordinary = on ? 1 : 0;
}

}  // namespace nettest
