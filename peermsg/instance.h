// A running instance of the peer protocol: its layer, its sockets (a datagram port and a stream
// port on the listen address) and the loop that drives them (epoll, the timer tick and the
// answer delays) on a thread of its own. The program never starts one; a caller that wants the
// protocol does, and several may run in one process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "peermsg/layer.h"

namespace peermsg {

struct InstanceOptions {
  PeerConfig config;
  PeerIdentity identity;  // its NetID's ports are set by Start
  std::string listen_ip = "0.0.0.0";
  uint16_t announced_s_port = 0;  // the stream port the NetID names (0: the one listened on;
                                  // a forwarder in front of it may take another)
  std::function<void(const std::string&)> log;  // default: the networking core's log
};

class PeerInstance {
 public:
  PeerInstance();
  ~PeerInstance();
  PeerInstance(const PeerInstance&) = delete;
  PeerInstance& operator=(const PeerInstance&) = delete;

  // Takes the first datagram port from the base on that binds, and the stream port with the
  // same offset; starts the loop. False with `why` when no port could be had.
  bool Start(InstanceOptions options, std::string& why);
  void Stop();
  // Runs `f` on the instance's thread, with its layer, and waits for it.
  void Call(const std::function<void(PeerLayer&)>& f);
  NetID Id() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace peermsg
