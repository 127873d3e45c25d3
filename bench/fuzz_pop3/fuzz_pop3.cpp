// Feeds arbitrary lines to a logged-in POP3 session's transaction commands (the command words,
// the message numbers and line counts, the bad-command limit) on an empty mailbox, with the
// replies kept; and to the message-number parser alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/pop3/pop_number.h"
#include "server/pop3/pop_session.h"

namespace {

class Replies : public server::PopReplies {
 public:
  const server::PopSite& Site() override { return site_; }
  void Send(std::string_view bytes) override { out += bytes; }
  server::PopNext Fetch(std::unique_ptr<server::PopRetrSource>) override {
    __builtin_trap();  // an empty mailbox has nothing to fetch
  }
  server::PopNext Abort(std::string_view) override {
    aborted = true;
    return server::PopNext::Gone;
  }
  std::string out;
  bool aborted = false;

 private:
  server::PopSite site_{"Fuzz POP3", "host.example", "192.0.2.1", 1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  int64_t n = -1;
  const server::PopNumber k = server::ParsePopNumber(in, n);
  if (n < 0 || n > 999999999 || (k == server::PopNumber::None && n != 0)) __builtin_trap();
  server::PopSession session;
  session.SERVERUSERPASSOKAY = 1;
  Replies out;
  size_t at = 0;
  while (at < in.size() && !out.aborted) {
    size_t nl = in.find('\n', at);
    if (nl == std::string_view::npos) nl = in.size();
    std::string_view line = in.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = nl + 1;
    if (!session.Answers(line)) continue;  // the server's own (USER, PASS, QUIT) or the limit
    const size_t before = out.out.size();
    if (session.Command(out, line) != server::PopNext::Go) break;
    const std::string_view reply = std::string_view(out.out).substr(before);
    if (!(reply.starts_with("+OK") || reply.starts_with("-ERR")) || !reply.ends_with("\r\n"))
      __builtin_trap();
  }
  return 0;
}
