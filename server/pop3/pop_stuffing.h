// The form a stored message takes on the POP3 wire: dot-stuffed, optionally cut after the
// header and a number of body lines (TOP), and ended by the "." line.
//
// The encoder is fed the message (envelope already removed) in blocks of any size and gives the
// same bytes whatever the block boundaries are. A line starts at the beginning of the message
// and after every LF, also a bare one: clients that split lines on LF alone would otherwise
// take a stored "\n.\r\n" for the end of the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class PopStuffer {
 public:
  // body_lines < 0: the whole message (RETR); otherwise the header, the empty line that ends it
  // and that many body lines (TOP).
  explicit PopStuffer(int64_t body_lines = -1) : lines_left_(body_lines) {}

  // Appends the wire form of `block` to `out`. Once the TOP cut is reached the rest of the
  // message is not needed: Done() turns true and further blocks are ignored.
  void Feed(std::string_view block, std::string& out);
  bool Done() const { return done_; }

  // Appends the end of the message: CR LF when the text sent does not end in one (and is not
  // empty), then "." CR LF.
  void Finish(std::string& out);

  // Message bytes passed on so far, without the inserted dots.
  int64_t Sent() const { return sent_; }

 private:
  void EndOfLine();

  int64_t lines_left_;      // TOP: body lines still to send; < 0 for RETR
  bool in_body_ = false;    // TOP: the empty line after the header has been sent
  bool done_ = false;       // TOP: the cut is reached
  bool line_start_ = true;  // the next byte begins a line
  int64_t line_len_ = 0;    // bytes of the current line so far (its LF not counted)
  char line_first_ = 0;     // the first byte of the current line
  char tail_[2] = {0, 0};   // the last two bytes sent
  int64_t sent_ = 0;
};

}  // namespace server
