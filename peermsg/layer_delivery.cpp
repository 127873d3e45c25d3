// The delivery part of the peer layer: received data packets recorded per sender, handed to the
// named local service (in order when asked), acknowledged in ranges; sent packets kept until an
// acknowledgement names them, sent again when they stay unacknowledged, dropped with a peer that
// falls silent.
#include <algorithm>
#include <climits>
#include <set>

#include "peermsg/cipher.h"
#include "peermsg/layer.h"

namespace peermsg {
namespace {

std::string N(int64_t v) {
  return std::to_string(v);
}

// The text a position pair names, checked against the packet only (a data packet's pairs may
// be read from anywhere in it); "" when absent.
std::string Field(const uint8_t* p, size_t len, int first, int last) {
  return TextAt(p, len, 0, first, last).value_or("");
}

bool PairOk(int first, int last, size_t len) {
  return first > 0 && first <= last && size_t(last) <= len;
}

}  // namespace

int32_t PeerLayer::n_acceptNetAutoDataPacket(uint8_t* p, size_t len, uint32_t from_ip) {
  if (len <= kDataHeader) {
    Log("The Data is too short. Recieved = " + N(int64_t(len)) + " Min = " + N(kDataHeader));
    return kErrTooShort;
  }
  const DataPacket d = GetDataHeader(p);
  if (d.info.PACKETLENGTH < 0 || size_t(d.info.PACKETLENGTH) != len) {
    Log("Sent bytes and received bytes are different. Sent = " + N(d.info.PACKETLENGTH) +
        " Received = " + N(int64_t(len)));
    return 0;
  }
  if (!PairOk(d.TONETNAME1, d.TONETNAME2, len) || !PairOk(d.SERVICENAME1, d.SERVICENAME2, len) ||
      !PairOk(d.FROMNETNAME1, d.FROMNETNAME2, len) || d.BINDATA1 < 0 || d.BINDATA2 < 0 ||
      size_t(d.BINDATA1) > len || size_t(d.BINDATA2) > len || d.TOTHREAD < 0 || d.TOTHREAD > 64 ||
      d.FROMTHREAD < 0 || d.FROMTHREAD > 64) {
    Log("Error. Received a corrupt data packet. Another application may have sent this data or "
        "if the packet was decrypted the key may have been wrong. Bytes received = " +
        N(int64_t(len)));
    return 0;
  }
  ++data_packets_received;
  if (inactive_services_count > 0) TryRestoreInactiveNetAutoSevices(d.from);
  const std::string service = Field(p, len, d.SERVICENAME1, d.SERVICENAME2);
  const std::string from_name = Field(p, len, d.FROMNETNAME1, d.FROMNETNAME2);
  bool ignore = false;
  if (ProcessNetAutoqAutoNetID(d.from, from_ip, from_name, false, true, ignore) != 0) {
    Log("Error. Could not create qNetID entry.");
    return kErrTable;
  }
  if (ignore) {
    Log("Received a packet for an older NetID. Ignoring it");
    return 0;
  }
  CheckIfNetAutoServiceIsInActive(d.from);
  TruncateNetAutoReceivedQueues(d.from, d.LOWESTUNACKPACKETID);
  // A peer cannot make us hold without end what no service collects: over the bound, the
  // packet is dropped unrecorded, so it stays unacknowledged and its sender tries again.
  const size_t waiting = in_msg_count[KeyOf(d.from)];
  if (waiting >= config_.max_waiting_per_peer) {
    Log("Error. " + N(int64_t(waiting)) + " messages from IP = " + IPv4Text(from_ip) +
        " wait for their service. PacketID = " + N(d.PACKETID) + " is left unacknowledged.");
    return 0;
  }
  const int32_t r = addToNetAutoReceivePacketsList(d.from, d.PACKETID);
  if (r == kAlreadyReceived) {
    Log("Packet has already been received. IP = " + IPv4Text(from_ip) + " SPort = " +
        N(d.from.SPORT) + " PacketID = " + N(d.PACKETID) + " ServiceName = " + service);
    ++duplicates;
    return 0;
  }
  if (r != 0) {
    Log("Error. AddToReceivePackets - failed");
    return r;
  }
  int32_t result = 0;
  const LocalService* target = nullptr;
  for (const LocalService& s : qAutoLocalServices) {
    if (s.SERVICENAME != service) continue;
    if (d.TOTHREAD == 0 ? (s.OPTIONS & kServicePrivate) == 0 : s.THREAD == d.TOTHREAD) {
      target = &s;
      break;
    }
  }
  if (!target) {
    Log("Received a packet for a local service that does not exist. Local ServiceName = " +
        service + " ToThread = " + N(d.TOTHREAD) + " FromThread = " + N(d.FROMTHREAD));
    result = kErrNoService;
  } else {
    InMsg m;
    m.id = d.from;
    m.COMMAND = d.COMMAND;
    m.TOTHREAD = d.TOTHREAD;
    m.FROMTHREAD = d.FROMTHREAD;
    m.PACKETNUMBER = d.PACKETNUMBER;
    m.SETNUMBER = d.SETNUMBER;
    m.PACKETID = d.PACKETID;
    m.OPTIONS = d.OPTIONS;
    m.SENTDATE = d.SENTDATE;
    m.SENTTIME = d.SENTTIME;
    if (d.BINDATA1 > 0 && d.BINDATA1 <= d.BINDATA2) {
      const size_t n = std::min(size_t(d.BINDATA2 - d.BINDATA1 + 1), kMaxPayload);
      m.BINDATA.assign(reinterpret_cast<const char*>(p) + d.BINDATA1 - 1, n);
    } else {
      Log("BinDataLen = 0 - Ignoring BinData");
    }
    if (d.OPTIONS & kPayloadEnciphered) {
      if (m.BINDATA.size() >= 8) {
        Log("About to DES Decode (Data)");
        NetDES cipher;
        cipher.NetDESKeySchedule(config_.key);
        cipher.NetDESDecrypt(reinterpret_cast<uint8_t*>(m.BINDATA.data()), m.BINDATA.size());
        Log("DES Decrypted");
      } else {
        Log("Attention. Data was too small to decrypt (it should not have been decrypted).");
      }
    }
    m.TONETNAME = Field(p, len, d.TONETNAME1, d.TONETNAME2);
    m.FROMNETNAME = from_name;
    m.SERVICENAME = service;
    const int32_t thread = target->THREAD, event = target->EVENT;
    const InMsgKey key = KeyOf(m);
    auto [slot, added] = qAutoInMsg.insert_or_assign(key, std::move(m));
    if (added) ++in_msg_count[KeyOf(slot->second.id)];
    if (thread != 0 && event != 0) {
      InMsg& row = slot->second;
      auto ready = [&](InMsg& r) {
        r.READYFORCOLLECT = true;
        backend_.PostEvent(thread, event);
      };
      if ((row.OPTIONS & kOrderedStream) == 0) {
        ready(row);
      } else if (row.PACKETNUMBER <= 0) {
        qAutoOrderInfo.push_back({row.id, row.FROMTHREAD, row.SERVICENAME, row.SETNUMBER, 1});
        ready(row);
      } else {
        auto order =
            std::find_if(qAutoOrderInfo.begin(), qAutoOrderInfo.end(), [&](const OrderInfo& o) {
              return o.SERVICENAME == row.SERVICENAME && o.id == row.id &&
                     o.SETNUMBER == row.SETNUMBER;
            });
        // The packet in turn is ready, and with it every successor that arrived early (rows
        // lie in the order of their numbers).
        while (order != qAutoOrderInfo.end()) {
          const InMsgKey from{KeyOf(order->id),
                              row.FROMTHREAD,
                              order->SERVICENAME,
                              order->SETNUMBER,
                              order->EXPECTEDPACKETNUMBER,
                              INT32_MIN};
          auto next = qAutoInMsg.lower_bound(from);
          if (next == qAutoInMsg.end() || std::get<4>(next->first) != order->EXPECTEDPACKETNUMBER ||
              std::get<0>(next->first) != std::get<0>(from) ||
              std::get<1>(next->first) != row.FROMTHREAD ||
              std::get<2>(next->first) != order->SERVICENAME ||
              std::get<3>(next->first) != order->SETNUMBER ||
              !(next->second.OPTIONS & kOrderedStream))
            break;
          if (!next->second.READYFORCOLLECT) ready(next->second);
          ++order->EXPECTEDPACKETNUMBER;
        }
      }
    }
  }
  const int32_t every = config_.recovery.ACKNOWLEDGEAFTERXMSGS;
  if (every > 0 && data_packets_received % every == 0) SendNetAutoAcknowledges();
  return result;
}

int32_t PeerLayer::addToNetAutoReceivePacketsList(const NetID& id, int32_t packet_id) {
  const bool below = InNetAutoReceivedPacketsBase(id, packet_id);
  std::map<int32_t, bool>& list = qAutoReceivedPacketsList[KeyOf(id)];
  if (list.size() >= config_.max_received_ids_per_peer && list.count(packet_id) == 0) {
    Log("Error. Could not add to qReceivedPacketsList. Add failed. Errorcode = " + N(kErrTable));
    return kErrTable;
  }
  const auto [it, added] = list.try_emplace(packet_id, false);
  it->second = false;  // a repeat is acknowledged again
  if (added && !below) return 0;
  NetAutoHurryAcknowledgements();
  return kAlreadyReceived;
}

bool PeerLayer::InNetAutoReceivedPacketsBase(const NetID& id, int32_t packet_id) const {
  const auto it = qAutoReceivedPacketsBase.find(KeyOf(id));
  return it != qAutoReceivedPacketsBase.end() && packet_id < it->second;
}

void PeerLayer::TruncateNetAutoReceivedQueues(const NetID& id, int32_t lowest_unack) {
  if (lowest_unack == -1) return;
  const NetIDKey key = KeyOf(id);
  auto base = qAutoReceivedPacketsBase.find(key);
  if (base == qAutoReceivedPacketsBase.end()) {
    Log("NetID not found in BASE list. Adding it to the list.");
    qAutoReceivedPacketsBase[key] = lowest_unack;
  } else if (base->second < lowest_unack) {
    Log("Need to do some work New LowestUnAckPacketID (received) = " + N(lowest_unack) +
        " Old = " + N(base->second));
    base->second = lowest_unack;
  } else {
    Log("Nothings changed");
    return;
  }
  auto list = qAutoReceivedPacketsList.find(key);
  if (list == qAutoReceivedPacketsList.end()) return;
  auto& ids = list->second;
  const auto end = ids.lower_bound(lowest_unack);
  const size_t n = size_t(std::distance(ids.begin(), end));
  ids.erase(ids.begin(), end);
  Log("Deleted " + N(int64_t(n)) + " entries from qReceivedPacketsList");
}

int32_t PeerLayer::GetLowestUnAckNetAutoPacketID(const NetID& id) const {
  // A peer's data packets lie in the table in the order of their ids.
  for (const OutgoingPacket& p : qAutoOutGoingPackets)
    if (p.id == id && p.PACKETID > 0) return p.PACKETID;
  return -1;
}

void PeerLayer::SendNetAutoAcknowledges() {
  for (auto& [key, ids] : qAutoReceivedPacketsList) {
    NetID peer;
    std::tie(peer.GUID1, peer.GUID2, peer.RUNID, peer.SPORT, peer.DGPORT) = key;
    std::vector<AckRecord> records;
    auto send = [&] {
      if (records.empty()) return;
      if (GetNetAutoNetIDIP(peer) == 0) {
        Log("IP Address Not Found: Could not find IP Address in qNetID");
      } else {
        const int32_t e = SendNetAutoAsyncTCPMsg(
            0, BuildAcknowledge(identity_.id, GetLowestUnAckNetAutoPacketID(peer), records), peer);
        if (e != 0) HandleSendErr(e, peer);
      }
      records.clear();
    };
    bool open = false;
    int32_t start = 0, end = 0;
    for (auto& [packet_id, acknowledged] : ids) {
      if (acknowledged) continue;
      acknowledged = true;
      if (open && packet_id == end + 1) {
        end = packet_id;
        continue;
      }
      if (open) {
        records.push_back({kAckReceivedRange, start, end});
        if (records.size() == kMaxAckRecords) {
          Log("Max ACKs in Packet - Calling SendAck");
          send();
        }
      }
      open = true;
      start = end = packet_id;
    }
    if (open) records.push_back({kAckReceivedRange, start, end});
    send();
  }
}

int32_t PeerLayer::n_acceptNetAutoAckPacket(const uint8_t* p, size_t len, uint32_t from_ip) {
  if (len <= kAckHeader) {
    Log("The Data is too short. Recieved = " + N(int64_t(len)) + " Min = " + N(kAckHeader));
    return kErrTooShort;
  }
  const PacketInfo info = GetPacketInfo(p);
  if (info.PACKETLENGTH < 0 || size_t(info.PACKETLENGTH) != len) {
    Log("Sent bytes and received bytes are different. Sent = " + N(info.PACKETLENGTH) +
        " Received = " + N(int64_t(len)));
    return 0;
  }
  const int b1 = int16_t(Get16(p + 40)), b2 = int16_t(Get16(p + 42));
  if (!PairOk(b1, b2, len)) {
    Log("Error. Received a corrupt ACK packet. Another application may have sent this data or if "
        "the packet was decrypted the key may have been wrong. Bytes received = " +
        N(int64_t(len)));
    return 0;
  }
  if ((len - kAckHeader) % kAckRecordSize != 0) {
    Log("Error: (p_size - NET:ACKHeaderLen) mod NET:AckDataLen <> 0 (p_size - NET:ACKHeaderLen) "
        "= " +
        N(int64_t(len - kAckHeader)));
    return 0;
  }
  const NetID from = GetNetID(p + 24);
  ++ack_packets_received;
  if (inactive_services_count > 0) TryRestoreInactiveNetAutoSevices(from);
  bool ignore = false;
  if (ProcessNetAutoqAutoNetID(from, from_ip, "", false, true, ignore) != 0) return kErrTable;
  if (ignore) {
    Log("Received a packet for an older NetID. Ignoring it");
    return 0;
  }
  CheckIfNetAutoServiceIsInActive(from);
  TruncateNetAutoReceivedQueues(from, int32_t(Get32(p + 44)));
  for (const AckRecord& r : GetAckRecords(p, len)) {
    if (r.ACKTYPE == kAckReceivedRange) {
      // The peer's rows within the range, whatever its width: a range is never walked id by id.
      const size_t before = qAutoOutGoingPackets.size();
      std::erase_if(qAutoOutGoingPackets, [&](const OutgoingPacket& o) {
        return o.id == from && o.PACKETID > 0 && o.PACKETID >= r.STARTPACKETID &&
               o.PACKETID <= r.ENDPACKETID;
      });
      packets_acknowledged += int64_t(before - qAutoOutGoingPackets.size());
    } else {
      Log(std::string(r.ACKTYPE == kAckReceivedBase   ? "ReceivedBase"
                      : r.ACKTYPE == kAckRequestRange ? "RequestRange"
                                                      : "UNKNOWN") +
          " record received. Start = " + N(r.STARTPACKETID) + " End = " + N(r.ENDPACKETID));
    }
  }
  return 0;
}

void PeerLayer::CheckForNetAutoResends() {
  const RecoveryOptions& o = config_.recovery;
  const int64_t now = Now();
  enum class Act { kYes, kNo, kDrop };
  std::map<NetIDKey, Act> decided;
  std::set<NetIDKey> processed;
  std::vector<NetID> drop;
  bool resent = false;
  auto decide = [&](const NetID& id) {
    if (o.RESEND_ONLYSENDIFHOSTACTIVE == 0) return Act::kYes;
    const NetIDRow* row = nullptr;
    for (const NetIDRow& r : qAutoNetID)
      if (r.id == id) row = &r;
    if (!row) {
      Log("Error. NetID not found in qAutoNetID.. Error = " + N(kErrTable));
      return Act::kYes;
    }
    const int64_t silent = now - row->LASTTIMEOFCANDORECEIVED;
    if (silent <= o.MARKINACTIVEAFTERTHISLONG) {
      const bool inactive =
          std::any_of(qAutoNetServices.begin(), qAutoNetServices.end(),
                      [&](const NetService& s) { return s.id == id && s.ACTIVE == 0; });
      if (!inactive) return Act::kYes;
      Log("This packet has an InActive Service. Won't resend just yet.");
      return Act::kNo;
    }
    if (silent <= o.DELETEPACKETAFTERTHISLONG) {
      Log("This packet's qAutoNetID.LastTimeOfCanDoReceived is old enough now that we will wait "
          "for newer ICanDo packet before sending.");
      return Act::kNo;
    }
    Log("Warning. This packet's qAutoNetID.LastTimeOfCanDoReceived is too old. Will delete the "
        "NetID, and all it packets and connections.");
    return Act::kDrop;
  };
  // Rows are not removed during the walk: the peers to drop are dropped after it.
  for (size_t i = 0; i < qAutoOutGoingPackets.size(); ++i) {
    OutgoingPacket& p = qAutoOutGoingPackets[i];
    if (p.LASTSENDTIME >= now - o.RESENDAFTERINTERVAL) continue;
    const NetID id = p.id;
    const NetIDKey key = KeyOf(id);
    auto d = decided.find(key);
    if (d == decided.end()) {
      d = decided.emplace(key, decide(id)).first;
      if (d->second == Act::kDrop) drop.push_back(id);
    }
    if (d->second != Act::kYes) {
      if (d->second == Act::kNo)
        Log("Okay need to resend, but the host is not contactable via the ICANDO process. Will "
            "wait for now.  PacketID = " +
            N(p.PACKETID));
      continue;
    }
    if (p.ALLSENT) {
      Log("Okay need to resend PacketID = " + N(p.PACKETID));
      p.ALLSENT = false;
      p.BYTESSENT = 0;
      p.LASTSENDTIME = now;
      ++resends;
      resent = true;
    } else {
      Log("This packet is still waiting to be sent (ie not sent yet) PacketID = " + N(p.PACKETID));
    }
    if (!processed.insert(key).second) {
      Log("We have already processed this socket.");
      continue;
    }
    const uint32_t ip = GetNetAutoNetIDIP(id);
    if (ip == 0) {
      Log("Error. Can not find IP in qAutoNetID");
      continue;
    }
    SendingSocket* s = nullptr;
    for (SendingSocket& r : qAutoSendingSockets)
      if (r.IP == ip && r.PORT == id.SPORT) s = &r;
    if (!s) {
      Log("Need to create a socket to send the packet again. IP = " + IPv4Text(ip) +
          " Port = " + N(id.SPORT));
      CreateNetAutoSendingSocket(id);
    } else if (s->WAITINGFORFD_WRITE) {
      Log("Relax mode. The Socket is being setup or used. Socket = " + N(s->SOCKET));
    } else if (o.RESEND_CLOSECONNETIONBEFORERESEND == 1) {
      Log("There are packets to resend. We are first going to close the existing connection and "
          "open it again.  Socket = " +
          N(s->SOCKET));
      CloseNetAutoSendingSocket(s->WINMESSAGE);
      Log("Now create a new connection");
      CreateNetAutoSendingSocket(id);
    } else {
      Log("Need to refresh messaging for socket. Socket = " + N(s->SOCKET));
      SendNetAutoAsyncTCPMsgWrite(*s);
    }
  }
  for (const NetID& id : drop) DeleteNetAutoNetID(id);
  if (resent) Log("Some packets need to be resent.");
  if (resent_last_run && !resent) Log("No more packets to resend");
  resent_last_run = resent;
}

void PeerLayer::DeleteNetAutoNetID(const NetID& id) {
  Log("Deleting records for NetID Runid = " + N(id.RUNID) + " SPort = " + N(id.SPORT));
  ForgetNetID(id);
  SendNetAutoNotify("", id, true);
}

void PeerLayer::HandleSendErr(int32_t error, const NetID& id) {
  Log(error == 10054 || error == 10053
          ? "Err Handling: Err = " + N(error) + " (Remote side did a hard abort)"
          : "Error Handling: Error = " + N(error));
  bool any = false;
  for (NetService& s : qAutoNetServices) {
    if (!(s.id == id) || s.ACTIVE != 1) continue;
    SendNetAutoNotify(s.SERVICENAME, id, false);
    s.ACTIVE = 0;
    ++inactive_services_count;
    any = true;
  }
  if (!any) {
    Log("Nothing to do.");
    return;
  }
  const uint32_t ip = GetNetAutoNetIDIP(id);
  Log(" Marking services from IP = " + IPv4Text(ip) + " and SPort = " + N(id.SPORT) +
      " as inactive. Will send ICanDo to it now.");
  NetAutoResetInactiveCountdown(true);
  if (ip != 0) SendAnnouncementTo(ip, id.DGPORT, kICanDo);
}

int32_t PeerLayer::SendToService(const NetID& to, DataPacket d) {
  d.from = identity_.id;
  d.PACKETID = ++next_packet_id[KeyOf(to)];
  const int32_t waiting = GetLowestUnAckNetAutoPacketID(to);
  d.LOWESTUNACKPACKETID = waiting > 0 ? waiting : d.PACKETID;
  if (d.to_net_name.empty()) d.to_net_name = GetNetAutoNetIDName(to);
  if (d.from_net_name.empty()) d.from_net_name = identity_.net_name;
  if ((d.OPTIONS & kPayloadEnciphered) && d.payload.size() >= 8) {
    d.payload.resize(std::min(d.payload.size(), kMaxPayload));
    NetDES cipher;
    cipher.NetDESKeySchedule(config_.key);
    cipher.Encipher(reinterpret_cast<uint8_t*>(d.payload.data()), d.payload.size());
  }
  d.info.PACKETOPTIONS = 0;
  return SendNetAutoAsyncTCPMsg(d.PACKETID, BuildData(d), to);
}

bool PeerLayer::CollectInMsg(std::string_view service, InMsg& out) {
  // The first ready row in the table's order: an ordered stream's rows by their numbers.
  for (auto it = qAutoInMsg.begin(); it != qAutoInMsg.end(); ++it) {
    if (!it->second.READYFORCOLLECT || it->second.SERVICENAME != service) continue;
    out = std::move(it->second);
    qAutoInMsg.erase(it);
    auto count = in_msg_count.find(KeyOf(out.id));
    if (count != in_msg_count.end() && --count->second == 0) in_msg_count.erase(count);
    return true;
  }
  return false;
}

}  // namespace peermsg
