// The operator's input: each kind of input reaches the window as the event it stands for, with
// the value taken into the bound variable first; input a control cannot take is refused.
#include "console/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "console/model_json.h"

#include "test_window.h"

namespace {

using console_test::RunningWindow;

class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override { rt::Attach("test"); }
  void TearDown() override { rt::Detach(); }

  std::string Body(int id, int feq, const std::string& event, const std::string& more = "") {
    return R"({"window":)" + std::to_string(id) + R"(,"feq":)" + std::to_string(feq) +
           R"(,"event":")" + event + "\"" + more + "}";
  }
};

TEST_F(ConsoleInput, EachInputReachesTheWindowAsItsEvent) {
  RunningWindow w;
  const int id = w->Id();
  struct Case {
    std::string body;
    int32_t event;
    int feq;
    int64_t param;
  };
  const Case cases[] = {
      {Body(id, w->name_feq, "accepted", R"(,"value":"Bob")"), rt::EVENT_Accepted, w->name_feq, 0},
      {Body(id, w->flag_feq, "accepted", R"(,"value":"1")"), rt::EVENT_Accepted, w->flag_feq, 0},
      {Body(id, w->option_feq, "accepted", R"(,"value":"2")"), rt::EVENT_Accepted, w->option_feq,
       0},
      {Body(id, w->sheet_feq, "newselection", R"(,"value":"2")"), rt::EVENT_NewSelection,
       w->sheet_feq, 0},
      {Body(id, w->list_feq, "newselection", R"(,"value":"2")"), rt::EVENT_NewSelection,
       w->list_feq, 0},
      {Body(id, w->list_feq, "alertkey", R"(,"param":)" + std::to_string(rt::Key_Delete)),
       rt::EVENT_AlertKey, w->list_feq, rt::Key_Delete},
      {Body(id, w->list_feq, "mousedown", R"(,"zone":"header","column":2)"), rt::EVENT_MouseDown,
       w->list_feq, rt::ListMouseParam(rt::ListZone_Header, 2)},
      {Body(id, w->drop_feq, "newselection", R"(,"value":"3")"), rt::EVENT_NewSelection,
       w->drop_feq, 0},
      {Body(id, w->spin_feq, "newselection", R"(,"value":"5")"), rt::EVENT_NewSelection,
       w->spin_feq, 0},
      {Body(id, w->name_feq, "selected"), rt::EVENT_Selected, w->name_feq, 0},
      {Body(id, w->ok_feq, "accepted"), rt::EVENT_Accepted, w->ok_feq, 0},
  };
  for (const auto& c : cases) {
    auto r = console::ApplyInput(c.body, 1);
    EXPECT_EQ(r.status, 200) << c.body << ": " << r.error;
  }
  ASSERT_TRUE(w.WaitEvents(std::size(cases)));
  auto log = w->Log();
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].event, cases[i].event) << cases[i].body;
    EXPECT_EQ(log[i].feq, cases[i].feq) << cases[i].body;
    EXPECT_EQ(log[i].param, cases[i].param) << cases[i].body;
  }
  // The values were in the bound variables when the window saw the events.
  EXPECT_EQ(log[0].name, "Bob");
  EXPECT_EQ(log[1].flag, 1);
  EXPECT_EQ(log[2].choice, 2);
  EXPECT_EQ(w->Get(w->sheet_feq).value, "2");
  EXPECT_EQ(w->Get(w->drop_feq).value, "3");
  EXPECT_EQ(w->Get(w->spin_feq).value, "5");
  EXPECT_EQ(w->Get(w->log_feq).text, "OK pressed\n");
}

