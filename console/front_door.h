// The console's own accept loop. cpp-httplib applies its read time-out to each read, so a client
// sending a byte now and then would hold one of its threads for ever, and a few dozen such
// clients would lock the operator out. Here one thread accepts and reads each request whole
// (head and body) under a deadline for the whole request, without a request thread; only a
// complete request goes to a thread, which then never waits for the client's bytes. One request
// per connection: a kept-alive connection would let the next request past this door.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace console {

// The server's request handling for one connection whose request has been read already.
class DoorServer : public httplib::Server {
 public:
  // Serves the request in `request` on `sock` (then closes it); the answer is written within
  // `write_ms` of its first byte, however long the answer took to be ready.
  void ServeRead(int sock, std::string request, int64_t write_ms);
};

struct DoorLimits {
  int64_t request_ms = 10000;    // accept to the whole request
  size_t max_head = 16384;       // bytes of the request line and headers
  size_t max_body = 64 * 1024;   // a larger body is handed on at once (refused there)
  size_t max_waiting = 256;      // connections still sending; the oldest goes first past this
  size_t max_per_address = 128;  // of them, from one address
};

class FrontDoor {
 public:
  // `serve` gets each complete request: the connected socket (blocking) and its bytes.
  using Serve = std::function<void(int sock, std::string request)>;
  FrontDoor() = default;
  ~FrontDoor();
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // Listens on host:port (0 = any free port); false when it cannot (errno says why; EINVAL: the
  // host is no dotted address). Returns the port in `port`.
  bool Open(const char* host, int& port);
  void Run(const DoorLimits& limits, Serve serve);  // starts the thread
  void Close();  // stops the thread, closes every connection still sending

 private:
  void Loop(DoorLimits limits, Serve serve);
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// Milliseconds on the monotonic clock.
int64_t DoorNowMs();

}  // namespace console
