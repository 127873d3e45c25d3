#include "mailclient/dot_stuffer.h"

namespace mailclient {

void DotStuffer::Feed(std::string_view piece, std::string& out) {
  out.reserve(out.size() + piece.size() + piece.size() / 16 + 4);
  for (const char b : piece) {
    if (heldCR_) {
      heldCR_ = false;
      out += "\r\n";
      lineStart_ = true;
      if (b == '\n') continue;  // the CR's own LF
    }
    if (b == '\r') {
      heldCR_ = true;
      continue;
    }
    if (b == '\n') {  // a bare LF
      out += "\r\n";
      lineStart_ = true;
      continue;
    }
    if (lineStart_ && b == '.') out += '.';
    out += b;
    lineStart_ = false;
  }
}

void DotStuffer::Finish(std::string& out) {
  if (heldCR_) {
    out += "\r\n";
    lineStart_ = true;
  }
  if (!lineStart_) out += "\r\n";
  out += ".\r\n";
  Reset();
}

void DotStuffer::Reset() {
  lineStart_ = true;
  heldCR_ = false;
}

std::string StuffMessage(std::string_view data) {
  DotStuffer s;
  std::string out;
  s.Feed(data, out);
  s.Finish(out);
  return out;
}

}  // namespace mailclient
