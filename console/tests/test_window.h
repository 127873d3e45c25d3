// A small window on a runtime thread for the console's tests, and an HTTP client that talks
// to a running console as the page does.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/console.h"
#include "rt/prompt.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace console_test {

using rt_test::Eventually;

// What the window saw: the event, the field, the parameter and the bound variables' values
// at that moment (so a test sees that input reached them before the event).
struct Seen {
  int32_t event;
  int feq;
  int64_t param;
  std::string name;
  int32_t flag;
  int32_t choice;
  rt::Rect pos;  // the window's position and size
};

class TestWindow : public rt::Window {
 public:
  TestWindow() : Window("TestWindow", "Test Window", {0, 0, 300, 200}) {
    using K = rt::ControlKind;
    name_feq = Add(K::Entry, "?Name", "", {50, 10, 100, 12});
    flag_feq = Add(K::Check, "?Flag", "&Flag", {50, 30, 80, 10});
    option_feq = Add(K::Option, "?Choice", "Choice", {10, 50, 120, 40});
    Add(K::Radio, "?Choice:1", "One", {20, 60, 40, 10}, option_feq);
    Add(K::Radio, "?Choice:2", "Two", {20, 72, 40, 10}, option_feq);
    sheet_feq = Add(K::Sheet, "?Sheet", "", {140, 50, 150, 100});
    Add(K::Tab, "?Tab1", "First", {}, sheet_feq);
    Add(K::Tab, "?Tab2", "Second", {}, sheet_feq);
    list_feq = Add(K::List, "?List", "", {10, 100, 120, 60});
    drop_feq = Add(K::DropList, "?Drop", "", {10, 165, 80, 12});
    spin_feq = Add(K::Spin, "?Spin", "", {100, 165, 40, 12});
    ok_feq = Add(K::Button, "?OK", "OK", {240, 180, 50, 14});
    log_feq = Add(K::Text, "?Log", "", {150, 10, 140, 30});
    Bind(name_feq, &name);
    Bind(flag_feq, &flag);
    Bind(option_feq, &choice);
    Modify(list_feq, [](rt::Control& c) {
      c.columns = {{"Name", 40}, {"Size", 30, true}, {"", 10, false, true}};
      c.columns[0].tip = "The file's name";
      c.rows = {{"alpha", "1", "1"}, {"beta", "2", "2"}};
      c.row_styles = {"", "error"};
      c.icons = {"~OK.ICO", "~BAD.ICO"};
      c.alert_keys = {rt::Key_Delete};
    });
    SetItems(drop_feq, {"Red", "Green", "Blue"});
    SetRange(spin_feq, 1, 5);
    Modify(ok_feq, [](rt::Control& c) { c.is_default = true; });
    Modify(name_feq, [](rt::Control& c) { c.tip = "Your name"; });
    SetValue(spin_feq, "3");
  }
  int Init() override {
    Display();
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    if (EventNo() != rt::EVENT_OpenWindow) {
      std::lock_guard<std::mutex> g(mu);
      seen.push_back({EventNo(), Field(), EventParam(), name, flag, choice, Position()});
    }
    return Window::TakeEvent();
  }
  int TakeAccepted() override {
    if (Field() == ok_feq) {
      SetText(log_feq, Text(log_feq) + "OK pressed\n");
      if (on_ok) on_ok();
    }
    return rt::Level_Benign;
  }
  std::vector<Seen> Log() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }

  int name_feq, flag_feq, option_feq, sheet_feq, list_feq, drop_feq, spin_feq, ok_feq, log_feq;
  // Bound variables: written on the window's thread only.
  std::string name = "Ann";
  int32_t flag = 0;
  int32_t choice = 1;
  // Runs on the window's thread when OK is pressed (set before the input that presses it).
  std::function<void()> on_ok;
  std::mutex mu;
  std::vector<Seen> seen;
};

// Runs a TestWindow on its own runtime thread for the life of the object.
class RunningWindow {
 public:
  RunningWindow() {
    std::promise<TestWindow*> made;
    auto f = made.get_future();
    thread_ = rt::Start([this, &made] {
      TestWindow w;
      window_ = &w;
      made.set_value(&w);
      w.Run();
      window_ = nullptr;
    });
    f.wait();
    Eventually([this] {
      for (auto& w : rt::SnapshotWindows())
        if (w.procedure == "TestWindow") return true;
      return false;
    });
  }
  ~RunningWindow() {
    rt::Post(thread_, rt::EVENT_CloseWindow);
    rt::Join(thread_, 5000);
  }
  TestWindow& operator*() { return *window_.load(); }
  TestWindow* operator->() { return window_.load(); }
  rt::ThreadNo Thread() const { return thread_; }

  // Waits until the window has seen `n` events.
  bool WaitEvents(size_t n) {
    return Eventually([&] { return window_.load()->Log().size() >= n; });
  }

 private:
  rt::ThreadNo thread_ = 0;
  std::atomic<TestWindow*> window_{nullptr};
};

// Talks to a console as its page does: a session from the token (the cookie and the key the
// redirect's fragment gives), JSON posts with the page's headers and origin.
class PageClient {
 public:
  explicit PageClient(const console::Console& c) : port_(c.Port()), client_("127.0.0.1", port_) {
    client_.set_connection_timeout(5);
    client_.set_read_timeout(30);
  }

  // Opens a session with the token; true when the console set a cookie.
  bool Login(const std::string& token) {
    auto r = client_.Get("/?token=" + token);
    if (!r || r->status != 303) return false;
    std::string set = r->get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
    const std::string location = r->get_header_value("Location");
    const std::string prefix = "/#key=";
    key_ = location.rfind(prefix, 0) == 0 ? location.substr(prefix.size()) : "";
    return !cookie_.empty() && !key_.empty();
  }

  httplib::Headers PageHeaders() const {
    return {{"Cookie", cookie_},
            {"X-Console", "1"},
            {"X-Console-Key", key_},
            {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  }

  httplib::Result Get(const std::string& path) {
    return client_.Get(path.c_str(), httplib::Headers{{"Cookie", cookie_}, {"X-Console-Key", key_}});
  }

  httplib::Result Post(const std::string& path, const std::string& body,
                       const char* type = "application/json") {
    return client_.Post(path.c_str(), PageHeaders(), body, type);
  }

  nlohmann::json State(int64_t since = -1) {
    auto r = Get("/api/state?since=" + std::to_string(since));
    if (!r || r->status != 200) return nullptr;
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  httplib::Client& Raw() { return client_; }
  const std::string& Cookie() const { return cookie_; }
  const std::string& Key() const { return key_; }
  int Port() const { return port_; }

 private:
  int port_;
  httplib::Client client_;
  std::string cookie_;
  std::string key_;
};

// The window of `state` whose procedure is `procedure`, or null.
inline const nlohmann::json* FindWindow(const nlohmann::json& state, const std::string& procedure) {
  for (const auto& w : state["windows"])
    if (w["procedure"] == procedure) return &w;
  return nullptr;
}

}  // namespace console_test
