// A logged-in POP3 session answered on its connection's send-lane I/O thread: the server's
// thread hands the connection's reads over after the login's reply (NetSimple::HandOver), and
// the I/O thread then reads the commands itself and queues their replies (RETR and TOP as the
// file's source) in the lane, without the process lock and without the server's thread. Every
// command the session does not answer itself (USER, PASS, QUIT, the one reaching the bad-command
// limit), a full send window and a line past its limit give the connection back, with the bytes
// not taken, to the server's thread, which goes on as it would have.
#pragma once

#include <memory>
#include <string>

#include "net/send_lane.h"
#include "rt/resumed_find.h"
#include "server/pop3/pop_session.h"

namespace server {

class PopLaneReader : public net::LaneReader {
 public:
  // The session is the lane's (PopSession::holder) from the hand-over until LetGo.
  PopLaneReader(std::shared_ptr<PopSession> session, std::shared_ptr<const PopSite> site)
      : session_(std::move(session)), site_(std::move(site)) {}
  bool Take(net::SendLane& lane, std::string& in) override;
  void LetGo() override { session_->PassTo(PopHolder::Server); }

 private:
  std::shared_ptr<PopSession> session_;
  std::shared_ptr<const PopSite> site_;
  rt::ResumedFind line_scan_;  // the line end's search in the lane's unread bytes
};

}  // namespace server
