// One peer layer (or several in one process) against a fake backend: the packet entry's checks,
// the announcement builder, the NetID table (unique names, runs, addresses), answers and their
// limits, inactive services and the broadcasts.
#include "peermsg/layer.h"
#include "rt/lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "peermsg/cipher.h"

namespace {

using namespace peermsg;

struct Sent {
  uint32_t ip;
  uint16_t port;
  std::vector<uint8_t> data;
  int32_t Type() const { return GetPacketInfo(data.data()).PACKETTYPE; }
};

class FakeBackend : public PeerBackend {
 public:
  int32_t SendDatagram(uint32_t ip, uint16_t port, const std::vector<uint8_t>& d) override {
    sent.push_back({ip, port, d});
    sent_under_lock += rt::ProcessLock().HeldByMe();
    return 0;
  }
  int32_t Broadcast(uint32_t target, const std::vector<uint16_t>& ports,
                    const std::vector<uint8_t>& d) override {
    for (uint16_t p : ports) broadcasts.push_back({target, p, d});
    sent_under_lock += rt::ProcessLock().HeldByMe();
    return 0;
  }
  int sent_under_lock = 0;  // sends made while this thread held the process lock
  std::vector<Interface> Interfaces() override { return interfaces; }
  void PostEvent(int32_t thread, int32_t event) override { posted.emplace_back(thread, event); }
  void After(int32_t ms, std::function<void()> f) override {
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 50);
    timers.push_back(std::move(f));
  }
  int64_t MachineUpMs() override { return up_ms; }

  // Streams: each connection keeps what was handed to it; `room` bytes more fit before it
  // would block; `incoming` is what a read finds.
  struct Stream {
    uint32_t ip = 0;
    uint16_t port = 0;
    std::vector<uint8_t> out, incoming;
    size_t room = SIZE_MAX;
    bool closed = false, reset = false, connected = false;
  };
  int32_t Connect(uint32_t ip, uint16_t port, int64_t& token) override {
    if (refuse_connect) return 10061;
    streams.push_back({ip, port, {}, {}, SIZE_MAX, false, false, false});
    token = int64_t(streams.size());
    return 0;
  }
  int32_t Send(int64_t token, const uint8_t* d, size_t n, size_t& sent) override {
    Stream& st = streams[size_t(token - 1)];
    ++send_calls;
    sent = st.connected ? std::min(n, st.room) : 0;
    st.out.insert(st.out.end(), d, d + sent);
    if (st.room != SIZE_MAX) st.room -= sent;
    return sent < n ? 10035 : 0;  // a connect under way would block too
  }
  int32_t Receive(int64_t token, uint8_t* d, size_t n, size_t& got) override {
    Stream& st = streams[size_t(token - 1)];
    got = std::min(n, st.incoming.size());
    std::copy(st.incoming.begin(), st.incoming.begin() + long(got), d);
    st.incoming.erase(st.incoming.begin(), st.incoming.begin() + long(got));
    return 0;
  }
  void CloseStream(int64_t token, bool reset) override {
    if (token >= 1 && size_t(token) <= streams.size()) {
      streams[size_t(token - 1)].closed = true;
      streams[size_t(token - 1)].reset = reset;
    } else {
      closed_other.push_back(token);
    }
  }
  std::vector<Stream> streams;
  std::vector<int64_t> closed_other;
  bool refuse_connect = false;
  int send_calls = 0;

  void RunTimers() {
    std::vector<std::function<void()>> t;
    t.swap(timers);
    for (auto& f : t) f();
  }
  std::vector<Sent> sent, broadcasts;
  std::vector<Interface> interfaces;
  std::vector<std::pair<int32_t, int32_t>> posted;
  std::vector<std::function<void()>> timers;
  int64_t up_ms = 10'000'000;
};

NetID Id(uint32_t g1, int32_t run = 1, uint16_t dg = 2326) {
  return NetID{g1, g1 * 7, run, 2376, dg};
}

uint32_t Ip(const char* text) {
  uint32_t ip = 0;
  EXPECT_TRUE(ParseIPv4(text, ip));
  return ip;
}

