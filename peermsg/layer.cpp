#include "peermsg/layer.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <set>

#include "net/text.h"
#include "peermsg/cipher.h"
#include "rt/lock.h"

namespace peermsg {
namespace {

std::string Clip(std::string_view s, size_t max = kNameSize) {
  return std::string(ClipName(s, max));
}

bool SameName(std::string_view a, std::string_view b) {
  return Clip(a) == Clip(b);
}

std::string IdText(const NetID& id) {
  return std::to_string(id.GUID1) + "-" + std::to_string(id.GUID2) +
         " RunID = " + std::to_string(id.RUNID) + " SPort = " + std::to_string(id.SPORT) +
         " DGPort = " + std::to_string(id.DGPORT);
}

}  // namespace

bool ParseIPv4(std::string_view text, uint32_t& ip) {
  const std::optional<uint32_t> parsed = net::ParseDotted(text);
  if (parsed) ip = *parsed;
  return parsed.has_value();
}

std::string IPv4Text(uint32_t ip) {
  return net::Dotted(ip);
}

PeerLayer::PeerLayer(PeerConfig config, PeerIdentity identity, PeerBackend& backend,
                     std::function<int64_t()> clock_cs, std::function<void(const std::string&)> log)
    : config_(std::move(config)),
      identity_(std::move(identity)),
      backend_(backend),
      clock_(std::move(clock_cs)),
      log_(std::move(log)) {
  if (config_.recovery.GENERALTIMER <= 0) config_.recovery.GENERALTIMER = 100;
  NetAutoResetInactiveCountdown(true);
  long_countdown = config_.recovery.LONGTIMERINTERVAL / config_.recovery.GENERALTIMER + 1;
  short_countdown = config_.recovery.SHORTTIMERINTERVAL / config_.recovery.GENERALTIMER + 1;
}

// ---------------------------------------------------------------- receiving

int32_t PeerLayer::n_acceptNewMsg(uint8_t* data, size_t len, uint32_t from_ip,
                                  std::string_view label) {
  if (len <= kPacketInfoSize) {
    Log("New Msg. The Data is too short. Recieved = " + std::to_string(len) +
        " Min size should be = " + std::to_string(kPacketInfoSize));
    return kErrTooShort;
  }
  const PacketInfo info = GetPacketInfo(data);
  if (info.COMPATABLEVERSION != kCompatibleVersion) {
    Log("Incompatable packet version received from IP = " + IPv4Text(from_ip) +
        " PacketType = " + std::to_string(info.PACKETTYPE) +
        " CompatableVersion received = " + std::to_string(info.COMPATABLEVERSION) + " should be " +
        std::to_string(kCompatibleVersion) +
        " This is a packet sent to this machine from another version of Wirelace or another "
        "process talking on the same port");
    return kErrVersion;
  }
  size_t min = 0, max = 0;
  if (!PacketSizeLimits(info.PACKETTYPE, min, max)) {
    Log("Unknown PacketType. PacketType = " + std::to_string(info.PACKETTYPE) +
        " From IP = " + IPv4Text(from_ip) + " on local socket = " + std::string(label));
    return kErrUnknownType;
  }
  // Every field a handler reads lies within what arrived, and no packet is larger than its
  // type allows (a payload is copied into a buffer of its largest size).
  if (len < min || len > max) {
    Log("Error. Received a corrupt packet of " + std::to_string(len) + " bytes. PacketType = " +
        std::to_string(info.PACKETTYPE) + " From IP = " + IPv4Text(from_ip));
    return kErrTooShort;
  }
  if (info.PACKETOPTIONS & kPacketEnciphered) {
    Log("About to DES Decode (Packet)");
    NetDES cipher;
    cipher.NetDESKeySchedule(config_.key);
    cipher.NetDESDecrypt(data + kPacketInfoSize, len - kPacketInfoSize);
    Log("DES Decrypted");
  }
  switch (info.PACKETTYPE) {
    case kAcknowledge:
      return n_acceptNetAutoAckPacket(data, len, from_ip);
    case kData:
      return n_acceptNetAutoDataPacket(data, len, from_ip);
    default:
      return n_acceptNetAutoCanDoTypePacket(data, len, from_ip, info.PACKETTYPE);
  }
}

std::vector<std::string> PeerLayer::PublicServices() const {
  std::vector<std::string> out;
  for (const LocalService& s : qAutoLocalServices)
    if ((s.OPTIONS & kServicePrivate) == 0 && s.ID == 0) out.push_back(s.SERVICENAME);
  return out;
}

std::vector<uint8_t> PeerLayer::MakeRawNetAutoICanDoPacket(int32_t type) {
  std::vector<std::string> notes;
  std::vector<uint8_t> p = BuildAnnouncement(type, identity_.id, PublicServices(),
                                             identity_.net_name, identity_.description, &notes);
  for (const std::string& n : notes) Log(n);
  return p;
}

int32_t PeerLayer::n_acceptNetAutoCanDoTypePacket(const uint8_t* p, size_t len, uint32_t from_ip,
                                                  int32_t type) {
  const Announcement a = GetAnnouncement(p);
  if (a.info.PACKETLENGTH < 0 || size_t(a.info.PACKETLENGTH) != len) {
    Log("Sent and received bytes are different. Sent = " + std::to_string(a.info.PACKETLENGTH) +
        " Received = " + std::to_string(len));
    return 0;
  }
  for (int pos : {a.FROMNETNAME1, a.FROMNETNAME2, a.SERVICENAME1, a.SERVICENAME2, a.DESCRIPTION1,
                  a.DESCRIPTION2})
    if (pos < 0 || size_t(pos) > len) {
      Log("Error. Received a corrupt ICanDo packet. Another application may have sent this "
          "data or if the packet was decrypted the key may have been wrong. Bytes received = " +
          std::to_string(len));
      return 0;
    }
  // A pair out of order or pointing into the header counts as absent.
  std::string name =
      Clip(TextAt(p, len, kAnnouncementHeader, a.FROMNETNAME1, a.FROMNETNAME2).value_or(""));
  if (name.empty()) Log("Warning. Received a packet with no FromNetName. This may cause problems");
  std::string description =
      Clip(TextAt(p, len, kAnnouncementHeader, a.DESCRIPTION1, a.DESCRIPTION2).value_or(""));
  if (description.empty())
    Log("Warning received a packet with no description. Setting description = ''");
  if (name.empty())
    Log("Warning. NetName less than 1 character long! NetName = " + name +
        " Description = " + description + " IP = " + IPv4Text(from_ip) +
        " SPort = " + std::to_string(a.from.SPORT) + " DGPort = " + std::to_string(a.from.DGPORT));
  const bool own = a.from == identity_.id;
  if (own) Log("Okay this packet was sent from ourselves. Will process it carefully.");
  bool ignore = false;
  if (ProcessNetAutoqAutoNetID(a.from, from_ip, name, true, false, ignore) != 0) {
    Log("Error. Could not create qNetID entry.");
    return 0;
  }
  if (ignore) {
    Log("Received a packet for an older NetID. Ignoring it");
    return 0;
  }
  StoreLastNetAutoCanDoReceived(a.from);
  if (inactive_services_count > 0) TryRestoreInactiveNetAutoSevices(a.from);

  // The announced names, each once (a repeated name would make the counts differ every time).
  std::vector<std::string> names;
  const std::string list =
      TextAt(p, len, kAnnouncementHeader, a.SERVICENAME1, a.SERVICENAME2, kMaxServiceList)
          .value_or("");
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string n = Clip(list.substr(at, comma - at));
    at = comma + 1;
    if (n.empty()) continue;
    if (own) {
      const auto local =
          std::find_if(qAutoLocalServices.begin(), qAutoLocalServices.end(),
                       [&](const LocalService& s) { return SameName(s.SERVICENAME, n); });
      if (local != qAutoLocalServices.end() && (local->OPTIONS & kServiceAnnounceOwn) == 0)
        continue;
    }
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& m) { return SameName(m, n); })) {
      if (names.size() >= config_.max_services_per_net_id) {
        Log("Error. Too many services announced by IP = " + IPv4Text(from_ip) +
            ". Only the first " + std::to_string(config_.max_services_per_net_id) + " are kept.");
        break;
      }
      names.push_back(n);
    }
  }

  // Compare with what is stored for the sender; redo its rows when they differ.
  std::vector<NetService*> stored;
  for (NetService& s : qAutoNetServices)
    if (s.id == a.from) stored.push_back(&s);
  bool redo = false;
  for (NetService* s : stored)
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameName(n, s->SERVICENAME); })) {
      Log("New Service Name for this NetID. Will redo qNetServices.");
      redo = true;
      break;
    }
  if (!redo && stored.size() != names.size()) {
    Log("New service count. Will redo qNetServices.");
    redo = true;
  }
  if (redo) {
    std::vector<std::string> gone;
    for (auto it = qAutoNetServices.begin(); it != qAutoNetServices.end();) {
      if (!(it->id == a.from)) {
        ++it;
        continue;
      }
      if (it->ACTIVE == 0 && --inactive_services_count < 0) {
        Log("Error. InActiveServicesCount < 0. Corrected!");
        inactive_services_count = 0;
      }
      gone.push_back(it->SERVICENAME);
      it = qAutoNetServices.erase(it);
    }
    for (const std::string& g : gone) SendNetAutoNotify(g, a.from, false);
    for (const std::string& n : names) {
      qAutoNetServices.push_back({a.from, description, n, 1});
      SendNetAutoNotify(n, a.from, false);
    }
  }

  if (type == kICanDo || (type == kICanDoNRN && redo)) {
    if (MayAnswer(from_ip, a.from)) {
      const int32_t most = std::clamp(int32_t(qAutoNetServices.size()), 2, 50);
      random_ = random_ * 1103515245u + 12345u;
      const int32_t ms = int32_t((random_ >> 16) % uint32_t(most + 1));
      Log("Sleeping " + std::to_string(ms) + " milliseconds before sending ICanDoBack");
      // Waited for on a timer, not on this thread: every other socket and timer goes on.
      const uint16_t port = a.from.DGPORT;
      backend_.After(ms, [this, from_ip, port] {
        Log("End Sleep");
        if (config_.sync_answers)
          SendNetAutoSyncTCPMsg();  // withdrawn: the answer is not sent
        else
          SendBackNetAutoICanDo(from_ip, port);
      });
    } else {
      Log("Not answering IP = " + IPv4Text(from_ip) + ": answered it less than a second ago.");
    }
  } else {
    Log("No need to send I Can Do Back packet.");
  }
  if (!names.empty()) CheckForOutGoingNetAutoPackets(a.from);
  return 0;
}

