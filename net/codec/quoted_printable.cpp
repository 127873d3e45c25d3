#include "net/codec/encoding.h"

namespace net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr int32_t kMaxLine = 76;  // characters, including the "=" of a soft break

bool Blank(char c) {
  return c == ' ' || c == '\t';
}
bool Literal(uint8_t c) {
  return c == ' ' || c == '\t' || (c >= 33 && c <= 126 && c != '=');
}

int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// One byte at a time, looking at most two bytes ahead: Feed has held back every byte whose
// writing depends on what follows, so the end of `in` is read as the end of the input.
void NetQuotedPrintableEncoder::Encode(std::string_view in, std::string& out) {
  auto soft_break_for = [&](int32_t n) {
    if (line_ + n > kMaxLine) {
      out += "=\r\n";
      line_ = 0;
    }
  };
  auto escape = [&](uint8_t c) {
    soft_break_for(4);
    out.push_back('=');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
    line_ += 3;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t c = uint8_t(in[i]);
    const size_t left = in.size() - i - 1;  // bytes after this one
    if (c == '\r' && left >= 1 && in[i + 1] == '\n') {
      out += "\r\n";
      line_ = 0;
      ++i;
    } else if (Blank(char(c)) && left >= 2 && in[i + 1] == '\r' && in[i + 2] == '\n') {
      escape(c);  // a blank before a line break would be stripped in transport
    } else if (c == '.') {
      soft_break_for(2);
      if (line_ == 0) {
        escape(c);  // a line starting with "." could be taken for the end of the data
      } else {
        out.push_back('.');
        ++line_;
      }
    } else if (Literal(c)) {
      soft_break_for(2);
      out.push_back(char(c));
      ++line_;
    } else {
      escape(c);
    }
  }
}

void NetQuotedPrintableEncoder::Feed(std::string_view bytes, std::string& out) {
  held_.append(bytes);
  // Hold back a trailing CR (its LF may come next) and a blank or TAB that may stand before
  // the next piece's CR LF.
  size_t keep = 0;
  const size_t n = held_.size();
  if (n >= 1 && held_[n - 1] == '\r') {
    keep = (n >= 2 && Blank(held_[n - 2])) ? 2 : 1;
  } else if (n >= 1 && Blank(held_[n - 1])) {
    keep = 1;
  }
  std::string rest = held_.substr(n - keep);
  held_.resize(n - keep);
  Encode(held_, out);
  held_ = std::move(rest);
}

void NetQuotedPrintableEncoder::Finish(std::string& out) {
  Encode(held_, out);
  held_.clear();
}

std::string NetQuotedPrintableEncode(std::string_view bytes, int32_t& lineLen) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 8);
  NetQuotedPrintableEncoder e(lineLen);
  e.Feed(bytes, out);
  e.Finish(out);
  lineLen = e.LineLength();
  return out;
}

std::string NetQuotedPrintableDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const char c = in[i];
    const size_t left = in.size() - i - 1;  // characters after this one
    if (c != '=') {
      out.push_back(c);
      ++i;
    } else if (left >= 2 && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 3;  // soft line break
    } else if (left >= 1 && in[i + 1] == '\n') {
      i += 2;  // a soft line break of text whose lines end in LF alone
    } else if (left < 2) {
      ++i;  // "=" at the end: a soft break whose line break was cut off
    } else {
      const int hi = UpperHexValue(in[i + 1]), lo = UpperHexValue(in[i + 2]);
      out.push_back(hi < 0 || lo < 0 ? '_' : char(hi * 16 + lo));
      i += 3;
    }
  }
  return out;
}

}  // namespace net
