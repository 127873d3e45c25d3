#include "core/ip_rules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

namespace {

TEST(IpRules, KindFromText) {
  struct Case {
    const char* text;
    int32_t list, kind;
  } cases[] = {
      {"auto blocked", 0, 3},  {"Auto Block", 0, 3}, {"AUTO", 0, 3},
      {"blocked", 0, 2},       {"yes", 0, 0},        {"  Allow Relaying ", 0, 0},
      {"Incoming Only", 0, 1}, {"incoming", 0, 1},   {"no", 0, 1},
      {"maybe", 0, 1},         {"", 0, 1},           {"allow  relaying", 0, 1},
      {"ALLOWED", 1, 0},       {"yes", 1, 0},        {"no", 1, 1},
      {"Blocked", 1, 1},       {"maybe", 1, 1},      {"allow relaying", 1, 1},
      {"maybe", 2, 0},         {"blocked", -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::IPRuleKindFromText(c.text, c.list), c.kind) << c.text << " list " << c.list;
}

TEST(IpRules, KindTextRoundTrip) {
  struct Case {
    int32_t kind, list;
    const char* text;
  } cases[] = {
      {3, 0, "Auto Blocked"}, {2, 0, "Blocked"}, {1, 0, "Incoming Only"}, {0, 0, "Allow Relaying"},
      {0, 1, "Allowed"},      {1, 1, "Blocked"}, {4, 0, "Unknown"},       {2, 1, "Unknown"},
      {-1, 0, "Unknown"},     {0, 2, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::IPRuleKindText(c.kind, c.list), c.text);
    if (std::string(c.text) != "Unknown") {
      EXPECT_EQ(core::IPRuleKindFromText(c.text, c.list), c.kind);
    }
  }
}

TEST(IpRules, ByteOrder) {
  // 1.2.3.4 as the sockets hold it (network order) read on this machine.
  const uint8_t net[4] = {1, 2, 3, 4};
  uint32_t held;
  std::memcpy(&held, net, 4);
  if constexpr (std::endian::native == std::endian::little) {
    EXPECT_EQ(core::SwapIPByteOrder(held), 16909060u);
  }
  for (uint32_t v : {0u, 1u, 0x01020304u, 0xFFFFFFFFu, 0x80000001u})
    EXPECT_EQ(core::SwapIPByteOrder(core::SwapIPByteOrder(v)), v);
  EXPECT_EQ(core::SwapIPByteOrder(0x01020304u), 0x04030201u);
}

TEST(IpRules, StrictAddresses) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"1.2.3.4", true, 0x01020304u},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"0.0.0.0", true, 0},
      {" 10.0.0.1 ", true, 0x0A000001u},
      {"10.0.0.2x", false, 0},
      {"1.2.3", false, 0},
      {"10", false, 0},
      {"010.1", false, 0},
      {"256.1.1.1", false, 0},
      {"", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"1.2.3.4.5", false, 0},
  };
  for (const Case& c : cases) {
    const auto v = core::ParseRuleAddress(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
}

}  // namespace