TEST_F(ConsoleInput, InputAControlCannotTakeIsRefused) {
  RunningWindow w;
  const int id = w->Id(), ok = w->ok_feq;
  w->SetEnabled(w->flag_feq, false);
  w->Modify(w->log_feq, [](rt::Control& c) { c.readonly = true; });
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"not json", 400},
      {deep, 400},
      {"[1,2]", 400},
      {R"({"window":"1","feq":1,"event":"accepted"})", 400},
      {Body(id, w->ok_feq, "explode"), 400},
      {Body(id, w->ok_feq, "accepted", R"(,"value":7)"), 400},
      {Body(id, w->ok_feq, "accepted", R"(,"param":99999999999)"), 400},
      {Body(id, w->ok_feq, "accepted",
            R"(,"value":")" + std::string(console::kMaxInputValue + 1, 'x') + "\""),
       400},
      {Body(id, 0, "accepted"), 400},             // a window is not a control
      {Body(id, w->ok_feq, "closewindow"), 400},  // a control is not a window
      {Body(id, w->ok_feq, "mousedown"), 400},    // only lists
      {Body(id, w->list_feq, "mousedown", R"(,"zone":"header","column":9)"), 400},
      {Body(id, w->list_feq, "mousedown", R"(,"zone":7)"), 400},
      {Body(id + 1000, w->ok_feq, "accepted"), 409},                // no such window
      {Body(id, 99, "accepted"), 409},                              // no such control
      {Body(id, w->flag_feq, "accepted", R"(,"value":"1")"), 409},  // disabled
      {Body(id, w->flag_feq + 0, "accepted", R"(,"value":"yes")"), 409},
      {Body(id, w->option_feq, "accepted", R"(,"value":"3")"), 409},  // two radios
      {Body(id, w->sheet_feq, "newselection", R"(,"value":"-1")"), 409},
      {Body(id, w->drop_feq, "newselection", R"(,"value":"4")"), 409},
      {Body(id, w->list_feq, "newselection", R"(,"value":"3")"), 409},
      {Body(id, w->spin_feq, "newselection", R"(,"value":"6")"), 409},  // the spin takes 1 to 5
      {Body(id, w->spin_feq, "accepted", R"(,"value":"0")"), 409},
      {Body(id, w->spin_feq, "newselection", R"(,"value":"2x")"), 409},
      {Body(id, w->log_feq, "accepted", R"(,"value":"typed")"), 409},  // read-only
      {Body(id, w->ok_feq, "accepted", R"(,"value":"x")"), 409},       // a button holds no value
      {Body(id, w->list_feq, "alertkey", R"(,"param":13)"), 409},      // Enter is not alerted
  };
  for (const auto& c : cases) {
    auto r = console::ApplyInput(c.body, 1);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 120);
    EXPECT_FALSE(r.error.empty()) << c.body.substr(0, 120);
  }
  // None of it reached the window; its close box still does.
  EXPECT_TRUE(w->Log().empty());
  EXPECT_EQ(console::ApplyInput(Body(id, 0, "closewindow"), 1).status, 200);
  EXPECT_TRUE(console_test::Eventually([&] {
    for (auto& x : rt::SnapshotWindows())
      if (x.id == id) return false;
    return true;
  }));
  EXPECT_EQ(console::ApplyInput(Body(id, ok, "accepted"), 1).status, 409);
}

// A move or resize by the window's frame: the window has its new place when it sees the event,
// never smaller than its layout allows; a place outside the desk's bounds, or for a hidden
// window, is refused and never reaches it.
TEST_F(ConsoleInput, AMoveOrResizeReachesTheWindowWithItsPlace) {
  RunningWindow w;
  const int id = w->Id();
  w->SetMinSize(200, 100);
  const auto pos = [](const std::string& p) { return R"(,"pos":)" + p; };
  struct Case {
    std::string body;
    int status;
    rt::Rect seen;  // the window's place at the event, when taken
  };
  const Case cases[] = {
      {Body(id, 0, "moved", pos("[40,30,300,200]")), 200, {40, 30, 300, 200}},
      {Body(id, 0, "sized", pos("[40,30,420,260]")), 200, {40, 30, 420, 260}},
      {Body(id, 0, "sized", pos("[40,30,150,60]")), 200, {40, 30, 200, 100}},  // the minimum
      {Body(id, 0, "moved", pos("[0,0,200,100]")), 200, {0, 0, 200, 100}},
      {Body(id, 0, "moved"), 400, {}},
      {Body(id, 0, "moved", pos("[1,2,3]")), 400, {}},
      {Body(id, 0, "moved", pos(R"([1,2,3,"4"])")), 400, {}},
      {Body(id, 0, "moved", pos("[1.5,2,300,200]")), 400, {}},
      {Body(id, 0, "moved", pos("[-1,2,300,200]")), 400, {}},
      {Body(id, 0, "moved", pos("[10001,2,300,200]")), 400, {}},
      {Body(id, 0, "sized", pos("[1,2,0,200]")), 400, {}},
      {Body(id, 0, "sized", pos("[1,2,300,99999999999]")), 400, {}},
      {Body(id, 0, "sized", pos("[1,2,300,200]") + R"(,"value":"x")"), 400, {}},
      {Body(id, w->ok_feq, "moved", pos("[1,2,300,200]")), 400, {}},  // a control is not moved
      {Body(id + 1000, 0, "moved", pos("[1,2,300,200]")), 409, {}},
  };
  size_t taken = 0;
  for (const auto& c : cases) {
    auto r = console::ApplyInput(c.body, 1);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.error;
    // One at a time: moves that come faster than the window takes them are merged.
    if (r.status == 200) {
      ASSERT_TRUE(w.WaitEvents(++taken));
    }
  }
  auto log = w->Log();
  ASSERT_EQ(log.size(), taken);
  for (size_t i = 0; i < taken; ++i) {
    EXPECT_EQ(log[i].event, i == 1 || i == 2 ? rt::EVENT_Sized : rt::EVENT_Moved);
    EXPECT_EQ(log[i].feq, 0);
    EXPECT_EQ(log[i].pos, cases[i].seen) << cases[i].body;
  }
  const auto snap = rt::SnapshotWindows();
  const auto it = std::find_if(snap.begin(), snap.end(), [&](auto& x) { return x.id == id; });
  ASSERT_NE(it, snap.end());
  EXPECT_TRUE(it->placed);
  EXPECT_EQ(it->min_w, 200);

  // A hidden window is not on the desk: nothing moves it.
  w->Hide();
  EXPECT_EQ(console::ApplyInput(Body(id, 0, "moved", pos("[5,5,300,200]")), 1).status, 409);
  EXPECT_EQ(w->Position(), (rt::Rect{0, 0, 200, 100}));
}

