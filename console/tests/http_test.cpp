// The console over HTTP: who gets in, what a foreign page cannot do, what is served, where it
// listens.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/assets.h"
#include "console/front_door.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "test_window.h"

namespace {

using console_test::PageClient;
using console_test::RunningWindow;

class ConsoleHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Attach("test");
    console::Options o;
    o.port = 0;
    ASSERT_TRUE(console_.Start(o)) << console_.Error();
  }
  void TearDown() override {
    console_.Stop();
    rt::Detach();
  }
  console::Console console_;
};

TEST_F(ConsoleHttp, WithoutTheTokenEverythingIsForbidden) {
  PageClient page(console_);
  std::set<std::string> marks;  // what each refusal says it comes from
  for (const char* path : {"/", "/console.js", "/api/state", "/api/picture?name=x", "/nothing",
                           "/?token=wrong", "/?token="}) {
    auto r = page.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->get_header_value("Set-Cookie"), "") << path;
    marks.insert(r->get_header_value("X-Console-Id"));
  }
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.begin()->size(), 16u);
  // The page's address refused is a page that waits for the tab's own program (its scripts are
  // served to anyone); what else is refused says why in a line.
  auto refusal = page.Get("/");
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(refusal->body.find("Forbidden: open the console with the address and token"),
            std::string::npos);
  EXPECT_NE(refusal->body.find("src=\"/refused.js\""), std::string::npos);
  EXPECT_EQ(refusal->get_header_value("X-Console-Folder").size(), 16u);
  for (const char* path : {"/refused.js", "/key.js"}) {
    auto r = page.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_NE(r->get_header_value("Content-Type").find("javascript"), std::string::npos);
  }
  EXPECT_EQ(page.Get("/api/state")->get_header_value("Content-Type").find("text/html"),
            std::string::npos);
  auto r = page.Post("/api/tray", R"({"button":"left"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  // A name that points at this machine is not enough (DNS rebinding).
  httplib::Headers rebound{{"Host", "attacker.example:" + std::to_string(console_.Port())}};
  r = page.Raw().Get(("/?token=" + console_.Token()).c_str(), rebound);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST_F(ConsoleHttp, TheTokenOpensASessionThatServesThePage) {
  PageClient page(console_);
  auto r = page.Raw().Get(("/?token=" + console_.Token()).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location").rfind("/#key=", 0), 0u);
  ASSERT_TRUE(page.Login(console_.Token()));
  r = page.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  r = page.Get("/console.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Type").find("javascript"), std::string::npos);
  r = page.Get("/missing.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(console_.Address(),
            "http://127.0.0.1:" + std::to_string(console_.Port()) + "/?token=" + console_.Token());
}

TEST_F(ConsoleHttp, AForeignPageCannotChangeStateEvenWithTheCookie) {
  RunningWindow w;
  PageClient page(console_);
  ASSERT_TRUE(page.Login(console_.Token()));
  const int id = w->Id();
  const std::string body = R"({"window":)" + std::to_string(id) + R"(,"feq":)" +
                           std::to_string(w->ok_feq) + R"(,"event":"accepted"})";
  const std::string port = std::to_string(page.Port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    const char* type;
  };
  const Case refused[] = {
      {"form post",
       {{"Cookie", page.Cookie()}, {"X-Console-Key", page.Key()}, {"Origin", "http://127.0.0.1:" + port}},
       "text/plain"},
      {"another origin",
       {{"Cookie", page.Cookie()}, {"X-Console", "1"}, {"X-Console-Key", page.Key()},
        {"Origin", "http://127.0.0.1:1"}},
       "application/json"},
      {"no header", {{"Cookie", page.Cookie()}, {"X-Console-Key", page.Key()}}, "application/json"},
      {"same site, not same origin",
       {{"Cookie", page.Cookie()}, {"X-Console", "1"}, {"X-Console-Key", page.Key()},
        {"Sec-Fetch-Site", "same-site"}},
       "application/json"},
      {"the cookie replayed without the page's key",
       {{"Cookie", page.Cookie()}, {"X-Console", "1"}, {"Origin", "http://127.0.0.1:" + port}},
       "application/json"},
  };
  for (const auto& c : refused) {
    auto r = page.Raw().Post("/api/input", c.headers, body, c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  auto r = page.Post("/api/input", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  ASSERT_TRUE(w.WaitEvents(1));
  // Only the page's own request reached the window.
  auto log = w->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].feq, w->ok_feq);
}

TEST_F(ConsoleHttp, RequestSizesAreBounded) {
  PageClient page(console_);
  ASSERT_TRUE(page.Login(console_.Token()));
  auto r = page.Post("/api/input", std::string(console::Options().max_body + 1, ' '));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  r = page.Get("/api/picture?name=" + std::string(300, 'a'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  r = page.Get("/api/state?since=x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST_F(ConsoleHttp, PicturesHaveAPlaceholderOrComeFromTheSource) {
  PageClient page(console_);
  ASSERT_TRUE(page.Login(console_.Token()));
  auto r = page.Get("/api/picture?name=~SERVER.ICO");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(r->body.find(">SE<"), std::string::npos);
  console_.SetPictureSource([](const std::string& name) -> std::optional<console::Picture> {
    if (name == "logo") return console::Picture{"image/png", "PNGDATA"};
    return std::nullopt;
  });
  r = page.Get("/api/picture?name=logo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "PNGDATA");
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
}

TEST_F(ConsoleHttp, ListensOnLoopbackOneOnlyAndAPortInUseIsReported) {
  // Another address of the loopback net reaches nothing.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(console_.Port()));
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(s);

  console::Console second;
  console::Options o;
  o.port = console_.Port();
  EXPECT_FALSE(second.Start(o));
  EXPECT_NE(second.Error().find(std::to_string(o.port)), std::string::npos);
  EXPECT_NE(second.Error().find("Address already in use"), std::string::npos) << second.Error();
  EXPECT_NE(second.Error().find("/console=PORT"), std::string::npos);  // the way out
  EXPECT_FALSE(second.Running());
}

// Clients that send their request a byte at a time hold no request thread: the operator logs
// in and loads the page beside 40 of them before any of them is cut (were they holding the
// request threads, the page would wait for their cut), and each is cut with 408 once its request
// has taken longer than the deadline, not before.
TEST(ConsoleDoor, SlowClientsNeitherLockTheOperatorOutNorOutliveTheDeadline) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  };
  rt::Attach("test");
  console::Console console;
  console::Options o;
  o.port = 0;
  o.request_ms = 6000;
  ASSERT_TRUE(console.Start(o)) << console.Error();
  std::vector<int> slow;
  const auto opened = Clock::now();
  for (int i = 0; i < 40; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(console.Port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 16);
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int t = 0; t < 40 && !stop; ++t) {
      for (int fd : slow) send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the clients' own pace
    }
  });
  {
    PageClient page(console);
    ASSERT_TRUE(page.Login(console.Token()));
    auto r = page.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(ms(opened), o.request_ms);
  }
  for (int fd : slow) {
    std::string got;
    char buf[512];
    while (ms(opened) < o.request_ms + 8000) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << got;
    close(fd);
  }
  const int64_t cut = ms(opened);
  EXPECT_GE(cut, o.request_ms);
  EXPECT_LT(cut, o.request_ms + 8000);
  stop = true;
  trickle.join();
  console.Stop();
  rt::Detach();
}

TEST(ConsoleAssets, EveryFileThePageLoadsIsBuiltIn) {
  // Each "/x.js" or "./x.js" named by the page's files must be served.
  std::set<std::string> named;
  const std::regex ref(
      R"re((?:src|href)="(/[a-z0-9_-]+\.(?:js|css))"|from '\.(/[a-z0-9_-]+\.js)')re");
  for (const char* path :
       {"/", "/console.js", "/render.js", "/controls.js", "/list.js", "/menus.js"}) {
    const console::Asset* a = console::FindAsset(path);
    ASSERT_NE(a, nullptr) << path;
    std::string text(a->data);
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it)
      named.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  EXPECT_GE(named.size(), 5u);
  for (const auto& n : named) EXPECT_NE(console::FindAsset(n), nullptr) << n;
}

}  // namespace

namespace {

// The trace's lines while it lives (the calling thread attached to the runtime meanwhile).
class TraceLines {
 public:
  TraceLines() {
    rt::Attach("test");
    id_ = rt::AddTraceCapture([this](std::string_view line) {
      std::lock_guard<std::mutex> g(m_);
      lines_.emplace_back(line);
    });
  }
  ~TraceLines() {
    rt::RemoveTraceCapture(id_);
    rt::Detach();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
  int id_ = 0;
};

// The trace may go to a file others can read: the console's line there carries no token.
TEST(ConsoleTrace, TheAddressLineInTheTraceHasNoToken) {
  TraceLines trace;
  console::Console c;
  ASSERT_TRUE(console::StartFromSwitches(c, rt::Switches({"/console=0"})));
  c.Stop();
  bool said = false;
  for (const std::string& line : trace.Lines()) {
    EXPECT_EQ(line.find(c.Token()), std::string::npos) << line;
    said = said || line.find("Console: http://127.0.0.1:") != std::string::npos;
  }
  EXPECT_TRUE(said);
}

// The quiet time given at the start: its least and its most start the console, a second past
// either does not, and the trace says why.
TEST(ConsoleStart, TheQuietTimesLeastAndMostStartTheConsoleAndASecondPastThemDoesNot) {
  TraceLines trace;
  const struct {
    const char* seconds;
    bool starts;
  } cases[] = {{"3", true}, {"86400", true}, {"2", false}, {"86401", false}};
  for (const auto& k : cases) {
    const std::string quiet = std::string("/consolequiet=") + k.seconds;
    console::Console c;
    EXPECT_EQ(console::StartFromSwitches(c, rt::Switches({"/console=0", quiet})), k.starts)
        << quiet;
    EXPECT_EQ(c.Port() != 0, k.starts) << quiet;
    c.Stop();
    const std::string refusal =
        "Console: not started: " + quiet + " is not a number of seconds (3 to 86400)";
    const std::vector<std::string> lines = trace.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.ends_with(refusal); }),
              k.starts ? 0 : 1)
        << quiet;
  }
}

}  // namespace

// The door listens only on the address it is given: a host that is no dotted address is refused
// rather than taken as every interface.
TEST(ConsoleDoor, AHostThatIsNoAddressIsRefused) {
  for (const char* host : {"localhost", "", "127.0.0.256", "0x7f.1"}) {
    console::FrontDoor door;
    int port = 0;
    errno = 0;
    EXPECT_FALSE(door.Open(host, port)) << host;
    EXPECT_EQ(errno, EINVAL) << host;
  }
  console::FrontDoor door;
  int port = 0;
  ASSERT_TRUE(door.Open("127.0.0.1", port));
  EXPECT_NE(port, 0);
}
