// Feeds arbitrary bytes to the SMTP server's dialogue as one client's packets (the first byte
// sets where the input is cut into packets), with the replies kept instead of sent: the command
// parsers, the states, the message data and its end marker, the bad-command limit. No store is
// open, so a message's end takes the refusal road.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/netsimple.h"
#include "net/types.h"
#include "server/smtp/smtp_server.h"

namespace {

class Server : public server::SMTPServer {
 public:
  Server() {
    store_threads = 0;
    LOCALHOSTNAME = "mail.example.com";
    LOCALIPLIST = "192.0.2.1";
  }
  void Send() override { replies += PACKET.Data(); }
  void Packet(int32_t type, std::string_view bytes) {
    PACKET.Clear();
    PACKET.PACKETTYPE = type;
    PACKET.ONSOCKET = 101;
    PACKET.SOCKID = 1;
    PACKET.FROMIP = "127.0.0.1";
    PACKET.SetData(bytes);
    Process();
  }
  std::string replies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  Server s;
  s.Packet(net::NET_SimpleNewConnection, {});
  for (size_t at = 0; at < in.size(); at += step)
    s.Packet(net::NET_SimpleDataPacket, in.substr(at, step));
  // Every reply is whole lines.
  if (!s.replies.empty() && !s.replies.ends_with("\r\n")) __builtin_trap();
  if (s.MessageBytesHeld() < 0) __builtin_trap();
  return 0;
}
