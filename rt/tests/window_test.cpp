#include "rt/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "rt/clipboard.h"
#include "rt/prompt.h"
#include "rt/tests/ui_wait.h"

namespace {

using rt_test::Eventually;

const rt::WindowInfo* FindByProc(const std::vector<rt::WindowInfo>& ws, const std::string& p) {
  for (auto& w : ws)
    if (w.procedure == p) return &w;
  return nullptr;
}

// A small dialog: an entry bound to a string, a check box bound to an int, OK and Cancel.
class Dialog : public rt::Window {
 public:
  Dialog(std::string* name, int32_t* flag) : Window("UpdateThing", "Thing Properties") {
    entry = Add(rt::ControlKind::Entry, "?Name", "&Name:");
    check = Add(rt::ControlKind::Check, "?Flag", "&Flag");
    ok = Add(rt::ControlKind::Button, "?OK", "OK");
    cancel = Add(rt::ControlKind::Button, "?Cancel", "Cancel");
    Bind(entry, name);
    Bind(check, flag);
  }
  int Init() override {
    Display();
    return rt::Level_Benign;
  }
  int TakeAccepted() override {
    accepted.push_back(Field());
    if (Field() == ok) {
      SetResponse(rt::RequestCompleted);
      Close();
    } else if (Field() == cancel) {
      SetResponse(rt::RequestCancelled);
      Close();
    }
    return rt::Level_Benign;
  }
  int entry, check, ok, cancel;
  std::vector<int> accepted;
};

TEST(Window, FieldNumbersFollowDeclarationOrder) {
  std::string name;
  int32_t flag = 0;
  Dialog d(&name, &flag);
  EXPECT_EQ(d.entry, 1);
  EXPECT_EQ(d.cancel, 4);
  EXPECT_EQ(d.Feq("?ok"), 3);
  EXPECT_EQ(d.Feq("?Nothing"), 0);
}

TEST(Window, InputFromAnotherThreadReachesTheBoundVariableBeforeTheEvent) {
  rt::Attach("test");
  std::string name = "alpha";
  int32_t flag = 0;
  std::promise<std::pair<int, std::string>> done;
  std::atomic<int> id{0};
  rt::ThreadNo t = rt::Start([&] {
    Dialog d(&name, &flag);
    id = d.Id();
    int r = d.Run();
    done.set_value({r, name + "/" + std::to_string(flag)});
  });
  ASSERT_TRUE(Eventually([&] { return FindByProc(rt::SnapshotWindows(), "UpdateThing"); }));
  auto ws = rt::SnapshotWindows();
  const auto* w = FindByProc(ws, "UpdateThing");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->controls[0].value, "alpha");  // Display() showed the bound value
  ASSERT_TRUE(rt::InputToWindow(id, 1, rt::EVENT_Accepted, "beta", true));
  ASSERT_TRUE(rt::InputToWindow(id, 2, rt::EVENT_Accepted, "1", true));
  ASSERT_TRUE(rt::InputToWindow(id, 3, rt::EVENT_Accepted, "", false));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [resp, vals] = f.get();
  EXPECT_EQ(resp, rt::RequestCompleted);
  EXPECT_EQ(vals, "beta/1");
  rt::Join(t, 5000);
  EXPECT_FALSE(rt::InputToWindow(id, 3, rt::EVENT_Accepted, "", false));  // closed
  rt::Detach();
}

