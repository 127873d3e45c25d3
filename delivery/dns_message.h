// DNS messages as the MX lookup sends and reads them: the query, and a hardened reader of the
// answer that turns every record into a cache row.
//
// The reader trusts nothing in the answer: every count, length and compression pointer is
// checked against the bytes actually received. Pointers must point backwards (so they cannot
// loop), at most 10 are followed per name, a name may not pass 255 bytes on the wire, and each
// record's data must lie inside its RDLENGTH. Names come out in presentation form; a label byte
// that is not printable, or a "." or "\" inside a label, is escaped ("\046", "\\"), so that a
// hostile label can never pass for other labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/dns_cache.h"
#include "rt/record.h"

namespace delivery {

constexpr size_t kDnsHeaderSize = 12;
constexpr size_t kDnsMaxMessage = 65535;  // the TCP length field's limit
constexpr int kDnsMaxPointers = 10;
constexpr size_t kDnsMaxNameWire = 255;
constexpr uint32_t kDnsMaxRecords = 1000;  // questions and records of one answer

enum : int32_t {
  DNS_TypeA = 1,
  DNS_TypeNS = 2,
  DNS_TypeCNAME = 5,
  DNS_TypeSOA = 6,
  DNS_TypeMX = 15
};
enum : int32_t { DNS_ClassIN = 1 };
enum : int32_t { DNS_RcodeOK = 0, DNS_RcodeServFail = 2, DNS_RcodeNXDomain = 3 };

// The wire form of a domain ("example.com" and "example.com." alike); false when it cannot be
// one: empty, an empty label, a label over 63 bytes, over 255 bytes in all, or a byte other than
// a letter, digit, "-" or "_".
bool DnsEncodeName(std::string_view domain, std::string& wire);

// A query for `domain` with recursion desired, one question of `qtype`, class IN. Over TCP it
// carries its 2-byte length first. Empty when the name cannot be encoded.
std::string DnsQuery(std::string_view domain, uint16_t wireId, int32_t qtype, bool tcp);

struct DnsHeader {
  uint16_t id = 0;
  uint8_t qr = 0, aa = 0, tc = 0, rcode = 0;
  uint16_t qdCount = 0, anCount = 0, nsCount = 0, arCount = 0;
};

enum class DnsParse : int32_t {
  Ok = 0,
  TooShort,        // fewer bytes than a header
  Truncated,       // TC set: the answer did not fit (ask again over TCP)
  BadName,         // a name broke a rule (pointer, length, label type)
  OutOfRange,      // a count or length points past the received bytes
  BadRData,        // a record's data does not fill its RDLENGTH as its type demands
  TooManyRecords,  // more than kDnsMaxRecords questions and records
};

// Reads the name at `pos` (0-based, in `msg`); on success `pos` is the byte after it (after the
// first pointer when there is one). On failure `error` holds the logged text.
bool DnsReadName(std::string_view msg, size_t& pos, std::string& name, std::string& error);

// Parses the header of `msg`; false when it is shorter than one.
bool DnsReadHeader(std::string_view msg, DnsHeader& h);

// Parses a whole answer into `rows` (emptied first): questions, then answer, authority and
// additional records, each stamped with `seconds` and `localId`. Class IN times to live are
// clamped to TRQ_DNS_MinTTL..TRQ_DNS_MaxTTL. On anything but Ok, `error` holds the text to log.
DnsParse DnsParseAnswer(std::string_view msg, int32_t seconds, int32_t localId,
                        rt::Queue<ES_qDNSCacheType>& rows, DnsHeader& h, std::string& error);

// Case-insensitive comparison of two domain names, a final "." ignored.
bool DnsSameName(std::string_view a, std::string_view b);

}  // namespace delivery