class Layer : public ::testing::Test {
 protected:
  std::unique_ptr<PeerLayer> Make(PeerConfig config = {}, NetID self = Id(1)) {
    return std::make_unique<PeerLayer>(
        config, PeerIdentity{self, "SELF", "this instance"}, backend_, [this] { return now_cs_; },
        [this](const std::string& l) { log_.push_back(l); });
  }
  bool Logged(const std::string& part) const {
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // An announcement from another instance, as it would build it.
  static std::vector<uint8_t> From(const NetID& id, const std::vector<std::string>& services,
                                   const std::string& name = "PEER", int32_t type = kICanDo) {
    return BuildAnnouncement(type, id, services, name, "a peer");
  }
  int32_t Accept(PeerLayer& l, std::vector<uint8_t> p, const char* ip = "10.99.0.2") {
    return l.n_acceptNewMsg(p.data(), p.size(), Ip(ip), "DataGram");
  }
  FakeBackend backend_;
  int64_t now_cs_ = 1000;
  std::vector<std::string> log_;
};

TEST_F(Layer, TheEntryChecksEveryPacketBeforeReadingIt) {
  auto l = Make();
  auto packet = [](size_t len, int32_t version, int32_t type, int32_t length, int32_t options = 0) {
    std::vector<uint8_t> p(len, ' ');
    Put32(p.data(), uint32_t(version));
    Put32(p.data() + 4, uint32_t(type));
    Put32(p.data() + 8, uint32_t(length));
    Put32(p.data() + 12, uint32_t(options));
    return p;
  };
  EXPECT_EQ(Accept(*l, packet(24, 12, 1, 24)), kErrTooShort);
  EXPECT_EQ(Accept(*l, packet(25, 12, 7, 25)), kErrUnknownType);
  // Another version is refused whatever it holds, and nothing of it is deciphered.
  std::vector<uint8_t> v11 = packet(100, 11, 1, 100, kPacketEnciphered);
  const std::vector<uint8_t> before = v11;
  EXPECT_EQ(l->n_acceptNewMsg(v11.data(), v11.size(), Ip("10.99.0.2"), "DataGram"), kErrVersion);
  EXPECT_EQ(v11, before);
  // Shorter than its header, or longer than its type allows: dropped unread (the sanitizers
  // watch the exact-size buffers).
  EXPECT_EQ(Accept(*l, packet(30, 12, 1, 30)), kErrTooShort);
  EXPECT_EQ(Accept(*l, packet(100, 12, kData, 100)), kErrTooShort);
  EXPECT_EQ(Accept(*l, packet(20000, 12, kData, 20000)), kErrTooShort);
  EXPECT_EQ(Accept(*l, packet(9061, 12, kAcknowledge, 9061)), kErrTooShort);
  EXPECT_EQ(Accept(*l, packet(1253, 12, kICanDo, 1253)), kErrTooShort);
  EXPECT_TRUE(l->qAutoNetID.empty());
  // A length that differs from what arrived, and positions past the end, change nothing.
  std::vector<uint8_t> a = From(Id(2), {"MAIL"});
  Put32(a.data() + 8, uint32_t(a.size() + 1));
  EXPECT_EQ(Accept(*l, a), 0);
  a = From(Id(2), {"MAIL"});
  Put16(a.data() + 42, uint16_t(a.size() + 1));
  EXPECT_EQ(Accept(*l, a), 0);
  EXPECT_TRUE(Logged("Received a corrupt ICanDo packet"));
  EXPECT_TRUE(l->qAutoNetID.empty());
  // Positions out of order or into the header: the name is blank, the packet taken.
  a = From(Id(2), {"MAIL"});
  const uint16_t first = Get16(a.data() + 40), last = Get16(a.data() + 42);
  Put16(a.data() + 40, last);
  Put16(a.data() + 42, first);
  EXPECT_EQ(Accept(*l, a), 0);
  ASSERT_EQ(l->qAutoNetID.size(), 1u);
  EXPECT_EQ(l->qAutoNetID[0].UNIQUENETNAME, "");
  EXPECT_TRUE(Logged("Received a packet with no FromNetName"));
}

TEST_F(Layer, AnEncipheredAnnouncementIsReadWithTheKey) {
  PeerConfig c;
  c.key = "shared key";
  auto l = Make(c);
  std::vector<uint8_t> a = From(Id(2), {"MAIL"});
  Put32(a.data() + 12, kPacketEnciphered);
  NetDES cipher;
  cipher.NetDESKeySchedule(c.key);
  cipher.Encipher(a.data() + kPacketInfoSize, a.size() - kPacketInfoSize);
  EXPECT_EQ(Accept(*l, a), 0);
  ASSERT_EQ(l->qAutoNetServices.size(), 1u);
  EXPECT_EQ(l->qAutoNetServices[0].SERVICENAME, "MAIL");
  EXPECT_TRUE(Logged("DES Decrypted"));
}

TEST_F(Layer, AnnouncementsAsBuilt) {
  // No public service and a blank name: the header and the description only.
  std::vector<std::string> notes;
  std::vector<uint8_t> p = BuildAnnouncement(kICanDo, Id(1), {}, "  ", "desc", &notes);
  ASSERT_EQ(p.size(), 68u + 4);
  EXPECT_EQ(Get16(p.data() + 40), 0);
  EXPECT_EQ(Get16(p.data() + 44), 0);
  EXPECT_EQ(Get16(p.data() + 48), 69);
  EXPECT_EQ(Get16(p.data() + 50), 72);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "Error! FromNetName is blank!!"), 1);
  // A list stops before the service that would take it past 1,024 characters, and later short
  // ones are left out too.
  std::vector<std::string> many(30, std::string(33, 'S'));  // 34 characters each with its comma
  many.push_back("X");
  notes.clear();
  p = BuildAnnouncement(kICanDo, Id(1), many, "N", "D", &notes);
  const std::string list(p.begin() + Get16(p.data() + 44) - 1, p.begin() + Get16(p.data() + 46));
  EXPECT_EQ(list.size(), 34u * 30 + 2);  // 1,022: "X," still fits
  many.insert(many.begin() + 29, std::string(50, 'L'));
  notes.clear();
  p = BuildAnnouncement(kICanDo, Id(1), many, "N", "D", &notes);
  EXPECT_EQ(Get16(p.data() + 46) - Get16(p.data() + 44) + 1, 34 * 29);
  EXPECT_NE(
      std::find_if(notes.begin(), notes.end(),
                   [](const std::string& n) { return n.find("exceeds the maximum") != n.npos; }),
      notes.end());
  // Private services and those with an id are not announced.
  auto l = Make();
  l->qAutoLocalServices = {
      {"PUBLIC", 1, 2, 0, 0}, {"PRIVATE", 1, 2, kServicePrivate, 0}, {"WITHID", 1, 2, 0, 5}};
  p = l->MakeRawNetAutoICanDoPacket(kICanDo);
  const std::string body(p.begin() + 68, p.end());
  EXPECT_EQ(body, "PUBLIC,SELFthis instance");
}

