// The peer protocol's wire formats, byte by byte (little-endian, no struct overlays), and the
// limits a received packet is held to before any field of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peermsg {

inline constexpr int32_t kCompatibleVersion = 12;
inline constexpr size_t kPacketInfoSize = 24;
inline constexpr size_t kAnnouncementHeader = 68;
inline constexpr size_t kDataHeader = 108;
inline constexpr size_t kAckHeader = 60;
inline constexpr size_t kAckRecordSize = 9;
inline constexpr size_t kMaxAckRecords = 1000;
inline constexpr size_t kMaxPayload = 16384;
inline constexpr size_t kMaxDataPacket = 16732;  // header, payload and three names of 80
inline constexpr size_t kMaxAckPacket = kAckHeader + kAckRecordSize * kMaxAckRecords;
inline constexpr size_t kDatagramBuffer = 1252;  // an announcement is built in this much
inline constexpr size_t kMaxServiceList = 1024;
inline constexpr size_t kNameSize = 80;  // net names, service names, descriptions

// A name as the wire holds it: cut to `max` characters, trailing blanks removed.
std::string_view ClipName(std::string_view s, size_t max = kNameSize);

enum PacketType : int32_t {
  kICanDo = 1,      // announcement, answered with kICanDoBack
  kICanDoBack = 2,  // answer, never answered
  kICanDoNRN = 3,   // announcement, answered only when it changed the receiver's picture
  kData = 10,
  kAcknowledge = 20,
};

inline constexpr int32_t kPacketEnciphered = 1;   // PACKETOPTIONS: after byte 24
inline constexpr int32_t kPayloadEnciphered = 4;  // data OPTIONS: the payload alone
inline constexpr int32_t kOrderedStream = 2048;   // data OPTIONS
inline constexpr uint8_t kAckReceivedBase = 1, kAckReceivedRange = 2, kAckRequestRange = 3;

// An instance's identity: equal when all 16 bytes are.
struct NetID {
  uint32_t GUID1 = 0;
  uint32_t GUID2 = 0;
  int32_t RUNID = 0;
  uint16_t SPORT = 0;
  uint16_t DGPORT = 0;
  bool operator==(const NetID&) const = default;
  // Same instance, any run: the GUID pair and both ports.
  bool SameInstance(const NetID& o) const {
    return GUID1 == o.GUID1 && GUID2 == o.GUID2 && SPORT == o.SPORT && DGPORT == o.DGPORT;
  }
};

// Little-endian access within a packet; the caller has checked the size.
uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
void Put16(uint8_t* p, uint16_t v);
void Put32(uint8_t* p, uint32_t v);
NetID GetNetID(const uint8_t* p);
void PutNetID(uint8_t* p, const NetID& id);

struct PacketInfo {
  int32_t COMPATABLEVERSION = kCompatibleVersion;
  int32_t PACKETTYPE = 0;
  int32_t PACKETLENGTH = 0;
  int32_t PACKETOPTIONS = 0;
};
PacketInfo GetPacketInfo(const uint8_t* p);

// The text a pair of positions (first and last byte, counted from 1 at the packet's first
// byte) names: absent (nullopt) for 0, 0, for a pair out of order, one that starts within the
// header or ends past the packet. At most `max` bytes are taken.
std::optional<std::string> TextAt(const uint8_t* packet, size_t len, size_t header, int first,
                                  int last, size_t max = kNameSize);

// The smallest and largest lengths a packet of `type` may have; false for an unknown type.
bool PacketSizeLimits(int32_t type, size_t& min, size_t& max);

// An announcement as MakeRawNetAutoICanDoPacket builds it. `services` are the public services'
// names; the list stops before the one that would take it past 1,024 characters (and every
// later one). `notes` receives the builder's log lines.
std::vector<uint8_t> BuildAnnouncement(int32_t type, const NetID& from,
                                       const std::vector<std::string>& services,
                                       std::string_view net_name, std::string_view description,
                                       std::vector<std::string>* notes = nullptr);

// A received announcement's header fields.
struct Announcement {
  PacketInfo info;
  NetID from;
  int16_t FROMNETNAME1 = 0, FROMNETNAME2 = 0, SERVICENAME1 = 0, SERVICENAME2 = 0, DESCRIPTION1 = 0,
          DESCRIPTION2 = 0;
  int32_t LOWESTUNACKPACKETID = 0;
};
// Reads the header of at least kAnnouncementHeader bytes.
Announcement GetAnnouncement(const uint8_t* p);

// A data packet's fields; its texts and payload go in the body in the order to name, service
// name, payload, from name.
struct DataPacket {
  PacketInfo info;
  NetID from;
  std::string to_net_name, service_name, from_net_name;
  std::string payload;
  int32_t COMMAND = 0, TOTHREAD = 0, FROMTHREAD = 0, PACKETNUMBER = 0, SETNUMBER = 0, PACKETID = 0,
          SENTDATE = 0, SENTTIME = 0, OPTIONS = 0, LOWESTUNACKPACKETID = 0;
  // Positions as they were read (the receiver checks them itself).
  int16_t TONETNAME1 = 0, TONETNAME2 = 0, SERVICENAME1 = 0, SERVICENAME2 = 0, BINDATA1 = 0,
          BINDATA2 = 0, FROMNETNAME1 = 0, FROMNETNAME2 = 0;
};
std::vector<uint8_t> BuildData(const DataPacket& d);
// Reads the header of at least kDataHeader bytes (texts and payload are not taken).
DataPacket GetDataHeader(const uint8_t* p);

struct AckRecord {
  uint8_t ACKTYPE = kAckReceivedRange;
  int32_t STARTPACKETID = 0;
  int32_t ENDPACKETID = 0;
};
std::vector<uint8_t> BuildAcknowledge(const NetID& from, int32_t lowest_unack,
                                      const std::vector<AckRecord>& records);
// The records of an acknowledge packet of `len` bytes (at least kAckHeader); the count is the
// packet's length's, at most kMaxAckRecords.
std::vector<AckRecord> GetAckRecords(const uint8_t* p, size_t len);

}  // namespace peermsg
