#include "mailclient/pop3_stream.h"

#include "rt/fixed.h"

namespace mailclient {

void Pop3Stream::Clear() {
  held_.clear();
  line_scan_.Reset();
  start_ = 0;
  atLineStart_ = true;
  afterCR_ = false;
}

void Pop3Stream::Compact() {
  rt::LetGoOfFront(held_, start_, line_scan_);
}

Pop3Stream::Result Pop3Stream::Line(std::string& line) {
  const size_t lf = line_scan_.Find(held_, "\n", start_);
  if (lf == std::string::npos) return Held() >= kMaxPop3Line ? Result::TooLong : Result::Incomplete;
  if (lf - start_ >= kMaxPop3Line) return Result::TooLong;
  size_t end = lf;
  if (end > start_ && held_[end - 1] == '\r') --end;
  line.assign(held_, start_, end - start_);
  start_ = lf + 1;
  Compact();
  return Result::Complete;
}

Pop3Stream::Result Pop3Stream::Body(std::string& out, int64_t limit) {
  Result r = Result::Incomplete;
  while (start_ < held_.size()) {
    if (atLineStart_ && held_[start_] == '.') {
      const size_t avail = held_.size() - start_;
      if (avail < 3) break;  // "." CR LF, ".." or neither: known at the third byte
      if (held_[start_ + 1] == '\r' && held_[start_ + 2] == '\n') {
        start_ += 3;
        // The CR LF before the end line belongs to the terminator, not to the message.
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0)
          out.resize(out.size() - 2);
        atLineStart_ = true;
        afterCR_ = false;
        r = Result::Complete;
        break;
      }
      if (held_[start_ + 1] == '.') ++start_;  // a stuffed dot
    }
    atLineStart_ = false;
    const size_t lf = held_.find('\n', start_);
    const size_t end = lf == std::string::npos ? held_.size() : lf + 1;
    if (int64_t(out.size() + (end - start_)) > limit) return Result::TooLong;
    out.append(held_, start_, end - start_);
    if (lf != std::string::npos) {
      // A line starts only after CR LF; the CR may have come in an earlier piece.
      atLineStart_ = lf > start_ ? held_[lf - 1] == '\r' : afterCR_;
      afterCR_ = false;
    } else {
      afterCR_ = end > start_ && held_[end - 1] == '\r';
    }
    start_ = end;
  }
  Compact();
  return r;
}

bool Pop3ReplyOK(std::string_view line, std::string* text) {
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  const bool ok =
      line.size() >= 3 && up(line[0]) == '+' && up(line[1]) == 'O' && up(line[2]) == 'K';
  if (text) {
    const size_t skip = ok ? 4 : 5;  // "+OK " or "-ERR "
    *text = line.size() > skip ? std::string(line.substr(skip)) : std::string();
  }
  return ok;
}

bool Pop3StatusLine(std::string_view data) {
  for (std::string_view status : {std::string_view("+OK"), std::string_view("-ERR")}) {
    if (data.size() < status.size() || !rt::EqualNoCase(data.substr(0, status.size()), status))
      continue;
    const std::string_view after = data.substr(status.size(), 1);
    if (after.empty() || after == " " || after == "\r" || after == "\n") return true;
  }
  return false;
}

std::string_view Pop3Word(std::string_view text, int n, char sep) {
  size_t i = 0;
  for (int w = 1;; ++w) {
    while (i < text.size() && text[i] == sep) ++i;
    if (i >= text.size()) return {};
    size_t j = text.find(sep, i);
    if (j == std::string_view::npos) j = text.size();
    if (w == n) return text.substr(i, j - i);
    i = j;
  }
}

int64_t Pop3Number(std::string_view text) {
  if (text.empty() || text.size() > 16) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v > (int64_t(1) << 53) ? -1 : v;
}

}  // namespace mailclient