TEST_F(Layer, UniqueNames) {
  auto l = Make();
  for (uint32_t g = 10; g < 16; ++g) Accept(*l, From(Id(g), {"S"}, "PC1"));
  std::vector<std::string> names;
  for (const NetIDRow& r : l->qAutoNetID) names.push_back(r.UNIQUENETNAME);
  EXPECT_EQ(names, (std::vector<std::string>{"PC1", "PC1A", "PC1Z", "PC1Y", "PC1X", "PC1W"}));
  for (uint32_t g = 16; g < 38; ++g) Accept(*l, From(Id(g), {"S"}, "PC1"));
  EXPECT_EQ(l->qAutoNetID[26].UNIQUENETNAME, "PC1B");
  EXPECT_EQ(l->qAutoNetID.back().UNIQUENETNAME, "PC1BA");
  // A name of 80 characters cannot grow: past its 26 variants it ends in a number.
  const std::string long_name(80, 'N');
  for (uint32_t g = 100; g < 130; ++g) Accept(*l, From(Id(g), {"S"}, long_name));
  std::vector<std::string> all;
  for (const NetIDRow& r : l->qAutoNetID)
    if (r.id.GUID1 >= 100) all.push_back(r.UNIQUENETNAME);
  ASSERT_EQ(all.size(), 30u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  for (const std::string& n : all) EXPECT_LE(n.size(), 80u);
}

TEST_F(Layer, OwnAnnouncementsAndAnswers) {
  auto l = Make();
  l->qAutoLocalServices = {{"ORDINARY", 1, 2, 0, 0}, {"SHOWN", 1, 2, kServiceAnnounceOwn, 0}};
  Accept(*l, l->MakeRawNetAutoICanDoPacket(kICanDoNRN), "127.0.0.1");
  ASSERT_EQ(l->qAutoNetServices.size(), 1u);
  EXPECT_EQ(l->qAutoNetServices[0].SERVICENAME, "SHOWN");
  backend_.RunTimers();
  backend_.sent.clear();

  // A type 3 that changes nothing gets no answer; one that adds a service gets a type 2 on the
  // timer, at the datagram port the packet names; a type 2 is never answered.
  const NetID peer = Id(2, 1, 2328);
  Accept(*l, From(peer, {"A"}, "PEER", kICanDoNRN));
  ASSERT_EQ(backend_.timers.size(), 1u);
  EXPECT_TRUE(backend_.sent.empty());
  backend_.RunTimers();
  ASSERT_EQ(backend_.sent.size(), 1u);
  EXPECT_EQ(backend_.sent[0].Type(), kICanDoBack);
  EXPECT_EQ(backend_.sent[0].port, 2328);
  EXPECT_EQ(backend_.sent[0].ip, Ip("10.99.0.2"));
  now_cs_ += 1000;
  Accept(*l, From(peer, {"A"}, "PEER", kICanDoNRN));
  EXPECT_TRUE(backend_.timers.empty());
  Accept(*l, From(peer, {"A", "B"}, "PEER", kICanDoBack));
  EXPECT_TRUE(backend_.timers.empty());
  EXPECT_EQ(l->qAutoNetServices.size(), 3u);
  // A repeated name counts once: the same list again changes nothing.
  Accept(*l, From(peer, {"A", "B", "A"}, "PEER", kICanDoNRN));
  EXPECT_TRUE(backend_.timers.empty());

  // Answers are rationed per source and NetID: a flood of type 1 within a second gets one.
  backend_.sent.clear();
  now_cs_ += 1000;
  for (int i = 0; i < 100; ++i) Accept(*l, From(peer, {"A", "B"}));
  backend_.RunTimers();
  EXPECT_EQ(backend_.sent.size(), 1u);
  now_cs_ += 100;
  Accept(*l, From(peer, {"A", "B"}));
  backend_.RunTimers();
  EXPECT_EQ(backend_.sent.size(), 2u);
}

TEST_F(Layer, AddressesRunsAndNotifications) {
  auto l = Make();
  l->qAutoNotify = {{7, 700, "", 0}, {8, 800, "OTHER", 1}};
  // First heard on the loopback address: it stays.
  const NetID local = Id(2);
  Accept(*l, From(local, {"A"}), "127.0.0.1");
  Accept(*l, From(local, {"A"}), "10.99.0.2");
  EXPECT_EQ(l->GetNetAutoNetIDIP(local), kLoopback);
  EXPECT_TRUE(Logged("Ignoring change to IP"));
  // A LAN peer that moves: the row follows and every subscriber hears of it (a blank name
  // reaches every row).
  const NetID lan = Id(3);
  Accept(*l, From(lan, {"B"}), "10.99.0.3");
  backend_.posted.clear();
  Accept(*l, From(lan, {"B"}), "10.99.0.4");
  EXPECT_EQ(l->GetNetAutoNetIDIP(lan), Ip("10.99.0.4"));
  EXPECT_EQ(backend_.posted, (std::vector<std::pair<int32_t, int32_t>>{{7, 700}, {8, 800}}));
  // A later run of the same instance clears every trace of the earlier; an earlier one is then
  // ignored.
  OutgoingPacket queued;
  queued.PACKETID = 5;
  queued.id = lan;
  queued.RAWDATA = {1, 2, 3};
  l->qAutoOutGoingPackets.push_back(queued);
  l->qAutoReceivedPacketsList[KeyOf(lan)][3] = false;
  const NetID later = Id(3, 2);
  Accept(*l, From(later, {"C"}), "10.99.0.4");
  EXPECT_TRUE(l->qAutoOutGoingPackets.empty());
  EXPECT_TRUE(l->qAutoReceivedPacketsList.empty());
  EXPECT_EQ(l->GetNetAutoNetIDIP(lan), 0u);
  EXPECT_EQ(l->GetNetAutoNetIDName(later), "PEERA");  // "PEER" is the loopback instance's
  EXPECT_EQ(std::count_if(l->qAutoNetServices.begin(), l->qAutoNetServices.end(),
                          [&](const NetService& s) { return s.id == lan; }),
            0);
  Accept(*l, From(lan, {"B"}), "10.99.0.4");
  EXPECT_TRUE(Logged("Received a packet for an older NetID. Ignoring it"));
  EXPECT_EQ(l->GetNetAutoNetIDIP(lan), 0u);
}

TEST_F(Layer, TheTablesAPeerCanGrowAreBounded) {
  PeerConfig c;
  c.max_net_ids = 20;
  c.max_services_per_net_id = 4;
  auto l = Make(c);
  for (uint32_t g = 10; g < 60; ++g) Accept(*l, From(Id(g), {"A", "B", "C", "D", "E", "F"}));
  EXPECT_EQ(l->qAutoNetID.size(), 20u);
  EXPECT_EQ(l->qAutoNetServices.size(), 80u);
  EXPECT_TRUE(Logged("Error. Could not create qNetID entry."));
}

// An announcement goes to this machine's instances, to the broadcast and to every peer known,
// and none of it is sent while the process lock is held (a send may block on its socket).
TEST_F(Layer, AnnouncementsAreSentOutsideTheProcessLock) {
  PeerConfig c;
  c.plain_broadcast = true;
  auto l = Make(c);
  Accept(*l, From(Id(2), {"A"}));
  backend_.sent.clear();
  l->NetAutoSendBroadCast(kICanDo, 0);
  EXPECT_GT(backend_.sent.size(), size_t(c.max_instances));  // here and the peer
  EXPECT_EQ(backend_.broadcasts.size(), size_t(c.max_instances));
  EXPECT_EQ(backend_.sent_under_lock, 0);
}

TEST_F(Layer, InactiveServicesAreProbedOnAGrowingInterval) {
  auto l = Make();
  const NetID peer = Id(2);
  Accept(*l, From(peer, {"A", "B"}));
  backend_.RunTimers();
  // Silent past MARKINACTIVEAFTERTHISLONG: the long job's broadcast marks its services.
  now_cs_ += 30001;
  l->NetAutoSendBroadCast(kICanDoNRN, 1);
  EXPECT_EQ(l->inactive_services_count, 2);
  std::vector<int32_t> intervals;
  for (int run = 0; run < 6; ++run) {
    l->SendICanDoToInactiveNetAutoServices();
    intervals.push_back(l->InactiveServicesTimerCurr);
  }
  EXPECT_EQ(intervals, (std::vector<int32_t>{135, 182, 245, 330, 445, 600}));
  // A packet from it restores its services and announces to it.
  backend_.sent.clear();
  Accept(*l, From(peer, {"A", "B"}, "PEER", kICanDoBack));
  EXPECT_EQ(l->inactive_services_count, 0);
  ASSERT_FALSE(backend_.sent.empty());
  EXPECT_EQ(backend_.sent[0].Type(), kICanDo);
  // A packet for an inactive service brings the next probe to the next tick, and the interval
  // stays 0 after each run (a probe every tick) until the next reset brings back the minimum.
  now_cs_ += 30001;
  l->NetAutoSendBroadCast(kICanDoNRN, 1);
  l->CheckIfNetAutoServiceIsInActive(peer);
  for (int tick = 0; tick < 3; ++tick) {
    backend_.sent.clear();
    l->Tick();
    EXPECT_EQ(backend_.sent.size(), 1u) << tick;
    EXPECT_EQ(l->InactiveServicesTimerCurr, 0) << tick;
    EXPECT_EQ(l->inactive_countdown, 1) << tick;
  }
  l->NetAutoResetInactiveCountdown(true);
  EXPECT_EQ(l->InactiveServicesTimerCurr, 100);
  EXPECT_EQ(l->inactive_countdown, 2);
}

// A first broadcast within five minutes of the machine's start is made again after 30, 60 and
// 300 ticks (a firewall may have held the first ones back), and not after.
TEST_F(Layer, TheFirewallWorkaroundBroadcastsAgainAfterThirtySixtyAndThreeHundredTicks) {
  backend_.up_ms = 60'000;
  auto l = Make();
  l->qAutoLocalServices = {{"S", 1, 2, 0, 0}};
  l->NetAutoSendBroadCast(kICanDo, 0);
  ASSERT_TRUE(l->firewall_workaround);
  const auto loopback_sends = [&] {
    return std::count_if(backend_.sent.begin(), backend_.sent.end(), [](const Sent& x) {
      return x.ip == kLoopback && x.port == 2326 && x.Type() == kICanDo;
    });
  };
  std::vector<int> again;
  for (int tick = 1; tick <= 400; ++tick) {
    backend_.sent.clear();
    l->Tick();
    if (loopback_sends() > 0) again.push_back(tick);
  }
  EXPECT_EQ(again, (std::vector<int>{31, 61, 301}));
  EXPECT_TRUE(Logged("Firewall Workaround. 30 Seconds NetSendBroadCast."));
  EXPECT_TRUE(Logged("Firewall Workaround. 5 minute NetSendBroadCast."));
  EXPECT_FALSE(l->firewall_workaround);
  // Long after the start there is none.
  backend_.up_ms = 10'000'000;
  auto late = Make();
  late->qAutoLocalServices = {{"S", 1, 2, 0, 0}};
  late->NetAutoSendBroadCast(kICanDo, 0);
  EXPECT_FALSE(late->firewall_workaround);
}

// Option 23: answers go through the withdrawn synchronous call, which sends nothing.
TEST_F(Layer, WithOption23AnnouncementsAreNotAnswered) {
  PeerConfig config;
  config.sync_answers = true;
  auto l = Make(config);
  Accept(*l, From(Id(2, 1, 2328), {"A"}));
  backend_.sent.clear();
  backend_.RunTimers();
  EXPECT_TRUE(backend_.sent.empty());
  EXPECT_TRUE(Logged("This function is no longer supported"));
}

TEST_F(Layer, Broadcasts) {
  // Idle: skipped.
  auto l = Make();
  l->NetAutoSendBroadCast(kICanDo, 0);
  EXPECT_TRUE(Logged("Will skip NetAutoSendBroadCast as there are no NetAuto Services."));
  EXPECT_TRUE(backend_.sent.empty());
  // With a service: the loopback address on the five ports, then a directed broadcast per
  // masked interface; none masked gives one plain broadcast per port.
  l->qAutoLocalServices = {{"S", 1, 2, 0, 0}};
  backend_.interfaces = {{Ip("10.99.0.1"), Ip("255.255.255.0")}, {kLoopback, Ip("255.0.0.0")}};
  l->qAutoRemote = {"192.0.2.9", "127.0.0.1"};
  l->NetAutoSendBroadCast(kICanDo, 0);
  std::vector<std::string> to;
  for (const Sent& s : backend_.sent) to.push_back(IPv4Text(s.ip) + ":" + std::to_string(s.port));
  const std::vector<std::string> want = {"127.0.0.1:2326",   "127.0.0.1:2327",   "127.0.0.1:2328",
                                         "127.0.0.1:2329",   "127.0.0.1:2330",   "10.99.0.255:2326",
                                         "10.99.0.255:2327", "10.99.0.255:2328", "10.99.0.255:2329",
                                         "10.99.0.255:2330", "192.0.2.9:2326",   "192.0.2.9:2327",
                                         "192.0.2.9:2328",   "192.0.2.9:2329",   "192.0.2.9:2330"};
  EXPECT_EQ(to, want);
  EXPECT_TRUE(backend_.broadcasts.empty());
  EXPECT_FALSE(l->firewall_workaround);
  backend_.interfaces = {{Ip("10.99.0.1"), 0}};
  backend_.sent.clear();
  l->NetAutoSendBroadCast(kICanDo, 0);
  EXPECT_EQ(backend_.broadcasts.size(), 5u);
  EXPECT_EQ(backend_.broadcasts[0].ip, 0xFFFFFFFFu);
}

// One address: the announcement of the type asked for goes to every instance's datagram port
// there, outside the process lock, and another instance takes it; an address that is not one
// is logged and nothing goes out.
TEST_F(Layer, AnAnnouncementToOneAddressReachesEveryInstancePort) {
  const struct {
    const char* address;
    int32_t type;
    uint16_t base;
    int32_t instances;
    std::vector<uint16_t> ports;  // empty: nothing sent
  } cases[] = {
      {"127.0.0.1", kICanDo, 2326, 5, {2326, 2327, 2328, 2329, 2330}},
      {"192.0.2.9", kICanDoNRN, 4000, 2, {4000, 4001}},
      {"127.0.0.1", kICanDoBack, 2326, 1, {2326}},
      {"not an address", kICanDo, 2326, 5, {}},
      {"192.0.2.300", kICanDo, 2326, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    PeerConfig config;
    config.base_dg_port = c.base;
    config.max_instances = c.instances;
    auto l = Make(config);
    l->qAutoLocalServices = {{"MAIL", 1, 2, 0, 0}};
    backend_.sent.clear();
    backend_.sent_under_lock = 0;
    log_.clear();
    l->SendRemoteNetAuto(c.address, c.type);
    std::vector<uint16_t> ports;
    for (const Sent& d : backend_.sent) {
      EXPECT_EQ(IPv4Text(d.ip), c.address);
      EXPECT_EQ(d.Type(), c.type);
      ports.push_back(d.port);
    }
    EXPECT_EQ(ports, c.ports);
    EXPECT_EQ(backend_.sent_under_lock, 0);
    EXPECT_EQ(Logged(std::string("Remote send error. Could not process IP Address. IPcstr = ") +
                     c.address),
              c.ports.empty());
    if (c.ports.empty()) continue;
    auto other = Make({}, Id(2));
    std::vector<uint8_t> packet = backend_.sent[0].data;
    EXPECT_EQ(Accept(*other, packet, "10.99.0.7"), 0);
    ASSERT_EQ(other->qAutoNetServices.size(), 1u);
    EXPECT_EQ(other->qAutoNetServices[0].SERVICENAME, "MAIL");
  }
}

// Valid announcements with random bytes changed, cut or lengthened: each is taken or dropped,
// and never read past its end (every buffer is exactly the packet's size; the sanitizers watch).
TEST_F(Layer, DamagedPacketsAreTakenOrDroppedWithoutHarm) {
  auto l = Make();
  l->qAutoLocalServices = {{"S", 1, 2, 0, 0}};
  std::mt19937 random(5);
  const std::vector<uint8_t> base = From(Id(2), {"A", "B", "C"}, "PEER");
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> p = base;
    const int cut = int(random() % 3);
    if (cut == 1) p.resize(random() % p.size());
    if (cut == 2) p.resize(p.size() + random() % 64, uint8_t(random()));
    for (int k = int(random() % 6); k > 0 && !p.empty(); --k)
      p[random() % p.size()] = uint8_t(random());
    if (p.size() >= 12 && random() % 2) Put32(p.data() + 8, uint32_t(p.size()));
    const int32_t r = l->n_acceptNewMsg(p.data(), p.size(), Ip("10.99.0.2"), "DataGram");
    ASSERT_TRUE(r == 0 || r == kErrTooShort || r == kErrVersion || r == kErrUnknownType) << r;
    if (i % 100 == 0) backend_.RunTimers();
  }
  EXPECT_LE(l->qAutoNetID.size(), l->Config().max_net_ids);
}

}  // namespace

