// Test helpers: a recording NetSimple (on an owner thread, owner_thread.h), child processes as
// peers, and descriptor counting.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/netsimple.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/owner_thread.h"
#include "rt/clock.h"
#include "rt/thread.h"

namespace nettest {

// Bound of every wait for something the network or a peer does.
constexpr int64_t kWaitMs = 15000;

// Starts the library once per test program.
void EnsureStarted();

// Each test starts with the library started and ends with the callback window closed (every
// socket closed, every table empty), so no test sees another's leftovers. A test that drives
// the timer by hand takes Ticks(): its clock outlives the reactor, which reads it to the end.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  ManualTicks& Ticks() {
    if (!ticks_) ticks_.emplace(kWaitMs);
    return *ticks_;
  }

 private:
  std::optional<ManualTicks> ticks_;
};

// What a Recorder was told.
struct Seen {
  std::string what;  // "process", "closed", "error"
  int32_t type = 0;
  int32_t socket = 0;
  int32_t sockid = 0;
  std::string data;
  std::string fromIp;
  uint16_t fromPort = 0;
  int32_t error = 0;
  int32_t winsock = 0;
  std::string text;  // ErrorTrap's text
};

class Recorder : public net::NetSimple {
 public:
  Recorder() { SUPPRESSERRORMSG = 1; }
  void Process() override;
  void ConnectionClosed() override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  // Called on the owner thread after each Process (an echo server replies here).
  std::function<void(Recorder&)> onProcess;
  std::function<void(Recorder&)> onClosed;

  // Waits until `pred` holds for what was seen; false after `ms`.
  bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& pred, int64_t ms = kWaitMs);
  // Waits for the n-th entry matching what/type (n counted from 1).
  bool WaitCount(const std::string& what, int32_t type, size_t n, int64_t ms = kWaitMs);
  std::vector<Seen> Events();
  size_t Count(const std::string& what, int32_t type = -1);
  std::string Data();  // the bytes of every type-3 packet, in order
  // Waits until at least `n` data bytes have come.
  bool WaitData(size_t n, int64_t ms = kWaitMs);

 private:
  void Note(Seen s);
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// A Recorder on a thread of its own: Init on it at once, Kill on it at the end.
class Hosted {
 public:
  explicit Hosted(int32_t mode);
  ~Hosted();
  // Runs `f` on the object's thread and returns its value.
  template <class F>
  auto On(F f) {
    return thread.Get(f);
  }
  // Opens the listening port (server mode); `before` may set fields first. Returns the bound
  // port, 0 when the open failed.
  uint16_t Listen(const std::string& address = "127.0.0.1", uint16_t port = 0,
                  const std::function<void(Recorder&)>& before = nullptr);
  // Sends `data` (to an accepted connection when `to` is given); returns ERROR.
  int32_t Send(const std::string& data, const Seen* to = nullptr);
  // The first packet of a type seen (empty when none).
  Seen First(int32_t type);

  OwnerThread thread;
  Recorder r;
};

// Lines written to the trace while alive.
class TraceLines {
 public:
  TraceLines();
  ~TraceLines();
  std::vector<std::string> Take();
  // Position of the first line holding `text`, -1 when none.
  int Find(const std::string& text);

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
  int id_ = 0;
};

// Milliseconds on the steady clock (for bounds of waits on peers).
int64_t RealMs();

// `n` bytes from a seeded generator.
std::string RandomBytes(size_t n, uint32_t seed);

// The bytes of every type-3 packet seen, in order.
std::string DataOf(const std::vector<Seen>& seen);

// A child process with its stdin and stdout as pipes; killed when destroyed.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  // One line of its output (without the newline); false on time-out or end.
  bool ReadLine(std::string& line, int64_t ms = kWaitMs);
  void Write(const std::string& text);
  void CloseInput();
  // Its exit status, or -1 when it had not ended within `ms`.
  int Wait(int64_t ms = kWaitMs);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// The scriptable peer (peers/peer.py): one command, one answer line.
class Peer {
 public:
  Peer();
  std::string Cmd(const std::string& command, int64_t ms = kWaitMs);
  // "port N" answers as a number.
  uint16_t Port(const std::string& command);

 private:
  Child child_;
};

// Waits until `pred` holds, checking it after each round of the reactor; false after `ms`.
bool Eventually(const std::function<bool()>& pred, int64_t ms = kWaitMs);

// Switches the library's ordinary trace on or off (tests that read trace lines).
void TraceAll(bool on);

// Open descriptors of this process.
int CountOpenFds();
std::string Hex(std::string_view bytes);
std::string Unhex(std::string_view hex);
std::string Sha256Hex(std::string_view bytes);
std::string SourceDir();

}  // namespace nettest
