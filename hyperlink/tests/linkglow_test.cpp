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
