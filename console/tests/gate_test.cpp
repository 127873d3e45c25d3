#include "console/gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "console/console.h"
#include "rt/clock.h"
#include "rt/tests/temp_folder.h"

namespace {

using console::Gate;
using console::RequestFacts;
using console::Verdict;

RequestFacts Facts(std::string method, std::string path, std::string token, std::string host,
                   std::string origin = "", std::string cookie = "", std::string type = "",
                   std::string header = "", std::string site = "", std::string key = "") {
  RequestFacts r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.token = std::move(token);
  r.host = std::move(host);
  r.origin = std::move(origin);
  r.cookie = std::move(cookie);
  r.content_type = std::move(type);
  r.console_header = std::move(header);
  r.fetch_site = std::move(site);
  r.key = std::move(key);
  return r;
}

// The cookie value of a Set-Cookie line ("name=value; Path=/; ...").
std::string CookieOf(const std::string& set_cookie) {
  return set_cookie.substr(0, set_cookie.find(';'));
}

TEST(Gate, AdmitsOnlyTheTokenHolderAndOnlyOurOwnPageChangesState) {
  Gate gate("s3cret");
  gate.SetPort(8025);
  const Gate::Opened opened = gate.OpenSession();
  const std::string set = opened.set_cookie, key = opened.key;
  const std::string other_key = gate.OpenSession().key;  // another browser's
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  const std::string cookie = CookieOf(set);
  ASSERT_EQ(cookie.rfind("ms_console_8025=", 0), 0u);
  const std::string host = "127.0.0.1:8025", origin = "http://127.0.0.1:8025";
  const std::string json = "application/json";

  struct Case {
    const char* what;
    RequestFacts r;
    Verdict want;
  };
  const Case cases[] = {
      {"token opens a session", Facts("GET", "/", "s3cret", host), Verdict::OpenSession},
      {"token by localhost", Facts("GET", "/", "s3cret", "LOCALHOST:8025"), Verdict::OpenSession},
      {"wrong token", Facts("GET", "/", "s3creT", host), Verdict::NoSession},
      {"token prefix", Facts("GET", "/", "s3cre", host), Verdict::NoSession},
      {"token elsewhere than /", Facts("GET", "/api/state", "s3cret", host), Verdict::NoSession},
      {"nothing", Facts("GET", "/", "", host), Verdict::NoSession},
      {"a rebound name", Facts("GET", "/", "s3cret", "evil.example:8025"), Verdict::WrongHost},
      {"another port", Facts("GET", "/", "", "127.0.0.1:8026", "", cookie), Verdict::WrongHost},
      {"no host", Facts("GET", "/", "", "", "", cookie), Verdict::WrongHost},
      {"session", Facts("GET", "/api/state", "", host, "", cookie, "", "", "", key), Verdict::Pass},
      {"the page's files need only the cookie", Facts("GET", "/console.js", "", host, "", cookie),
       Verdict::Pass},
      {"what the refusal of the page runs, without a session",
       Facts("GET", "/refused.js", "", host), Verdict::Pass},
      {"the key's module, without a session", Facts("GET", "/key.js", "", host), Verdict::Pass},
      {"the page's script, without a session", Facts("GET", "/console.js", "", host),
       Verdict::NoSession},
      {"the refusal's own page, without a session", Facts("GET", "/refused.html", "", host),
       Verdict::NoSession},
      {"an open file by a rebound name", Facts("GET", "/refused.js", "", "evil.example:8025"),
       Verdict::WrongHost},
      {"read without the key (a replayed cookie)", Facts("GET", "/api/state", "", host, "", cookie),
       Verdict::NoSession},
      {"read with another session's key",
       Facts("GET", "/api/picture", "", host, "", cookie, "", "", "", other_key),
       Verdict::NoSession},
      {"key without the cookie", Facts("GET", "/api/state", "", host, "", "", "", "", "", key),
       Verdict::NoSession},
      {"session among cookies", Facts("GET", "/", "", host, "", "a=1; " + cookie + "; b=2"),
       Verdict::Pass},
      {"stale then good", Facts("GET", "/", "", host, "", "ms_console_8025=0; " + cookie),
       Verdict::Pass},
      {"unknown session", Facts("GET", "/", "", host, "", "ms_console_8025=00ff"),
       Verdict::NoSession},
      {"session of another port",
       Facts("GET", "/", "", host, "", "ms_console_8026=" + cookie.substr(16)), Verdict::NoSession},
      {"page post", Facts("POST", "/api/input", "", host, origin, cookie, json, "1", "same-origin", key),
       Verdict::Pass},
      {"page post without the key",
       Facts("POST", "/api/input", "", host, origin, cookie, json, "1", "same-origin"),
       Verdict::NoSession},
      {"page post, type with charset",
       Facts("POST", "/api/input", "", host, origin, cookie, "application/json; charset=utf-8",
             "1", "", key),
       Verdict::Pass},
      {"post without origin (not a browser)",
       Facts("POST", "/api/input", "", host, "", cookie, json, "1", "", key), Verdict::Pass},
      {"post without session", Facts("POST", "/api/input", "", host, origin, "", json, "1"),
       Verdict::NoSession},
      {"form post", Facts("POST", "/api/input", "", host, origin, cookie, "text/plain", "1", "", key),
       Verdict::CrossSite},
      {"post without our header", Facts("POST", "/api/input", "", host, origin, cookie, json, "", "", key),
       Verdict::CrossSite},
      {"post from another port",
       Facts("POST", "/api/input", "", host, "http://127.0.0.1:9999", cookie, json, "1", "", key),
       Verdict::CrossSite},
      {"post from null origin", Facts("POST", "/api/input", "", host, "null", cookie, json, "1", "", key),
       Verdict::CrossSite},
      {"post from the same site",
       Facts("POST", "/api/input", "", host, origin, cookie, json, "1", "same-site", key),
       Verdict::CrossSite},
      {"put", Facts("PUT", "/api/input", "", host, "http://x", cookie, json, "1", "", key),
       Verdict::CrossSite},
  };
  for (const auto& c : cases) EXPECT_EQ(gate.Check(c.r), c.want) << c.what;
}

TEST(Gate, KeepsABoundedNumberOfSessionsDroppingTheOldestNobodyIsLoggedInAt) {
  Gate gate("t");
  gate.SetPort(1);
  RequestFacts first = Facts("GET", "/api/state", "", "127.0.0.1:1");
  Gate::Opened o = gate.OpenSession();
  first.cookie = CookieOf(o.set_cookie);
  first.key = o.key;
  RequestFacts second = first;
  o = gate.OpenSession();
  second.cookie = CookieOf(o.set_cookie);
  second.key = o.key;
  for (size_t i = 2; i < Gate::kMaxSessions; ++i) gate.OpenSession();
  EXPECT_EQ(gate.Check(first), Verdict::Pass);
  // Desk 1 has an operator logged in: desk 2, the oldest of the others, makes room.
  const auto logged_in = [](int desk) { return desk == 1; };
  EXPECT_EQ(gate.OpenSession(logged_in).ended, 2);
  EXPECT_EQ(gate.Check(first), Verdict::Pass);
  EXPECT_EQ(gate.Check(second), Verdict::NoSession);
  // With everybody logged in, the oldest goes.
  EXPECT_EQ(gate.OpenSession([](int) { return true; }).ended, 1);
  EXPECT_EQ(gate.Check(first), Verdict::NoSession);
  // An ended session is not taken up again in the run that ended it.
  EXPECT_EQ(gate.ResumeSession(first.cookie, first.key).desk, 0);
}

// The program started again with the same token takes the page's session up again, at a new
// desk; another token, a wrong key or a made-up cookie does not.
TEST(Gate, ASessionOutlivesARestartWithTheSameToken) {
  Gate before("s3cret");
  before.SetPort(8025);
  const Gate::Opened o = before.OpenSession();
  const std::string cookie = CookieOf(o.set_cookie), host = "127.0.0.1:8025";
  const RequestFacts read = Facts("GET", "/api/state", "", host, "", cookie, "", "", "", o.key);
  const RequestFacts post = Facts("POST", "/api/input", "", host, "http://127.0.0.1:8025", cookie,
                                  "application/json", "1", "same-origin", o.key);
  const RequestFacts form = Facts("POST", "/api/input", "", host, "http://127.0.0.1:8025", cookie,
                                  "text/plain", "1", "", o.key);

  // Another token refuses the page, and its answers carry another mark: the page met another
  // program, not the end of its session. The mark holds no part of the token.
  Gate other("another");
  other.SetPort(8025);
  EXPECT_EQ(other.Check(read), Verdict::NoSession);
  EXPECT_EQ(other.Check(Facts("GET", "/console.js", "", host, "", cookie)), Verdict::NoSession);
  EXPECT_NE(other.Id(), before.Id());
  EXPECT_EQ(before.Id().size(), 16u);
  EXPECT_EQ(before.Id().find("s3cret"), std::string::npos);

  Gate after("s3cret");
  after.SetPort(8025);
  EXPECT_EQ(after.Id(), before.Id());
  EXPECT_NE(after.FolderId(), before.FolderId());  // no folder's secret: one of each run
  EXPECT_EQ(after.Check(Facts("GET", "/console.js", "", host, "", cookie)), Verdict::Pass);
  RequestFacts wrong = read;
  wrong.key[0] = wrong.key[0] == '0' ? '1' : '0';
  EXPECT_EQ(after.Check(wrong), Verdict::NoSession);
  RequestFacts forged = read;
  forged.cookie[forged.cookie.size() - 1] ^= 1;
  EXPECT_EQ(after.Check(forged), Verdict::NoSession);
  EXPECT_EQ(after.Check(form), Verdict::CrossSite);  // still only from our page
  EXPECT_EQ(after.Check(post), Verdict::ResumeSession);
  ASSERT_EQ(after.Check(read), Verdict::ResumeSession);
  const int desk = after.ResumeSession(read.cookie, read.key).desk;
  EXPECT_GT(desk, 0);
  EXPECT_EQ(after.ResumeSession(read.cookie, read.key).desk, desk);  // once
  EXPECT_EQ(after.Check(read), Verdict::Pass);
  EXPECT_EQ(after.DeskOf(cookie, o.key), desk);
}

// A session whose page has asked nothing for the quiet time ends (its page was closed); one that
// asked within it stays, and an ended one is not taken up again.
TEST(Gate, ASessionWhosePageAsksNothingEnds) {
  rt::ScopedManualClock clock;
  Gate gate("t");
  gate.SetPort(1);
  const Gate::Opened asking = gate.OpenSession(), closed = gate.OpenSession();
  const std::string cookie = CookieOf(asking.set_cookie);
  EXPECT_TRUE(gate.EndQuiet(90000).empty());
  clock->Advance(89999);
  EXPECT_EQ(gate.Heard(cookie, asking.key), asking.desk);
  EXPECT_EQ(gate.Heard(cookie, ""), 0);
  EXPECT_TRUE(gate.EndQuiet(90000).empty());
  clock->Advance(1);
  EXPECT_EQ(gate.EndQuiet(90000), std::vector<int>{closed.desk});
  EXPECT_EQ(gate.DeskOf(CookieOf(closed.set_cookie), closed.key), 0);
  EXPECT_EQ(gate.Heard(CookieOf(closed.set_cookie), closed.key), 0);
  EXPECT_EQ(gate.ResumeSession(CookieOf(closed.set_cookie), closed.key).desk, 0);
  EXPECT_EQ(gate.DeskOf(cookie, asking.key), asking.desk);
  clock->Advance(90000);
  EXPECT_EQ(gate.EndQuiet(90000), std::vector<int>{asking.desk});
}

// The token opened in another tab of a browser with a live session: the cookie is the
// browser's, so that tab joins the session (same desk and key, no new cookie) and the first tab
// keeps working. A browser without one, or whose session ended, gets a new session.
TEST(Gate, TheTokenInAnotherTabOfTheBrowserJoinsItsSession) {
  rt::ScopedManualClock clock;
  Gate gate("t");
  gate.SetPort(1);
  const Gate::Opened first = gate.TokenSession("");
  ASSERT_GT(first.desk, 0);
  ASSERT_FALSE(first.set_cookie.empty());
  const std::string cookie = CookieOf(first.set_cookie);
  clock->Advance(60000);
  const Gate::Opened second = gate.TokenSession("other=1; " + cookie);
  EXPECT_EQ(second.desk, first.desk);
  EXPECT_EQ(second.key, first.key);
  EXPECT_TRUE(second.set_cookie.empty());  // the first tab's cookie stays
  EXPECT_EQ(gate.DeskOf(cookie, first.key), first.desk);
  // The token request counts as the page asking.
  clock->Advance(30000);
  EXPECT_TRUE(gate.EndQuiet(90000).empty());

  struct Case {
    const char* what;
    std::string cookie;
  };
  std::string forged = cookie;
  forged.back() = forged.back() == '0' ? '1' : '0';
  const Gate::Opened ended = gate.OpenSession();
  clock->Advance(90000);
  gate.Heard(cookie, first.key);
  ASSERT_EQ(gate.EndQuiet(90000), std::vector<int>{ended.desk});
  const Case fresh[] = {{"no cookie", ""},
                        {"a forged cookie", forged},
                        {"the cookie of an ended session", CookieOf(ended.set_cookie)}};
  for (const Case& c : fresh) {
    SCOPED_TRACE(c.what);
    const Gate::Opened o = gate.TokenSession(c.cookie);
    EXPECT_GT(o.desk, ended.desk);
    EXPECT_FALSE(o.set_cookie.empty());
    EXPECT_NE(o.key, first.key);
  }
}

TEST(Gate, TokensAreRandomHex) {
  const std::string a = console::RandomHex(16), b = console::RandomHex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Switches, ChooseThePortOrTurnTheConsoleOff) {
  struct Case {
    std::vector<std::string> args;
    bool on;
    int port;
    bool error;
    int64_t quiet_ms = 90000;
  };
  const Case cases[] = {
      {{}, true, console::kDefaultPort, false},
      {{"/console=9000"}, true, 9000, false},
      {{"/CONSOLE=0"}, true, 0, false},
      {{"/noconsole"}, false, 0, false},
      {{"/console=9000", "/NoConsole"}, false, 0, false},
      {{"/console=abc"}, false, 0, true},
      {{"/console="}, false, 0, true},
      {{"/console=70000"}, false, 0, true},
      {{"/console=-1"}, false, 0, true},
      {{"/consolequiet=12"}, true, console::kDefaultPort, false, 12000},
      {{"/consolequiet=86400"}, true, console::kDefaultPort, false, 86400000},
      {{"/consolequiet=2"}, false, 0, true},
      {{"/consolequiet=86401"}, false, 0, true},
      {{"/consolequiet=9s"}, false, 0, true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto o = console::OptionsFromSwitches(rt::Switches(c.args), &error);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.has_value(), c.on) << what;
    if (o) {
      EXPECT_EQ(o->port, c.port) << what;
      EXPECT_EQ(o->quiet_ms, c.quiet_ms) << what;
    }
    EXPECT_EQ(!error.empty(), c.error) << what;
  }
}

// The data folder's mark stays when its token changes, and tells nothing of either secret; another
// folder's differs.
TEST(Gate, TheFolderMarkOutlivesANewToken) {
  const std::string folder(32, 'a'), token = "s3cret";
  Gate before(token, folder), renewed("n3w", folder), other(token, std::string(32, 'b'));
  EXPECT_EQ(renewed.FolderId(), before.FolderId());
  EXPECT_NE(renewed.Id(), before.Id());
  EXPECT_NE(other.FolderId(), before.FolderId());
  EXPECT_EQ(other.Id(), before.Id());
  EXPECT_EQ(before.FolderId().size(), 16u);
  EXPECT_NE(before.FolderId(), before.Id());
  EXPECT_EQ(folder.find(before.FolderId()), std::string::npos);
}

// The token kept in the data folder: the same at the next start, a new one when asked or when
// the file holds none, owner-only; none kept where the file cannot be written.
TEST(KeptToken, StaysAcrossStartsUntilANewOneIsAsked) {
  rt_test::TempFolder dir;
  const std::string file = dir / "ConsoleToken.txt";
  std::string folder, again;
  const std::string first = console::KeptToken(file, false, &folder);
  ASSERT_EQ(first.size(), 32u);
  ASSERT_EQ(folder.size(), 32u);
  EXPECT_NE(folder, first);
  EXPECT_EQ(console::KeptToken(file, false, &again), first);
  EXPECT_EQ(again, folder);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new token leaves the folder's secret as it was.
  const std::string renewed = console::KeptToken(file, true, &again);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(again, folder);
  EXPECT_EQ(console::KeptToken(file, false, &again), renewed);
  EXPECT_EQ(again, folder);
  // The file of an earlier version (the token alone) keeps its token and gets a secret.
  std::ofstream(file) << first << "\n";
  EXPECT_EQ(console::KeptToken(file, false, &again), first);
  EXPECT_EQ(again.size(), 32u);
  EXPECT_NE(again, folder);
  const std::string kept = again;
  EXPECT_EQ(console::KeptToken(file, false, &again), first);
  EXPECT_EQ(again, kept);
  std::ofstream(file) << "not a token\n";
  const std::string replaced = console::KeptToken(file, false);
  EXPECT_EQ(replaced.size(), 32u);
  EXPECT_NE(replaced, renewed);
  EXPECT_EQ(console::KeptToken(dir / "missing/ConsoleToken.txt", false, &again), "");
  EXPECT_EQ(again, "");
}

}  // namespace
