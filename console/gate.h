// Who may use the console: only the browser that presented the token printed at start, and
// only requests that come from the console's own page.
//
// The token admits a browser once; a session cookie (HttpOnly, SameSite=Strict) carries it
// after that. Cookies do not tell ports apart: the browser also sends ours to any other web
// server on 127.0.0.1, whose owner could replay it. So the cookie alone admits nothing but the
// page's own files: every API request (reads too) must also carry the session's key, which the
// page got in the fragment of the address it was sent to when the token opened the session and
// keeps in its tab's storage (per origin, so no page on another port can read it). State-changing
// requests must moreover show that they come from our own page (JSON body, our own request
// header, our own origin).
//
// A session outlives a restart of the program with the same token: the cookie's value carries
// a mark of the token, and the key is derived from the token and the cookie, so the program,
// started again, knows a session of an earlier run (of this token) and takes it up again. The
// sessions of the present run are only those it opened: one it ended stays ended.
//
// Every answer says whose it is, by two marks that admit nothing and tell nothing of the token:
// one of the token and one of a secret of the data folder that a new token leaves alone. A page
// refused by a program with its own folder's mark and another token's is told that the console
// has a new token; one refused by a program of another folder (started on the port while its
// own is stopped) waits for its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rt/mutex.h"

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
  std::string key;             // the session's key: "X-Console-Key", or the "key" parameter
};

// Where the page's own files end and the API (which needs the session's key) begins.
constexpr std::string_view kApiPrefix = "/api/";

enum class Verdict {
  Pass,           // serve it
  OpenSession,    // the right token: set a new session cookie and send the browser to "/"
  WrongHost,      // a Host that is not this console (a rebound DNS name, a proxy)
  NoSession,      // no token, a wrong token, no valid session cookie, or an API request
                  // without that session's key
  CrossSite,      // a state-changing request that did not come from our page
  ResumeSession,  // an API request of a session of an earlier run of this token: take it up
                  // again (ResumeSession), then serve it
};

const char* VerdictText(Verdict v);

class Gate {
 public:
  // `folder`: the data folder's secret (kept with the token); empty: one of this run only.
  explicit Gate(std::string token, std::string folder = "");

  const std::string& Token() const { return token_; }
  // What the console's answers are known by (header kIdHeader): a mark of its token, the same
  // in every run with that token, that admits nothing and tells nothing of the token. A page
  // refused by a console of another mark and another FolderId met another program on its port,
  // not the end of its session: it waits for its own.
  const std::string& Id() const { return id_; }
  static constexpr const char* kIdHeader = "X-Console-Id";
  // The data folder's mark (header kFolderHeader): the same in every run on that folder, whatever
  // its token; with another Id it tells a page that its program came back with a new token.
  const std::string& FolderId() const { return folder_id_; }
  static constexpr const char* kFolderHeader = "X-Console-Folder";
  // The page's files that any browser gets, session or not: what the refusal of the page needs
  // to wait for the tab's own program (they hold nothing of a session).
  static bool OpenFile(std::string_view path);
  // The port the console listens on: Host and Origin must name it.
  void SetPort(int port) { port_ = port; }
  int Port() const { return port_; }

  Verdict Check(const RequestFacts& r) const;

  // A new session: the Set-Cookie value that carries it and the key its page must send.
  struct Opened {
    std::string set_cookie;
    std::string key;
    int desk = 0;   // its desk
    int ended = 0;  // the desk of a session pushed out to make room (0: none)
  };
  // Opens a session. Past kMaxSessions one goes: the oldest whose desk `in_use` does not claim
  // (nobody logged in there), else the oldest.
  Opened OpenSession(const std::function<bool(int desk)>& in_use = nullptr);
  // The session for the token's request (Check said OpenSession). The cookie belongs to the
  // browser, not to one of its tabs: a browser whose cookie shows a live session gets that
  // session (its key and desk, no new cookie), so that its other tabs keep working and share
  // its windows and operator; any other browser gets a new session (OpenSession).
  Opened TokenSession(std::string_view cookie_header,
                      const std::function<bool(int desk)>& in_use = nullptr);
  // Takes up again the earlier run's session that the cookie header and key show (Check said
  // ResumeSession); its desk is new. The same past-kMaxSessions rule as OpenSession.
  Opened ResumeSession(std::string_view cookie_header, std::string_view key,
                       const std::function<bool(int desk)>& in_use = nullptr);
  // The desk (console session, from 1) of the cookie header's valid session; 0 when none.
  int DeskOf(std::string_view cookie_header) const;
  // The same, when `key` is also that session's key: what an API request must show.
  int DeskOf(std::string_view cookie_header, std::string_view key) const;
  // The cookie's name (it carries the port: two consoles on one host keep their own).
  std::string CookieName() const;
  // The session of the cookie header and key asked something now (rt::GetClock's time); its
  // desk, 0 when none.
  int Heard(std::string_view cookie_header, std::string_view key);
  // Ends the sessions whose page has asked nothing for `quiet_ms` (closed, or its machine
  // asleep) and returns their desks.
  std::vector<int> EndQuiet(int64_t quiet_ms);

  static constexpr size_t kMaxSessions = 32;

 private:
  bool HostAllowed(std::string_view host) const;
  bool OriginAllowed(std::string_view origin) const;

  // The session cookie's values: this run's mark, random digits and a mark of the token.
  std::string NewSessionId() const;
  bool MarkedByToken(std::string_view id) const;
  std::string KeyFor(std::string_view id) const;
  std::string Mac(std::string_view text) const;  // of the token, in hex
  // The value of our cookie in the header that is a session of an earlier run whose key is
  // `key`; empty when none.
  std::string FormerSession(std::string_view cookie_header, std::string_view key) const;
  Opened AddSession(const std::string& id, const std::string& key,
                    const std::function<bool(int desk)>& in_use);
  // Our cookie's values in a Cookie header.
  std::vector<std::string_view> CookieValues(std::string_view cookie_header) const;

  std::string token_;
  std::string run_;  // this run's mark on its sessions
  std::string id_;   // Id()
  std::string folder_id_;  // FolderId()
  int port_ = 0;
  mutable rt::Mutex mu_{rt::LockRank::kLeaf, "the console's sessions"};
  struct Session {
    std::string id;   // the cookie's value
    std::string key;  // the page's key
    int desk = 0;
    int64_t heard_ms = 0;  // when its page last asked something
  };
  // The session of the cookie header (and of `key`, unless null); mu_ held.
  const Session* Find(std::string_view cookie_header, const std::string_view* key) const;
  std::deque<Session> sessions_;
  int next_desk_ = 1;
};

// Compares in time that does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace console
