// The DNS cache shared by every delivery worker: each record of each DNS answer, kept until its
// time to live has passed, and the mail exchangers of a domain read back from it.
//
// Records of one answer share an ID: a number this process hands out per query (GetNextDNSID),
// never the identification on the wire, so two answers can never be mixed up by it. Every
// operation holds the process lock, only for the work on the list (no I/O).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/fixed.h"
#include "rt/record.h"
#include "xmlstore/quire_xml.h"

namespace delivery {

// Time to live of records of class IN is clamped to this range, in seconds.
constexpr int32_t TRQ_DNS_MinTTL = 120;
constexpr int32_t TRQ_DNS_MaxTTL = 28800;
// Most exchangers taken from one answer; mxDataType has one slot more for the relay.
constexpr int32_t TRQ_DNS_MaxMXServers = 20;
// The expiry pass runs at most this often (hundredths of a second).
constexpr int32_t TRQ_DNS_MinTLLCheckPeriod = 3000;
// Most records the cache holds; past it the oldest answers go first.
constexpr size_t TRQ_DNS_MaxCacheRecords = 20000;

// ServerStatus of an exchanger.
enum : int32_t { TRQ_MXStatus_ConnectionFailed = 120, TRQ_MXStatus_FailedBefore = 121 };

// One resource record, or the question, of a DNS answer.
struct ES_qDNSCacheType {
  int32_t SecondsSince2000 = 0;  // when the answer came
  int32_t ID = 0;                // the answer's local number (GetNextDNSID)
  uint8_t QR = 0;
  uint8_t AA = 0;
  rt::Text<256> DomainName;  // owner name (the question's name on a question row)
  uint8_t Question = 0;
  uint8_t Answer = 0;
  uint8_t Authority = 0;
  uint8_t Additional = 0;
  int32_t Type = 0;
  int32_t Class = 0;
  int32_t TTL = 0;  // seconds
  int32_t MX_Preference = 0;
  rt::Text<256> MX_Exchange;  // blank for the null MX "."
  int32_t A_IP = 0;           // the four bytes in wire order
  rt::Text<15> A_IPStr;
  rt::Text<256> NS;
  rt::Text<256> CNAME;
  rt::Text<256> SOA_MName;
  rt::Text<256> SOA_RName;
  int32_t SOA_Serial = 0;
  int32_t SOA_Refresh = 0;
  int32_t SOA_Retry = 0;
  int32_t SOA_Expire = 0;
  int32_t SOA_Minimum = 0;
  static const rt::RecordLayout& Layout();
};

// The mail exchangers of one domain, lowest preference first, plus one slot for the relay.
struct mxDataType {
  static constexpr int kSlots = TRQ_DNS_MaxMXServers + 1;
  int32_t dnslookupID = 0;
  int32_t dnsDone = 0;
  rt::Text<256> Domain;
  int32_t ServerCount = 0;
  rt::Text<256> Server[kSlots];
  rt::Text<24> ServerIP[kSlots];  // blank: connect by name
  int32_t ServerStatus[kSlots] = {};
  // Entry n (from 1).
  rt::Text<256>& ServerAt(int n) { return Server[n - 1]; }
  rt::Text<24>& ServerIPAt(int n) { return ServerIP[n - 1]; }
  int32_t& ServerStatusAt(int n) { return ServerStatus[n - 1]; }
};

// What MXQuireXMLCache::Lookup found.
enum : int32_t {
  MXCache_Found = 0,    // at least one exchanger was copied
  MXCache_Nothing = 1,  // no usable answer (an answer without exchangers is forgotten)
  MXCache_NullMX = 2,   // the domain says it takes no mail (RFC 7505: one MX ".")
};

class MXQuireXMLCache : public xmlstore::QuireXML {
 public:
  MXQuireXMLCache();
  ~MXQuireXMLCache() override;

  int32_t NextDNSID = 0;     // last number handed out
  int64_t LastTLLCheck = 0;  // monotonic milliseconds of the last expiry pass (0 = none yet)
  rt::Queue<ES_qDNSCacheType>& qDNSCache() { return q_; }

  // Binds the list to <data folder>/Logs/DNSCache.xml. The cache lives in memory: the program
  // neither loads nor saves that file (a tool window may).
  virtual void Init(std::string_view dataFolder);
  // The base's Init overloads (the store's bindings) stay in view beside this one.
  using xmlstore::QuireXML::Init;
  // Every record of `answer`, inserted in the cache's order: ID ascending, the question first,
  // then the answer section by MX preference, then the other sections.
  virtual void AddToCache(const rt::Queue<ES_qDNSCacheType>& answer);
  // Fills `mx` (ServerCount first set to 0) with the exchangers of `domain`; MXCache_*.
  // Exchangers are taken from MX records of the answer section owned by the domain or by a
  // name its CNAME records lead to; addresses from A records of the additional section.
  virtual int32_t Lookup(std::string_view domain, int32_t emailId, mxDataType& mx);
  virtual int32_t GetNextDNSID();

 private:
  void ExpiryPass();
  rt::Queue<ES_qDNSCacheType> q_;
};

// The one cache of the process.
extern MXQuireXMLCache xmlDNSCache;

}  // namespace delivery
