#include "server/smtp_lane.h"

#include "rt/fixed.h"
#include "server/smtp_admin.h"
#include "server/smtp_server.h"

namespace server {

bool SMTPLaneReader::Answers(const SMTPConnectionQueue& r, std::string_view line) {
  if (r.STATUS == SMTP_AuthUser || r.STATUS == SMTP_AuthPassword) return false;
  if (IsUsageRequest(line)) return false;
  const std::string word = line.size() >= 4 ? rt::Upper(line.substr(0, 4)) : std::string();
  return word != "AUTH" && word != "ADMI";
}

bool SMTPLaneReader::Take(net::SendLane& lane, std::string& in) {
  net::DirectWrites writes;  // the replies go out once the lock is left
  if (!net::LaneLock(lane, *state_)) return false;
  std::lock_guard<std::recursive_mutex> held(*state_, std::adopt_lock);
  return server_.TakeOnLane(sockid_, in);
}

}  // namespace server