namespace {

// The stream part against the fake connections.
class Streams : public Layer {
 protected:
  void SetUp() override {
    PeerConfig c;
    c.max_net_ids = 2000;
    l_ = Make(c);
    Accept(*l_, From(peer_, {"A"}));  // the peer is known at 10.99.0.2
    backend_.RunTimers();
    backend_.sent.clear();
  }
  static std::vector<uint8_t> Data(int32_t id, size_t payload = 20) {
    DataPacket d;
    d.from = Id(2);
    d.to_net_name = "PEER";
    d.service_name = "A";
    d.from_net_name = "SELF";
    d.payload.assign(payload, char('a' + id % 26));
    d.PACKETID = id;
    return BuildData(d);
  }
  static std::vector<uint8_t> Ack(int32_t n) {
    return BuildAcknowledge(Id(1), -1, {{kAckReceivedRange, n, n}});
  }
  // The packet ids (0 for an acknowledgement) in the bytes a connection was handed.
  static std::vector<int32_t> Ids(const std::vector<uint8_t>& out) {
    std::vector<int32_t> ids;
    for (size_t at = 0; at + kPacketInfoSize <= out.size();) {
      const PacketInfo i = GetPacketInfo(out.data() + at);
      ids.push_back(i.PACKETTYPE == kData ? GetDataHeader(out.data() + at).PACKETID : 0);
      at += size_t(i.PACKETLENGTH);
    }
    return ids;
  }
  std::unique_ptr<PeerLayer> l_;
  const NetID peer_ = Id(2);
};

TEST_F(Streams, PacketsQueuedWhileConnectingGoInOrderOnTheFirstWriteEvent) {
  ASSERT_EQ(l_->SendNetAutoAsyncTCPMsg(2, Data(2), peer_), 0);
  ASSERT_EQ(l_->SendNetAutoAsyncTCPMsg(1, Data(1), peer_), 0);
  ASSERT_EQ(l_->SendNetAutoAsyncTCPMsg(0, Ack(7), peer_), 0);
  ASSERT_EQ(backend_.streams.size(), 1u);
  EXPECT_EQ(backend_.streams[0].port, 2376);
  EXPECT_TRUE(backend_.streams[0].out.empty());
  const int32_t message = l_->qAutoSendingSockets[0].WINMESSAGE;
  EXPECT_EQ(message, kFirstSendingMessage);
  backend_.streams[0].connected = true;
  l_->SSNetAuto_AsyncWrite(kEventConnect, message, 0);
  l_->SSNetAuto_AsyncWrite(kEventWrite, message, 0);
  EXPECT_EQ(Ids(backend_.streams[0].out), (std::vector<int32_t>{0, 1, 2}));
  // Data packets stay until acknowledged; the acknowledge packet is done.
  ASSERT_EQ(l_->qAutoOutGoingPackets.size(), 2u);
  EXPECT_TRUE(l_->qAutoOutGoingPackets[0].ALLSENT && l_->qAutoOutGoingPackets[1].ALLSENT);
  // Later packets go at once on the open connection.
  l_->SendNetAutoAsyncTCPMsg(3, Data(3), peer_);
  EXPECT_EQ(Ids(backend_.streams[0].out), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(backend_.streams.size(), 1u);
}

TEST_F(Streams, AFullConnectionWaitsForItsWriteEventAndACutPacketStartsAgainWhole) {
  l_->SendNetAutoAsyncTCPMsg(1, Data(1, 300), peer_);
  const int32_t message = l_->qAutoSendingSockets[0].WINMESSAGE;
  backend_.streams[0].connected = true;
  backend_.streams[0].room = 100;
  l_->SSNetAuto_AsyncWrite(kEventWrite, message, 0);
  EXPECT_TRUE(l_->qAutoSendingSockets[0].WAITINGFORFD_WRITE);
  EXPECT_EQ(l_->qAutoOutGoingPackets[0].BYTESSENT, 100u);
  // Queued meanwhile: no write until the event.
  const int calls = backend_.send_calls;
  l_->SendNetAutoAsyncTCPMsg(2, Data(2), peer_);
  EXPECT_EQ(backend_.send_calls, calls);
  backend_.streams[0].room = SIZE_MAX;
  l_->SSNetAuto_AsyncWrite(kEventWrite, message, 0);
  EXPECT_EQ(Ids(backend_.streams[0].out), (std::vector<int32_t>{1, 2}));

  // The connection drops in the middle of a packet: on the next one it goes again whole.
  const size_t before = backend_.streams[0].out.size();
  backend_.streams[0].room = 50;
  l_->SendNetAutoAsyncTCPMsg(3, Data(3, 300), peer_);
  l_->SendNetAutoAsyncTCPMsg(4, Data(4), peer_);
  EXPECT_EQ(backend_.streams[0].out.size(), before + 50);
  l_->SSNetAuto_AsyncWrite(kEventClose, message, 10054);
  EXPECT_TRUE(l_->qAutoSendingSockets.empty());
  ASSERT_EQ(l_->CheckForOutGoingNetAutoPackets(peer_), 0);
  ASSERT_EQ(backend_.streams.size(), 2u);
  backend_.streams[1].connected = true;
  l_->SSNetAuto_AsyncWrite(kEventWrite, l_->qAutoSendingSockets[0].WINMESSAGE, 0);
  EXPECT_EQ(Ids(backend_.streams[1].out), (std::vector<int32_t>{3, 4}));
}

TEST_F(Streams, IncomingBytesAreCutIntoPackets) {
  l_->qAutoLocalServices = {{"A", 9, 90, 0, 0}};
  auto got = [&] { return l_->qAutoInMsg.size(); };
  l_->SSNetAuto_AsyncAccept(0, 100, Ip("10.99.0.2"));
  const int32_t message = l_->qAutoListeningSockets[0].WINMESSAGE;
  EXPECT_EQ(message, kFirstAcceptedMessage);
  const std::vector<uint8_t> a = Data(1), b = Data(2);
  // The fake's connection 100 does not exist: reads go through a stream of our own.
  backend_.streams.resize(100);
  auto& in = backend_.streams[99].incoming;
  in = a;
  in.insert(in.end(), b.begin(), b.begin() + long(b.size() / 2));
  l_->SSNetAuto_AsyncRead(kEventRead, message, 0);
  ASSERT_EQ(got(), 1u);
  EXPECT_EQ(l_->qAutoInMsg.begin()->second.PACKETID, 1);
  in.assign(b.begin() + long(b.size() / 2), b.end());
  l_->SSNetAuto_AsyncRead(kEventRead, message, 0);
  ASSERT_EQ(got(), 2u);
  EXPECT_EQ(std::next(l_->qAutoInMsg.begin())->second.PACKETID, 2);
  EXPECT_EQ(std::next(l_->qAutoInMsg.begin())->second.BINDATA, std::string(20, 'c'));

  // Another version, or a length nothing can make whole: closed with a reset, nothing passed on.
  for (int32_t length : {0, 23, 70000, -1}) {
    for (bool bad_version : {false, true}) {
      if (bad_version && length != 0) continue;
      SCOPED_TRACE(length);
      backend_.streams[99] = {};
      l_->SSNetAuto_AsyncAccept(0, 100, Ip("10.99.0.2"));
      const int32_t m = l_->qAutoListeningSockets.back().WINMESSAGE;
      std::vector<uint8_t> p = Data(3);
      if (bad_version)
        Put32(p.data(), 11);
      else
        Put32(p.data() + 8, uint32_t(length));
      backend_.streams[99].incoming = p;
      l_->SSNetAuto_AsyncRead(kEventRead, m, 0);
      EXPECT_TRUE(backend_.streams[99].reset);
      EXPECT_EQ(got(), 2u);
      EXPECT_EQ(l_->qAutoListeningSockets.size(), 1u);
    }
  }
}

TEST_F(Streams, ConnectionLimitsAndIdleConnections) {
  // Sending connections: 1,000 at most.
  for (uint32_t g = 10; g < 1011; ++g) {
    Accept(*l_, From(Id(g), {"A"}), "10.99.1.1");
    l_->qAutoNetID.back().IP = Ip("10.99.1.1") + (g << 16);
    l_->SendNetAutoAsyncTCPMsg(1, Data(1), Id(g));
  }
  backend_.RunTimers();
  EXPECT_EQ(l_->qAutoSendingSockets.size(), 1000u);
  EXPECT_TRUE(Logged("ERROR: Exceeded Maximum Sending Sockets."));
  // Accepted connections: at most so many from one address; the others are accepted and shut.
  for (int64_t t = 1; t <= 20; ++t) l_->SSNetAuto_AsyncAccept(0, 5000 + t, Ip("10.99.0.9"));
  EXPECT_EQ(l_->qAutoListeningSockets.size(), l_->Config().max_connections_per_source);
  EXPECT_EQ(backend_.closed_other.size(), 20u - l_->Config().max_connections_per_source);
  // Idle for longer than INACTIVECONNECTIONTIMEOUT: closed by the short job.
  now_cs_ += 4500;
  l_->CloseInActiveNetAutoConnections();
  EXPECT_EQ(l_->qAutoListeningSockets.size(), l_->Config().max_connections_per_source);
  now_cs_ += 1;
  l_->CloseInActiveNetAutoConnections();
  EXPECT_TRUE(l_->qAutoListeningSockets.empty());
  EXPECT_TRUE(l_->qAutoSendingSockets.empty());
}

}  // namespace

namespace {

// The delivery part: data packets from one peer, the acknowledgements they get, resends.
class Delivery : public Layer {
 protected:
  void SetUp() override {
    l_ = Make();
    l_->qAutoLocalServices = {{"SVC", 9, 90, 0, 0}};
    Accept(*l_, From(peer_, {"A"}));
    backend_.RunTimers();
    backend_.sent.clear();
  }
  std::vector<uint8_t> Packet(int32_t id, std::string service = "SVC", int32_t options = 0,
                              int32_t number = 0, int32_t lowest = -1,
                              std::string payload = "payload") {
    DataPacket d;
    d.from = peer_;
    d.to_net_name = "SELF";
    d.service_name = std::move(service);
    d.from_net_name = "PEER";
    d.payload = std::move(payload);
    d.PACKETID = id;
    d.OPTIONS = options;
    d.PACKETNUMBER = number;
    d.SETNUMBER = 1;
    d.LOWESTUNACKPACKETID = lowest;
    return BuildData(d);
  }
  // The records of the acknowledge packets queued for the peer, packet by packet.
  std::vector<std::vector<std::tuple<int, int, int>>> Acks() {
    std::vector<std::vector<std::tuple<int, int, int>>> out;
    for (const OutgoingPacket& p : l_->qAutoOutGoingPackets) {
      if (p.PACKETID != 0) continue;
      std::vector<std::tuple<int, int, int>> recs;
      for (const AckRecord& r : GetAckRecords(p.RAWDATA.data(), p.RAWDATA.size()))
        recs.emplace_back(r.ACKTYPE, r.STARTPACKETID, r.ENDPACKETID);
      out.push_back(recs);
    }
    return out;
  }
  std::unique_ptr<PeerLayer> l_;
  const NetID peer_ = Id(2);
};

TEST_F(Delivery, ReceivedIdsAreAcknowledgedInRanges) {
  for (int32_t id : {5, 6, 7, 9}) EXPECT_EQ(Accept(*l_, Packet(id)), 0);
  EXPECT_EQ(l_->qAutoInMsg.size(), 4u);
  EXPECT_EQ(backend_.posted.size(), 4u);
  l_->SendNetAutoAcknowledges();
  using R = std::vector<std::tuple<int, int, int>>;
  EXPECT_EQ(Acks(), (std::vector<R>{{{2, 5, 7}, {2, 9, 9}}}));
  // Acknowledged ids are not acknowledged again.
  l_->qAutoOutGoingPackets.clear();
  l_->SendNetAutoAcknowledges();
  EXPECT_TRUE(Acks().empty());
  // 1,001 ids with gaps: two packets, the first with 1,000 records.
  for (int32_t i = 0; i < 1001; ++i)
    l_->qAutoReceivedPacketsList[KeyOf(peer_)][100 + 2 * i] = false;
  l_->SendNetAutoAcknowledges();
  const auto acks = Acks();
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].size(), 1000u);
  EXPECT_EQ(acks[1], (R{{2, 2100, 2100}}));
}

