// A RETR or TOP on its way to the client: the open message file, the wire encoder and the
// bytes not yet sent.
#pragma once

#include <cstdint>
#include <string>

#include "server/pop_message_file.h"
#include "server/pop_stuffing.h"

namespace server {

class PopTransfer {
 public:
  explicit PopTransfer(int64_t body_lines) : stuffer(body_lines) {}

  PopMessageReader reader;
  PopStuffer stuffer;
  std::string out;        // encoded bytes not yet sent (less than a packet while reading on)
  bool finished = false;  // the end line is in `out`
};

}  // namespace server