// Every input taken is numbered, in the order given; the window's model says which it has
// taken, and a caret placement says which it had taken when it was made. While the window's
// thread is busy, input left meanwhile is not counted as taken.
TEST_F(ConsoleInput, InputIsNumberedAndTheModelSaysWhatTheWindowHasTaken) {
  RunningWindow w;
  const int id = w->Id();
  // Lets the window's thread go on, also when the test ends early.
  struct Release {
    std::promise<void> p;
    bool done = false;
    void Now() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { Now(); }
  } go_on;
  std::shared_future<void> released = go_on.p.get_future().share();
  console_test::TestWindow* window = &*w;
  window->on_ok = [window, released] {
    window->FocusField(window->name_feq);
    released.wait();
  };
  const console::InputResult typed =
      console::ApplyInput(Body(id, w->name_feq, "accepted", R"(,"value":"Bob")"), 1);
  const console::InputResult ok = console::ApplyInput(Body(id, w->ok_feq, "accepted"), 1);
  ASSERT_EQ(typed.status, 200);
  ASSERT_EQ(ok.status, 200);
  EXPECT_GT(typed.input, 0u);
  EXPECT_GT(ok.input, typed.input);
  // A refused input has no number.
  EXPECT_EQ(console::ApplyInput(Body(id, w->ok_feq, "accepted", R"(,"value":"x")"), 1).input, 0u);
  ASSERT_TRUE(w.WaitEvents(2));
  // OK is being handled: it is taken, and the caret was placed after it.
  const console::InputResult later =
      console::ApplyInput(Body(id, w->name_feq, "accepted", R"(,"value":"Eve")"), 1);
  ASSERT_EQ(later.status, 200);
  EXPECT_GT(later.input, ok.input);
  rt::WindowInfo info = w->Snapshot();
  EXPECT_EQ(info.taken, ok.input);
  EXPECT_EQ(info.focus, w->name_feq);
  EXPECT_EQ(info.focus_taken, ok.input);
  EXPECT_EQ(w->Get(w->name_feq).value, "Bob");  // the later value is not taken yet
  nlohmann::json j = console::WindowJson(info);
  EXPECT_EQ(j["taken"], ok.input);
  EXPECT_EQ(j["focus"], nlohmann::json::array({w->name_feq, info.focus_serial, ok.input}));

  go_on.Now();
  ASSERT_TRUE(console_test::Eventually([&] { return w->Snapshot().taken == later.input; }));
  EXPECT_EQ(w->Get(w->name_feq).value, "Eve");
  EXPECT_EQ(w->Snapshot().focus_taken, ok.input);
}

}  // namespace