TEST_F(Delivery, DuplicatesMissingServicesAndTheSendersBase) {
  EXPECT_EQ(Accept(*l_, Packet(1)), 0);
  l_->SendNetAutoAcknowledges();
  l_->qAutoOutGoingPackets.clear();
  // A duplicate is not delivered again; it is acknowledged again at the next tick.
  EXPECT_EQ(Accept(*l_, Packet(1)), 0);
  EXPECT_EQ(l_->qAutoInMsg.size(), 1u);
  EXPECT_EQ(l_->duplicates, 1);
  EXPECT_EQ(l_->short_countdown, 0);
  l_->Tick();
  using R = std::vector<std::tuple<int, int, int>>;
  EXPECT_EQ(Acks(), (std::vector<R>{{{2, 1, 1}}}));
  l_->qAutoOutGoingPackets.clear();
  // A packet for a service that does not exist: -17, and acknowledged all the same.
  EXPECT_EQ(Accept(*l_, Packet(2, "NONE")), kErrNoService);
  l_->SendNetAutoAcknowledges();
  EXPECT_EQ(Acks(), (std::vector<R>{{{2, 2, 2}}}));
  // The sender's lowest unacknowledged id drops what lies below it; lower or -1 changes nothing.
  for (int32_t i = 10; i < 50; ++i) l_->qAutoReceivedPacketsList[KeyOf(peer_)][i] = true;
  l_->TruncateNetAutoReceivedQueues(peer_, 40);
  EXPECT_EQ(l_->qAutoReceivedPacketsList[KeyOf(peer_)].begin()->first, 40);
  l_->TruncateNetAutoReceivedQueues(peer_, 30);
  l_->TruncateNetAutoReceivedQueues(peer_, -1);
  EXPECT_EQ(l_->qAutoReceivedPacketsList[KeyOf(peer_)].size(), 10u);
  EXPECT_TRUE(l_->InNetAutoReceivedPacketsBase(peer_, 39));
  // An id below the base is not delivered but acknowledged again.
  EXPECT_EQ(Accept(*l_, Packet(20)), 0);
  EXPECT_EQ(l_->duplicates, 2);
}