TEST(Window, HiddenOrDisabledControlsTakeNoInput) {
  rt::Attach("test");
  std::string name;
  int32_t flag = 0;
  std::atomic<int> id{0};
  std::atomic<Dialog*> dp{nullptr};
  rt::ThreadNo t = rt::Start([&] {
    Dialog d(&name, &flag);
    int grp = d.Add(rt::ControlKind::Group, "?Group", "Box");
    d.Modify(d.entry, [&](rt::Control& c) { c.parent = grp; });
    d.SetVisible(grp, false);
    d.SetEnabled(d.check, false);
    id = d.Id();
    dp = &d;
    d.Run();
  });
  ASSERT_TRUE(Eventually([&] { return FindByProc(rt::SnapshotWindows(), "UpdateThing"); }));
  EXPECT_FALSE(rt::InputToWindow(id, 1, rt::EVENT_Accepted, "x", true));  // inside hidden group
  EXPECT_FALSE(rt::InputToWindow(id, 2, rt::EVENT_Accepted, "1", true));  // disabled
  EXPECT_FALSE(rt::InputToWindow(id, 99, rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(rt::InputToWindow(id, 4, rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(rt::Join(t, 5000));
  EXPECT_EQ(name, "");
  rt::Detach();
}

// A window shown while its thread works: listed and updated, no input, gone when closed.
TEST(Window, AShownWindowIsDrawnAndTakesNoInput) {
  rt::Attach("test");
  {
    std::string name;
    int32_t flag = 0;
    Dialog d(&name, &flag);
    d.OpenShown();
    const rt::WindowInfo* w = nullptr;
    auto ws = rt::SnapshotWindows();
    ASSERT_NE(w = FindByProc(ws, "UpdateThing"), nullptr);
    EXPECT_FALSE(rt::InputToWindow(d.Id(), d.ok, rt::EVENT_Accepted, "", false));
    EXPECT_FALSE(rt::InputToWindow(d.Id(), 0, rt::EVENT_CloseWindow, "", false));
    EXPECT_FALSE(rt::PlaceWindow(d.Id(), rt::EVENT_Moved, rt::Rect{1, 1, 100, 100}));
    d.SetValue(d.entry, "working");
    ws = rt::SnapshotWindows();
    EXPECT_EQ(FindByProc(ws, "UpdateThing")->controls[size_t(d.entry - 1)].value, "working");
    d.CloseShown();
    EXPECT_EQ(FindByProc(rt::SnapshotWindows(), "UpdateThing"), nullptr);
    d.OpenShown();  // the destructor closes it too
  }
  EXPECT_EQ(FindByProc(rt::SnapshotWindows(), "UpdateThing"), nullptr);
  rt::Detach();
}

// An outer window that opens a dialog inside one of its events, on the same thread.
class Outer : public rt::Window {
 public:
  Outer() : Window("Outer", "Outer") { open = Add(rt::ControlKind::Button, "?Open", "Open"); }
  int TakeAccepted() override {
    if (Field() == open) {
      Dialog d(&name, &flag);
      result = d.Run();
      Close();
    }
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    seen.push_back(EventNo());
    return Window::TakeEvent();
  }
  int open;
  std::string name;
  int32_t flag = 0;
  int result = 0;
  std::vector<int32_t> seen;
};

TEST(Window, ANestedDialogRunsOnItsCallersThreadAndHoldsBackTheCallersEvents) {
  rt::Attach("test");
  std::atomic<int> outer_id{0};
  std::promise<std::pair<int, std::vector<int32_t>>> done;
  rt::ThreadNo t = rt::Start([&] {
    Outer o;
    outer_id = o.Id();
    o.Run();
    done.set_value({o.result, o.seen});
  });
  ASSERT_TRUE(Eventually([&] { return FindByProc(rt::SnapshotWindows(), "Outer"); }));
  ASSERT_TRUE(rt::InputToWindow(outer_id, 1, rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(Eventually([&] { return FindByProc(rt::SnapshotWindows(), "UpdateThing"); }));
  auto ws = rt::SnapshotWindows();
  EXPECT_TRUE(FindByProc(ws, "UpdateThing")->modal);
  EXPECT_FALSE(FindByProc(ws, "Outer")->modal);
  // An event for the outer window waits while the dialog runs.
  rt::Post(t, rt::EVENT_User + 7, 0, 0, outer_id);
  const int dlg = FindByProc(ws, "UpdateThing")->id;
  ASSERT_TRUE(rt::InputToWindow(dlg, 4, rt::EVENT_Accepted, "", false));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [result, seen] = f.get();
  EXPECT_EQ(result, rt::RequestCancelled);
  // Outer saw: open, the button, then the held-back user event, then its own close.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], rt::EVENT_OpenWindow);
  EXPECT_EQ(seen[1], rt::EVENT_Accepted);
  EXPECT_EQ(seen[2], rt::EVENT_User + 7);
  rt::Join(t, 5000);
  rt::Detach();
}

class StaysOpen : public rt::Window {
 public:
  StaysOpen() : Window("Main", "Main") {}
  int TakeCloseEvent() override {
    if (!real_close) {
      Hide();
      return rt::Level_Notify;
    }
    return rt::Level_Fatal;
  }
  int TakeEvent() override {
    if (EventNo() == rt::EVENT_User) real_close = true;
    return Window::TakeEvent();
  }
  bool real_close = false;
};

TEST(Window, ACloseTheWindowRefusesOnlyHidesIt) {
  rt::Attach("test");
  std::atomic<int> id{0};
  std::atomic<StaysOpen*> wp{nullptr};
  rt::ThreadNo t = rt::Start([&] {
    StaysOpen w;
    id = w.Id();
    wp = &w;
    w.Run();
  });
  ASSERT_TRUE(Eventually([&] { return FindByProc(rt::SnapshotWindows(), "Main"); }));
  rt::PostCloseWindow(t);
  ASSERT_TRUE(Eventually([&] {
    auto ws = rt::SnapshotWindows();
    auto* w = FindByProc(ws, "Main");
    return w && !w->visible;
  }));
  EXPECT_TRUE(rt::IsAlive(t));
  rt::Post(t, rt::EVENT_User);
  rt::PostCloseWindow(t);
  EXPECT_TRUE(rt::Join(t, 5000));
  rt::Detach();
}

// A window whose thread is held busy until the test lets it go, and what it saw of its place.
class SlowWindow : public rt::Window {
 public:
  SlowWindow() : Window("Slow", "Slow", {0, 0, 100, 50}) {}
  int TakeEvent() override {
    if (EventNo() == rt::EVENT_User) {
      std::unique_lock<std::mutex> g(mu);
      cv.wait_for(g, std::chrono::seconds(5), [&] { return !hold; });
    }
    if (EventNo() == rt::EVENT_Moved || EventNo() == rt::EVENT_Sized) {
      std::lock_guard<std::mutex> g(mu);
      seen.push_back({EventNo(), Position()});
    }
    return Window::TakeEvent();
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> g(mu);
      hold = false;
    }
    cv.notify_all();
  }
  bool hold = true;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, rt::Rect>> seen;
};

// Moves and resizes that come while the window is busy are merged: one event of each kind,
// both with the latest place, so no count of them grows with what the console sends.
TEST(Window, PlacesComingFasterThanTheWindowTakesThemAreMerged) {
  rt::Attach("test");
  std::atomic<SlowWindow*> wp{nullptr};
  rt::ThreadNo t = rt::Start([&] {
    SlowWindow w;
    wp = &w;
    w.Run();
    wp = nullptr;
  });
  ASSERT_TRUE(Eventually([&] { return FindByProc(rt::SnapshotWindows(), "Slow"); }));
  SlowWindow& w = *wp.load();
  rt::Post(t, rt::EVENT_User);
  for (int i = 1; i <= 1000; ++i)
    ASSERT_TRUE(w.Place(i % 2 ? rt::EVENT_Moved : rt::EVENT_Sized, {i, i, 100 + i, 50 + i}));
  EXPECT_FALSE(w.Place(rt::EVENT_Moved, {0, 0, 0, 50}));  // out of bounds
  w.LetGo();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(w.mu);
    return w.seen.size() >= 2;
  }));
  {
    std::lock_guard<std::mutex> g(w.mu);
    const rt::Rect last{1000, 1000, 1100, 1050};
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.seen[0], std::make_pair(int32_t(rt::EVENT_Moved), last));
    EXPECT_EQ(w.seen[1], std::make_pair(int32_t(rt::EVENT_Sized), last));
  }
  // Taken, they no longer merge.
  ASSERT_TRUE(w.Place(rt::EVENT_Moved, {7, 8, 100, 50}));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(w.mu);
    return w.seen.size() == 3 && w.seen[2].second == rt::Rect{7, 8, 100, 50};
  }));
  rt::PostCloseWindow(t);
  EXPECT_TRUE(rt::Join(t, 5000));
  rt::Detach();
}

