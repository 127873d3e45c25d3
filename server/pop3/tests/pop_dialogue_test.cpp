// The POP3 dialogue as transcripts (pop_dialogue/*.txt, in the format of
// server/tests/support/transcript.h), each against a fresh server and store.
#include <gtest/gtest.h>

#include "server/pop3/tests/pop_test_host.h"
#include "server/tests/support/transcript.h"

namespace {

using poptest::PopClient;

std::string TranscriptDir() {
  return std::string(MS_SOURCE_DIR) + "/server/pop3/tests/pop_dialogue";
}

class PopDialogue : public poptest::PopHost, public ::testing::WithParamInterface<std::string> {
 protected:
  // anna: three messages of 23, 59 and 27 bytes on the wire (109 in all); bob and the system
  // outbox have blank passwords.
  void SetUp() override {
    PopHost::SetUp();
    SetPassword("anna", "Secret1");
    SetPassword("bob", "");
    const std::string envelope =
        "MAIL FROM: <a@example.com>\r\nRCPT TO: <anna@example.com>\r\nDATA\r\n";
    WriteFiles("anna", {envelope + "Subject: one\r\n\r\nHello",
                        "Subject: two\r\nFrom: b@example.com\r\n\r\nLine 1\r\n.dot\r\nLine 3\r\n",
                        envelope + "Subject: three\r\n\r\nA\r\nB\r\nC"});
  }
};

TEST_P(PopDialogue, Transcript) {
  const std::string text = servertest::ReadTranscript(TranscriptDir(), GetParam());
  ASSERT_TRUE(servertest::TranscriptSettings(text).empty()) << "no options to set here";
  PopClient client(port_);
  ASSERT_TRUE(client.Connected());
  servertest::TranscriptPeer peer;
  peer.send = [&](std::string_view bytes) { client.Send(bytes); };
  peer.line = [&] { return client.Line(); };
  peer.closed = [&](std::string& rest) {
    for (std::string got; !(got = client.Some(1 << 16)).empty();) rest += got;
    return client.WaitClosed();
  };
  peer.endInput = [&] { client.ShutdownSending(); };
  servertest::RunTranscript(text, GetParam() + ".txt", peer);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, PopDialogue,
                         ::testing::ValuesIn(servertest::TranscriptNames(TranscriptDir())),
                         [](const auto& info) { return info.param; });

}  // namespace
