// The text encodings: the fixed cases, round trips in pieces, and agreement with Python's
// base64, quopri, email.header and binascii on awkward inputs.
#include <gtest/gtest.h>

#include <random>

#include "net/codec/encoding.h"
#include "net/tests/net_test_util.h"
#include "rt/clock.h"

namespace {

using nettest::Child;
using nettest::Hex;
using nettest::Unhex;

using nettest::RandomBytes;

std::string QpEncode(std::string_view in) {
  int32_t line = 0;
  return net::NetQuotedPrintableEncode(in, line);
}

// Inputs that have tripped encoders before.
std::vector<std::string> AwkwardInputs() {
  std::string all256;
  for (int i = 0; i < 256; ++i) all256.push_back(char(i));
  return {"",
          "a",
          "ab",
          "abc",
          std::string(57, 'x'),
          RandomBytes(1026, 1),
          all256,
          "=",
          "a=b==c",
          "trailing blanks   \r\nnext line\t\r\n",
          ".starts with a dot\r\n.\r\n..\r\n",
          std::string(200, 'a'),
          std::string(75, 'b') + "\r\n" + std::string(76, 'c') + "\r\n",
          "bare\nLF and bare\rCR",
          "ends with CR\r",
          "ends with blank ",
          "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xbd\xa0\xe5\xa5\xbd",  // UTF-8
          RandomBytes(5000, 2)};
}

class Python {
 public:
  Python() : child_({"/usr/bin/python3", nettest::SourceDir() + "/net/codec/tests/peers/codec.py"}) {}
  std::string Ask(const std::string& mode, std::initializer_list<std::string_view> args) {
    std::string line = mode;
    for (auto a : args) line += " " + Hex(a);
    child_.Write(line + "\n");
    std::string answer;
    EXPECT_TRUE(child_.ReadLine(answer));
    return answer;
  }

