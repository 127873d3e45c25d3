// Puts message data into its SMTP form while it is sent in pieces: a "." that begins a line gets
// a second "." in front of it, and a bare CR or bare LF goes out as CR LF (a bare line end is
// never sent: a receiver that takes bare LF as a line end would otherwise see "\n.\n" as the
// end of the data). The state carries over from piece to piece, so the bytes on the wire do not
// depend on where the pieces are cut.
#pragma once

#include <string>
#include <string_view>

namespace mailclient {

class DotStuffer {
 public:
  // Appends the SMTP form of `piece` to `out`. A CR at the end of a piece is held until the
  // next byte shows whether it is part of CR LF.
  void Feed(std::string_view piece, std::string& out);
  // Appends the end of the data: CR LF when the data did not end with a line end, then
  // "." CR LF. The stuffer is then ready for the next message.
  void Finish(std::string& out);
  void Reset();

 private:
  bool lineStart_ = true;  // the next byte begins a line
  bool heldCR_ = false;    // the last byte was a CR not yet written
};

// The whole SMTP form of `data` with its end marker (tests and small messages).
std::string StuffMessage(std::string_view data);

}  // namespace mailclient
