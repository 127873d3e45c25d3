// The query's bytes and the answer reader, on crafted messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/dns_message.h"

namespace {

using delivery::DnsParse;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

TEST(DnsQuery, GoldenBytesOverUdpAndTcp) {
  const std::string udp = Bytes({0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7}) + "example" + Bytes({3}) +
                          "com" + Bytes({0, 0, 15, 0, 1});
  EXPECT_EQ(delivery::DnsQuery("example.com", 1, 15, false), udp);
  EXPECT_EQ(udp.size(), 29u);
  EXPECT_EQ(delivery::DnsQuery("example.com", 1, 15, true), Bytes({0, 29}) + udp);
  // A final dot names the same domain.
  EXPECT_EQ(delivery::DnsQuery("example.com.", 1, 15, false), udp);
}

TEST(DnsQuery, NamesThatCannotBeAskedGiveNoQuery) {
  const std::string label63(63, 'a'), label64(64, 'a');
  std::string long255, long256;
  // 4 labels of 63 = 4*64 + 1 = 257 bytes on the wire: too long; 3 labels of 63 and one of 61
  // make 255.
  long255 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  long256 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
  const struct {
    std::string name;
    bool ok;
  } cases[] = {{"a.b", true},
               {label63 + ".com", true},
               {label64 + ".com", false},
               {long255, true},
               {long256, false},
               {"", false},
               {".", false},
               {"a..b", false},
               {".a.b", false},
               {"a.b..", false},
               {"a b.com", false},
               {"a\r\nb.com", false},
               {"ex\xC3\xA9.com", false},
               {"_dmarc.x-y.com", true}};
  for (const auto& c : cases)
    EXPECT_EQ(!delivery::DnsQuery(c.name, 7, 15, false).empty(), c.ok) << c.name;
}

}  // namespace
