// The recipient search on a stranger's header: the address after "for" in a Received header,
// and the work of finding it, which grows with the header's bytes whatever they hold.
#include <gtest/gtest.h>

#include <string>

#include "core/find_types.h"
#include "mailclient/header_field.h"
#include "server/collect/pop_collect_recipients.h"
#include "server/smtp/tests/smtp_test_host.h"

namespace {

std::string Repeat(std::string_view part, size_t bytes) {
  std::string out;
  out.reserve(bytes + part.size());
  while (out.size() < bytes) out += part;
  return out;
}

TEST(ReceivedFor, TheAddressAfterForWhateverComesBetween) {
  const struct {
    const char* value;
    const char* want;
  } cases[] = {
      {"from x (for real) by y\r\n\tfor <a@b.c>; d", "a@b.c"},
      {"from forum.example by y", ""},
      {"by y FOR a@b.c", "a@b.c"},
      {"by y for\r\n <a@b.c>", "a@b.c"},
      {"by y for <  \t a@b.c>; d", "a@b.c"},
      // A later "for" inside an earlier one's candidate, after a "<" and blanks.
      {"for < for <x@y.z>", "x@y.z"},
      {"for<for <a@b.c>", "a@b.c"},
      {"for <for\t<a@b.c>", "a@b.c"},
      {"for nobody; for a@b.c", "a@b.c"},
      {"xfor a@b.c", ""},
      {"for\"a@b.c\"", ""},
      {"for <>; for <@>", "@"},
      {"for", ""},
      {"for ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server::ReceivedForAddress(c.value), c.want) << c.value;
}

// Each shape at 4 KB and 64 KB: the bytes looked at grow 16 times, within a factor 2, and stay
// within a few times the value's length. "for<" repeated made every "for" look at the rest of
// the value again.
TEST(ReceivedFor, BytesLookedAtGrowWithTheValueNotItsSquare) {
  const struct {
    const char* name;
    std::string_view part;
  } shapes[] = {{"for<", "for<"},       {"for <", "for <"}, {"for< ", "for< "},
                {"for\t<<", "for\t<<"}, {"abcd", "abcd"},   {"for <a ", "for <a "}};
  for (const auto& shape : shapes) {
    uint64_t looked[2] = {};
    for (int k = 0; k < 2; ++k) {
      const std::string value = Repeat(shape.part, k == 0 ? 4096 : 65536);
      const uint64_t before = server::ReceivedForBytesLooked();
      EXPECT_EQ(server::ReceivedForAddress(value), "") << shape.name;
      looked[k] = server::ReceivedForBytesLooked() - before;
      EXPECT_LE(looked[k], 4 * value.size()) << shape.name;
    }
    EXPECT_LE(looked[1], 2 * 16 * looked[0]) << shape.name;
  }
}

class RecipientCost : public smtptest::SMTPTest {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    AddDomain("example.com");
  }
};

// The whole search over a collected header whose Received headers name no address: the message
// still goes where its To says, and the bytes looked at follow the header's length.
TEST_F(RecipientCost, AHostileReceivedHeaderCostsWorkLinearInItsBytes) {
  uint64_t looked[2] = {};
  for (int k = 0; k < 2; ++k) {
    const size_t bytes = k == 0 ? 4096 : 65536;
    const std::string message = "Received: " + Repeat("for<", bytes) + "\r\nReceived: from a" +
                                Repeat("\r\n\tfor<", bytes) +
                                "\r\nTo: alpha@example.com\r\nSubject: s\r\n\r\nbody\r\n";
    int32_t reject = 0, type = 0, done = 0;
    rt::Queue<core::FindQueueType> result;
    rt::Queue<core::AutoResponseQueueType> responses;
    const uint64_t before = server::ReceivedForBytesLooked();
    EXPECT_EQ(server::FindRecipientsInHeaders(message, "alpha@example.com", "", {}, reject, type,
                                              done, result, responses),
              "alpha@example.com");
    looked[k] = server::ReceivedForBytesLooked() - before;
    ASSERT_EQ(result.Records(), 1u);
    EXPECT_EQ(result.Rows().front().MailBox.Str(), "alpha");
    EXPECT_LE(looked[k], 8 * message.size());
  }
  EXPECT_LE(looked[1], 2 * 16 * looked[0]);
}

}  // namespace
