#include "console/gate.h"

#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rt/clock.h"
#include "rt/fixed.h"
#include "rt/mutex.h"

namespace console {
namespace {

// Lower-case hexadecimal digits of the bytes.
std::string Hex(const unsigned char* bytes, size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// HMAC-SHA-256 of `text` keyed by `key`, in hex.
std::string Hmac(std::string_view key, std::string_view text) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return Hex(mac, sizeof mac);
}

}  // namespace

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
  return Hex(buf.data(), buf.size());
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
    case Verdict::ResumeSession:
      return "resume session";
  }
  return "?";
}

namespace {
constexpr size_t kRunDigits = 16, kRandomDigits = 48, kMarkDigits = 32;
}  // namespace

Gate::Gate(std::string token, std::string folder)
    : token_(std::move(token)), run_(RandomHex(kRunDigits / 2)) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "Console: libsodium cannot be set up\n");
    std::abort();
  }
  id_ = Mac("console id").substr(0, 16);
  folder_id_ = Hmac(folder.empty() ? RandomHex(16) : folder, "console folder").substr(0, 16);
}

std::string Gate::Mac(std::string_view text) const {
  return Hmac(token_, text);
}

bool Gate::OpenFile(std::string_view path) {
  return path == "/key.js" || path == "/refused.js";
}

std::string Gate::NewSessionId() const {
  const std::string body = run_ + RandomHex(kRandomDigits / 2);
  return body + Mac("session:" + body).substr(0, kMarkDigits);
}

bool Gate::MarkedByToken(std::string_view id) const {
  if (id.size() != kRunDigits + kRandomDigits + kMarkDigits) return false;
  const std::string_view body = id.substr(0, kRunDigits + kRandomDigits);
  return SameSecret(id.substr(body.size()),
                    Mac("session:" + std::string(body)).substr(0, kMarkDigits));
}

std::string Gate::KeyFor(std::string_view id) const {
  return Mac("key:" + std::string(id));
}

std::vector<std::string_view> Gate::CookieValues(std::string_view header) const {
  const std::string name = CookieName();
  std::vector<std::string_view> out;
  // "a=1; b=2": every pair with our name (a stale one may come first).
  while (!header.empty() && out.size() < 8) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    out.push_back(pair.substr(eq + 1));
  }
  return out;
}

std::string Gate::FormerSession(std::string_view header, std::string_view key) const {
  if (key.empty()) return "";
  for (std::string_view id : CookieValues(header))
    if (MarkedByToken(id) && id.substr(0, kRunDigits) != run_ && SameSecret(key, KeyFor(id)))
      return std::string(id);
  return "";
}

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
  for (std::string_view value : CookieValues(header))
    for (const auto& s : sessions_)
      if (SameSecret(s.id, value) && (!key || SameSecret(s.key, *key))) return &s;
  return nullptr;
}

int Gate::DeskOf(std::string_view header) const {
  rt::MutexGuard g(mu_);
  const Session* s = Find(header, nullptr);
  return s ? s->desk : 0;
}

int Gate::DeskOf(std::string_view header, std::string_view key) const {
  if (key.empty()) return 0;
  rt::MutexGuard g(mu_);
  const Session* s = Find(header, &key);
  return s ? s->desk : 0;
}

int Gate::Heard(std::string_view header, std::string_view key) {
  if (key.empty()) return 0;
  rt::MutexGuard g(mu_);
  Session* s = const_cast<Session*>(Find(header, &key));
  if (!s) return 0;
  s->heard_ms = rt::GetClock().MonoMs();
  return s->desk;
}

std::vector<int> Gate::EndQuiet(int64_t quiet_ms) {
  const int64_t now = rt::GetClock().MonoMs();
  std::vector<int> ended;
  rt::MutexGuard g(mu_);
  std::erase_if(sessions_, [&](const Session& s) {
    if (now - s.heard_ms < quiet_ms) return false;
    ended.push_back(s.desk);
    return true;
  });
  return ended;
}

