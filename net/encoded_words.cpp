#include "net/encoding.h"
#include "rt/fixed.h"

namespace net {
namespace {

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQ(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      out.push_back(' ');
    } else if (s[i] == '=') {
      // The two characters after "=" give one byte; characters that are no digit are skipped.
      int v = 0;
      for (size_t k = 1; k <= 2 && i + 1 < s.size(); ++k) {
        const int d = HexValue(s[++i]);
        if (d >= 0) v = v * 16 + d;
      }
      out.push_back(char(v));
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string DecodeEncodedWords(std::string_view input) {
  std::string text(rt::Trim(input));
  size_t pos = 0;
  size_t lastEnd = std::string::npos;  // end of the last decoded word
  for (;;) {
    const size_t start = text.find("=?", pos);
    if (start == std::string::npos) break;
    const size_t q1 = text.find('?', start + 2);  // ends the character set
    if (q1 == std::string::npos || text.find("?=", start + 2) == std::string::npos) break;
    if (q1 + 2 >= text.size()) break;
    const char enc = text[q1 + 1];
    if ((enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') || text[q1 + 2] != '?') break;
    const size_t end = text.find("?=", q1 + 3);
    if (end == std::string::npos) break;
    const std::string_view encoded = std::string_view(text).substr(q1 + 3, end - q1 - 3);
    bool word = true;
    for (char c : encoded) word = word && !Space(c);
    if (!word) {
      // Encoded words hold no white space: this "=?" starts ordinary text.
      pos = start + 2;
      continue;
    }
    const std::string decoded =
        (enc == 'B' || enc == 'b') ? NetBase64Decode(encoded) : DecodeQ(encoded);
    size_t from = start;
    if (lastEnd != std::string::npos && lastEnd <= start) {
      bool onlySpace = true;
      for (size_t i = lastEnd; i < start; ++i) onlySpace = onlySpace && Space(text[i]);
      if (onlySpace) from = lastEnd;  // white space between adjacent encoded words goes
    }
    text.replace(from, end + 2 - from, decoded);
    lastEnd = from + decoded.size();
    pos = lastEnd;
  }
  return text;
}

}  // namespace net
