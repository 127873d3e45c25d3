#include "console/gate.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rt/fixed.h"

namespace console {

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  size_t got = 0;
  // getrandom gives up to 256 bytes at once without blocking once the pool is ready; a signal
  // may cut it short.
  for (int tries = 0; got < bytes && tries < 100; ++tries) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n > 0)
      got += size_t(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  if (got < bytes) {
    // Without the kernel's randomness no token is safe: better not to serve at all.
    std::fprintf(stderr, "Console: no random numbers from the kernel\n");
    std::abort();
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : buf) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* VerdictText(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return "pass";
    case Verdict::OpenSession:
      return "open session";
    case Verdict::WrongHost:
      return "Forbidden: this address is not the console's.";
    case Verdict::NoSession:
      return "Forbidden: open the console with the address and token the program printed at "
             "start.";
    case Verdict::CrossSite:
      return "Forbidden: the request did not come from the console's page.";
  }
  return "?";
}

Gate::Gate(std::string token) : token_(std::move(token)) {}

std::string Gate::CookieName() const {
  return "ms_console_" + std::to_string(port_);
}

bool Gate::HostAllowed(std::string_view host) const {
  const std::string port = ":" + std::to_string(port_);
  return rt::EqualNoCase(host, "127.0.0.1" + port) || rt::EqualNoCase(host, "localhost" + port);
}

bool Gate::OriginAllowed(std::string_view origin) const {
  const std::string port = ":" + std::to_string(port_);
  return rt::EqualNoCase(origin, "http://127.0.0.1" + port) ||
         rt::EqualNoCase(origin, "http://localhost" + port);
}

const Gate::Session* Gate::Find(std::string_view header, const std::string_view* key) const {
  const std::string name = CookieName();
  // "a=1; b=2": every pair with our name is tried (a stale one may come first).
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    for (const auto& s : sessions_)
      if (SameSecret(s.id, value) && (!key || SameSecret(s.key, *key))) return &s;
  }
  return nullptr;
}

int Gate::DeskOf(std::string_view header) const {
  std::lock_guard<std::mutex> g(mu_);
  const Session* s = Find(header, nullptr);
  return s ? s->desk : 0;
}

int Gate::DeskOf(std::string_view header, std::string_view key) const {
  if (key.empty()) return 0;
  std::lock_guard<std::mutex> g(mu_);
  const Session* s = Find(header, &key);
  return s ? s->desk : 0;
}

Gate::Opened Gate::OpenSession(const std::function<bool(int desk)>& in_use) {
  Opened out;
  std::string id = RandomHex(32);
  out.key = RandomHex(32);
  std::vector<int> desks;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& s : sessions_) desks.push_back(s.desk);
  }
  // Asked without our lock: the guard takes locks of its own.
  int victim = 0;
  if (desks.size() >= kMaxSessions) {
    victim = desks.front();
    if (in_use)
      for (int d : desks)
        if (!in_use(d)) {
          victim = d;
          break;
        }
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    if (sessions_.size() >= kMaxSessions) {
      auto it = std::find_if(sessions_.begin(), sessions_.end(),
                             [victim](const Session& s) { return s.desk == victim; });
      if (it == sessions_.end()) it = sessions_.begin();
      out.ended = it->desk;
      sessions_.erase(it);
    }
    out.desk = next_desk_++;
    sessions_.push_back({id, out.key, out.desk});
  }
  out.set_cookie = CookieName() + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  return out;
}

Verdict Gate::Check(const RequestFacts& r) const {
  if (!HostAllowed(r.host)) return Verdict::WrongHost;
  const bool reading = r.method == "GET" || r.method == "HEAD";
  if (reading && r.path == "/" && !r.token.empty())
    return SameSecret(r.token, token_) ? Verdict::OpenSession : Verdict::NoSession;
  const bool api = r.path.compare(0, kApiPrefix.size(), kApiPrefix) == 0;
  if ((api ? DeskOf(r.cookie, r.key) : DeskOf(r.cookie)) == 0) return Verdict::NoSession;
  if (reading) return Verdict::Pass;
  // A browser sends a JSON body or our own header to another origin only after asking it
  // (a pre-flight the console never grants), so a request with both came from our page.
  std::string_view type = r.content_type;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (!rt::EqualNoCase(type, "application/json")) return Verdict::CrossSite;
  if (r.console_header != "1") return Verdict::CrossSite;
  if (!r.origin.empty() && !OriginAllowed(r.origin)) return Verdict::CrossSite;
  if (!r.fetch_site.empty() && r.fetch_site != "same-origin") return Verdict::CrossSite;
  return Verdict::Pass;
}

}  // namespace console
