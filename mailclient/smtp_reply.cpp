#include "mailclient/smtp_reply.h"

#include <algorithm>

namespace mailclient {

SmtpReplyAssembler::Result SmtpReplyAssembler::Next(SmtpReply& reply) {
  // Walk the complete lines after what was already scanned; a reply ends at the first line
  // whose 4th byte is not "-".
  size_t line_start = start_ + scan_;
  for (;;) {
    const size_t lf = line_scan_.Find(held_, "\n", line_start);
    if (lf == std::string::npos) break;
    const size_t len = lf - line_start;  // the line without its LF
    const bool more = len >= 4 && held_[line_start + 3] == '-';
    if (lf + 1 - start_ > kMaxSmtpReply) break;  // too long, even if it ends here
    if (!more) {
      const std::string_view r(held_.data() + start_, lf + 1 - start_);
      reply.code = 0;
      const size_t first_line = r.find('\n');
      size_t first_len = first_line;
      if (first_len > 0 && r[first_len - 1] == '\r') --first_len;
      if (first_len >= 3 &&
          std::all_of(r.begin(), r.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        reply.code = (r[0] - '0') * 100 + (r[1] - '0') * 10 + (r[2] - '0');
      reply.text = r.size() > 3 ? std::string(r.substr(3, kMaxSmtpReplyText)) : std::string();
      start_ = lf + 1;
      scan_ = 0;
      if (start_ == held_.size()) {
        held_.clear();
        line_scan_.Reset();
        start_ = 0;
      } else if (start_ > kMaxSmtpReply) {  // let go of replies taken
        held_.erase(0, start_);
        line_scan_.Drop(start_);
        start_ = 0;
      }
      return Result::Complete;
    }
    line_start = lf + 1;
    scan_ = line_start - start_;
  }
  return Held() >= kMaxSmtpReply ? Result::TooLong : Result::Incomplete;
}

void SmtpReplyAssembler::Clear() {
  held_.clear();
  line_scan_.Reset();
  start_ = scan_ = 0;
}

std::string TrimReplyText(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace mailclient