 private:
  Child child_;
};

TEST(Encoding, FixedCases) {
  EXPECT_EQ(net::NetBase64Encode("abc"), "YWJj");
  EXPECT_EQ(net::NetBase64Encode("ab"), "YWI=");
  EXPECT_EQ(net::NetBase64Encode("a"), "YQ==");
  EXPECT_EQ(net::NetBase64Encode(""), "");
  EXPECT_EQ(net::NetBase64Encode(std::string(57, 'x')).size(), 78u);
  const std::string piece = net::NetBase64Encode(RandomBytes(1026, 3));
  EXPECT_EQ(piece.size(), 1404u);
  EXPECT_EQ(piece.substr(1402), "\r\n");
  EXPECT_EQ(net::NetBase64Decode("YW Jj\r\nYWI="), "abcab");
  EXPECT_EQ(net::NetBase64Decode("YWJjYQ"), "abc") << "two characters of an unfinished group go";
  EXPECT_EQ(net::NetBase64Decode("YQ==YWI="), "aab") << "a pad ends its group, mid-text too";

  EXPECT_EQ(QpEncode("a=b"), "a=3Db");
  EXPECT_EQ(QpEncode("x \r\ny"), "x=20\r\ny");
  EXPECT_EQ(QpEncode("x\t\r\ny"), "x=09\r\ny");
  EXPECT_EQ(QpEncode(".dot\r\n.dot"), "=2Edot\r\n=2Edot");
  EXPECT_EQ(QpEncode(std::string(80, 'a')), std::string(75, 'a') + "=\r\n" + std::string(5, 'a'));
  EXPECT_EQ(net::NetQuotedPrintableDecode("caf=E9"), "caf\xE9");
  EXPECT_EQ(net::NetQuotedPrintableDecode("soft=\r\nbreak"), "softbreak");
  EXPECT_EQ(net::NetQuotedPrintableDecode("lower=e9"), "lower_") << "upper-case hex only";

  EXPECT_EQ(net::DecodeEncodedWords("=?iso-8859-1?q?caf=E9?= =?utf-8?b?w6k=?="), "caf\xE9\xC3\xA9");
  EXPECT_EQ(net::DecodeEncodedWords("plain =?x?X?abc?= rest =?x?q?a?="),
            "plain =?x?X?abc?= rest =?x?q?a?=")
      << "an unknown encoding letter stops the decoding";
  EXPECT_EQ(net::DecodeEncodedWords("=?utf-8?q?a_b?= c"), "a b c");
  EXPECT_EQ(net::DecodeEncodedWords("=?utf-8?q?open word =?utf-8?q?x?="), "=?utf-8?q?open word x")
      << "a word holds no white space: the first is not one";
  // Very many starts of words that are none, closed only at the end: one pass, not one per start.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "=?x?q?a ";
  many += "?=";
  EXPECT_EQ(net::DecodeEncodedWords(many), many);

  EXPECT_EQ(net::NetUUDecodeLine("`"), "");
  EXPECT_EQ(net::NetUUDecodeLine("#86)C"), "abc");
}

TEST(Encoding, RoundTripsInPiecesKeepEveryByteAndTheLineRules) {
  const std::string body =
      RandomBytes(200000, 4) + "\r\n.\r\n line \r\n\t\r\n" + std::string(300, '.');
  // Base64 in 1026-byte pieces, decoded in pieces cut anywhere (a group may straddle two).
  std::string encoded;
  for (size_t off = 0; off < body.size(); off += 1026)
    encoded += net::NetBase64Encode(body.substr(off, 1026));
  std::mt19937 g(5);
  std::string decoded;
  net::NetBase64Decoder dec;
  for (size_t off = 0; off < encoded.size();) {
    const size_t n = std::min<size_t>(1 + g() % 1404, encoded.size() - off);
    dec.Feed(std::string_view(encoded).substr(off, n), decoded);
    off += n;
  }
  dec.Finish(decoded);
  EXPECT_EQ(decoded, body);
  // Quoted-printable in pieces cut anywhere, even between a blank and its CR LF.
  std::string qp;
  net::NetQuotedPrintableEncoder enc;
  for (size_t off = 0; off < body.size();) {
    const size_t n = std::min<size_t>(1 + g() % 3000, body.size() - off);
    enc.Feed(std::string_view(body).substr(off, n), qp);
    off += n;
  }
  enc.Finish(qp);
  EXPECT_EQ(net::NetQuotedPrintableDecode(qp), body);
  size_t start = 0;
  while (start < qp.size()) {
    size_t end = qp.find("\r\n", start);
    if (end == std::string::npos) end = qp.size();
    const std::string_view line = std::string_view(qp).substr(start, end - start);
    ASSERT_LE(line.size(), 76u);
    ASSERT_FALSE(!line.empty() && line[0] == '.') << "a line starting with a dot";
    ASSERT_FALSE(!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        << "a blank before a line break";
    start = end + 2;
  }
  // Nearly every byte escaped (CJK text): nothing is cut, whatever the piece size.
  const std::string cjk = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "\xe4\xbd\xa0";
    return s;
  }();
  EXPECT_EQ(net::NetQuotedPrintableDecode(QpEncode(cjk)), cjk);
}

TEST(Encoding, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
  Python py;
  for (const std::string& in : AwkwardInputs()) {
    SCOPED_TRACE(Hex(in.substr(0, 16)));
    if (in.empty()) continue;  // an empty word does not survive Python's split
    EXPECT_EQ(py.Ask("check_b64", {net::NetBase64Encode(in), in}), "ok");
    EXPECT_EQ(py.Ask("check_qp", {QpEncode(in), in}), "ok");
    EXPECT_EQ(net::NetBase64Decode(Unhex(py.Ask("make_b64", {in}))), in);
    const std::string qp = py.Ask("make_qp", {in});
    if (qp != "skip") {
      EXPECT_EQ(net::NetQuotedPrintableDecode(Unhex(qp)), in);
    }
    for (size_t off = 0; off < in.size() && off < 450; off += 45) {
      const std::string chunk = in.substr(off, 45);
      EXPECT_EQ(net::NetUUDecodeLine(Unhex(py.Ask("make_uu", {chunk}))), chunk);
    }
  }
  const std::vector<std::string> headers = {
      "Grüße aus München",
      "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c and a long tail of words so "
      "that the encoded header has to be folded over more than one line of text",
      "a=b ? c_d",
      "café crème brûlée, ça va?",
  };
  for (const std::string& h : headers) {
    SCOPED_TRACE(h);
    std::string made = py.Ask("make_header", {h});
    EXPECT_EQ(net::DecodeEncodedWords(Unhex(made.substr(0, made.find(' ')))),
              Unhex(made.substr(made.find(' ') + 1)));
    made = py.Ask("make_header_q", {h});
    if (made.find(' ') != std::string::npos) {
      EXPECT_EQ(net::DecodeEncodedWords(Unhex(made.substr(0, made.find(' ')))),
                Unhex(made.substr(made.find(' ') + 1)));
    }
  }
  for (const std::string h : {"=?utf-8?q?caf=C3=A9?= =?utf-8?b?w6k=?=",
                              "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
                              "=?utf-8?b?SGVsbG8=?=\r\n =?utf-8?b?V29ybGQ=?="}) {
    EXPECT_EQ(net::DecodeEncodedWords(h), Unhex(py.Ask("decode_header", {h}))) << h;
  }
}

TEST(Encoding, TimeZoneOffsetAsRfc822Writes) {
  struct Case {
    int32_t offset;
    const char* text;
  } cases[] = {{0, "+0000     "},     {19800, "+0530     "}, {-12600, "-0330     "},
               {-9000, "-0230     "}, {7200, "+0200     "},  {-18000, "-0500     "}};
  for (const Case& k : cases) {
    rt::ScopedManualClock clock(1767225600000, k.offset);
    EXPECT_EQ(net::NetGetTimeZone(), k.text) << k.offset;
  }
}

}  // namespace
