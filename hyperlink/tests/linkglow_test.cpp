#include "hyperlink/linkglow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "rt/prompt.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace {

TEST(LinkCommand, MailAddressesGetTheirSchemeAndWebAddressesStandAsTheyAre) {
  const struct {
    const char* url;
    int32_t max;
    const char* command;
  } cases[] = {
      {"postmaster@example.test", 0, "mailto:postmaster@example.test"},
      {"MailTo:postmaster@example.test", 0, "MailTo:postmaster@example.test"},
      {"http://example.test/a@b", 0, "http://example.test/a@b"},
      {"https://example.test/?q=a@b", 0, "https://example.test/?q=a@b"},
      {"www.example.test", 0, "www.example.test"},
      {"  www.example.test  ", 0, "www.example.test"},
      {"   ", 0, ""},
      {"someone@example.test", 12, "mailto:someo"},
  };
  for (const auto& c : cases) EXPECT_EQ(hyperlink::LinkCommand(c.url, c.max), c.command) << c.url;
}

// From "&body=" on (or from the start), what a mail program would misread becomes "%XX"; a
// cut never splits an escape.
TEST(LinkCommand, MailAddressesAreMadeSafe) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b@example.test", "a%20b@example.test"},
      {"a;b<c>@x", "a%3Bb%3Cc%3E@x"},
      {"a%zz@x", "a%25zz@x"},
      {"a%41@x", "a%41@x"},
      {"a@x?subject=Hi&cc=b@x&x=1", "a@x?subject=Hi&cc=b@x%26x=1"},
      {"a@x?what", "a@x%3Fwhat"},
      {"a@x?subject=S&body=one two;<3>", "a@x?subject=S&body=one%20two%3B%3C3%3E"},
      {"a@x&body=x&y", "a@x&body=x%26y"},
      {"\"a@x\"", "a@x"},
      {"\xc3\xa9@x", "%C3%A9@x"},  // bytes above 127 too: a mail address is ASCII
      {"a\tb@x", "a%09b@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(hyperlink::MakeEmailURLSafe(c.in), c.out) << c.in;
  // Cut at the limit: never inside "%20".
  const std::string long_one = std::string(4093, 'a') + " b@x";
  const std::string safe = hyperlink::MakeEmailURLSafe(long_one);
  EXPECT_EQ(safe, std::string(4093, 'a'));
  EXPECT_EQ(hyperlink::LinkCommand("a b@x", 9, true), "mailto:a");
  EXPECT_EQ(hyperlink::LinkCommand("a b@x", 0, true), "mailto:a%20b@x");
}