// At most one answer per source address and NetID per interval: an announcement's source is
// not checked, so answers could otherwise be aimed at any address.
bool PeerLayer::MayAnswer(uint32_t ip, const NetID& id) {
  const uint64_t key = uint64_t(ip) << 32 ^ (uint64_t(id.GUID1) * 31 + id.GUID2 + id.DGPORT);
  const int64_t now = Now();
  auto it = answered_.find(key);
  if (it != answered_.end() && now - it->second < config_.answer_interval_cs) return false;
  if (answered_.size() >= 4096) {
    for (auto e = answered_.begin(); e != answered_.end();)
      e = now - e->second >= config_.answer_interval_cs ? answered_.erase(e) : std::next(e);
    if (answered_.size() >= 4096) return false;
  }
  answered_[key] = now;
  return true;
}

// ---------------------------------------------------------------- the NetID table

NetIDRow* PeerLayer::FindNetID(const NetID& id) {
  for (NetIDRow& r : qAutoNetID)
    if (r.id == id) return &r;
  return nullptr;
}
const NetIDRow* PeerLayer::FindNetID(const NetID& id) const {
  for (const NetIDRow& r : qAutoNetID)
    if (r.id == id) return &r;
  return nullptr;
}

std::string PeerLayer::UniqueName(std::string_view announced) const {
  std::string name = Clip(announced);
  auto taken = [this](const std::string& n) {
    return std::any_of(qAutoNetID.begin(), qAutoNetID.end(),
                       [&](const NetIDRow& r) { return r.UNIQUENETNAME == n; });
  };
  int32_t c = 0;
  // Bounded: a name of 80 characters cannot grow, so its 26 variants can all be taken.
  for (int steps = 0; taken(name); ++steps) {
    if (steps >= 26 * int(kNameSize)) {
      for (int n = 1;; ++n) {
        const std::string tail = "#" + std::to_string(n);
        const std::string numbered = name.substr(0, kNameSize - tail.size()) + tail;
        if (!taken(numbered)) return numbered;
      }
    }
    const int32_t k = ((c % 26) + 26) % 26;
    if (k == 0) {
      if (name.size() < kNameSize) name += 'A';
    } else if (!name.empty()) {
      name.back() = char(65 + k);
    }
    --c;
  }
  return name;
}

