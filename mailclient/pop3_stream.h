// Reads POP3 replies from the byte stream of a connection, wherever the stream is split: status
// lines, and the lines of a multi-line reply up to its end line.
//
// A line ends at LF (a CR before it belongs to the line end). In a multi-line body only CR LF
// ends a line: a bare LF is data, as it is to the server, which stuffs dots only after CR LF.
// A body line that starts with ".." loses its first "."; the line "." (CR LF "." CR LF) ends the
// reply, and nothing else does: a "." after a bare LF is the message's own, so a message cannot
// end itself early and pass what follows off as replies. The body comes out without the end line
// and without the CR LF before it, so "+OK" CR LF "." CR LF gives an empty body. Lines of the
// body may be of any length: they pass through without being held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rt/resumed_find.h"

namespace mailclient {

constexpr size_t kMaxPop3Line = 16384;  // a status line, or a line of a LIST or UIDL reply

class Pop3Stream {
 public:
  enum class Result { Incomplete, Complete, TooLong };

  void Feed(std::string_view bytes) { held_.append(bytes); }
  // The next line without its line end. TooLong: kMaxPop3Line bytes held without a line end.
  Result Line(std::string& line);
  // Starts a multi-line body: the next byte starts a line.
  void BeginBody() {
    atLineStart_ = true;
    afterCR_ = false;
  }
  // Appends what has arrived of the body to `out`; Complete at the end line. TooLong when `out`
  // would grow past `limit` bytes.
  Result Body(std::string& out, int64_t limit);
  void Clear();
  size_t Held() const { return held_.size() - start_; }

 private:
  void Compact();

  std::string held_;
  size_t start_ = 0;
  rt::ResumedFind line_scan_;  // a status line's end, looked for once in each byte
  bool atLineStart_ = true;    // the body's start, or right after CR LF
  bool afterCR_ = false;       // the last byte of the body taken was CR
};

// "+OK ..." (compared without regard to case) gives true; `text` gets what follows "+OK " or
// "-ERR " (the reply's own text).
bool Pop3ReplyOK(std::string_view line, std::string* text = nullptr);
// True when `data` begins with a status line ("+OK" or "-ERR", in any case, then a space or the
// line's end), which no message's header does.
bool Pop3StatusLine(std::string_view data);
// The n-th (from 1) word of `text`, words separated by runs of `sep`; "" when there is none.
std::string_view Pop3Word(std::string_view text, int n, char sep = ' ');
// A decimal count or size: -1 when the text is not a number or it is past 2^53.
int64_t Pop3Number(std::string_view text);

}  // namespace mailclient
