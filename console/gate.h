// Who may use the console: only the browser that presented the token printed at start, and
// only requests that come from the console's own page.
//
// The token admits a browser once; a session cookie (HttpOnly, SameSite=Strict) carries it
// after that. SameSite does not tell ports apart, so a page served by another program on this
// machine counts as the same site: state-changing requests must also show that they come from
// our own page (JSON body, our own request header, our own origin).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace console {

// `bytes` random bytes from the kernel as lower-case hex.
std::string RandomHex(size_t bytes);

// What the gate looks at in a request (header values as sent; empty when absent).
struct RequestFacts {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string token;   // the "token" query parameter
  std::string host;
  std::string origin;
  std::string cookie;
  std::string content_type;
  std::string console_header;  // "X-Console"
  std::string fetch_site;      // "Sec-Fetch-Site"
};

enum class Verdict {
  Pass,         // serve it
  OpenSession,  // the right token: set a new session cookie and send the browser to "/"
  WrongHost,    // a Host that is not this console (a rebound DNS name, a proxy)
  NoSession,    // no token, a wrong token or no valid session cookie
  CrossSite,    // a state-changing request that did not come from our page
};

const char* VerdictText(Verdict v);

class Gate {
 public:
  explicit Gate(std::string token);

  const std::string& Token() const { return token_; }
  // The port the console listens on: Host and Origin must name it.
  void SetPort(int port) { port_ = port; }
  int Port() const { return port_; }

  Verdict Check(const RequestFacts& r) const;

  // Opens a session and returns the Set-Cookie value that carries it. A session it pushes out
  // (the oldest, past kMaxSessions) gives its desk number in `ended` (else 0).
  std::string OpenSession(int* ended = nullptr);
  // The desk (console session, from 1) of the cookie header's valid session; 0 when none.
  int DeskOf(std::string_view cookie_header) const;
  // The cookie's name (it carries the port: two consoles on one host keep their own).
  std::string CookieName() const;

  static constexpr size_t kMaxSessions = 32;  // the oldest goes first

 private:
  bool HostAllowed(std::string_view host) const;
  bool OriginAllowed(std::string_view origin) const;
  bool SessionValid(std::string_view cookie_header) const { return DeskOf(cookie_header) != 0; }

  std::string token_;
  int port_ = 0;
  mutable std::mutex mu_;
  struct Session {
    std::string id;
    int desk = 0;
  };
  std::deque<Session> sessions_;
  int next_desk_ = 1;
};

// Compares in time that does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace console