void PeerLayer::ForgetNetID(const NetID& id) {
  std::erase_if(qAutoNetServices, [&](const NetService& s) {
    if (!(s.id == id)) return false;
    if (s.ACTIVE == 0 && inactive_services_count > 0) --inactive_services_count;
    return true;
  });
  std::erase_if(qAutoOrderInfo, [&](const OrderInfo& o) { return o.id == id; });
  std::erase_if(qAutoInMsg, [&](const auto& row) { return row.second.id == id; });
  in_msg_count.erase(KeyOf(id));
  qAutoReceivedPacketsList.erase(KeyOf(id));
  qAutoReceivedPacketsBase.erase(KeyOf(id));
  for (const SendingSocket& s : std::vector<SendingSocket>(qAutoSendingSockets))
    if (s.id == id) CloseNetAutoSendingSocket(s.WINMESSAGE);
  std::erase_if(qAutoOutGoingPackets, [&](const OutgoingPacket& p) { return p.id == id; });
  std::erase_if(qAutoNetID, [&](const NetIDRow& r) { return r.id == id; });
}

int32_t PeerLayer::ProcessNetAutoqAutoNetID(const NetID& id, uint32_t ip, std::string_view net_name,
                                            bool from_announcement, bool announce_new,
                                            bool& ignore) {
  ignore = false;
  if (NetIDRow* row = FindNetID(id)) {
    if (row->IP != ip) {
      if (row->IP == kLoopback) {
        Log("Ignoring change to IP as this IP is on the local machine IP = " + IPv4Text(ip));
      } else {
        row->IP = ip;
        Log("Information: Updating qAutoNetID with a new IP. IP = " + IPv4Text(ip));
        SendNetAutoNotify("", id, true);
        if (!from_announcement) SendAnnouncementTo(ip, id.DGPORT, kICanDo);
      }
    }
    return 0;
  }
  bool cleared = false;
  uint32_t cleared_ip = 0;
  uint16_t cleared_port = 0;
  for (size_t i = 0; i < qAutoNetID.size();) {
    const NetIDRow& r = qAutoNetID[i];
    if (!r.id.SameInstance(id)) {
      ++i;
      continue;
    }
    if (r.id.RUNID > id.RUNID) {
      Log("Found an newer RUNID = " + std::to_string(r.id.RUNID) +
          " already in qAutoNetID, will ignore current packet RunID = " + std::to_string(id.RUNID));
      ignore = true;
      return 0;
    }
    Log("Found an old RUNID = " + std::to_string(r.id.RUNID) + " will clear.");
    cleared = true;
    cleared_ip = r.IP;
    cleared_port = r.id.DGPORT;
    ForgetNetID(NetID(r.id));  // erases row i: look at the same index again
  }
  if (cleared && !from_announcement) SendAnnouncementTo(cleared_ip, cleared_port, kICanDo);
  if (qAutoNetID.size() >= config_.max_net_ids) {
    Log("Error. Could not write to Queue. Error = the table holds " +
        std::to_string(config_.max_net_ids) + " NetIDs, the most it keeps");
    return kErrTable;
  }
  NetIDRow row{id, ip, UniqueName(net_name), 0};
  if (row.UNIQUENETNAME != Clip(net_name))
    Log("Warning. Had to make a unique NetName = " + row.UNIQUENETNAME +
        " from old (non-unique) NetName = " + Clip(net_name) +
        " Either there are two machines with the same name, or the remote machine is unable to "
        "store it's GUID in the registry entry (HKEY_CURRENT_USER\\Software\\Orvendale\\Wirelace)");
  Log("Adding NetID. IP = " + IPv4Text(ip) + " Name = " + row.UNIQUENETNAME + " " + IdText(id));
  qAutoNetID.push_back(std::move(row));
  if (cleared) SendNetAutoNotify("", id, true);
  if (announce_new && !from_announcement) {
    Log("This is a new NetID, sending ICanDo!");
    SendAnnouncementTo(ip, id.DGPORT, kICanDo);
  }
  return 0;
}

