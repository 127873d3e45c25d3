// The POP3 wire form of stored messages: dot-stuffing, the TOP cut and the end line, whatever
// the block boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/message_text.h"
#include "server/pop3/pop_message_file.h"
#include "server/pop3/pop_stuffing.h"

namespace {

using server::PopStuffer;

std::string Encode(std::string_view text, int64_t lines, const std::vector<size_t>& cuts) {
  PopStuffer s(lines);
  std::string out;
  size_t at = 0;
  for (size_t cut : cuts) {
    s.Feed(text.substr(at, cut - at), out);
    at = cut;
  }
  s.Feed(text.substr(at), out);
  s.Finish(out);
  return out;
}

// What a client makes of the wire form: lines split on LF, a line "." (CR LF or LF) ends it, a
// leading dot is removed.
std::string Unstuff(std::string_view wire) {
  std::string text;
  size_t at = 0;
  while (at < wire.size()) {
    size_t nl = wire.find('\n', at);
    std::string_view line = wire.substr(at, nl == std::string_view::npos ? wire.npos : nl + 1 - at);
    at += line.size();
    if (line == ".\r\n" || line == ".\n") return text;
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    text.append(line);
  }
  ADD_FAILURE() << "no end line";
  return text;
}

struct Case {
  const char* name;
  std::string text;
  int64_t lines;  // -1: RETR
  std::string wire;
};

std::vector<Case> Cases() {
  return {
      {"plain", "Subject: a\r\n\r\nbody", -1, "Subject: a\r\n\r\nbody\r\n.\r\n"},
      {"ends with CR LF", "Subject: a\r\n\r\nbody\r\n", -1, "Subject: a\r\n\r\nbody\r\n.\r\n"},
      {"empty", "", -1, ".\r\n"},
      {"first line is a dot", ".\r\nx", -1, "..\r\nx\r\n.\r\n"},
      {"first line starts with a dot", ".hidden\r\n\r\nb", -1, "..hidden\r\n\r\nb\r\n.\r\n"},
      {"lines of only a dot", "a\r\n.\r\n.\r\n..\r\nb", -1, "a\r\n..\r\n..\r\n...\r\nb\r\n.\r\n"},
      {"dot as the last byte", "a\r\n.", -1, "a\r\n..\r\n.\r\n"},
      {"bare LF lines", "a\n.\nb\n", -1, "a\n..\nb\n\r\n.\r\n"},
      {"bare CR is no line end", "a\r.b", -1, "a\r.b\r\n.\r\n"},
      {"TOP 0", "H: 1\r\nH: 2\r\n\r\nl1\r\nl2\r\n", 0, "H: 1\r\nH: 2\r\n\r\n.\r\n"},
      {"TOP 1", "H: 1\r\n\r\nl1\r\nl2\r\nl3", 1, "H: 1\r\n\r\nl1\r\n.\r\n"},
      {"TOP 2", "H: 1\r\n\r\nl1\r\nl2\r\nl3", 2, "H: 1\r\n\r\nl1\r\nl2\r\n.\r\n"},
      {"TOP more than the body", "H: 1\r\n\r\nl1\r\nl2", 9, "H: 1\r\n\r\nl1\r\nl2\r\n.\r\n"},
      {"TOP counts empty body lines", "H: 1\r\n\r\n\r\n\r\nl3", 2, "H: 1\r\n\r\n\r\n\r\n.\r\n"},
      {"TOP stuffs body lines", "H: 1\r\n\r\n.x\r\ny", 1, "H: 1\r\n\r\n..x\r\n.\r\n"},
      {"TOP without a header end", "H: 1\r\nH: 2", 0, "H: 1\r\nH: 2\r\n.\r\n"},
      {"TOP of a message without header", "\r\nbody\r\nmore", 1, "\r\nbody\r\n.\r\n"},
      {"TOP with bare LF separator", "H: 1\n\nl1\nl2\n", 1, "H: 1\n\nl1\n\r\n.\r\n"},
  };
}

TEST(PopStuffing, WireFormIsTheSameForEverySplitIntoTwoOrThreeBlocks) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.text, c.lines, {}), c.wire);
    for (size_t i = 0; i <= c.text.size(); ++i) {
      EXPECT_EQ(Encode(c.text, c.lines, {i}), c.wire) << "split at " << i;
      for (size_t j = i; j <= c.text.size(); ++j)
        ASSERT_EQ(Encode(c.text, c.lines, {i, j}), c.wire) << "splits at " << i << ", " << j;
    }
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < c.text.size(); ++i) bytewise.push_back(i);
    EXPECT_EQ(Encode(c.text, c.lines, bytewise), c.wire);
  }
}

