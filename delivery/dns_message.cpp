#include "delivery/dns_message.h"

#include <algorithm>
#include <cstdio>

namespace delivery {

namespace {

uint16_t Get16(std::string_view m, size_t p) {
  return uint16_t((uint8_t(m[p]) << 8) | uint8_t(m[p + 1]));
}

uint32_t Get32(std::string_view m, size_t p) {
  return (uint32_t(Get16(m, p)) << 16) | Get16(m, p + 2);
}

void Put16(std::string& s, uint32_t v) {
  s += char((v >> 8) & 0xFF);
  s += char(v & 0xFF);
}

bool NameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string BailOut(std::string_view what, size_t pos) {
  return "Bailing Out. MXLookup._ReadDomain " + std::string(what) + " at " + std::to_string(pos);
}

std::string OutOfRangeText(std::string_view section) {
  return "(" + std::string(section) +
         ") J_Position went out of range. Corrupt DNS Packet, or Packet too big";
}

// Appends one label in presentation form.
void AppendLabel(std::string& name, std::string_view label) {
  if (!name.empty()) name += '.';
  for (char c : label) {
    const auto u = uint8_t(c);
    if (c == '.' || c == '\\') {
      name += '\\';
      name += c;
    } else if (u <= 0x20 || u >= 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03u", unsigned(u));
      name += esc;
    } else {
      name += c;
    }
  }
}

int32_t ClampTtl(uint32_t ttl, int32_t cls) {
  // RFC 2181: a value with the top bit set is read as 0.
  int64_t v = ttl > 0x7FFFFFFFu ? 0 : int64_t(ttl);
  if (cls == DNS_ClassIN) v = std::clamp<int64_t>(v, TRQ_DNS_MinTTL, TRQ_DNS_MaxTTL);
  return int32_t(v);
}

// Reads the record data of one row; false with `error` set when it does not fit.
bool ReadRData(std::string_view m, size_t start, size_t len, ES_qDNSCacheType& r,
               std::string& error) {
  const size_t end = start + len;
  auto fail = [&](const char* proc) {
    error = OutOfRangeText(proc);
    return false;
  };
  // A name inside the data must end inside it.
  auto name = [&](size_t& p, std::string& out, const char* proc) {
    if (p >= end) return fail(proc);
    if (!DnsReadName(m.substr(0, end), p, out, error)) return false;
    return true;
  };
  std::string a, b;
  size_t p = start;
  switch (r.Type) {
    case DNS_TypeA:
      if (len != 4) return fail("ProcessAReply");
      r.A_IP = int32_t(Get32(m, p));
      r.A_IPStr = std::to_string(uint8_t(m[p])) + "." + std::to_string(uint8_t(m[p + 1])) + "." +
                  std::to_string(uint8_t(m[p + 2])) + "." + std::to_string(uint8_t(m[p + 3]));
      return true;
    case DNS_TypeNS:
    case DNS_TypeCNAME: {
      const char* proc = r.Type == DNS_TypeNS ? "ProcessNSReply" : "ProcessCNAMEReply";
      if (!name(p, a, proc)) return false;
      if (p != end) return fail(proc);
      (r.Type == DNS_TypeNS ? r.NS : r.CNAME) = a;
      return true;
    }
    case DNS_TypeSOA:
      if (!name(p, a, "ProcessSOAReply") || !name(p, b, "ProcessSOAReply")) return false;
      if (end - p != 20) return fail("ProcessSOAReply");
      r.SOA_MName = a;
      r.SOA_RName = b;
      r.SOA_Serial = int32_t(Get32(m, p));
      r.SOA_Refresh = int32_t(Get32(m, p + 4));
      r.SOA_Retry = int32_t(Get32(m, p + 8));
      r.SOA_Expire = int32_t(Get32(m, p + 12));
      r.SOA_Minimum = int32_t(Get32(m, p + 16));
      return true;
    case DNS_TypeMX:
      if (len < 3) return fail("ProcessMXReply");
      r.MX_Preference = Get16(m, p);
      p += 2;
      if (!name(p, a, "ProcessMXReply")) return false;
      if (p != end) return fail("ProcessMXReply");
      r.MX_Exchange = a;
      return true;
    default:
      return true;  // kept as it is, without its data
  }
}

}  // namespace

bool DnsEncodeName(std::string_view domain, std::string& wire) {
  wire.clear();
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return false;
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label)
      if (!NameByte(c)) return false;
    wire += char(label.size());
    wire += label;
    start = dot + 1;
  }
  wire += '\0';
  return wire.size() <= kDnsMaxNameWire;
}

std::string DnsQuery(std::string_view domain, uint16_t wireId, int32_t qtype, bool tcp) {
  std::string name;
  if (!DnsEncodeName(domain, name)) return {};
  std::string q;
  Put16(q, wireId);
  q += '\x01';  // RD
  q += '\x00';
  Put16(q, 1);
  Put16(q, 0);
  Put16(q, 0);
  Put16(q, 0);
  q += name;
  Put16(q, uint32_t(qtype));
  Put16(q, DNS_ClassIN);
  if (!tcp) return q;
  std::string framed;
  Put16(framed, uint32_t(q.size()));
  return framed + q;
}

