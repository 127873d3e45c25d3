// The answer reader against hostile and odd answers: each case with its exact result and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/dns_message.h"
#include "dns_wire.h"

namespace {

using delivery::DnsParse;
using dnswire::Msg;

struct Parsed {
  DnsParse result;
  std::string error;
  rt::Queue<delivery::ES_qDNSCacheType> rows;
};

void Parse(const std::string& m, Parsed& p) {
  delivery::DnsHeader h;
  p.result = delivery::DnsParseAnswer(m, 1000, 7, p.rows, h, p.error);
}

// The question "example.com" MX IN at offset 12: pointer 0xC00C names it.
Msg Answer(uint16_t an, uint16_t ns = 0, uint16_t ar = 0, uint16_t flags = 0x8180) {
  Msg m;
  m.Header(0x1234, flags, 1, an, ns, ar).Name("example.com").U16(15).U16(1);
  return m;
}

// Ten backward pointers in a row inside an unknown record's data, ending at a name "x": a
// name pointing at the k-th one follows k + 1 pointers.
Msg PointerLadder(int k) {
  Msg m = Answer(2);
  m.Ptr(12).Rr(99, 1, 60, "");  // placeholder, rewritten below
  std::string blob = std::string("\x01x\x00", 3);
  const size_t blob_at = m.b.size() - 0;  // data starts right after RDLENGTH
  for (int i = 0; i < 10; ++i) {
    const size_t target = blob_at + (i == 0 ? 0 : 3 + size_t(i - 1) * 2);
    blob += char(0xC0 | (target >> 8));
    blob += char(target & 0xFF);
  }
  m.b.resize(m.b.size() - 2);  // drop the empty RDLENGTH
  m.U16(uint16_t(blob.size())).Raw(blob);
  m.Ptr(uint16_t(blob_at + 3 + size_t(k - 1) * 2)).Rr(1, 1, 60, std::string("\x7F\0\0\x01", 4));
  return m;
}

const std::string kOutOfRange =
    ") J_Position went out of range. Corrupt DNS Packet, or Packet too big";

TEST(DnsAnswer, HostileAnswersGiveTheirExactResult) {
  const std::string label63(63, 'a');
  const struct {
    const char* what;
    std::string msg;
    DnsParse result;
    std::string error;
  } cases[] = {
      {"well formed", Answer(1).Ptr(12).Mx(60, 10, "mx1.example.com").b, DnsParse::Ok, ""},
      {"shorter than a header", Msg().Raw(std::string(11, '\0')).b, DnsParse::TooShort,
       "Packet of length 11 received"},
      {"TC set", Answer(0, 0, 0, 0x8380).b, DnsParse::Truncated,
       "Packet with TC = 1 received. We can't process this."},
      {"answer count lies", Answer(5).Ptr(12).Mx(60, 10, "mx1.example.com").b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain label out of range at 60"},
      {"record header cut short", Answer(1).Ptr(12).Raw(std::string(5, '\0')).b,
       DnsParse::OutOfRange, "(NumOfAnswers" + kOutOfRange},
      {"question count lies", Msg().Header(1, 0x8180, 3, 0, 0, 0).Name("a.b").U16(15).U16(1).b,
       DnsParse::BadName, "Bailing Out. MXLookup._ReadDomain label out of range at 21"},
      {"question cut in its type", Msg().Header(1, 0x8180, 1, 0, 0, 0).Name("a.b").U16(15).b,
       DnsParse::OutOfRange, "(NumOfQuestions" + kOutOfRange},
      {"pointer to itself", Msg().Header(1, 0x8180, 1, 0, 0, 0).Ptr(12).U16(15).U16(1).b,
       DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain pointer does not point backwards at 12"},
      {"pointer forward", Answer(1).Ptr(60).Mx(60, 10, "mx1.example.com").b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain pointer does not point backwards at 29"},
      {"pointer cut in half", Answer(1).Raw("\xC0").b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain pointer out of range at 29"},
      {"loop of two pointers", Answer(1).Raw("\x01x\xC0\x1F").b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain pointer does not point backwards at 31"},
      {"ten pointers", PointerLadder(9).b, DnsParse::Ok, ""},
      {"eleven pointers", PointerLadder(10).b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain more than 10 pointers at 44"},
      {"name of 257 bytes",
       Answer(1)
           .Name(label63 + "." + label63 + "." + label63 + "." + label63)
           .Rr(1, 1, 60, "1234")
           .b,
       DnsParse::BadName, "Bailing Out. MXLookup._ReadDomain name longer than 255 bytes at 221"},
      {"label type 01", Answer(1).Raw("\x41x").b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain unknown label type at 29"},
      {"label past the end", Answer(1).Raw("\x05mx").b, DnsParse::BadName,
       "Bailing Out. MXLookup._ReadDomain label out of range at 29"},
      {"data past the end", Answer(1).Ptr(12).U16(1).U16(1).U32(60).U16(40).Raw("1234").b,
       DnsParse::OutOfRange, "(NumOfAnswers" + kOutOfRange},
      {"A of 5 bytes", Answer(1).Ptr(12).Rr(1, 1, 60, "12345").b, DnsParse::BadRData,
       "(ProcessAReply" + kOutOfRange},
      {"MX without a name", Answer(1).Ptr(12).Rr(15, 1, 60, std::string("\0\x0A", 2)).b,
       DnsParse::BadRData, "(ProcessMXReply" + kOutOfRange},
      {"bytes after the last record are ignored",
       Answer(1).Ptr(12).Rr(15, 1, 60, std::string("\0\x0A\x03mx1\x00", 7)).Raw("\x01").b,
       DnsParse::Ok, ""},
      {"MX name longer than its data",
       Answer(1).Ptr(12).U16(15).U16(1).U32(60).U16(4).Raw(std::string("\0\x0A\x03mx1\x00", 7)).b,
       DnsParse::BadName, "Bailing Out. MXLookup._ReadDomain label out of range at 43"},
      {"MX data longer than its name",
       Answer(1).Ptr(12).Rr(15, 1, 60, std::string("\0\x0A\x00\x00", 4)).b, DnsParse::BadRData,
       "(ProcessMXReply" + kOutOfRange},
      {"CNAME with junk after the name",
       Answer(1).Ptr(12).Rr(5, 1, 60, std::string("\x01x\x00!", 4)).b, DnsParse::BadRData,
       "(ProcessCNAMEReply" + kOutOfRange},
      {"SOA numbers cut", Answer(0, 1).Ptr(12).Rr(6, 1, 60, std::string("\x00\x00\0\0\0\x01", 6)).b,
       DnsParse::BadRData, "(ProcessSOAReply" + kOutOfRange},
      {"additional cut", Answer(0, 0, 1).Ptr(12).U16(1).b, DnsParse::OutOfRange,
       "(NumOfAdditionals" + kOutOfRange},
      {"too many records", Msg().Header(1, 0x8180, 1, 600, 600, 0).b, DnsParse::TooManyRecords,
       "DNS answer holds too many records (1201)"},
      {"unknown class keeps its data unread", Answer(1).Ptr(12).Rr(1, 3, 60, "anything at all").b,
       DnsParse::Ok, ""},
  };
  for (const auto& c : cases) {
    Parsed p;
    Parse(c.msg, p);
    EXPECT_EQ(p.result, c.result) << c.what;
    EXPECT_EQ(p.error, c.error) << c.what;
  }
}

TEST(DnsAnswer, RecordsKeepTheirSectionsDataAndClampedTimes) {
  Msg m = Answer(4, 1, 1);
  m.Ptr(12).Mx(0, 20, "mx2.example.com");        // preference 20, ttl 0 -> 120
  m.Ptr(12).Mx(1000000, 10, "MX1.Example.com");  // ttl 1e6 -> 28800
  m.Ptr(12).Mx(0x80000000u, 0, "");              // the null MX; a negative ttl reads as 0
  m.Ptr(12).Rr(1, 3, 5, "1234");                 // class CH: ttl as sent, data unread
  m.Name("example.com").Rr(6, 1, 300, dnswire::Soa("ns.example.com", "host\\.master.example.com"));
  m.Name("mx1.example.com").Rr(1, 1, 300, std::string("\xC0\x00\x02\x01", 4));
  Parsed p;
  Parse(m.b, p);
  ASSERT_EQ(p.result, DnsParse::Ok) << p.error;
  ASSERT_EQ(p.rows.Records(), 7u);
  const auto& r = p.rows.Rows();
  EXPECT_EQ(r[0].Question, 1);
  EXPECT_EQ(r[0].DomainName.Str(), "example.com");
  EXPECT_EQ(r[0].Type, 15);
  EXPECT_EQ(r[1].MX_Preference, 20);
  EXPECT_EQ(r[1].TTL, 120);
  EXPECT_EQ(r[2].MX_Exchange.Str(), "MX1.Example.com");
  EXPECT_EQ(r[2].TTL, 28800);
  EXPECT_EQ(r[3].MX_Exchange.Str(), "");
  EXPECT_EQ(r[3].TTL, 120);
  EXPECT_EQ(r[4].Class, 3);
  EXPECT_EQ(r[4].TTL, 5);
  EXPECT_EQ(r[5].Authority, 1);
  EXPECT_EQ(r[5].SOA_MName.Str(), "ns.example.com");
  EXPECT_EQ(r[5].SOA_RName.Str(), "host\\.master.example.com");
  EXPECT_EQ(r[5].SOA_Serial, 1);
  EXPECT_EQ(r[5].SOA_Minimum, 5);
  EXPECT_EQ(r[6].Additional, 1);
  EXPECT_EQ(r[6].A_IPStr.Str(), "192.0.2.1");
  for (const auto& row : r) {
    EXPECT_EQ(row.ID, 7);
    EXPECT_EQ(row.SecondsSince2000, 1000);
    EXPECT_EQ(row.QR, 1);
  }
}

// A label holding a dot, a backslash or a control byte cannot pass for other labels.
TEST(DnsAnswer, OddLabelBytesAreEscaped) {
  Msg m = Answer(1);
  m.Raw(std::string("\x07"
                    "a.b\\c\x01\xFF"
                    "\x07"
                    "example\x03"
                    "com\x00",
                    21))
      .Rr(1, 1, 60, "1234");
  Parsed p;
  Parse(m.b, p);
  ASSERT_EQ(p.result, DnsParse::Ok) << p.error;
  EXPECT_EQ(p.rows.Rows()[1].DomainName.Str(), "a\\.b\\\\c\\001\\255.example.com");
  EXPECT_FALSE(delivery::DnsSameName(p.rows.Rows()[1].DomainName.View(), "a.b\\c.example.com"));
  EXPECT_TRUE(delivery::DnsSameName("MX1.Example.COM.", "mx1.example.com"));
}

}  // namespace