TEST(LinkglowParts, MakeLinksGetBetweenItemURLAndOpenProgram) {
  hyperlink::LinkglowClass l;
  EXPECT_EQ(l.MakeLinks("sales@example.test", "", 0),
            "<a href=\"mailto:sales@example.test\">");
  EXPECT_EQ(l.MakeLinks("<a href=\"x\">", "", 0), "<a href=\"x\">");
  EXPECT_EQ(l.MakeLinks("\"www.example.test", "", 0), "<a href=http://\"www.example.test>");
  EXPECT_EQ(l.MakeLinks("www.example.test", "", 1), "\"http://www.example.test\"");
  EXPECT_EQ(l.MakeLinks("www.example.test", "", 2), "http://www.example.test");
  EXPECT_EQ(l.MakeLinks("mailto:a@b", "", 2), "mailto:a@b");
  EXPECT_EQ(l.GetBetween("one|two|three", "|"), "two");
  EXPECT_EQ(l.GetBetween("one||three", "|"), "");
  EXPECT_EQ(l.GetBetween("one|two", "|"), "");
  EXPECT_EQ(l.GetBetween("a<<b<<c", "<<"), "b");
  EXPECT_EQ(l.GetItemURL("a@x", "Ann", "Able", 5, false, false), "");  // no link on 5
  l.AddItem(5);
  EXPECT_EQ(l.GetItemURL("a@x ", "Ann ", "Able", 5, false, false), "\"Ann Able <a@x>\"");
  EXPECT_EQ(l.GetItemURL("a@x", "Ann", "Able", 5, false, true), "\"Ann <a@x>\"");
  EXPECT_EQ(l.GetItemURL("a@x", "", "Able", 5, false, false), "\"Able <a@x>\"");
  EXPECT_EQ(l.GetItemURL("a@x", "Ann", "Able", 5, true, false), "a@x");
  EXPECT_EQ(l.GetItemURL("www.x", "Ann", "Able", 5, false, false), "www.x");
  EXPECT_EQ(l.LISTURL, "www.x");
  // What opens: web and mail addresses, in the operator's browser; a file or program never.
  for (const char* yes : {"www.example.test", "http://example.test", "a@example.test"})
    EXPECT_EQ(l.GetOpenProgram(yes), 1) << yes;
  EXPECT_EQ(l.OPENPROGRAM, "the operator's browser");
  for (const char* no : {"", "C:\\setup.exe", "file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_EQ(l.GetOpenProgram(no), 0) << no;
  EXPECT_EQ(l.OPENPROGRAM, "");
}

// A window with three links and a plain button; every event goes to its link object.
class LinkWindow : public rt::Window {
 public:
  LinkWindow() : Window("About", "About") {
    web = Add(rt::ControlKind::Link, "?URL", "www.example.test");
    mail = Add(rt::ControlKind::Link, "?Mail", "");
    broken = Add(rt::ControlKind::Link, "?Broken", "");
    button = Add(rt::ControlKind::Button, "?Close", "Close");
  }
  int Init() override {
    link.Init(this, rt::EVENT_Timer);
    link.AddItem(web);  // opens its text
    link.AddItem(mail, "sales@example.test", hyperlink::kBlue, hyperlink::kBlue);
    link.AddItem(broken, "broken.example.test");
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    link.TakeEvent();
    if (EventNo() == rt::EVENT_Accepted && Field() == button) Close();
    if (EventNo() == rt::EVENT_User) link.SetActive(mail, false);
    return Window::TakeEvent();
  }
  hyperlink::LinkglowClass link;
  int web = 0, mail = 0, broken = 0, button = 0;
};

// A click on a link opens its address (a mail address as a mailto: address); an inactive link
// and other controls open nothing; an address the opener cannot open is shown in a box.
TEST(Linkglow, AClickOnALinkOpensItsAddress) {
  rt::Attach("test");
  rt::SetConsoleAttached(false);
  std::mutex m;
  std::vector<std::string> opened, boxes;
  hyperlink::SetOpener([&](const std::string& command) {
    std::lock_guard<std::mutex> g(m);
    opened.push_back(command);
    return command == "broken.example.test" ? ENOENT : 0;
  });
  rt::SetUnansweredPromptLog([&](const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    boxes.push_back(text);
  });
  std::promise<int> id;
  const rt::ThreadNo t = rt::Start([&] {
    LinkWindow w;
    id.set_value(w.Id());
    w.Run();
  });
  const int window = id.get_future().get();
  // A window takes its events in order, and the last one closes it.
  for (int field : {1, 2, 3}) rt::Post(t, rt::EVENT_Accepted, field, 0, window);
  rt::Post(t, rt::EVENT_User, 0, 0, window);  // the mail link becomes inactive
  rt::Post(t, rt::EVENT_Accepted, 2, 0, window);
  rt::Post(t, rt::EVENT_Accepted, 4, 0, window);
  ASSERT_TRUE(rt::Join(t, 5000));
  hyperlink::SetOpener(nullptr);
  rt::SetUnansweredPromptLog(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"www.example.test", "mailto:sales@example.test",
                                              "broken.example.test"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("(2) The specified file was not found. File:|broken.example.test"),
            std::string::npos)
      << boxes[0];
  rt::Detach();
}

}  // namespace
