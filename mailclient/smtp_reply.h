// Assembles SMTP replies from the byte stream of a connection, wherever the stream is split.
//
// A line ends at LF (a CR before it is part of the line end). A reply is one line, or several
// whose 4th byte is "-" followed by one whose 4th byte is not. The reply code is the number in
// the first three bytes (0 when the first line is shorter than three bytes or they are not
// digits); the text is what follows those three bytes, at most 255 bytes of it (separator,
// later lines and line ends included). A reply that has not ended within kMaxSmtpReply bytes
// is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rt/resumed_find.h"

namespace mailclient {

constexpr size_t kMaxSmtpReply = 65536;
constexpr size_t kMaxSmtpReplyText = 255;

struct SmtpReply {
  int32_t code = 0;
  std::string text;  // at most kMaxSmtpReplyText bytes
};

class SmtpReplyAssembler {
 public:
  enum class Result { Incomplete, Complete, TooLong };

  // Adds received bytes.
  void Feed(std::string_view bytes) { held_.append(bytes); }
  // Takes the next complete reply from what is held. TooLong: kMaxSmtpReply bytes are held
  // without a complete reply (the caller gives up on the connection).
  Result Next(SmtpReply& reply);
  void Clear();
  size_t Held() const { return held_.size() - start_; }

 private:
  std::string held_;
  size_t start_ = 0;           // where the next reply begins in held_
  size_t scan_ = 0;            // bytes of held_ (from start_) already known to hold no reply end
  rt::ResumedFind line_scan_;  // a line's end, looked for once in each byte
};

// The reply text without leading and trailing blanks and line ends (for error texts).
std::string TrimReplyText(std::string_view text);

}  // namespace mailclient
