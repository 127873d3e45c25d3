// A RETR or TOP on its way to the client: the message file opened and read, its text stuffed,
// the reply line in front and the end line after it, made a piece at a time as the connection
// takes them. With the networking core's I/O threads it is made and written there; otherwise
// the server's thread pumps it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "net/send_lane.h"
#include "server/pop3/pop_message_file.h"
#include "server/pop3/pop_stuffing.h"

namespace server {

class PopRetrSource : public net::OutSource {
 public:
  // What the reply needs besides the file: the session's names for its log lines and for the
  // notice that stands in for a file that is gone.
  struct Message {
    std::string file;
    int64_t number = 0;
    int64_t size = 0;  // as listed (what the send queue counts for it)
    int32_t sockid = 0;
    int32_t thread = 0;  // the server's thread, named in the notice's Message-ID
    std::string address, user, host, host_addresses;
  };
  PopRetrSource(Message m, int64_t body_lines) : m_(std::move(m)), stuffer_(body_lines) {}

  // The first call opens the file and makes the reply line ("+OK", or "+OK" and the notice for
  // a file that is gone, or "-ERR" for one that cannot be read now). Fail when the file could
  // not be read on: a message cut short must not look complete, so the connection ends.
  Step Fill(std::string& out, size_t want) override;
  // About what it holds at a time: its writer asks for a few packets' worth at once. At least a
  // little, so that a client that pipelines fetches of empty messages stays bounded too.
  int64_t Weight() const override { return std::min<int64_t>(m_.size, 64 * 1024) + 512; }

 private:
  Message m_;
  PopMessageReader reader_;
  PopStuffer stuffer_;
  bool opened_ = false;
  std::string block_;
};

class PopTransfer {
 public:
  explicit PopTransfer(std::unique_ptr<PopRetrSource> s) : source(std::move(s)) {}

  std::unique_ptr<PopRetrSource> source;
  std::string out;        // made bytes not yet sent (less than a packet while making more)
  bool finished = false;  // the end line is in `out`
};

}  // namespace server
