#include "rt/browser_open.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "rt/prompt.h"
#include "rt/thread.h"

namespace {

// Only web and mail addresses are opened; a file, a script or a program never.
TEST(BrowserOpen, OnlyWebAndMailAddresses) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://example.org/", true},   {"HTTPS://example.org/a?b=c", true},
      {"mailto:a@example.org", true},  {"http://", false},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},       {"www.example.org", false},
      {"http://x\n.example.org", false}, {"", false},
      {"data:text/html,<b>x</b>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::BrowserAddress(c.url), c.ok) << c.url;
  EXPECT_FALSE(rt::BrowserAddress("http://" + std::string(rt::kMaxBrowserAddress, 'a')));
}

TEST(BrowserOpen, AddressesWithoutSchemeAreWebAddresses) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"www.example.org", "http://www.example.org"},
      {" 127.0.0.1:8080/guide ", "http://127.0.0.1:8080/guide"},
      {"localhost:8025", "http://localhost:8025"},
      {"https://example.org", "https://example.org"},
      {"MAILTO:a@example.org", "MAILTO:a@example.org"},
      {"javascript:alert(1)", "javascript:alert(1)"},  // kept, and then refused
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::BrowserTarget(c.in), c.out) << c.in;
}

// Each desk takes what was asked for it (the program's own asks go to the first desk that
// asks), once; without a console nothing is queued.
TEST(BrowserOpen, EachDeskTakesItsOwnOnce) {
  rt::SetConsoleAttached(false);
  EXPECT_EQ(rt::OpenInBrowser("http://a.example/"), ENOENT);
  rt::SetConsoleAttached(true);
  rt::TakeBrowserOpens(1), rt::TakeBrowserOpens(2);
  const int64_t before = rt::BrowserOpenSerial();
  EXPECT_EQ(rt::OpenInBrowser("file:///etc/passwd"), EINVAL);
  EXPECT_EQ(rt::OpenInBrowser("http://program.example/"), 0);
  rt::SetCurrentDesk(2);
  EXPECT_EQ(rt::OpenInBrowser("https://two.example/"), 0);
  for (int i = 0; i < int(rt::kMaxBrowserQueue) + 3; ++i)
    rt::OpenInBrowser("https://two.example/" + std::to_string(i));
  rt::SetCurrentDesk(0);
  EXPECT_GT(rt::BrowserOpenSerial(), before);
  EXPECT_EQ(rt::TakeBrowserOpens(1), (std::vector<std::string>{"http://program.example/"}));
  const std::vector<std::string> two = rt::TakeBrowserOpens(2);
  ASSERT_EQ(two.size(), rt::kMaxBrowserQueue);  // the oldest went
  EXPECT_EQ(two.back(), "https://two.example/" + std::to_string(rt::kMaxBrowserQueue + 2));
  EXPECT_TRUE(rt::TakeBrowserOpens(2).empty());
  rt::SetConsoleAttached(false);
}

}  // namespace