void PeerLayer::StoreLastNetAutoCanDoReceived(const NetID& id) {
  if (NetIDRow* r = FindNetID(id)) r->LASTTIMEOFCANDORECEIVED = Now();
}

uint32_t PeerLayer::GetNetAutoNetIDIP(const NetID& id) const {
  const NetIDRow* r = FindNetID(id);
  return r ? r->IP : 0;
}

std::string PeerLayer::GetNetAutoNetIDName(const NetID& id) const {
  const NetIDRow* r = FindNetID(id);
  return r ? r->UNIQUENETNAME : std::string();
}

int32_t PeerLayer::SendNetAutoNotify(std::string_view service, const NetID&, bool to_all) {
  int32_t posted = -1;
  for (const NotifyRow& n : qAutoNotify) {
    const bool same = SameName(n.SERVICENAME, service);
    const bool post = to_all ? (Clip(service).empty() || same) : ((n.STATUS & 1) == 0 || same);
    if (!post) continue;
    backend_.PostEvent(n.NOTIFYTHREAD, n.NOTIFYEVENT);
    posted = 0;
  }
  return posted;
}

int32_t PeerLayer::SendNetAutoSyncTCPMsg() {
  Log("This function is no longer supported");
  return kErrWithdrawn;
}

// ---------------------------------------------------------------- sending announcements

