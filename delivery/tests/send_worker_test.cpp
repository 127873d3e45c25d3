// The worker's reading of a stored message file: only the envelope's own lines give the sender
// and the recipients; when a domain without servers may go through the relay.
#include "delivery/send_worker.h"

#include <gtest/gtest.h>

#include "delivery/mx_lookup.h"

#include <string>
#include <vector>

namespace {

TEST(StoredEnvelope, OnlyTheEnvelopeLinesCount) {
  const struct {
    const char* text;
    const char* from;
    std::vector<std::string> rcpts;
  } cases[] = {
      {"MAIL FROM: <a@b.test>\r\nRCPT TO: <x@y.test>\r\nRCPT TO: <z@w.test>\r\nDATA\r\nBody",
       "<a@b.test>",
       {"<x@y.test>", "<z@w.test>"}},
      // A header that looks like an envelope line adds no recipient.
      {"MAIL FROM: <a@b.test>\r\nRCPT TO: <x@y.test>\r\nDATA\r\nX-Note: x\r\nRCPT TO: <v@e.test>"
       "\r\n\r\nRCPT TO: <v@e.test>\r\n",
       "<a@b.test>",
       {"<x@y.test>"}},
      // The null reverse path stays as it is.
      {"mail from: <>\r\nrcpt to: <x@y.test>\r\nDATA\r\n", "<>", {"<x@y.test>"}},
      // No envelope at all: the message's own header is not read as one.
      {"From: a@b.test\r\nTo: x@y.test\r\n\r\nRCPT TO: <v@e.test>\r\n", "", {}},
      // An envelope line without its line end is no envelope line.
      {"MAIL FROM: <a@b.test>", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const delivery::StoredEnvelope env = delivery::ReadStoredEnvelope(c.text);
    EXPECT_EQ(env.from, c.from) << c.text;
    EXPECT_EQ(env.rcpts, c.rcpts) << c.text;
  }
}

TEST(StoredEnvelope, AddressDomain) {
  const struct {
    const char *in, *out;
  } cases[] = {{"<x@y.test>", "y.test"},
               {"x@y.test", "y.test"},
               {" <x@y.test> ", "y.test"},
               {"<y.test>", "y.test"},
               {"", ""},
               {"a@b@c", "b@c"}};
  for (const auto& c : cases) EXPECT_EQ(delivery::AddressDomain(c.in), c.out) << c.in;
}

// "Use the relay on failure, always" takes a domain without servers to the relay, except when
// its look-up ended finally: such a domain takes no mail through any server.
TEST(RelayAfterLookup, FinalLookupResultsNeverGoToTheRelay) {
  using delivery::MXResult;
  const struct {
    MXResult how;
    int32_t always;
    bool relay;
  } cases[] = {
      {MXResult::ServersFailed, 1, true}, {MXResult::ServersFailed, 0, false},
      {MXResult::Found, 1, true},         {MXResult::NullMX, 1, false},
      {MXResult::NoSuchDomain, 1, false}, {MXResult::NullMX, 0, false},
      {MXResult::NoSuchDomain, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(delivery::RelayAfterLookup(c.how, c.always), c.relay)
        << int(c.how) << " always=" << c.always;
}

}  // namespace
