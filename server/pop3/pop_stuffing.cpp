#include "server/pop3/pop_stuffing.h"

#include <cstring>

namespace server {

void PopStuffer::EndOfLine() {
  const bool empty = line_len_ == 0 || (line_len_ == 1 && line_first_ == '\r');
  line_start_ = true;
  line_len_ = 0;
  if (lines_left_ < 0) return;  // RETR: no cut
  if (!in_body_) {
    if (!empty) return;
    in_body_ = true;  // the header's end: TOP n 0 stops here
  } else {
    --lines_left_;
  }
  if (lines_left_ == 0) done_ = true;
}

void PopStuffer::Feed(std::string_view block, std::string& out) {
  size_t pos = 0;
  while (pos < block.size() && !done_) {
    if (line_start_) {
      if (block[pos] == '.') out += '.';
      line_start_ = false;
      line_first_ = block[pos];
    }
    const void* nl = std::memchr(block.data() + pos, '\n', block.size() - pos);
    const size_t end = nl ? size_t(static_cast<const char*>(nl) - block.data()) + 1 : block.size();
    const std::string_view piece = block.substr(pos, end - pos);
    out.append(piece);
    sent_ += int64_t(piece.size());
    if (piece.size() >= 2) {
      tail_[0] = piece[piece.size() - 2];
    } else {
      tail_[0] = tail_[1];
    }
    tail_[1] = piece.back();
    pos = end;
    if (!nl) {
      line_len_ += int64_t(piece.size());
      return;
    }
    line_len_ += int64_t(piece.size()) - 1;
    EndOfLine();
  }
}

void PopStuffer::Finish(std::string& out) {
  if (sent_ > 0 && !(tail_[0] == '\r' && tail_[1] == '\n')) out += "\r\n";
  out += ".\r\n";
}

}  // namespace server
