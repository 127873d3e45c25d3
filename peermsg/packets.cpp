#include "peermsg/packets.h"

#include <algorithm>
#include <cstring>

#include "rt/fixed.h"

namespace peermsg {

std::string_view ClipName(std::string_view s, size_t max) {
  return rt::Clip(s.substr(0, max));
}

namespace {

void Blank(uint8_t* p, size_t n) {
  std::memset(p, ' ', n);
}

void PutInfo(uint8_t* p, int32_t type, size_t length, int32_t options) {
  Put32(p, uint32_t(kCompatibleVersion));
  Put32(p + 4, uint32_t(type));
  Put32(p + 8, uint32_t(length));
  Put32(p + 12, uint32_t(options));
  Blank(p + 16, 8);
}

// Appends a text to the body and returns its position pair (0, 0 when empty).
std::pair<int16_t, int16_t> Append(std::vector<uint8_t>& packet, std::string_view text) {
  if (text.empty()) return {0, 0};
  const size_t first = packet.size() + 1;
  packet.insert(packet.end(), text.begin(), text.end());
  return {int16_t(first), int16_t(packet.size())};
}

void PutPair(uint8_t* p, std::pair<int16_t, int16_t> pair) {
  Put16(p, uint16_t(pair.first));
  Put16(p + 2, uint16_t(pair.second));
}

}  // namespace

uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

NetID GetNetID(const uint8_t* p) {
  return NetID{Get32(p), Get32(p + 4), int32_t(Get32(p + 8)), Get16(p + 12), Get16(p + 14)};
}

void PutNetID(uint8_t* p, const NetID& id) {
  Put32(p, id.GUID1);
  Put32(p + 4, id.GUID2);
  Put32(p + 8, uint32_t(id.RUNID));
  Put16(p + 12, id.SPORT);
  Put16(p + 14, id.DGPORT);
}

PacketInfo GetPacketInfo(const uint8_t* p) {
  return PacketInfo{int32_t(Get32(p)), int32_t(Get32(p + 4)), int32_t(Get32(p + 8)),
                    int32_t(Get32(p + 12))};
}

std::optional<std::string> TextAt(const uint8_t* packet, size_t len, size_t header, int first,
                                  int last, size_t max) {
  if (first <= int(header) || last < first || size_t(last) > len) return std::nullopt;
  const size_t n = std::min(size_t(last - first + 1), max);
  return std::string(reinterpret_cast<const char*>(packet) + first - 1, n);
}

bool PacketSizeLimits(int32_t type, size_t& min, size_t& max) {
  switch (type) {
    case kICanDo:
    case kICanDoBack:
    case kICanDoNRN:
      min = kAnnouncementHeader;
      max = kDatagramBuffer;
      return true;
    case kData:
      min = kDataHeader + 1;
      max = kMaxDataPacket;
      return true;
    case kAcknowledge:
      min = kAckHeader + kAckRecordSize;
      max = kMaxAckPacket;
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> BuildAnnouncement(int32_t type, const NetID& from,
                                       const std::vector<std::string>& services,
                                       std::string_view net_name, std::string_view description,
                                       std::vector<std::string>* notes) {
  auto note = [notes](std::string line) {
    if (notes) notes->push_back(std::move(line));
  };
  std::string list;
  for (const std::string& s : services) {
    const std::string_view name = ClipName(s);
    if (list.size() + name.size() + 1 > kMaxServiceList) {
      note("ERROR - The string of services exceeds the maximum length of " +
           std::to_string(kMaxServiceList) + ". Some services will not be sent.");
      break;
    }
    list.append(name).push_back(',');
  }
  std::vector<uint8_t> p(kAnnouncementHeader);
  p.reserve(kDatagramBuffer);
  const auto services_at = Append(p, list);
  if (list.empty()) note("Attention! There are no public services!!");
  const auto name_at = Append(p, ClipName(net_name));
  if (name_at.first == 0) note("Error! FromNetName is blank!!");
  const auto description_at = Append(p, ClipName(description));
  if (description_at.first == 0) note("Warning! Description is blank!!");
  PutInfo(p.data(), type, p.size(), 0);
  PutNetID(p.data() + 24, from);
  PutPair(p.data() + 40, name_at);
  PutPair(p.data() + 44, services_at);
  PutPair(p.data() + 48, description_at);
  Put32(p.data() + 52, 0);
  Blank(p.data() + 56, 12);
  return p;
}

Announcement GetAnnouncement(const uint8_t* p) {
  Announcement a;
  a.info = GetPacketInfo(p);
  a.from = GetNetID(p + 24);
  a.FROMNETNAME1 = int16_t(Get16(p + 40));
  a.FROMNETNAME2 = int16_t(Get16(p + 42));
  a.SERVICENAME1 = int16_t(Get16(p + 44));
  a.SERVICENAME2 = int16_t(Get16(p + 46));
  a.DESCRIPTION1 = int16_t(Get16(p + 48));
  a.DESCRIPTION2 = int16_t(Get16(p + 50));
  a.LOWESTUNACKPACKETID = int32_t(Get32(p + 52));
  return a;
}

std::vector<uint8_t> BuildData(const DataPacket& d) {
  std::vector<uint8_t> p(kDataHeader);
  const auto to_at = Append(p, ClipName(d.to_net_name));
  const auto service_at = Append(p, ClipName(d.service_name));
  const auto data_at = Append(p, std::string_view(d.payload).substr(0, kMaxPayload));
  const auto from_at = Append(p, ClipName(d.from_net_name));
  PutInfo(p.data(), kData, p.size(), d.info.PACKETOPTIONS);
  PutNetID(p.data() + 24, d.from);
  PutPair(p.data() + 40, to_at);
  PutPair(p.data() + 44, service_at);
  PutPair(p.data() + 48, data_at);
  Put32(p.data() + 52, uint32_t(d.COMMAND));
  PutPair(p.data() + 56, from_at);
  const int32_t fields[] = {d.TOTHREAD,  d.FROMTHREAD, d.PACKETNUMBER,
                            d.SETNUMBER, d.PACKETID,   d.SENTDATE,
                            d.SENTTIME,  d.OPTIONS,    d.LOWESTUNACKPACKETID};
  for (size_t i = 0; i < std::size(fields); ++i) Put32(p.data() + 60 + 4 * i, uint32_t(fields[i]));
  Blank(p.data() + 96, 12);
  return p;
}

DataPacket GetDataHeader(const uint8_t* p) {
  DataPacket d;
  d.info = GetPacketInfo(p);
  d.from = GetNetID(p + 24);
  d.TONETNAME1 = int16_t(Get16(p + 40));
  d.TONETNAME2 = int16_t(Get16(p + 42));
  d.SERVICENAME1 = int16_t(Get16(p + 44));
  d.SERVICENAME2 = int16_t(Get16(p + 46));
  d.BINDATA1 = int16_t(Get16(p + 48));
  d.BINDATA2 = int16_t(Get16(p + 50));
  d.COMMAND = int32_t(Get32(p + 52));
  d.FROMNETNAME1 = int16_t(Get16(p + 56));
  d.FROMNETNAME2 = int16_t(Get16(p + 58));
  int32_t* fields[] = {&d.TOTHREAD,  &d.FROMTHREAD, &d.PACKETNUMBER,
                       &d.SETNUMBER, &d.PACKETID,   &d.SENTDATE,
                       &d.SENTTIME,  &d.OPTIONS,    &d.LOWESTUNACKPACKETID};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = int32_t(Get32(p + 60 + 4 * i));
  return d;
}

std::vector<uint8_t> BuildAcknowledge(const NetID& from, int32_t lowest_unack,
                                      const std::vector<AckRecord>& records) {
  const size_t n = std::min(records.size(), kMaxAckRecords);
  std::vector<uint8_t> p(kAckHeader + kAckRecordSize * n);
  PutInfo(p.data(), kAcknowledge, p.size(), 0);
  PutNetID(p.data() + 24, from);
  Put16(p.data() + 40, uint16_t(kAckHeader + 1));
  Put16(p.data() + 42, uint16_t(kAckHeader + kAckRecordSize * n));
  Put32(p.data() + 44, uint32_t(lowest_unack));
  Blank(p.data() + 48, 12);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* r = p.data() + kAckHeader + kAckRecordSize * i;
    r[0] = records[i].ACKTYPE;
    Put32(r + 1, uint32_t(records[i].STARTPACKETID));
    Put32(r + 5, uint32_t(records[i].ENDPACKETID));
  }
  return p;
}

std::vector<AckRecord> GetAckRecords(const uint8_t* p, size_t len) {
  std::vector<AckRecord> out;
  const size_t n = std::min((len - kAckHeader) / kAckRecordSize, kMaxAckRecords);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = p + kAckHeader + kAckRecordSize * i;
    out.push_back({r[0], int32_t(Get32(r + 1)), int32_t(Get32(r + 5))});
  }
  return out;
}

}  // namespace peermsg
