#include "delivery/dns_cache.h"

#include <algorithm>
#include <random>
#include <set>

#include "core/brand.h"
#include "delivery/dns_message.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "xmlstore/quire_base.h"

namespace delivery {

MXQuireXMLCache xmlDNSCache;

namespace {

// The cache's order: ID ascending, the question first, then the answer section, each by MX
// preference.
bool Before(const ES_qDNSCacheType& a, const ES_qDNSCacheType& b) {
  if (a.ID != b.ID) return a.ID < b.ID;
  if (a.Question != b.Question) return a.Question > b.Question;
  if (a.Answer != b.Answer) return a.Answer > b.Answer;
  return a.MX_Preference < b.MX_Preference;
}

// Exchangers of equal preference are tried in a random order (RFC 5321 5.1), so that the load
// spreads and one dead host does not take every first try.
void ShuffleEqualPreferences(mxDataType& mx, const int32_t* pref) {
  static thread_local std::mt19937 gen(std::random_device{}());
  for (int from = 0; from < mx.ServerCount;) {
    int to = from + 1;
    while (to < mx.ServerCount && pref[to] == pref[from]) ++to;
    for (int i = to - 1; i > from; --i) {
      const int j = std::uniform_int_distribution<int>(from, i)(gen);
      std::swap(mx.Server[i], mx.Server[j]);
      std::swap(mx.ServerIP[i], mx.ServerIP[j]);
    }
    from = to;
  }
}

}  // namespace

const rt::RecordLayout& ES_qDNSCacheType::Layout() {
  using R = ES_qDNSCacheType;
  static const rt::RecordLayout l("qDNSCache", sizeof(R),
                                  {RT_FIELD(R, SecondsSince2000),
                                   RT_FIELD(R, ID),
                                   RT_FIELD(R, QR),
                                   RT_FIELD(R, AA),
                                   RT_FIELD(R, DomainName),
                                   RT_FIELD(R, Question),
                                   RT_FIELD(R, Answer),
                                   RT_FIELD(R, Authority),
                                   RT_FIELD(R, Additional),
                                   RT_FIELD(R, Type),
                                   RT_FIELD(R, Class),
                                   RT_FIELD(R, TTL),
                                   RT_FIELD(R, MX_Preference),
                                   RT_FIELD(R, MX_Exchange),
                                   RT_FIELD(R, A_IP),
                                   RT_FIELD(R, A_IPStr),
                                   RT_FIELD(R, NS),
                                   RT_FIELD(R, CNAME),
                                   RT_FIELD(R, SOA_MName),
                                   RT_FIELD(R, SOA_RName),
                                   RT_FIELD(R, SOA_Serial),
                                   RT_FIELD(R, SOA_Refresh),
                                   RT_FIELD(R, SOA_Retry),
                                   RT_FIELD(R, SOA_Expire),
                                   RT_FIELD(R, SOA_Minimum)});
  return l;
}

MXQuireXMLCache::MXQuireXMLCache() = default;

MXQuireXMLCache::~MXQuireXMLCache() {
  // The list goes before the base: the base must not save it on the way out.
  DIRTYBIT = 0;
  Q = nullptr;
}

void MXQuireXMLCache::Init(std::string_view dataFolder) {
  QuireXML::Init(q_, core::JoinPath(dataFolder, "Logs/DNSCache.xml"));
}

int32_t MXQuireXMLCache::GetNextDNSID() {
  xmlstore::QuireLock g(*this);
  return ++NextDNSID;
}

void MXQuireXMLCache::AddToCache(const rt::Queue<ES_qDNSCacheType>& answer) {
  xmlstore::QuireLock g(*this);
  auto& rows = q_.Rows();
  for (const ES_qDNSCacheType& r : answer.Rows())
    rows.insert(std::upper_bound(rows.begin(), rows.end(), r, Before), r);
  // Past the bound the oldest answers (lowest numbers) go, whole.
  while (rows.size() > TRQ_DNS_MaxCacheRecords) {
    const int32_t oldest = rows.front().ID;
    while (!rows.empty() && rows.front().ID == oldest) rows.pop_front();
  }
}

void MXQuireXMLCache::ExpiryPass() {
  const int64_t mono = rt::GetClock().MonoMs();
  if (LastTLLCheck != 0 && std::llabs(mono - LastTLLCheck) < TRQ_DNS_MinTLLCheckPeriod * 10) return;
  LastTLLCheck = mono;
  const int64_t now = rt::SecondsSince2000(rt::Today(), rt::ClockTime());
  // One pass: the numbers of the answers with an expired record, then every row of them.
  std::set<int32_t> expired;
  for (const ES_qDNSCacheType& r : q_.Rows())
    if (r.Question == 0 && int64_t(r.SecondsSince2000) + r.TTL < now) expired.insert(r.ID);
  if (!expired.empty())
    std::erase_if(q_.Rows(), [&](const ES_qDNSCacheType& r) { return expired.count(r.ID) > 0; });
}

int32_t MXQuireXMLCache::Lookup(std::string_view domain, int32_t emailId, mxDataType& mx) {
  xmlstore::QuireLock g(*this);
  mx.ServerCount = 0;
  ExpiryPass();
  auto& rows = q_.Rows();
  auto q = std::find_if(rows.begin(), rows.end(), [&](const ES_qDNSCacheType& r) {
    return r.Question == 1 && r.Type == DNS_TypeMX && r.Class == DNS_ClassIN &&
           DnsSameName(r.DomainName.View(), domain);
  });
  if (q == rows.end()) return MXCache_Nothing;
  const int32_t id = q->ID;
  auto end = q;
  while (end != rows.end() && end->ID == id) ++end;
  // The names that stand for the domain: itself and where its CNAME records lead (a chain of
  // at most 8, so a loop of aliases ends).
  std::vector<std::string> names{std::string(domain)};
  for (size_t hop = 0; hop < 8; ++hop) {
    bool grew = false;
    for (auto it = q; it != end; ++it) {
      if (it->Answer != 1 || it->Type != DNS_TypeCNAME ||
          !DnsSameName(it->DomainName.View(), names.back()))
        continue;
      names.push_back(it->CNAME.Str());
      grew = true;
      break;
    }
    if (!grew) break;
  }
  auto ours = [&](std::string_view owner) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return DnsSameName(owner, n); });
  };
  bool null_mx = false;
  int32_t pref[mxDataType::kSlots] = {};
  for (auto it = q; it != end; ++it) {
    if (it->Class != DNS_ClassIN) continue;  // their data was never read
    if (it->Answer == 1 && it->Type == DNS_TypeMX && ours(it->DomainName.View())) {
      if (it->MX_Exchange.Empty()) {
        null_mx = true;  // "." is no exchanger
        continue;
      }
      if (mx.ServerCount >= TRQ_DNS_MaxMXServers) continue;
      const int n = ++mx.ServerCount;
      pref[n - 1] = it->MX_Preference;
      mx.ServerAt(n) = it->MX_Exchange.View();
      mx.ServerIPAt(n).Clear();
      mx.ServerStatusAt(n) = 0;
    } else if (it->Additional == 1 && it->Type == DNS_TypeA) {
      for (int n = 1; n <= mx.ServerCount; ++n)
        if (DnsSameName(mx.ServerAt(n).View(), it->DomainName.View()) && mx.ServerIPAt(n).Empty())
          mx.ServerIPAt(n) = it->A_IPStr.View();
    }
  }
  (void)emailId;
  ShuffleEqualPreferences(mx, pref);
  if (mx.ServerCount > 0) return MXCache_Found;
  if (null_mx) return MXCache_NullMX;
  rows.erase(q, end);  // an answer without exchangers is not kept
  return MXCache_Nothing;
}

}  // namespace delivery
