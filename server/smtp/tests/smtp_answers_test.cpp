// Auto-responses after a message stored in many answering mailboxes: they are written off the
// server's thread, which keeps greeting other clients meanwhile, and each is written once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/auto_response.h"
#include "core/globals.h"
#include "core/lock.h"
#include "server/after_delivery.h"
#include "server/smtp/tests/smtp_test_host.h"

namespace {

using smtptest::Client;

// How long the held answers wait for the other client's greeting, and the client for it: far more
// than a greeting takes, so that only a server thread kept from greeting (the answers written on
// it) runs it out.
constexpr std::chrono::seconds kHold{60};
// The bound of the wait for the message's 250: its copies are written and synced first.
constexpr int64_t kStoreMs = 600000;

std::string Box(int i) {
  const std::string n = std::to_string(i);
  return "box" + std::string(4 - n.size(), '0') + n;
}

class Answers : public smtptest::SMTPTest {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    AddDomain("example.com");
    core::ResetAutoResponseMemory();
    for (int i = 0; i < kBoxes; ++i) AddMailBox(Box(i));
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME.Str().starts_with("box")) {
        r.AUTORESPONSEFLAG = 1;
        r.AUTORESPONSEFROM = r.MAILBOXNAME.Str() + "@example.com";
        r.AUTORESPONSESUBJECT = "Away";
        r.AUTORESPONSETEXT = "Back on Monday";
      }
  }
  void TearDown() override {
    server::FinishAutoResponses();
    server::SetAutoResponseSender(nullptr);
    SMTPTest::TearDown();
  }

  static constexpr int kBoxes = 100;
};

// One message to 100 answering mailboxes: the answers are held until another client has been
// greeted (a server thread that wrote them itself would greet no one meanwhile), then every
// mailbox's answer reaches the sender's outbox copy once.
TEST_F(Answers, AnotherClientIsGreetedWhileTheAnswersAreWrittenAndEachIsWrittenOnce) {
  const auto held = smtptest::HeldAnswers::Install(kHold);
  host.answer = true;
  StartServer();

  Client a(port);
  ASSERT_EQ(a.Reply().substr(0, 3), "220");
  ASSERT_EQ(a.Cmd("MAIL FROM:<s@remote.example>").substr(0, 3), "250");
  std::string rcpts;
  for (int i = 0; i < kBoxes; ++i) rcpts += "RCPT TO:<" + Box(i) + "@example.com>\r\n";
  a.Send(rcpts);
  for (int i = 0; i < kBoxes; ++i) ASSERT_EQ(a.Reply().substr(0, 3), "250") << i;
  ASSERT_EQ(a.Cmd("DATA").substr(0, 3), "354");
  a.Send("Subject: many\r\n\r\nhello\r\n.\r\n");
  ASSERT_EQ(a.Reply(kStoreMs), "250 Message received okay\r\n");
  ASSERT_TRUE(held->WaitHeld(kHold));
  Client b(port);
  const std::string greeting =
      b.Reply(std::chrono::duration_cast<std::chrono::milliseconds>(kHold).count());
  held->Release();
  EXPECT_EQ(greeting.substr(0, 3), "220") << "not greeted while the answers were held";
  EXPECT_EQ(b.Cmd("QUIT").substr(0, 3), "221");
  EXPECT_EQ(a.Cmd("QUIT").substr(0, 3), "221");

  EXPECT_TRUE(held->ReleasedInTime());
  ExpectOneAnswerFromEach(*held, kBoxes, "s@remote.example");
  EXPECT_EQ(Messages(Box(kBoxes - 1)).size(), 1u);
}

}  // namespace