bool DnsReadName(std::string_view m, size_t& pos, std::string& name, std::string& error) {
  name.clear();
  size_t p = pos;
  size_t after = 0;     // position after the name in the record (set at the first pointer)
  size_t wire = 0;      // bytes of the name in wire form
  size_t lowest = pos;  // every pointer must point before the bytes read so far
  int pointers = 0;
  for (;;) {
    if (p >= m.size()) {
      error = BailOut("label out of range", p);
      return false;
    }
    const auto len = uint8_t(m[p]);
    if ((len & 0xC0) == 0xC0) {
      if (p + 1 >= m.size()) {
        error = BailOut("pointer out of range", p);
        return false;
      }
      const size_t target = Get16(m, p) & 0x3FFF;
      if (++pointers > kDnsMaxPointers) {
        error = BailOut("more than 10 pointers", p);
        return false;
      }
      if (target >= lowest) {
        error = BailOut("pointer does not point backwards", p);
        return false;
      }
      if (after == 0) after = p + 2;
      lowest = target;
      p = target;
      continue;
    }
    if ((len & 0xC0) != 0) {
      error = BailOut("unknown label type", p);
      return false;
    }
    wire += size_t(len) + 1;
    if (wire > kDnsMaxNameWire) {
      error = BailOut("name longer than 255 bytes", p);
      return false;
    }
    if (len == 0) {
      pos = after != 0 ? after : p + 1;
      return true;
    }
    if (p + 1 + len > m.size()) {
      error = BailOut("label out of range", p);
      return false;
    }
    AppendLabel(name, m.substr(p + 1, len));
    p += size_t(len) + 1;
  }
}

bool DnsReadHeader(std::string_view m, DnsHeader& h) {
  if (m.size() < kDnsHeaderSize) return false;
  h.id = Get16(m, 0);
  const auto f1 = uint8_t(m[2]), f2 = uint8_t(m[3]);
  h.qr = (f1 >> 7) & 1;
  h.aa = (f1 >> 2) & 1;
  h.tc = (f1 >> 1) & 1;
  h.rcode = f2 & 0x0F;
  h.qdCount = Get16(m, 4);
  h.anCount = Get16(m, 6);
  h.nsCount = Get16(m, 8);
  h.arCount = Get16(m, 10);
  return true;
}

DnsParse DnsParseAnswer(std::string_view m, int32_t seconds, int32_t localId,
                        rt::Queue<ES_qDNSCacheType>& rows, DnsHeader& h, std::string& error) {
  rows.Free();
  error.clear();
  if (!DnsReadHeader(m, h)) {
    error = "Packet of length " + std::to_string(m.size()) + " received";
    return DnsParse::TooShort;
  }
  if (h.tc) {
    error = "Packet with TC = 1 received. We can't process this.";
    return DnsParse::Truncated;
  }
  const uint32_t total = uint32_t(h.qdCount) + h.anCount + h.nsCount + h.arCount;
  if (total > kDnsMaxRecords) {
    error = "DNS answer holds too many records (" + std::to_string(total) + ")";
    return DnsParse::TooManyRecords;
  }
  auto fresh = [&] {
    ES_qDNSCacheType r;
    r.SecondsSince2000 = seconds;
    r.ID = localId;
    r.QR = h.qr;
    r.AA = h.aa;
    return r;
  };
  size_t p = kDnsHeaderSize;
  std::string name;
  for (uint32_t i = 0; i < h.qdCount; ++i) {
    ES_qDNSCacheType r = fresh();
    r.Question = 1;
    if (!DnsReadName(m, p, name, error)) return DnsParse::BadName;
    if (p + 4 > m.size()) {
      error = OutOfRangeText("NumOfQuestions");
      return DnsParse::OutOfRange;
    }
    r.DomainName = name;
    r.Type = Get16(m, p);
    r.Class = Get16(m, p + 2);
    p += 4;
    rows.Rows().push_back(r);
  }
  const struct {
    uint16_t count;
    uint8_t ES_qDNSCacheType::*flag;
    const char* text;
  } sections[] = {{h.anCount, &ES_qDNSCacheType::Answer, "NumOfAnswers"},
                  {h.nsCount, &ES_qDNSCacheType::Authority, "NumOfAuthorities"},
                  {h.arCount, &ES_qDNSCacheType::Additional, "NumOfAdditionals"}};
  for (const auto& s : sections) {
    for (uint32_t i = 0; i < s.count; ++i) {
      ES_qDNSCacheType r = fresh();
      r.*s.flag = 1;
      if (!DnsReadName(m, p, name, error)) return DnsParse::BadName;
      if (p + 10 > m.size()) {
        error = OutOfRangeText(s.text);
        return DnsParse::OutOfRange;
      }
      r.DomainName = name;
      r.Type = Get16(m, p);
      r.Class = Get16(m, p + 2);
      r.TTL = ClampTtl(Get32(m, p + 4), r.Class);
      const size_t len = Get16(m, p + 8);
      p += 10;
      if (p + len > m.size()) {
        error = OutOfRangeText(s.text);
        return DnsParse::OutOfRange;
      }
      if (r.Class == DNS_ClassIN && !ReadRData(m, p, len, r, error))
        return error.starts_with("Bailing") ? DnsParse::BadName : DnsParse::BadRData;
      p += len;
      rows.Rows().push_back(r);
    }
  }
  return DnsParse::Ok;
}

bool DnsSameName(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace delivery