Gate::Opened Gate::OpenSession(const std::function<bool(int desk)>& in_use) {
  const std::string id = NewSessionId();
  Opened out = AddSession(id, KeyFor(id), in_use);
  out.set_cookie = CookieName() + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  return out;
}

Gate::Opened Gate::TokenSession(std::string_view header,
                                const std::function<bool(int desk)>& in_use) {
  {
    rt::MutexGuard g(mu_);
    if (Session* s = const_cast<Session*>(Find(header, nullptr))) {
      s->heard_ms = rt::GetClock().MonoMs();
      return Opened{"", s->key, s->desk, 0};
    }
  }
  return OpenSession(in_use);
}

Gate::Opened Gate::ResumeSession(std::string_view header, std::string_view key,
                                 const std::function<bool(int desk)>& in_use) {
  const std::string id = FormerSession(header, key);
  if (id.empty()) return {};
  {
    // Two requests of the page may come at once: the first takes the session up.
    rt::MutexGuard g(mu_);
    for (const auto& s : sessions_)
      if (s.id == id) return Opened{"", s.key, s.desk, 0};
  }
  return AddSession(id, std::string(key), in_use);
}

Gate::Opened Gate::AddSession(const std::string& id, const std::string& key,
                              const std::function<bool(int desk)>& in_use) {
  Opened out;
  out.key = key;
  std::vector<int> desks;
  {
    rt::MutexGuard g(mu_);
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
    rt::MutexGuard g(mu_);
    if (sessions_.size() >= kMaxSessions) {
      auto it = std::find_if(sessions_.begin(), sessions_.end(),
                             [victim](const Session& s) { return s.desk == victim; });
      if (it == sessions_.end()) it = sessions_.begin();
      out.ended = it->desk;
      sessions_.erase(it);
    }
    for (const auto& s : sessions_)
      if (s.id == id) return Opened{"", s.key, s.desk, out.ended};
    out.desk = next_desk_++;
    sessions_.push_back({id, out.key, out.desk, rt::GetClock().MonoMs()});
  }
  return out;
}

Verdict Gate::Check(const RequestFacts& r) const {
  if (!HostAllowed(r.host)) return Verdict::WrongHost;
  const bool reading = r.method == "GET" || r.method == "HEAD";
  if (reading && r.path == "/" && !r.token.empty())
    return SameSecret(r.token, token_) ? Verdict::OpenSession : Verdict::NoSession;
  const bool api = r.path.compare(0, kApiPrefix.size(), kApiPrefix) == 0;
  bool resume = false;
  if (api) {
    resume = DeskOf(r.cookie, r.key) == 0;
    if (resume && FormerSession(r.cookie, r.key).empty()) return Verdict::NoSession;
  } else if (reading && OpenFile(r.path)) {
    return Verdict::Pass;
  } else if (DeskOf(r.cookie) == 0) {
    // The page's own files for a session of this token, of this run or an earlier one.
    const auto values = CookieValues(r.cookie);
    if (std::none_of(values.begin(), values.end(),
                     [this](std::string_view id) { return MarkedByToken(id); }))
      return Verdict::NoSession;
  }
  const Verdict pass = resume ? Verdict::ResumeSession : Verdict::Pass;
  if (reading) return pass;
  // A browser sends a JSON body or our own header to another origin only after asking it
  // (a pre-flight the console never grants), so a request with both came from our page.
  std::string_view type = r.content_type;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (!rt::EqualNoCase(type, "application/json")) return Verdict::CrossSite;
  if (r.console_header != "1") return Verdict::CrossSite;
  if (!r.origin.empty() && !OriginAllowed(r.origin)) return Verdict::CrossSite;
  if (!r.fetch_site.empty() && r.fetch_site != "same-origin") return Verdict::CrossSite;
  return pass;
}

}  // namespace console
