// The transcript runner against a peer that plays back a server's bytes: it passes a dialogue
// that came as written, and fails on a reply the transcript did not expect, wherever it comes.
#include "server/tests/support/transcript.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// A server that sent `replies` (lines without CR LF) and then closes, at once (`closesAlone`)
// or only once the client's sending has ended.
struct PlayedBack {
  std::deque<std::string> replies;
  bool closesAlone = false;
  bool inputEnded = false;
  servertest::TranscriptPeer Peer() {
    servertest::TranscriptPeer p;
    p.send = [](std::string_view) {};
    p.line = [this]() -> std::string {
      if (replies.empty()) return closesAlone || inputEnded ? "<closed>" : "<timeout>";
      std::string l = replies.front();
      replies.pop_front();
      return l;
    };
    p.closed = [this](std::string& rest) {
      rest.clear();
      for (const std::string& l : replies) rest += l + "\r\n";
      replies.clear();
      return closesAlone || inputEnded;
    };
    p.endInput = [this] { inputEnded = true; };
    return p;
  }
};

void Play(const std::string& transcript, PlayedBack server, bool closesAtEnd = true) {
  servertest::TranscriptPeer peer = server.Peer();
  if (!closesAtEnd) peer.endInput = [] {};
  servertest::RunTranscript(transcript, "played back", peer);
}

const char* const kGreeted = "S: +OK ready\nC: NOOP\nS: +OK\n";
const char* const kQuit = "S: +OK ready\nC: NOOP\nS: +OK\nC: QUIT\nS: +OK bye\n= closed\n";

TEST(TranscriptRunner, FailsOnAReplyItDidNotExpectWhereverItComes) {
  // As written: passes.
  Play(kGreeted, {{"+OK ready", "+OK"}});
  Play(kQuit, {{"+OK ready", "+OK", "+OK bye"}, true});
  // A doubled reply at the transcript's end, and one that came before an expected close.
  EXPECT_NONFATAL_FAILURE(Play(kGreeted, {{"+OK ready", "+OK", "+OK"}}),
                          "replies the transcript did not expect");
  EXPECT_NONFATAL_FAILURE(Play(kQuit, {{"+OK ready", "+OK", "+OK bye", "+OK bye"}, true}),
                          "replies the transcript did not expect");
  // A doubled reply in the middle puts the next expected one a line out.
  EXPECT_FATAL_FAILURE(Play(kQuit, {{"+OK ready", "+OK", "+OK", "+OK bye"}, true}), "+OK bye");
  // A server that keeps the connection after the client's end.
  EXPECT_NONFATAL_FAILURE(Play(kGreeted, {{"+OK ready", "+OK"}}, false),
                          "did not close at the end of its input");
}

}  // namespace