TEST(Prompt, WithoutAConsoleAMessageTakesItsDefaultAndIsLogged) {
  rt::SetConsoleAttached(false);
  std::vector<std::string> logged;
  rt::SetUnansweredPromptLog([&](const std::string& l) { logged.push_back(l); });
  EXPECT_EQ(rt::Message("Save changes?", "Options", rt::Icon::Question,
                        rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_NO),
            rt::BUTTON_NO);
  EXPECT_EQ(rt::Message("Hello", "", rt::Icon::None, rt::BUTTON_OK, rt::BUTTON_CANCEL),
            rt::BUTTON_OK);  // a default that is not offered falls back to the first button
  EXPECT_EQ(rt::Popup("Show|Hide"), 0);
  rt::SetUnansweredPromptLog(nullptr);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("Save changes?"), std::string::npos);
}

TEST(Prompt, TheConsoleAnswersABlockedThread) {
  rt::SetConsoleAttached(true);
  auto f = std::async(std::launch::async, [] {
    return rt::Message("Really?", "Q", rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO,
                       rt::BUTTON_YES);
  });
  ASSERT_TRUE(Eventually([] { return !rt::PendingPrompts().empty(); }));
  auto p = rt::PendingPrompts().front();
  EXPECT_EQ(p.text, "Really?");
  EXPECT_FALSE(rt::AnswerPrompt(p.id, rt::BUTTON_CANCEL));  // not offered
  EXPECT_FALSE(rt::AnswerPrompt(p.id, rt::BUTTON_YES | rt::BUTTON_NO));
  EXPECT_TRUE(rt::AnswerPrompt(p.id, rt::BUTTON_NO));
  EXPECT_EQ(f.get(), rt::BUTTON_NO);

  auto g = std::async(std::launch::async, [] { return rt::Popup("Show|~Hide|-|Exit"); });
  ASSERT_TRUE(Eventually([] { return !rt::PendingPrompts().empty(); }));
  p = rt::PendingPrompts().front();
  EXPECT_TRUE(p.popup);
  EXPECT_FALSE(rt::AnswerPrompt(p.id, 2));  // greyed
  EXPECT_FALSE(rt::AnswerPrompt(p.id, 4));  // only three items can be chosen
  EXPECT_TRUE(rt::AnswerPrompt(p.id, 3));   // "Exit": the separator is not counted
  EXPECT_EQ(g.get(), 3);

  // Detaching the console releases a box nobody will answer.
  auto h = std::async(std::launch::async, [] {
    return rt::Message("Stuck?", "", rt::Icon::None, rt::BUTTON_OK | rt::BUTTON_CANCEL,
                       rt::BUTTON_CANCEL);
  });
  ASSERT_TRUE(Eventually([] { return !rt::PendingPrompts().empty(); }));
  rt::SetConsoleAttached(false);
  EXPECT_EQ(h.get(), rt::BUTTON_CANCEL);
}