TEST_F(Delivery, AnOrderedStreamReleasesWhatArrivedEarlyOnceItsTurnComes) {
  Accept(*l_, Packet(1, "SVC", kOrderedStream, 0));
  EXPECT_EQ(backend_.posted.size(), 1u);
  Accept(*l_, Packet(3, "SVC", kOrderedStream, 2));
  Accept(*l_, Packet(4, "SVC", kOrderedStream, 3));
  EXPECT_EQ(backend_.posted.size(), 1u);
  EXPECT_FALSE(std::next(l_->qAutoInMsg.begin())->second.READYFORCOLLECT);
  Accept(*l_, Packet(2, "SVC", kOrderedStream, 1));
  EXPECT_EQ(backend_.posted.size(), 4u);
  std::vector<int32_t> numbers;
  for (InMsg m; l_->CollectInMsg("SVC", m);) numbers.push_back(m.PACKETNUMBER);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(Delivery, EncipheredPayloads) {
  PeerConfig c;
  c.key = "payload key";
  auto sender = std::make_unique<PeerLayer>(
      c, PeerIdentity{peer_, "PEER", "sender"}, backend_, [this] { return now_cs_; },
      [this](const std::string& line) { log_.push_back(line); });
  Accept(*sender, From(Id(1), {"SVC"}, "SELF"));
  DataPacket d;
  d.service_name = "SVC";
  d.payload = "a payload of some length";
  d.OPTIONS = kPayloadEnciphered;
  ASSERT_EQ(sender->SendToService(Id(1), d), 0);
  std::vector<uint8_t> wire = sender->qAutoOutGoingPackets.back().RAWDATA;
  EXPECT_EQ(std::search(wire.begin(), wire.end(), d.payload.begin(), d.payload.end()), wire.end());
  // The receiver with the same key reads it; a 7-byte payload is left as it came.
  l_->n_acceptNewMsg(wire.data(), wire.size(), Ip("10.99.0.2"), "7");
  InMsg m;
  ASSERT_TRUE(l_->CollectInMsg("SVC", m));
  EXPECT_NE(m.BINDATA, d.payload) << "another key";
  auto keyed = std::make_unique<PeerLayer>(
      c, PeerIdentity{Id(1), "SELF", "receiver"}, backend_, [this] { return now_cs_; },
      [this](const std::string& line) { log_.push_back(line); });
  keyed->qAutoLocalServices = {{"SVC", 9, 90, 0, 0}};
  wire = sender->qAutoOutGoingPackets.back().RAWDATA;
  keyed->n_acceptNewMsg(wire.data(), wire.size(), Ip("10.99.0.2"), "7");
  ASSERT_TRUE(keyed->CollectInMsg("SVC", m));
  EXPECT_EQ(m.BINDATA, d.payload);
  std::vector<uint8_t> small = Packet(9, "SVC", kPayloadEnciphered, 0, -1, "seven!!");
  keyed->n_acceptNewMsg(small.data(), small.size(), Ip("10.99.0.2"), "7");
  ASSERT_TRUE(keyed->CollectInMsg("SVC", m));
  EXPECT_EQ(m.BINDATA, "seven!!");
  EXPECT_TRUE(Logged("Attention. Data was too small to decrypt"));
}

TEST_F(Delivery, AcknowledgementsRemoveSentPacketsWhateverTheRangesWidth) {
  for (int32_t i = 0; i < 3; ++i) {
    DataPacket d;
    d.service_name = "A";
    d.payload = "x";
    ASSERT_EQ(l_->SendToService(peer_, d), 0);
  }
  EXPECT_EQ(l_->GetLowestUnAckNetAutoPacketID(peer_), 1);
  // A range walked id by id would take 2^31 steps: the test would not end.
  std::vector<uint8_t> ack = BuildAcknowledge(peer_, -1, {{kAckReceivedRange, 1, INT32_MAX}});
  EXPECT_EQ(l_->n_acceptNewMsg(ack.data(), ack.size(), Ip("10.99.0.2"), "7"), 0);
  EXPECT_TRUE(l_->qAutoOutGoingPackets.empty());
  EXPECT_EQ(l_->packets_acknowledged, 3);
  EXPECT_EQ(l_->GetLowestUnAckNetAutoPacketID(peer_), -1);
}

// What no service collects is bounded per peer: at the limit a data packet is neither kept nor
// acknowledged (its sender sends it again); once one is collected the next is taken.
TEST_F(Delivery, APeerWhoseMessagesAreNotCollectedWaits) {
  PeerConfig config;
  config.max_waiting_per_peer = 3;
  l_ = Make(config);
  l_->qAutoLocalServices = {{"SVC", 9, 90, 0, 0}};
  Accept(*l_, From(peer_, {"A"}));
  for (int32_t id : {1, 2, 3, 4}) EXPECT_EQ(Accept(*l_, Packet(id)), 0);
  EXPECT_EQ(l_->qAutoInMsg.size(), 3u);
  l_->SendNetAutoAcknowledges();
  using R = std::vector<std::tuple<int, int, int>>;
  EXPECT_EQ(Acks(), (std::vector<R>{{{2, 1, 3}}}));  // 4 is not acknowledged
  InMsg m;
  ASSERT_TRUE(l_->CollectInMsg("SVC", m));
  EXPECT_EQ(Accept(*l_, Packet(4)), 0);  // sent again: taken now
  EXPECT_EQ(l_->qAutoInMsg.size(), 3u);
  EXPECT_EQ(Accept(*l_, Packet(5)), 0);  // the limit again
  EXPECT_EQ(l_->qAutoInMsg.size(), 3u);
  l_->qAutoOutGoingPackets.clear();
  l_->SendNetAutoAcknowledges();
  EXPECT_EQ(Acks(), (std::vector<R>{{{2, 4, 4}}}));
}

// Packet ids are counted per peer, so two peers' outstanding packets share ids: an
// acknowledgement from one removes that peer's packets only.
TEST_F(Delivery, AnAcknowledgementRemovesOnlyItsPeersPackets) {
  const NetID other = Id(3);
  ASSERT_EQ(Accept(*l_, From(other, {"A"}, "OTHER"), "10.99.0.3"), 0);
  backend_.RunTimers();
  for (const NetID& to : {peer_, other})
    for (int32_t i = 0; i < 3; ++i) {
      DataPacket d;
      d.service_name = "A";
      d.payload = "x";
      ASSERT_EQ(l_->SendToService(to, d), 0);
    }
  std::vector<uint8_t> ack = BuildAcknowledge(peer_, -1, {{kAckReceivedRange, 1, 3}});
  EXPECT_EQ(l_->n_acceptNewMsg(ack.data(), ack.size(), Ip("10.99.0.2"), "7"), 0);
  EXPECT_EQ(l_->packets_acknowledged, 3);
  std::vector<int32_t> left;
  for (const OutgoingPacket& p : l_->qAutoOutGoingPackets)
    if (p.PACKETID > 0) {
      EXPECT_EQ(KeyOf(p.id), KeyOf(other));
      left.push_back(p.PACKETID);
    }
  EXPECT_EQ(left, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(l_->GetLowestUnAckNetAutoPacketID(peer_), -1);
  EXPECT_EQ(l_->GetLowestUnAckNetAutoPacketID(other), 1);
}

TEST_F(Delivery, ResendsAndSilentPeers) {
  l_->qAutoNotify = {{7, 700, "", 0}};
  DataPacket d;
  d.service_name = "A";
  d.payload = "x";
  ASSERT_EQ(l_->SendToService(peer_, d), 0);
  backend_.streams[0].connected = true;
  l_->SSNetAuto_AsyncWrite(kEventWrite, l_->qAutoSendingSockets[0].WINMESSAGE, 0);
  ASSERT_TRUE(l_->qAutoOutGoingPackets[0].ALLSENT);
  const size_t sent = backend_.streams[0].out.size();
  // Unacknowledged past RESENDAFTERINTERVAL, peer heard from recently: closed, reopened, resent.
  now_cs_ += 4501;
  l_->NetAutoSendBroadCast(kICanDo, 0);  // (nothing marked: option 0)
  l_->StoreLastNetAutoCanDoReceived(peer_);
  now_cs_ += 1;
  l_->qAutoOutGoingPackets[0].LASTSENDTIME = now_cs_ - 4502;
  l_->CheckForNetAutoResends();
  EXPECT_EQ(l_->resends, 1);
  EXPECT_TRUE(backend_.streams[0].closed);
  ASSERT_EQ(backend_.streams.size(), 2u);
  backend_.streams[1].connected = true;
  l_->SSNetAuto_AsyncWrite(kEventWrite, l_->qAutoSendingSockets[0].WINMESSAGE, 0);
  EXPECT_EQ(backend_.streams[1].out.size(), sent);
  // Silent for longer than MARKINACTIVEAFTERTHISLONG: waits; past DELETEPACKETAFTERTHISLONG:
  // the peer and its packets go, and the subscribers hear of it.
  const int64_t heard = l_->qAutoNetID[0].LASTTIMEOFCANDORECEIVED;
  now_cs_ = heard + 30100;
  l_->CheckForNetAutoResends();
  EXPECT_EQ(l_->resends, 1);
  EXPECT_EQ(l_->qAutoOutGoingPackets.size(), 1u);
  now_cs_ = heard + 360100;
  l_->CheckForNetAutoResends();
  EXPECT_TRUE(l_->qAutoOutGoingPackets.empty());
  EXPECT_EQ(l_->GetNetAutoNetIDIP(peer_), 0u);
  EXPECT_NE(std::find(backend_.posted.begin(), backend_.posted.end(), std::make_pair(7, 700)),
            backend_.posted.end());
}

}  // namespace