void PeerLayer::SendAnnouncementTo(uint32_t ip, uint16_t port, int32_t type) {
  backend_.SendDatagram(ip, port, MakeRawNetAutoICanDoPacket(type));
}

void PeerLayer::SendBackNetAutoICanDo(uint32_t ip, uint16_t dg_port) {
  SendAnnouncementTo(ip, dg_port, kICanDoBack);
}

bool PeerLayer::RemoteAddress(std::string_view ip_text, uint32_t& ip) {
  if (ParseIPv4(ip_text, ip)) return true;
  Log("Remote send error. Could not process IP Address. IPcstr = " + std::string(ip_text));
  return false;
}

void PeerLayer::ToEveryInstance(uint32_t ip, Outbox& out) const {
  for (int32_t i = 0; i < config_.max_instances; ++i)
    out.datagrams.push_back({ip, uint16_t(config_.base_dg_port + i)});
}

void PeerLayer::Send(const Outbox& out, const std::vector<uint8_t>& packet) {
  assert(!rt::ProcessLock().HeldByMe() && "a datagram's send may block: not under the lock");
  for (const Outbox::Datagram& d : out.datagrams) backend_.SendDatagram(d.ip, d.port, packet);
  if (!out.broadcast_ports.empty())
    backend_.Broadcast(config_.broadcast_target ? config_.broadcast_target : 0xFFFFFFFFu,
                       out.broadcast_ports, packet);
}

void PeerLayer::SendRemoteNetAuto(std::string_view ip_text, int32_t type) {
  uint32_t ip = 0;
  if (!RemoteAddress(ip_text, ip)) return;
  Outbox out;
  ToEveryInstance(ip, out);
  Send(out, MakeRawNetAutoICanDoPacket(type));
}

