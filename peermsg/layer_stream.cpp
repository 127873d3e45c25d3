// The stream part of the peer layer: one outgoing connection per peer, opened on demand, packets
// written in order (acknowledge packets first, then data by id), incoming connections cut into
// packets by their length, idle connections closed.
#include <algorithm>

#include "peermsg/layer.h"

namespace peermsg {
namespace {

// The log line of a connection's error: a reset or abort by the peer, or any other.
std::string ErrorText(int32_t error) {
  if (error == 10054 || error == 10053)
    return "Hard Abort on Connection from Remote Side. (" + std::to_string(error) + ")";
  return "Received an error = " + std::to_string(error);
}

constexpr int32_t kWouldBlock = 10035;

std::string Text(int64_t v) {
  return std::to_string(v);
}

}  // namespace

SendingSocket* PeerLayer::SendingByMessage(int32_t message) {
  for (SendingSocket& s : qAutoSendingSockets)
    if (s.WINMESSAGE == message) return &s;
  return nullptr;
}

int32_t PeerLayer::SendNetAutoAsyncTCPMsg(int32_t packet_id, std::vector<uint8_t> packet,
                                          const NetID& id) {
  const uint32_t ip = GetNetAutoNetIDIP(id);
  if (ip == 0) {
    Log("IP Address Not Found: Could not find IP Address in qNetID");
    return kErrNoAddress;
  }
  if (packet.empty()) return 0;
  if (packet.size() > kMaxDataPacket) packet.resize(kMaxDataPacket);
  auto it = std::find_if(qAutoSendingSockets.begin(), qAutoSendingSockets.end(),
                         [&](const SendingSocket& s) { return s.IP == ip && s.PORT == id.SPORT; });
  const bool existed = it != qAutoSendingSockets.end();
  if (!existed) {
    if (const int32_t e = CreateNetAutoSendingSocket(id)) return e;
  }
  OutgoingPacket row;
  row.PACKETID = packet_id;
  row.ACKPACKETID = packet_id == 0 ? ++ack_packet_counter : 0;
  row.id = id;
  row.ORIGINALTIME = row.LASTSENDTIME = Now();
  row.RAWDATA = std::move(packet);
  // The table stays in the order packets are written: a peer's acknowledge packets (in the
  // order queued) before its data packets (whose ids grow), so the next to write is always the
  // peer's first unsent row.
  auto at = qAutoOutGoingPackets.end();
  if (packet_id == 0) {
    at = std::find_if(qAutoOutGoingPackets.begin(), qAutoOutGoingPackets.end(),
                      [&](const OutgoingPacket& p) { return p.id == id && p.PACKETID != 0; });
  } else {
    // After the peer's last row whose id is not above this one (ids mostly come in order, so
    // the search from the back ends at once).
    auto r = std::find_if(
        qAutoOutGoingPackets.rbegin(), qAutoOutGoingPackets.rend(),
        [&](const OutgoingPacket& p) { return p.id == id && p.PACKETID <= packet_id; });
    at = r != qAutoOutGoingPackets.rend()
             ? r.base()
             : std::find_if(
                   qAutoOutGoingPackets.begin(), qAutoOutGoingPackets.end(),
                   [&](const OutgoingPacket& p) { return p.id == id && p.PACKETID > packet_id; });
  }
  qAutoOutGoingPackets.insert(at, std::move(row));
  if (!existed) return 0;  // a new connection writes on its own write event
  SendingSocket* s = nullptr;
  for (SendingSocket& r : qAutoSendingSockets)
    if (r.IP == ip && r.PORT == id.SPORT) s = &r;
  if (!s) return 0;
  if (s->WAITINGFORFD_WRITE) {
    Log("Found a socket that is already open. Already waiting for FD_WRITE. Socket = " +
        Text(s->SOCKET));
    return 0;
  }
  Log("Found a socket that is already open - will try send on it now. Socket = " + Text(s->SOCKET));
  SendNetAutoAsyncTCPMsgWrite(*s);
  return 0;
}

int32_t PeerLayer::CreateNetAutoSendingSocket(const NetID& id) {
  const uint32_t ip = GetNetAutoNetIDIP(id);
  if (ip == 0) {
    Log("IP Address Not Found: Could not find IP Address in qNetID");
    return kErrNoAddress;
  }
  int32_t message = 0;
  for (int tries = 0; tries < kMessagesPerKind && message == 0; ++tries) {
    const int32_t m = next_sending_message;
    if (++next_sending_message >= kFirstSendingMessage + kMessagesPerKind)
      next_sending_message = kFirstSendingMessage;
    if (!SendingByMessage(m)) message = m;
  }
  if (message == 0) {
    Log("ERROR: Exceeded Maximum Sending Sockets.");
    return kErrTable;
  }
  int64_t token = 0;
  const int32_t e = backend_.Connect(ip, id.SPORT, token);
  if (e != 0) {
    Log("Error connecting to machine with IP = " + IPv4Text(ip) +
        " Port = " + std::to_string(id.SPORT) + " Error = " + std::to_string(e));
    return e;
  }
  qAutoSendingSockets.push_back({token, id, message, ip, id.SPORT, Now(), false});
  Log("Created new socket = " + Text(token) + " Message = " + std::to_string(message) +
      " Sockets = " + std::to_string(qAutoSendingSockets.size()));
  return 0;
}

int32_t PeerLayer::SendNetAutoAsyncTCPMsgWrite(SendingSocket& s) {
  const NetIDRow* peer = nullptr;
  for (const NetIDRow& r : qAutoNetID)
    if (r.IP == s.IP && r.id.SPORT == s.PORT) peer = &r;
  if (!peer) {
    Log("Error. IP and Socket not found in qAutoNetID.");
    return 0;
  }
  const NetID id = peer->id;
  const int64_t token = s.SOCKET;
  size_t cursor = 0;  // rows before it are sent (or another peer's)
  for (;;) {
    // The table's order is the writing order (acknowledge packets, then data by id).
    while (cursor < qAutoOutGoingPackets.size() &&
           (!(qAutoOutGoingPackets[cursor].id == id) || qAutoOutGoingPackets[cursor].ALLSENT))
      ++cursor;
    auto next = qAutoOutGoingPackets.begin() + long(cursor);
    if (next == qAutoOutGoingPackets.end()) {
      Log("(In loop) - No more packets to send on this socket.");
      return 0;
    }
    OutgoingPacket& p = *next;
    size_t sent = 0;
    const int32_t e =
        backend_.Send(token, p.RAWDATA.data() + p.BYTESSENT, p.RAWDATA.size() - p.BYTESSENT, sent);
    if (sent > 0) {
      p.BYTESSENT += sent;
      bytes_sent += int64_t(sent);
      if (SendingSocket* row = SendingByMessage(s.WINMESSAGE)) row->LASTUSED = Now();
    }
    if (e == kWouldBlock) {
      Log("Sending Asyc Packet returned 10035 WSAEWOULDBLOCK. Will send more data later. On "
          "socket = " +
          Text(token) + " Error = " + std::to_string(e));
      if (SendingSocket* row = SendingByMessage(s.WINMESSAGE)) row->WAITINGFORFD_WRITE = true;
      return 0;
    }
    if (e != 0) {
      Log("Error Sending Asyc Packet (connection was okay though) on socket = " + Text(token) +
          " Error = " + std::to_string(e));
      return 0;
    }
    if (p.BYTESSENT < p.RAWDATA.size()) {
      Log("Not all data sent now (more will be sent later). PacketID = " +
          std::to_string(p.PACKETID) + " Sent = " + std::to_string(p.BYTESSENT) +
          " Size = " + std::to_string(p.RAWDATA.size()));
      return kErrShortSend;
    }
    Log("Whole packet sent  PacketID = " + std::to_string(p.PACKETID) +
        " Size = " + std::to_string(p.RAWDATA.size()));
    p.ALLSENT = true;
    if (p.PACKETID != 0) {
      // A data packet stays until an acknowledgement names it.
      ++packets_fully_sent;
      p.LASTSENDTIME = Now();
    } else {
      ++ack_packets_sent;
      qAutoOutGoingPackets.erase(next);
    }
  }
}

void PeerLayer::CheckEventError(int32_t error, const NetID& id) {
  if (error == 0) return;
  Log(ErrorText(error));
  const bool waiting = std::any_of(qAutoOutGoingPackets.begin(), qAutoOutGoingPackets.end(),
                                   [&](const OutgoingPacket& p) { return p.id == id; });
  if (waiting) HandleSendErr(error, id);
}

void PeerLayer::SSNetAuto_AsyncWrite(int32_t event, int32_t message, int32_t error) {
  SendingSocket* s = SendingByMessage(message);
  if (!s) {
    Log("Warning: SocketDead - Got a message for a socket that is no longer in "
        "qAutoSendingSockets.Message = " +
        std::to_string(message));
    return;
  }
  s->LASTUSED = Now();
  const NetID id = s->id;
  switch (event) {
    case kEventWrite:
      s->WAITINGFORFD_WRITE = false;
      CheckEventError(error, id);
      if (SendingSocket* again = SendingByMessage(message)) SendNetAutoAsyncTCPMsgWrite(*again);
      break;
    case kEventClose:
      CheckEventError(error, id);
      CloseNetAutoSendingSocket(message);
      break;
    case kEventConnect:
      CheckEventError(error, id);
      if (error != 0) CloseNetAutoSendingSocket(message);
      break;
    default:
      Log("Unknown NetAuto (Streamed) Message = " + std::to_string(event));
      break;
  }
}

void PeerLayer::SSNetAuto_AsyncAccept(int32_t error, int64_t token, uint32_t from_ip) {
  if (error != 0) {
    Log("Received an error = " + std::to_string(error));
    return;
  }
  // Accepted even when it cannot be kept (the backend has taken it off the listening queue,
  // so the port does not stay ready), then closed.
  const size_t from_source =
      size_t(std::count_if(qAutoListeningSockets.begin(), qAutoListeningSockets.end(),
                           [&](const ListeningSocket& l) { return l.FROMIP == from_ip; }));
  int32_t message = 0;
  for (int32_t m = kFirstAcceptedMessage; m < kFirstAcceptedMessage + kMessagesPerKind; ++m)
    if (std::none_of(qAutoListeningSockets.begin(), qAutoListeningSockets.end(),
                     [&](const ListeningSocket& l) { return l.WINMESSAGE == m; })) {
      message = m;
      break;
    }
  if (message == 0 || from_source >= config_.max_connections_per_source) {
    Log(message == 0 ? "ERROR: Run out of avaliable Messages"
                     : "Error. Too many connections from IP = " + IPv4Text(from_ip));
    backend_.CloseStream(token, true);
    return;
  }
  qAutoListeningSockets.push_back({token, message, from_ip, {}, Now()});
}

void PeerLayer::SSNetAuto_AsyncRead(int32_t event, int32_t message, int32_t error) {
  auto find = [&]() -> ListeningSocket* {
    for (ListeningSocket& l : qAutoListeningSockets)
      if (l.WINMESSAGE == message) return &l;
    return nullptr;
  };
  ListeningSocket* l = find();
  if (!l) {
    Log("Warning: SocketDead - Got a message for a socket that is no longer in "
        "qAutoListeningSockets.Message = " +
        std::to_string(message));
    return;
  }
  l->LASTUSED = Now();
  switch (event) {
    case kEventRead: {
      // The buffer grows with what arrives, up to one largest stream packet.
      const size_t had = l->RAWDATA.size();
      const size_t room = kStreamBuffer - had;
      if (room == 0) break;
      l->RAWDATA.resize(had + room);
      size_t got = 0;
      const int32_t e = backend_.Receive(l->LOCALSOCKET, l->RAWDATA.data() + had, room, got);
      l->RAWDATA.resize(had + (e == 0 ? got : 0));
      bytes_received += int64_t(e == 0 ? got : 0);
      CutPackets(message);
      break;
    }
    case kEventClose:
      if (error != 0) Log(ErrorText(error));
      CutPackets(message);
      CloseNetAutoListeningSockets(message);
      break;
    default:
      Log("NetAuto (Streamed) Unknown Message = " + std::to_string(event));
      break;
  }
}

void PeerLayer::CutPackets(int32_t message) {
  for (;;) {
    ListeningSocket* l = nullptr;
    for (ListeningSocket& r : qAutoListeningSockets)
      if (r.WINMESSAGE == message) l = &r;
    if (!l || l->RAWDATA.size() < kPacketInfoSize) return;
    const int32_t version = int32_t(Get32(l->RAWDATA.data()));
    if (version != kCompatibleVersion) {
      Log("Error. Incompatable Wirelace DLL (NetAuto) Packet version received on Streamed "
          "connection from IP = " +
          IPv4Text(l->FROMIP) + " received compatability = " + std::to_string(version) +
          " should be " + std::to_string(kCompatibleVersion) +
          " Closing Socket. This is a packet sent to this machine from another version of "
          "Wirelace or another process talking on the same port");
      CloseNetAutoListeningSockets(message, true);
      return;
    }
    const int64_t length = int32_t(Get32(l->RAWDATA.data() + 8));
    if (length < int64_t(kPacketInfoSize) || length > int64_t(kStreamBuffer)) {
      // Nothing could ever make such a packet whole: the connection goes.
      Log("Error. A packet of length " + std::to_string(length) +
          " arrived on a streamed connection from IP = " + IPv4Text(l->FROMIP) +
          ". Closing Socket.");
      CloseNetAutoListeningSockets(message, true);
      return;
    }
    if (l->RAWDATA.size() < size_t(length)) return;
    std::vector<uint8_t> packet(l->RAWDATA.begin(), l->RAWDATA.begin() + length);
    l->RAWDATA.erase(l->RAWDATA.begin(), l->RAWDATA.begin() + length);
    const uint32_t from = l->FROMIP;
    const std::string label = Text(l->LOCALSOCKET);
    // The handler may change the tables (and close this connection): `l` is found again.
    n_acceptNewMsg(packet.data(), packet.size(), from, label);
  }
}

int32_t PeerLayer::CheckForOutGoingNetAutoPackets(const NetID& id) {
  const uint32_t ip = GetNetAutoNetIDIP(id);
  if (ip == 0) {
    Log("IP Address Not Found: Could not find IP Address in qAutoNetID");
    return kErrNoAddress;
  }
  const bool unsent =
      std::any_of(qAutoOutGoingPackets.begin(), qAutoOutGoingPackets.end(),
                  [&](const OutgoingPacket& p) { return p.id == id && !p.ALLSENT; });
  const bool connected =
      std::any_of(qAutoSendingSockets.begin(), qAutoSendingSockets.end(),
                  [&](const SendingSocket& s) { return s.IP == ip && s.PORT == id.SPORT; });
  if (!unsent || connected) return 0;
  Log("Need to create a socket to send unsent packet(s). IP = " + IPv4Text(ip) +
      " Port = " + std::to_string(id.SPORT));
  return CreateNetAutoSendingSocket(id);
}

void PeerLayer::CloseNetAutoSendingSocket(int32_t message) {
  auto it = std::find_if(qAutoSendingSockets.begin(), qAutoSendingSockets.end(),
                         [&](const SendingSocket& s) { return s.WINMESSAGE == message; });
  if (it == qAutoSendingSockets.end()) return;
  const NetID id = it->id;
  backend_.CloseStream(it->SOCKET, false);
  qAutoSendingSockets.erase(it);
  // A packet cut off in the middle starts again whole on the next connection: its tail alone
  // would reach the peer as a packet of garbage.
  for (OutgoingPacket& p : qAutoOutGoingPackets)
    if (p.id == id && p.BYTESSENT > 0 && p.BYTESSENT < p.RAWDATA.size()) {
      p.BYTESSENT = 0;
      p.ALLSENT = false;
    }
}

void PeerLayer::CloseNetAutoListeningSockets(int32_t message, bool reset) {
  auto it = std::find_if(qAutoListeningSockets.begin(), qAutoListeningSockets.end(),
                         [&](const ListeningSocket& l) { return l.WINMESSAGE == message; });
  if (it == qAutoListeningSockets.end()) return;
  backend_.CloseStream(it->LOCALSOCKET, reset);
  qAutoListeningSockets.erase(it);
}

void PeerLayer::CloseInActiveNetAutoConnections() {
  const int64_t now = Now();
  const int64_t limit = config_.recovery.INACTIVECONNECTIONTIMEOUT;
  for (const SendingSocket& s : std::vector<SendingSocket>(qAutoSendingSockets))
    if (now - s.LASTUSED > limit) {
      Log("Found a NetAuto sending socket = " + Text(s.SOCKET) + " Message = " +
          std::to_string(s.WINMESSAGE) + " LastUsed = " + Text(s.LASTUSED) + ". Will close it now");
      CloseNetAutoSendingSocket(s.WINMESSAGE);
    }
  for (const ListeningSocket& l : std::vector<ListeningSocket>(qAutoListeningSockets))
    if (now - l.LASTUSED > limit) {
      Log("Found a NetAuto listening connection socket = " + Text(l.LOCALSOCKET) + " Message = " +
          std::to_string(l.WINMESSAGE) + " LastUsed = " + Text(l.LASTUSED) + ". Will close it now");
      CloseNetAutoListeningSockets(l.WINMESSAGE);
    }
}

}  // namespace peermsg