TEST(Prompt, AProgramsOwnBoxWaitingForTheConsoleSaysSoInTheLog) {
  rt::SetConsoleAttached(true);
  std::mutex mu;
  std::vector<std::string> logged;
  rt::SetUnansweredPromptLog([&](const std::string& l) {
    std::lock_guard<std::mutex> g(mu);
    logged.push_back(l);
  });
  auto f = std::async(std::launch::async, [] {
    return rt::Message("The table cannot be read.|Rebuild it?", "Data", rt::Icon::Question,
                       rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_NO);
  });
  ASSERT_TRUE(Eventually([] { return !rt::PendingPrompts().empty(); }));
  {
    // Logged before the box waits, while it waits.
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "Waiting for an answer in the console to the message [Data]: The table cannot be "
              "read.|Rebuild it?");
  }
  EXPECT_TRUE(rt::AnswerPrompt(rt::PendingPrompts().front().id, rt::BUTTON_YES));
  EXPECT_EQ(f.get(), rt::BUTTON_YES);
  rt::SetConsoleAttached(false);
  rt::SetUnansweredPromptLog(nullptr);
}

TEST(Prompt, TrayNeedsAHostAndPostsClicksToItsOwner) {
  rt::ThreadNo me = rt::Attach("test");
  rt::SetConsoleAttached(false);
  EXPECT_FALSE(rt::TrayAdd({true, "SERVER", "Mail Server", me, 0}));
  rt::SetConsoleAttached(true);
  EXPECT_TRUE(rt::TrayAdd({true, "SERVER", "Mail Server", me, 0}));
  EXPECT_TRUE(rt::TrayModify({true, "BUSY", "Sending", me, 0}));
  EXPECT_EQ(rt::TrayState().tip, "Sending");
  EXPECT_TRUE(rt::TrayClick(true));
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 1000));
  EXPECT_EQ(ev.number, rt::EVENT_TrayRightDown);
  ASSERT_TRUE(rt::NextEvent(ev, 1000));
  EXPECT_EQ(ev.number, rt::EVENT_TrayRightUp);
  rt::TrayRemove();
  EXPECT_FALSE(rt::TrayClick(false));
  rt::SetConsoleAttached(false);
  rt::Detach();
}

}  // namespace

