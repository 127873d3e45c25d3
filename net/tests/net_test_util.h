// Test helpers: an owner thread with an event loop, a recording NetSimple, child processes
// as peers, and descriptor counting.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/netsimple.h"
#include "rt/thread.h"

namespace nettest {

// Bound of every wait for something the network or a peer does.
constexpr int64_t kWaitMs = 15000;

// Starts the library once per test program.
void EnsureStarted();

// A runtime thread with an event loop: it runs functions handed to it and passes every other
// event to each of its objects' TakeEvent.
class OwnerThread {
 public:
  OwnerThread();
  ~OwnerThread();
  // Runs `f` on the thread and waits for it to finish.
  void Run(const std::function<void()>& f);
  // Objects whose TakeEvent the loop calls (add and remove on the thread, through Run).
  void Add(net::NetSimple* obj);
  void Remove(net::NetSimple* obj);
  rt::ThreadNo No() const { return no_; }

 private:
  void Loop();
  rt::ThreadNo no_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<net::NetSimple*> objs_;
  bool ended_ = false;
  bool stop_ = false;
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

// Open descriptors of this process.
int CountOpenFds();
std::string Hex(std::string_view bytes);
std::string Unhex(std::string_view hex);
std::string Sha256Hex(std::string_view bytes);
std::string SourceDir();

}  // namespace nettest
