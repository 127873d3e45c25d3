// Feeds arbitrary bytes to the console's front checks: the gate's verdict on a request (its
// fields cut from the input at line feeds) and the readers of the page's posted JSON (control
// input, a prompt's answer, a tray click). No window, prompt or tray icon is open, so the input
// readers end at their checks. Traps when the gate lets through what it must not: a session
// opened by a wrong token, a request served without a valid session cookie or from a foreign
// host, or an API request served without that session's key; and when an input reader answers outside its statuses or takes input for no window.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/gate.h"
#include "console/input.h"

namespace {

constexpr int kPort = 8181;

console::Gate& TheGate(std::string& cookie, std::string& key) {
  static std::string session, session_key;
  static console::Gate* gate = [] {
    auto* g = new console::Gate(std::string(32, 'a'));
    g->SetPort(kPort);
    const console::Gate::Opened o = g->OpenSession();
    session = o.set_cookie.substr(0, o.set_cookie.find(';'));
    session_key = o.key;
    return g;
  }();
  cookie = session;
  key = session_key;
  return *gate;
}

std::vector<std::string> Fields(std::string_view in, size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const size_t nl = in.find('\n');
    if (nl == std::string_view::npos) break;
    out.emplace_back(in.substr(0, nl));
    in.remove_prefix(nl + 1);
  }
  out.emplace_back(in);
  out.resize(count);
  return out;
}

void CheckGate(std::string_view in) {
  std::string session, key;
  console::Gate& gate = TheGate(session, key);
  const std::vector<std::string> f = Fields(in, 11);
  console::RequestFacts r;
  r.method = f[0];
  r.path = f[1];
  r.token = f[2];
  r.host = f[3];
  r.origin = f[4];
  // A leading "=" stands for the open session's cookie, so that the checks past it are reached.
  r.cookie = !f[5].empty() && f[5][0] == '=' ? session + f[5].substr(1) : f[5];
  r.content_type = f[6];
  r.console_header = f[7];
  r.fetch_site = f[8];
  // A leading "=" stands for the open session's key.
  r.key = !f[10].empty() && f[10][0] == '=' ? key + f[10].substr(1) : f[10];
  const console::Verdict v = gate.Check(r);
  std::string host = r.host;
  for (char& c : host) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string port = ":" + std::to_string(kPort);
  if (v == console::Verdict::OpenSession && r.token != gate.Token()) __builtin_trap();
  if (v == console::Verdict::Pass && gate.DeskOf(r.cookie) == 0) __builtin_trap();
  if (v == console::Verdict::Pass && r.path.rfind("/api/", 0) == 0 &&
      gate.DeskOf(r.cookie, r.key) == 0)
    __builtin_trap();
  if ((v == console::Verdict::Pass || v == console::Verdict::OpenSession) &&
      host != "127.0.0.1" + port && host != "localhost" + port)
    __builtin_trap();
  gate.DeskOf(f[9]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  console::InputResult r;
  switch (data[0] % 4) {
    case 0:
      CheckGate(in);
      return 0;
    case 1:
      r = console::ApplyInput(in, 1);
      if (r.status == 200) __builtin_trap();  // no window is open
      break;
    case 2:
      r = console::ApplyAnswer(in, 1);
      break;
    default:
      r = console::ApplyTrayClick(in, 1);
      break;
  }
  if (r.status != 200 && r.status != 400 && r.status != 409) __builtin_trap();
  if (r.status != 200 && r.error.empty()) __builtin_trap();
  return 0;
}
