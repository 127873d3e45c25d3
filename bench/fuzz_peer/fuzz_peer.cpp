// Feeds arbitrary bytes to the peer protocol's packet entry, as a datagram from a LAN address,
// to a layer that has a service, a subscriber and a key; the first bytes pick the packet type
// and whether it claims to be enciphered, so that every handler is reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "peermsg/layer.h"

namespace {

class Quiet : public peermsg::PeerBackend {
 public:
  int32_t SendDatagram(uint32_t, uint16_t, const std::vector<uint8_t>&) override { return 0; }
  int32_t Broadcast(uint32_t, const std::vector<uint16_t>&, const std::vector<uint8_t>&) override {
    return 0;
  }
  std::vector<peermsg::Interface> Interfaces() override { return {}; }
  void PostEvent(int32_t, int32_t) override {}
  void After(int32_t, std::function<void()> f) override { f(); }
  int64_t MachineUpMs() override { return 0; }
  int32_t Connect(uint32_t, uint16_t, int64_t& token) override {
    token = 1;
    return 0;
  }
  int32_t Send(int64_t, const uint8_t*, size_t n, size_t& sent) override {
    sent = n;
    return 0;
  }
  int32_t Receive(int64_t, uint8_t*, size_t, size_t& got) override {
    got = 0;
    return 0;
  }
  void CloseStream(int64_t, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet backend;
  static int64_t now = 0;
  peermsg::PeerConfig config;
  config.key = "fuzz key";
  peermsg::PeerLayer layer(
      config, {peermsg::NetID{1, 2, 1, 2376, 2326}, "SELF", "fuzz"}, backend, [] { return ++now; },
      [](const std::string&) {});
  layer.qAutoLocalServices = {{"S", 1, 2, 0, 0}};
  layer.qAutoNotify = {{1, 2, "", 0}};
  if (size < 2) return 0;
  static constexpr int32_t kTypes[] = {1, 2, 3, 10, 20};
  std::vector<uint8_t> p(data + 2, data + size);  // exactly as long as the packet
  if (p.size() >= 16) {
    peermsg::Put32(p.data(), 12);
    peermsg::Put32(p.data() + 4, uint32_t(kTypes[data[0] % 5]));
    if (data[1] & 1) peermsg::Put32(p.data() + 8, uint32_t(p.size()));
    peermsg::Put32(p.data() + 12, data[1] & 2 ? 1u : 0u);
  }
  layer.n_acceptNewMsg(p.data(), p.size(), 0x0263000A, "DataGram");
  // A second packet from the same sender meets the tables the first one filled.
  layer.n_acceptNewMsg(p.data(), p.size(), 0x0263000A, "DataGram");
  return 0;
}
