// An SMTP connection answered on its connection's send-lane I/O thread: after the greeting the
// server's thread hands the connection's reads over (NetSimple::HandOver), and the I/O thread
// then reads the commands and message data itself and answers them with the server's own
// dialogue, under the server's lock, so that a command and its reply cross no other thread. The
// store of a message still runs on a store thread, its reply comes from the server's thread.
// AUTH, ADMIN and the usage report (which may call the host or wait for a password) go back to
// the server's thread with the bytes not taken, which goes on as it would have.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/send_lane.h"
#include "server/smtp/smtp_session.h"

namespace server {

class SMTPServer;

class SMTPLaneReader : public net::LaneReader {
 public:
  SMTPLaneReader(SMTPServer& server, std::shared_ptr<rt::RecursiveMutex> state, int32_t sockid)
      : server_(server), state_(std::move(state)), sockid_(sockid) {}
  bool Take(net::SendLane& lane, std::string& in) override;

 private:
  // Used only under the server's lock while the connection is handed over (LaneLock), which
  // the server's Kill ends first.
  SMTPServer& server_;
  std::shared_ptr<rt::RecursiveMutex> state_;
  const int32_t sockid_;
};

}  // namespace server