void PeerLayer::DirectedBroadcasts(Outbox& out) {
  int sent = 0;
  for (const Interface& f : backend_.Interfaces()) {
    if (f.address == kLoopback || f.address == 0) continue;
    ToEveryInstance(f.address | ~f.mask, out);
    if (f.mask != 0) ++sent;
  }
  if (sent == 0) BroadcastToEveryInstance(out);
}

void PeerLayer::BroadcastToEveryInstance(Outbox& out) const {
  for (int32_t i = 0; i < config_.max_instances; ++i)
    out.broadcast_ports.push_back(uint16_t(config_.base_dg_port + i));
}

int32_t PeerLayer::NetAutoSendBroadCast(int32_t type, int32_t option) {
  Outbox out;
  std::vector<uint8_t> packet;
  {
    rt::LockGuard lock(27);
    lock.ReleaseTag(29);
    const bool idle = qAutoNetID.empty() && qAutoNotify.empty() && qAutoLocalServices.empty() &&
                      qAutoNetServices.empty() && qAutoListeningSockets.empty() &&
                      qAutoSendingSockets.empty() && qAutoOutGoingPackets.empty();
    if (!layer_used && idle) {
      Log("Will skip NetAutoSendBroadCast as there are no NetAuto Services.");
      lock.ReleaseTag(28);
      return 0;
    }
    layer_used = true;
    if (!first_broadcast) {
      first_broadcast = true;
      const int64_t up = backend_.MachineUpMs();
      firewall_workaround = up > 0 && up < 300000;
    }
    packet = MakeRawNetAutoICanDoPacket(type);
    ToEveryInstance(kLoopback, out);
    if (config_.plain_broadcast)
      BroadcastToEveryInstance(out);
    else
      DirectedBroadcasts(out);
    for (const std::string& r : qAutoRemote) {
      uint32_t ip = 0;
      if (Clip(r, 21) != "127.0.0.1" && RemoteAddress(Clip(r, 21), ip)) ToEveryInstance(ip, out);
    }
    const int64_t now = Now();
    for (const NetIDRow& r : std::vector<NetIDRow>(qAutoNetID)) {
      if (r.IP == kLoopback) continue;
      if (option == 2) {
        MarkInactive(r.id);
      } else if (option == 1 &&
                 r.LASTTIMEOFCANDORECEIVED + config_.recovery.MARKINACTIVEAFTERTHISLONG < now) {
        Log("We haven't heard from " + IPv4Text(r.IP) + " since " +
            std::to_string(r.LASTTIMEOFCANDORECEIVED));
        MarkInactive(r.id);
      }
      ToEveryInstance(r.IP, out);
    }
  }
  Send(out, packet);
  return 0;
}

int32_t PeerLayer::ReSendCanDoPackets() {
  return NetAutoSendBroadCast(kICanDoNRN, 1);
}

// ---------------------------------------------------------------- inactive services

void PeerLayer::MarkInactive(const NetID& id) {
  for (NetService& s : qAutoNetServices) {
    if (!(s.id == id) || s.ACTIVE != 1) continue;
    Log("Marking Inactive. NetName Description = " + s.DESCRIPTION +
        " ServiceName = " + s.SERVICENAME);
    s.ACTIVE = 0;
    ++inactive_services_count;
    NetAutoResetInactiveCountdown(true);
    SendNetAutoNotify(s.SERVICENAME, id, false);
  }
}

void PeerLayer::TryRestoreInactiveNetAutoSevices(const NetID& id) {
  bool restored = false;
  for (NetService& s : qAutoNetServices) {
    if (!(s.id == id) || s.ACTIVE != 0) continue;
    SendNetAutoNotify(s.SERVICENAME, id, false);
    s.ACTIVE = 1;
    if (inactive_services_count > 0) --inactive_services_count;
    restored = true;
  }
  const NetIDRow* row = FindNetID(id);
  if (restored && row) {
    Log("We received packets from IP = " + IPv4Text(row->IP) +
        " and SPort = " + std::to_string(id.SPORT) +
        " Marking their Services as Active again. Will send ICanDo to it now.");
    SendAnnouncementTo(row->IP, id.DGPORT, kICanDo);
  } else {
    Log("Nothing to do.");
  }
}

