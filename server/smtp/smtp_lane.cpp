#include "server/smtp/smtp_lane.h"

#include "rt/mutex.h"
#include "server/smtp/smtp_server.h"

namespace server {

bool SMTPLaneReader::Take(net::SendLane& lane, std::string& in) {
  net::DirectWrites writes;  // the replies go out once the lock is left
  if (!net::LaneLock(lane, *state_)) return false;
  rt::RecursiveGuard held(*state_, std::adopt_lock);
  return server_.TakeOnLane(sockid_, in);
}

}  // namespace server
