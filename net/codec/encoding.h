// Text encodings of the mail classes: base64, quoted-printable, RFC 2047 encoded words,
// uudecoding of one line, and the local time-zone text of RFC 822 dates.
//
// Outputs grow as needed: no call has an input limit, and nothing is ever cut or left
// half-counted. Inputs and outputs are bytes; a count is the size of the returned string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// Standard base64 with "=" padding; CR LF after every 76 characters (19 groups), so a
// 1026-byte piece gives exactly 18 full lines and consecutive pieces join into one body.
std::string NetBase64Encode(std::string_view bytes);

// Decodes base64 fed in pieces of any size: a group split across pieces is carried over.
// Characters outside the alphabet (CR, LF, blanks, anything else) are skipped. A "=" ends the
// group it is in (so concatenated padded chunks decode correctly); further "=" are skipped.
class NetBase64Decoder {
 public:
  // Appends the bytes decoded so far to `out`.
  void Feed(std::string_view chars, std::string& out);
  // Ends the input: 1 to 3 characters of an unfinished group without its pad are dropped.
  void Finish(std::string& out);

 private:
  uint32_t bits_ = 0;
  int have_ = 0;  // characters of the current group (0..3)
};
std::string NetBase64Decode(std::string_view chars);

// Encodes bytes as quoted-printable, keeping every line at most 76 characters including the
// "=" of a soft break. `lineLen` is the running line length (start with 0), so a long body
// may be encoded in pieces: the encoder holds back the last byte or two of a piece when the
// next piece decides how they are written (a CR before LF, a blank or TAB before CR LF).
class NetQuotedPrintableEncoder {
 public:
  explicit NetQuotedPrintableEncoder(int32_t lineLen = 0) : line_(lineLen) {}
  void Feed(std::string_view bytes, std::string& out);
  // Writes what was held back, as the end of the input.
  void Finish(std::string& out);
  int32_t LineLength() const { return line_; }

 private:
  void Encode(std::string_view in, std::string& out);
  std::string held_;
  int32_t line_ = 0;
};
// The whole input in one call; `lineLen` is read and updated.
std::string NetQuotedPrintableEncode(std::string_view bytes, int32_t& lineLen);

// Decodes quoted-printable. Hexadecimal digits must be upper case: a pair that is not two of
// "0123456789ABCDEF" becomes "_" (three characters consumed). "=" before CR LF is a soft break.
std::string NetQuotedPrintableDecode(std::string_view chars);

// Decodes the RFC 2047 encoded words of one header text (B and Q, either case); the character
// set is not converted. White space between two adjacent encoded words is dropped. An
// encoding letter other than B or Q stops the decoding and returns the text as it stands.
// With `quoteSpecials` (address headers), a run of adjacent decoded words holding one of
// , ; < > " @ is put in double quotes ("\" and '"' escaped inside), so that an address
// splitter keeps a decoded "Last, First" whole; inside a quoted string only the escapes are
// added.
std::string DecodeEncodedWords(std::string_view text, bool quoteSpecials = false);

// Decodes one uuencoded line: the first character gives the byte count (code - 32, valid 1..63;
// otherwise the result is empty).
std::string NetUUDecodeLine(std::string_view line);

// The local offset from UTC now, "+hhmm" or "-hhmm", blank-padded to 10 characters.
std::string NetGetTimeZone();

}  // namespace net