void PeerLayer::CheckIfNetAutoServiceIsInActive(const NetID& id) {
  const bool inactive =
      std::any_of(qAutoNetServices.begin(), qAutoNetServices.end(),
                  [&](const NetService& s) { return s.id == id && s.ACTIVE == 0; });
  if (!inactive) return;
  const NetIDRow* row = FindNetID(id);
  Log("Received a packet for an Inactive Service (Will try and activate again). NetName = " +
      (row ? row->UNIQUENETNAME : std::string()) + " IP = " + IPv4Text(row ? row->IP : 0) +
      " SPort = " + std::to_string(id.SPORT));
  // The next run comes on the next tick; the runs after it grow again from the minimum.
  InactiveServicesTimerCurr = 0;
  inactive_countdown = 1;
}

void PeerLayer::SendICanDoToInactiveNetAutoServices() {
  std::vector<NetID> owners;
  for (const NetService& s : qAutoNetServices)
    if (s.ACTIVE == 0 && std::find(owners.begin(), owners.end(), s.id) == owners.end())
      owners.push_back(s.id);
  for (const NetID& id : owners) {
    const NetIDRow* row = FindNetID(id);
    if (!row) {
      Log("Error. Can not find IP in qNetID");
      continue;
    }
    Log("Sending ICanDo to Inactive Service:  IP = " + IPv4Text(row->IP) +
        " DGPort = " + std::to_string(id.DGPORT));
    SendAnnouncementTo(row->IP, id.DGPORT, kICanDo);
  }
  const RecoveryOptions& o = config_.recovery;
  // An interval of 0 (a packet came for an inactive service) stays 0, a run every tick, until
  // the next reset puts it back to the minimum.
  const int64_t grown =
      int64_t(100 + o.INACTIVESERVICESTIMERINC) * std::max(InactiveServicesTimerCurr, 0) / 100;
  InactiveServicesTimerCurr = int32_t(std::min<int64_t>(grown, o.INACTIVESERVICESTIMERMAX));
  Log("Inc Timer NetMem:InactiveServicesTimerCurr = " + std::to_string(InactiveServicesTimerCurr));
}

void PeerLayer::NetAutoResetInactiveCountdown(bool reset) {
  if (reset) InactiveServicesTimerCurr = config_.recovery.INACTIVESERVICESTIMERMIN;
  inactive_countdown = InactiveServicesTimerCurr / config_.recovery.GENERALTIMER + 1;
}

void PeerLayer::FirewallWorkaround() {
  if (!firewall_workaround) return;
  ++firewall_ticks;
  const char* line = firewall_ticks == 31    ? "Firewall Workaround. 30 Seconds NetSendBroadCast."
                     : firewall_ticks == 61  ? "Firewall Workaround. 1 minute NetSendBroadCast."
                     : firewall_ticks == 301 ? "Firewall Workaround. 5 minute NetSendBroadCast."
                                             : nullptr;
  if (line) {
    Log(line);
    NetAutoSendBroadCast(kICanDo, 0);
  }
  if (firewall_ticks > 301) firewall_workaround = false;
}

void PeerLayer::Tick() {
  FirewallWorkaround();
  if (--short_countdown <= 0) {
    CloseInActiveNetAutoConnections();
    SendNetAutoAcknowledges();
    CheckForNetAutoResends();
    short_countdown = config_.recovery.SHORTTIMERINTERVAL / config_.recovery.GENERALTIMER + 1;
  }
  if (--inactive_countdown <= 0) {
    SendICanDoToInactiveNetAutoServices();
    NetAutoResetInactiveCountdown(false);
  }
  if (--long_countdown <= 0) {
    Log("Half Hour Timer. Will resend all ICanDo Packets.");
    ReSendCanDoPackets();
    long_countdown = config_.recovery.LONGTIMERINTERVAL / config_.recovery.GENERALTIMER + 1;
  }
}

}  // namespace peermsg