namespace {

// What a desk's action opens belongs to that desk: a window opened while acting for desk 2 (and
// a box it raises) shows for desk 2 alone and takes input from desk 2 alone; what the program
// opens on its own shows to every desk; a desk that ends answers its boxes with their defaults.
// Each desk has its own clipboard.
TEST(Desks, WhatADesksActionOpensIsThatDesksAlone) {
  rt::SetConsoleAttached(true);
  std::string name;
  int32_t flag = 0;
  const rt::ThreadNo t = rt::Start([&] {
    rt::SetCurrentDesk(2);
    Dialog d(&name, &flag);
    d.Run();
  });
  rt::WindowInfo w;
  ASSERT_TRUE(Eventually([&] {
    const std::vector<rt::WindowInfo> all = rt::SnapshotWindows();
    const auto* f = FindByProc(all, "UpdateThing");
    if (f) w = *f;
    return f != nullptr;
  }));
  EXPECT_EQ(w.desk, 2);
  EXPECT_TRUE(rt::DeskSees(2, w.desk, w.thread));
  EXPECT_FALSE(rt::DeskSees(3, w.desk, w.thread));
  EXPECT_TRUE(rt::DeskSees(3, 0, w.thread));  // the program's own windows: every desk
  EXPECT_FALSE(rt::InputToWindow(w.id, w.controls[0].feq, rt::EVENT_Accepted, "x", true, 0, 3));
  ASSERT_TRUE(rt::InputToWindow(w.id, w.controls[0].feq, rt::EVENT_Accepted, "mine", true, 0, 2));

  // A box raised on the window's thread is desk 2's; desk 3 cannot answer it.
  auto box = std::async(std::launch::async, [&] {
    rt::SetCurrentDesk(2);
    return rt::Message("Sure?", "", rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO,
                       rt::BUTTON_NO);
  });
  ASSERT_TRUE(Eventually([] { return !rt::PendingPrompts().empty(); }));
  const rt::PendingPrompt p = rt::PendingPrompts().front();
  EXPECT_EQ(p.desk, 2);
  EXPECT_FALSE(rt::AnswerPrompt(p.id, rt::BUTTON_YES, 3));
  // Desk 2's session ends: its box takes its default, and so does any it raises later.
  EXPECT_EQ(rt::EndDeskPrompts(2), 1);
  EXPECT_EQ(box.get(), rt::BUTTON_NO);
  EXPECT_EQ(std::async(std::launch::async, [] {
              rt::SetCurrentDesk(2);
              return rt::Message("Again?", "", rt::Icon::None, rt::BUTTON_OK | rt::BUTTON_CANCEL,
                                 rt::BUTTON_CANCEL);
            }).get(),
            rt::BUTTON_CANCEL);

  // The clipboard: desk 4's copy is desk 4's to take; the program's own goes to whoever asks.
  std::async(std::launch::async, [] {
    rt::SetCurrentDesk(4);
    rt::SetClipboard("Password: desk four");
  }).get();
  EXPECT_EQ(rt::ClipboardSerial(5), 0);
  EXPECT_FALSE(rt::TakeClipboard(5).has_value());
  EXPECT_GT(rt::ClipboardSerial(4), 0);
  EXPECT_EQ(rt::TakeClipboard(4).value_or(""), "Password: desk four");
  EXPECT_FALSE(rt::TakeClipboard(4).has_value());  // taken once
  rt::SetClipboard("from the program");
  EXPECT_EQ(rt::TakeClipboard(5).value_or(""), "from the program");

  rt::PostCloseWindow(t);
  EXPECT_TRUE(rt::Join(t, 5000));
  EXPECT_EQ(name, "mine");
}

// A window that asks before it saves: at OK (Yes saves) and when it closes (Yes keeps a copy).
class Asking : public rt::Window {
 public:
  Asking() : Window("Asking", "Asking") { ok = Add(rt::ControlKind::Button, "?OK", "OK"); }
  int TakeAccepted() override {
    if (Field() == ok && Ask("Save the thing?")) ++saved;
    return rt::Level_Benign;
  }
  int TakeCloseEvent() override {
    if (Ask("Keep a copy?")) ++copies;
    return rt::Level_Fatal;
  }
  static bool Ask(const std::string& text) {
    return rt::Message(text, "", rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO,
                       rt::BUTTON_YES) == rt::BUTTON_YES;
  }
  int ok = 0;
  std::atomic<int> saved{0}, copies{0};
};

bool Listed(int id) {
  for (const rt::WindowInfo& w : rt::SnapshotWindows())
    if (w.id == id) return true;
  return false;
}

// An operator leaves the desk (logs off, or is locked out): what their actions opened closes by
// its own close path, and every box it waits on or raises on the way is declined (never its
// default Yes); nothing of another desk or of the program closes. The desk goes on: the next
// operator's boxes wait for their answer as before.
TEST(Desks, WhatAnOperatorWhoLeftHadOpenClosesAndSavesNothing) {
  rt::SetConsoleAttached(true);
  Asking leaving, other, program;
  auto run = [](Asking& w, int desk) {
    return rt::Start([&w, desk] {
      rt::SetCurrentDesk(desk);
      w.Run();
    });
  };
  const rt::ThreadNo t_leaving = run(leaving, 7), t_other = run(other, 8),
                     t_program = run(program, 0);
  ASSERT_TRUE(Eventually(
      [&] { return Listed(leaving.Id()) && Listed(other.Id()) && Listed(program.Id()); }));

  // Desk 7's operator pressed OK; the box waits for their answer as they leave.
  ASSERT_TRUE(rt::InputToWindow(leaving.Id(), leaving.ok, rt::EVENT_Accepted, "", false, 0, 7));
  ASSERT_TRUE(Eventually([] {
    const auto p = rt::PendingPrompts();
    return p.size() == 1 && p[0].desk == 7;
  }));
  rt::DeskLeft(7);  // returns once the window has closed
  EXPECT_FALSE(Listed(leaving.Id()));
  EXPECT_TRUE(rt::Join(t_leaving, 5000));
  EXPECT_EQ(leaving.saved, 0);
  EXPECT_EQ(leaving.copies, 0);
  EXPECT_TRUE(Listed(other.Id()));
  EXPECT_TRUE(Listed(program.Id()));

  // The next operator at desk 7 is asked, and answers.
  auto next = std::async(std::launch::async, [] {
    rt::SetCurrentDesk(7);
    return Asking::Ask("Next?");
  });
  ASSERT_TRUE(Eventually([] { return rt::PendingPrompts().size() == 1; }));
  EXPECT_TRUE(rt::AnswerPrompt(rt::PendingPrompts()[0].id, rt::BUTTON_YES, 7));
  EXPECT_TRUE(next.get());

  // Without a desk of their own: nothing closes.
  rt::DeskLeft(0);
  EXPECT_TRUE(Listed(program.Id()));
  rt::SetConsoleAttached(false);  // their closing boxes take their defaults
  for (rt::ThreadNo t : {t_other, t_program}) {
    rt::PostCloseWindow(t);
    EXPECT_TRUE(rt::Join(t, 5000));
  }
}

}  // namespace
