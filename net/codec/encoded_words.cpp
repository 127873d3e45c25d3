#include "net/codec/encoding.h"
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

// One pass over the input (a header may hold very many words): raw text is copied as it comes,
// each run of adjacent encoded words is gathered and written when the run ends.
std::string DecodeEncodedWords(std::string_view input, bool quoteSpecials) {
  const std::string_view text = rt::Trim(input);
  std::string out, run;
  bool in_quotes = false;  // the raw text copied so far leaves a quoted string open
  const auto copy_raw = [&](std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        out += raw.substr(i, 2);
        ++i;
        continue;
      }
      if (raw[i] == '"') in_quotes = !in_quotes;
      out += raw[i];
    }
  };
  const auto end_run = [&] {
    const bool quote =
        quoteSpecials && (in_quotes || run.find_first_of(",;<>\"@") != std::string::npos);
    if (!quote) {
      out += run;
    } else {
      if (!in_quotes) out += '"';
      for (char c : run) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      if (!in_quotes) out += '"';
    }
    run.clear();
  };
  // Each search below starts at rising positions: an answer is kept while it lies ahead, so
  // the whole pass stays linear however many "=?" the text holds.
  struct Ahead {
    std::string_view text, what;
    bool any;  // any character of `what` rather than the whole of it
    size_t at = 0;
    bool known = false;
    size_t From(size_t from) {
      if (!known || (at != std::string_view::npos && at < from)) {
        at = any ? text.find_first_of(what, from) : text.find(what, from);
        known = true;
      }
      return at;
    }
  };
  Ahead mark{text, "?", false}, close{text, "?=", false}, space{text, " \t\r\n", true};
  size_t pos = 0;                      // searched up to here
  size_t copied = 0;                   // input written to the output up to here
  size_t last_end = std::string::npos;  // end of the last decoded word
  for (;;) {
    const size_t start = text.find("=?", pos);
    if (start == std::string::npos) break;
    const size_t q1 = mark.From(start + 2);  // ends the character set
    if (q1 == std::string::npos || q1 + 2 >= text.size()) break;
    const char enc = text[q1 + 1];
    if ((enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') || text[q1 + 2] != '?') break;
    const size_t end = close.From(q1 + 3);
    if (end == std::string::npos) break;
    const std::string_view encoded = text.substr(q1 + 3, end - q1 - 3);
    if (space.From(q1 + 3) < end) {
      // Encoded words hold no white space: this "=?" starts ordinary text.
      pos = start + 2;
      continue;
    }
    bool adjacent = last_end != std::string::npos && last_end == copied;
    for (size_t i = copied; adjacent && i < start; ++i) adjacent = Space(text[i]);
    if (!adjacent) {  // white space between adjacent encoded words goes
      end_run();
      copy_raw(text.substr(copied, start - copied));
    }
    run += (enc == 'B' || enc == 'b') ? NetBase64Decode(encoded) : DecodeQ(encoded);
    copied = last_end = pos = end + 2;
  }
  end_run();
  copy_raw(text.substr(copied));
  return out;
}

}  // namespace net
