#include "server/pop3/pop_lane.h"

#include <string_view>

#include "rt/clock.h"
#include "server/pop3/pop_server.h"
#include "server/send_window.h"

namespace server {
namespace {

// Replies queued in the lane, written by this same thread after the reader returns.
class LaneReplies : public PopReplies {
 public:
  LaneReplies(net::SendLane& lane, const PopSite& site) : lane_(lane), site_(site) {}
  const PopSite& Site() override { return site_; }
  PopHolder Side() const override { return PopHolder::Lane; }
  void Send(std::string_view bytes) override { net::LanePush(lane_, bytes); }
  PopNext Fetch(std::unique_ptr<PopRetrSource> source) override {
    net::LanePush(lane_, std::move(source));
    return PopNext::Go;
  }
  // Not reached: such a command is not taken here (PopSession::Answers).
  PopNext Abort(std::string_view) override { return PopNext::Back; }

 private:
  net::SendLane& lane_;
  const PopSite& site_;
};

}  // namespace

bool PopLaneReader::Take(net::SendLane& lane, std::string& in) {
  LaneReplies out(lane, *site_);
  size_t at = 0;
  bool go = true;
  for (;;) {
    const size_t nl = line_scan_.Find(in, "\n", at);
    if (nl == std::string::npos) {
      go = in.size() - at <= kPOPMaxLine;  // the rest of a line past the limit: the server ends it
      break;
    }
    std::string_view line(in.data() + at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Past the session's bound the server's thread ends it.
    if (line.size() > kPOPMaxLine || !session_->Answers(line) ||
        (session_->ends_ms > 0 && rt::GetClock().MonoMs() >= session_->ends_ms)) {
      go = false;
      break;
    }
    // A client that does not read its replies: the server's thread waits for the queue to drain.
    int32_t items = 0;
    int64_t bytes = 0;
    net::LaneQueued(lane, items, bytes);
    if (QueuedCost(items, bytes) >= kPOPSendWindow) {
      go = false;
      break;
    }
    if (session_->Command(out, line) != PopNext::Go) {
      go = false;
      break;
    }
    at = nl + 1;
  }
  in.erase(0, at);
  line_scan_.Drop(at);
  return go;
}

}  // namespace server