TEST(PopStuffing, ClientGetsTheStoredTextBackAndItsSizeMatchesTheWireSize) {
  for (const Case& c : Cases()) {
    if (c.lines >= 0) continue;
    SCOPED_TRACE(c.name);
    const std::string back = Unstuff(c.wire);
    const bool crlf = c.text.size() >= 2 && c.text.ends_with("\r\n");
    EXPECT_EQ(int64_t(back.size()), core::message_text::WireSize(int64_t(c.text.size()), crlf));
    EXPECT_EQ(back.substr(0, c.text.size()), c.text);
  }
}

// Block boundaries of the server's reads: "\r\n." with the CR, the LF or the dot as the last
// byte of a 16384-byte block, and a message of exactly one block.
TEST(PopStuffing, DotsAtTheBoundaryOfSixteenKilobyteBlocksAreStuffed) {
  constexpr size_t kBlock = 16384;
  for (size_t at : {kBlock - 3, kBlock - 2, kBlock - 1, kBlock}) {
    std::string text(at, 'x');
    for (size_t i = 70; i < at; i += 72) text[i] = '\n';
    text += "\r\n.\r\n..x\r\n";
    text += std::string(100, 'y');
    SCOPED_TRACE(at);
    const std::string whole = Encode(text, -1, {});
    EXPECT_NE(whole.find("\r\n..\r\n...x\r\n"), std::string::npos);
    EXPECT_EQ(Encode(text, -1, {kBlock}), whole);
    EXPECT_EQ(Encode(text, -1, {kBlock / 2, kBlock}), whole);
    EXPECT_EQ(Unstuff(whole), text + "\r\n");
  }
  const std::string exact(kBlock, 'z');
  EXPECT_EQ(Encode(exact, -1, {kBlock}), exact + "\r\n.\r\n");
}

TEST(PopStuffing, TopStopsTakingBlocksOnceTheCutIsReached) {
  PopStuffer s(1);
  std::string out;
  s.Feed("H: 1\r\n\r\nfirst\r\nsec", out);
  EXPECT_TRUE(s.Done());
  s.Feed("ond\r\n", out);
  s.Finish(out);
  EXPECT_EQ(out, "H: 1\r\n\r\nfirst\r\n.\r\n");
  EXPECT_EQ(s.Sent(), 15);
}

// A reader given the size its open found reads what one that looks for the file's end reads:
// messages shorter than, as long as and longer than a block, and an envelope past the first one.
TEST(PopMessageReader, TheSizeFoundAtTheOpenGivesTheSameText) {
  constexpr size_t kBlock = size_t(server::kPopReadBlock);
  const std::string envelope =
      "MAIL FROM: <a@example.test>\r\nRCPT TO: <b@example.test>\r\nDATA\r\n";
  std::string many;
  for (int i = 0; many.size() < kBlock + 100; ++i)
    many += "RCPT TO: <r" + std::to_string(i) + "@example.test>\r\n";
  const std::string body = "Subject: s\r\n\r\n";
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"short", envelope + body + "x"},
      {"a block", envelope + body + std::string(kBlock - envelope.size() - body.size(), 'y')},
      {"longer", envelope + body + std::string(3 * kBlock, 'z')},
      {"long envelope", "MAIL FROM: <a@example.test>\r\n" + many + "DATA\r\n" + body + "w"},
  };
  const std::string path = testing::TempDir() + "/reader_size_test.eml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, c.file.data(), c.file.size()), ssize_t(c.file.size()));
    ::close(w);
    auto read_all = [](server::PopMessageReader& r, int64_t& envelope_bytes) {
      std::string text, block;
      for (int guard = 0; guard < 1000 && r.Next(block) && !block.empty(); ++guard) text += block;
      envelope_bytes = r.EnvelopeBytes();
      return text;
    };
    server::PopMessageReader sized;
    ASSERT_EQ(sized.Open(path), 0);
    int64_t sized_envelope = 0;
    const std::string sized_text = read_all(sized, sized_envelope);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    server::PopMessageReader unsized;
    ASSERT_EQ(unsized.OpenOn(fd), 0);
    int64_t unsized_envelope = 0;
    const std::string unsized_text = read_all(unsized, unsized_envelope);
    ::close(fd);
    EXPECT_EQ(sized_envelope, unsized_envelope);
    EXPECT_GT(sized_envelope, 0);
    EXPECT_EQ(sized_text, unsized_text);
    EXPECT_EQ(sized_text, c.file.substr(size_t(sized_envelope)));
  }
  ::unlink(path.c_str());
}

}  // namespace
