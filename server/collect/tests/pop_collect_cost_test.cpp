// The recipient search on a stranger's header: the address after "for" in a Received header,
// and the work of finding it, which grows with the header's bytes whatever they hold.
#include <gtest/gtest.h>

#include <string>

#include "core/find_types.h"
#include "core/recipients.h"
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

// A collected header naming A of 2000 mailboxes, in its To and Cc or in an X-Recipient header
// (at most 500 addresses a header), at two sizes: every named mailbox gets the message, and the
// rows the recipient search looks at per address stay within twice as many. Each address used
// to tidy and walk the whole result again, each row looking through every mailbox.
TEST_F(RecipientCost, AHeaderNamingManyMailboxesCostsWorkLinearInItsAddresses) {
  auto name = [](int i) {
    std::string n = std::to_string(i);
    return "box" + std::string(4 - n.size(), '0') + n;
  };
  for (int i = 0; i < 2000; ++i) AddMailBox(name(i));
  auto list = [&](int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i)
      out += (out.empty() ? "" : ", ") +
             ("\"Box " + std::to_string(i) + "\" <" + name(i * 2) + "@example.com>");
    return out;
  };
  const struct {
    const char* where;
    int sizes[2];
  } shapes[] = {{"To and Cc", {125, 1000}}, {"X-Recipient", {125, 500}}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.where);
    double per_address[2] = {};
    for (int k = 0; k < 2; ++k) {
      const int a = shape.sizes[k];
      const bool x = std::string_view(shape.where) == "X-Recipient";
      const std::string to = x ? "" : list(0, a / 2), cc = x ? "" : list(a / 2, a - a / 2);
      const std::string message = (x ? "X-Recipient: " + list(0, a) + "\r\n" : "") + "To: " + to +
                                  "\r\nCc: " + cc + "\r\nSubject: s\r\n\r\nbody\r\n";
      int32_t reject = 0, type = 0, done = 0;
      rt::Queue<core::FindQueueType> result;
      rt::Queue<core::AutoResponseQueueType> responses;
      const uint64_t before = core::RecipientRowsVisited();
      EXPECT_EQ(server::FindRecipientsInHeaders(message, to, cc, {}, reject, type, done, result,
                                                responses),
                name((a - 1) * 2) + "@example.com");
      per_address[k] = double(core::RecipientRowsVisited() - before) / a;
      ASSERT_EQ(result.Records(), size_t(a));
      EXPECT_EQ(result.Rows().front().MailBox.Str(), name(0));
      EXPECT_EQ(result.Rows().back().MailBox.Str(), name((a - 1) * 2));
    }
    EXPECT_LE(per_address[1], 2 * per_address[0]) << per_address[0] << " " << per_address[1];
  }
}

}  // namespace
