// What the page is told: the windows' models, the prompts and the tray icon, and news as soon
// as something changes.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "console/model_json.h"
#include "rt/clipboard.h"
#include "test_window.h"

namespace {

using console_test::Eventually;
using console_test::FindWindow;
using console_test::PageClient;
using console_test::RunningWindow;
using nlohmann::json;

class ConsoleState : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Attach("test");
    Start(25000);
  }
  void Start(int64_t poll_ms, int64_t write_ms = 10000) {
    console_.Stop();
    console::Options o;
    o.port = 0;
    o.poll_ms = poll_ms;
    o.write_ms = write_ms;
    ASSERT_TRUE(console_.Start(o)) << console_.Error();
    page_ = std::make_unique<PageClient>(console_);
    ASSERT_TRUE(page_->Login(console_.Token()));
  }
  void TearDown() override {
    page_.reset();
    console_.Stop();
    rt::Detach();
  }
  // Waits for a pending prompt and returns the state that shows it.
  json WaitForPrompt() {
    json s;
    bool shown = Eventually([&] {
      s = page_->State();
      return s.is_object() && !s["prompts"].empty();
    });
    return shown ? s : json();
  }
  // Posts a path's JSON body and returns the status (0 when there was no answer).
  int PostStatus(const std::string& path, const std::string& body) {
    auto r = page_->Post(path, body);
    return r ? r->status : 0;
  }
  int Answer(const json& prompt, int answer) {
    return PostStatus("/api/prompt", "{\"id\":" + std::to_string(prompt["id"].get<int>()) +
                                         ",\"answer\":" + std::to_string(answer) + "}");
  }
  console::Console console_;
  std::unique_ptr<PageClient> page_;
};

TEST_F(ConsoleState, TheSnapshotCarriesEveryControlWithItsState) {
  RunningWindow w;
  w->SetVisible(w->drop_feq, false);
  w->SetEnabled(w->spin_feq, false);
  w->Modify(w->sheet_feq, [](rt::Control& c) { c.wizard = true; });
  json s = page_->State();
  ASSERT_TRUE(s.is_object());
  EXPECT_TRUE(s["version"].is_number_integer());
  EXPECT_EQ(s["tray"]["present"], false);
  const json* win = FindWindow(s, "TestWindow");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ((*win)["title"], "Test Window");
  EXPECT_FALSE(win->contains("title_as_is"));  // a blank title shows the procedure's name
  EXPECT_EQ((*win)["pos"], json::array({0, 0, 300, 200}));
  EXPECT_EQ((*win)["modal"], false);
  const json& c = (*win)["controls"];
  ASSERT_EQ(c.size(), 13u);
  auto at = [&](int feq) -> const json& { return c[size_t(feq - 1)]; };
  EXPECT_EQ(at(w->name_feq)["kind"], "entry");
  EXPECT_EQ(at(w->name_feq)["value"], "Ann");  // the bound variable, shown
  EXPECT_EQ(at(w->name_feq)["tip"], "Your name");
  EXPECT_EQ(at(w->name_feq)["pos"], json::array({50, 10, 100, 12}));
  EXPECT_EQ(at(w->flag_feq)["value"], "0");
  EXPECT_EQ(at(w->option_feq)["value"], "1");
  EXPECT_EQ(at(w->option_feq + 1)["kind"], "radio");
  EXPECT_EQ(at(w->option_feq + 1)["parent"], w->option_feq);
  EXPECT_EQ(at(w->sheet_feq + 2)["kind"], "tab");
  EXPECT_EQ(at(w->sheet_feq)["wizard"], true);
  const json& list = at(w->list_feq);
  EXPECT_EQ(list["columns"][1], json({{"header", "Size"}, {"width", 30}, {"right", true}}));
  EXPECT_EQ(list["columns"][2]["icon"], true);
  EXPECT_EQ(list["columns"][0]["tip"], "The file's name");
  EXPECT_EQ(list["rows"][1], json::array({"beta", "2", "2"}));
  EXPECT_EQ(list["styles"], json::array({"", "error"}));
  EXPECT_EQ(list["icons"][0], "~OK.ICO");
  EXPECT_EQ(list["alert_keys"], json::array({rt::Key_Delete}));
  EXPECT_EQ(at(w->drop_feq)["items"], json::array({"Red", "Green", "Blue"}));
  EXPECT_EQ(at(w->drop_feq)["visible"], false);
  EXPECT_EQ(at(w->spin_feq)["enabled"], false);
  EXPECT_EQ(at(w->spin_feq)["lo"], 1);
  EXPECT_EQ(at(w->spin_feq)["hi"], 5);
  EXPECT_EQ(at(w->ok_feq)["default"], true);
  // Defaults are left out.
  EXPECT_FALSE(at(w->ok_feq).contains("visible"));
  EXPECT_FALSE(at(w->ok_feq).contains("enabled"));
  EXPECT_FALSE(at(w->ok_feq).contains("wizard"));
  EXPECT_FALSE(at(w->ok_feq).contains("caret"));
  EXPECT_FALSE(win->contains("behind"));
  EXPECT_FALSE(win->contains("task"));  // the task bar reads the title
  // A window whose title is blank by design says so; a text that reports its caret too; a
  // window that opens behind the others as well, and one named on the task bar.
  w->SetTitleAsIs(true);
  w->SetOpensBehind(true);
  w->SetTaskName("Crash report");
  w->Modify(w->name_feq, [](rt::Control& c) { c.report_caret = true; });
  s = page_->State();
  win = FindWindow(s, "TestWindow");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ((*win)["title_as_is"], true);
  EXPECT_EQ((*win)["behind"], true);
  EXPECT_EQ((*win)["task"], "Crash report");
  EXPECT_EQ((*win)["controls"][size_t(w->name_feq - 1)]["caret"], true);
}

// The state tells only the clipboard's serial number; its text (a password, perhaps) is handed
// out once, to a page of a session.
TEST_F(ConsoleState, TheClipboardTextIsTakenOnceBySessionOnly) {
  const int64_t before = page_->State()["version"].get<int64_t>();
  rt::SetClipboard("IP: 127.0.0.1\r\nPassword: s3cret\r\n");
  const json s = page_->State(before);  // answers at once: the change is news
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["clipboard"], rt::ClipboardSerial(0));
  EXPECT_EQ(s.dump().find("s3cret"), std::string::npos);

  PageClient stranger(console_);
  auto r = stranger.Post("/api/clipboard", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = page_->Post("/api/clipboard", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["text"], "IP: 127.0.0.1\r\nPassword: s3cret\r\n");
  EXPECT_EQ(PostStatus("/api/clipboard", "{}"), 409);

  // Cut to its bound.
  rt::SetClipboard(std::string(rt::kMaxClipboardText + 10, 'x'));
  r = page_->Post("/api/clipboard", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["text"].get<std::string>().size(), rt::kMaxClipboardText);
}

// A copy a session's window makes after the program's own is news to that session's page (the
// serial it is told grows), and is what its page takes.
TEST_F(ConsoleState, ASessionsOwnCopyAfterTheProgramsIsNewsToItsPage) {
  rt::SetClipboard("from the program");
  const int64_t programs = page_->State()["clipboard"].get<int64_t>();
  ASSERT_GT(programs, 0);
  auto r = page_->Post("/api/clipboard", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["text"], "from the program");

  RunningWindow w;
  w->on_ok = [] { rt::SetClipboard("the session's own"); };
  const json state = page_->State();
  const json* win = FindWindow(state, "TestWindow");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(PostStatus("/api/input", "{\"window\":" + std::to_string((*win)["id"].get<int>()) +
                                         ",\"feq\":" + std::to_string(w->ok_feq) +
                                         ",\"event\":\"accepted\"}"),
            200);
  EXPECT_TRUE(Eventually([&] { return page_->State()["clipboard"].get<int64_t>() > programs; }));
  r = page_->Post("/api/clipboard", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["text"], "the session's own");
}

TEST_F(ConsoleState, TextsThatAreNotUtf8AreStillServed) {
  RunningWindow w;
  w->SetText(w->log_feq, std::string("caf\xe9 \xff") + "\n");
  json s = page_->State();
  ASSERT_TRUE(s.is_object());
  const json* win = FindWindow(s, "TestWindow");
  ASSERT_NE(win, nullptr);
  EXPECT_EQ((*win)["controls"][size_t(w->log_feq - 1)]["text"], "caf\xef\xbf\xbd \xef\xbf\xbd\n");
}

TEST_F(ConsoleState, ARequestForNewsWaitsForAChangeAndThenAnswersAtOnce) {
  RunningWindow w;
  const int64_t v = page_->State()["version"];
  // Nothing changes: the request waits its time and answers with the same version, even when
  // the wait is longer than the time to write an answer (which runs from the answer's start).
  Start(300, 100);
  const auto t0 = std::chrono::steady_clock::now();
  json same = page_->State(rt::UiVersion());
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(same.is_object());
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(same["version"], rt::UiVersion());
  // A change answers a waiting request (however long it may wait) with the new state.
  Start(60000);
  const int64_t now = rt::UiVersion();
  EXPECT_GT(now, v);
  std::thread change([&] { w->SetText(w->log_feq, "changed"); });
  json news = page_->State(now);
  change.join();
  ASSERT_TRUE(news.is_object());
  EXPECT_GT(news["version"].get<int64_t>(), now);
  EXPECT_EQ((*FindWindow(news, "TestWindow"))["controls"][size_t(w->log_feq - 1)]["text"],
            "changed");
}

// The request is seen waiting before the stop (its wait is 25 seconds) and is answered at once.
TEST_F(ConsoleState, StoppingEndsARequestThatWaits) {
  json answer;
  std::thread poll([&] { answer = page_->State(rt::UiVersion()); });
  const bool waiting = Eventually([&] { return console_.WaitingRequests() == 1; });
  const auto t0 = std::chrono::steady_clock::now();
  console_.Stop();
  poll.join();
  ASSERT_TRUE(waiting);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(answer.is_object());
}

TEST_F(ConsoleState, AMessageBoxIsShownAndAnsweredFromThePage) {
  std::promise<int> answered;
  std::thread asker([&] {
    answered.set_value(rt::Message("Delete the mailbox?|It holds mail.", "Mailboxes",
                                   rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO,
                                   rt::BUTTON_NO));
  });
  json s = WaitForPrompt();
  ASSERT_TRUE(s.is_object());
  const json p = s["prompts"][0];
  EXPECT_EQ(p["popup"], false);
  EXPECT_EQ(p["caption"], "Mailboxes");
  EXPECT_EQ(p["text"], "Delete the mailbox?|It holds mail.");
  EXPECT_EQ(p["icon"], "question");
  EXPECT_EQ(p["buttons"], json::parse(R"([{"value":2,"label":"&Yes"},{"value":4,"label":"&No"}])"));
  EXPECT_EQ(p["default"], rt::BUTTON_NO);
  EXPECT_EQ(Answer(p, rt::BUTTON_CANCEL), 409);  // not offered
  EXPECT_EQ(Answer(p, rt::BUTTON_YES), 200);
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), rt::BUTTON_YES);
  asker.join();
  EXPECT_EQ(Answer(p, rt::BUTTON_YES), 409);  // already answered
}

TEST_F(ConsoleState, ATrayClickReachesTheOwnerWhosePopUpMenuIsAnsweredFromThePage) {
  const rt::ThreadNo me = rt::Current();
  ASSERT_TRUE(rt::TrayAdd({true, "~SERVER.ICO", "Mail Server - idle", me, 0}));
  json s = page_->State();
  EXPECT_EQ(s["tray"],
            json({{"present", true}, {"icon", "~SERVER.ICO"}, {"tip", "Mail Server - idle"}}));
  EXPECT_EQ(PostStatus("/api/tray", R"({"button":"right"})"), 200);
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 5000));
  EXPECT_EQ(ev.number, rt::EVENT_TrayRightDown);
  ASSERT_TRUE(rt::NextEvent(ev, 5000));
  EXPECT_EQ(ev.number, rt::EVENT_TrayRightUp);
  EXPECT_EQ(PostStatus("/api/tray", R"({"button":"middle"})"), 400);

  // The owner's answer to the click: a pop-up menu.
  std::promise<int> chosen;
  std::thread menu([&] { chosen.set_value(rt::Popup("+Show|~Hide|-|Send && Collect|-|Exit")); });
  s = WaitForPrompt();
  ASSERT_TRUE(s.is_object());
  const json p = s["prompts"][0];
  const json& items = p["items"];
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], json({{"n", 1}, {"text", "Show"}, {"enabled", true}, {"checked", true}}));
  EXPECT_EQ(items[1]["enabled"], false);
  EXPECT_EQ(items[2], json({{"separator", true}}));
  EXPECT_EQ(items[5]["n"], 4);
  EXPECT_EQ(Answer(p, 2), 409);  // greyed
  EXPECT_EQ(Answer(p, 4), 200);
  auto f = chosen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 4);
  menu.join();
  rt::TrayRemove();
  EXPECT_EQ(PostStatus("/api/tray", R"({"button":"left"})"), 409);
}

// A tray click belongs to the session that clicked: the menu its owner shows for it is that
// session's alone to see and answer.
TEST_F(ConsoleState, ATrayClicksMenuShowsOnlyInTheSessionThatClicked) {
  PageClient other(console_);
  ASSERT_TRUE(other.Login(console_.Token()));
  auto chosen = std::make_shared<std::promise<int>>();
  const rt::ThreadNo owner = rt::Start([chosen] {
    rt::Event ev;
    int answer = -1;
    for (int i = 0; i < 10 && answer < 0 && rt::NextEvent(ev, 20000); ++i)
      if (ev.number == rt::EVENT_TrayRightUp) answer = rt::Popup("Show|Exit");
    chosen->set_value(answer);
  });
  ASSERT_TRUE(rt::TrayAdd({true, "~SERVER.ICO", "Mail Server - idle", owner, 0}));
  auto r = other.Post("/api/tray", R"({"button":"right"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json s;
  ASSERT_TRUE(Eventually([&] {
    s = other.State();
    return s.is_object() && s["prompts"].size() == 1;
  }));
  const json p = s["prompts"][0];
  EXPECT_EQ(page_->State()["prompts"], json::array());
  EXPECT_EQ(Answer(p, 1), 409);
  r = other.Post("/api/prompt", "{\"id\":" + std::to_string(p["id"].get<int>()) + ",\"answer\":2}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto f = chosen->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), 2);
  EXPECT_TRUE(rt::Join(owner, 5000));
  rt::TrayRemove();
}

TEST_F(ConsoleState, StoppingTheConsoleReleasesBoxesNobodyCanAnswer) {
  std::promise<int> answered;
  std::thread asker([&] {
    answered.set_value(rt::Message("Stop?", "", rt::Icon::None, rt::BUTTON_OK | rt::BUTTON_CANCEL,
                                   rt::BUTTON_CANCEL));
  });
  ASSERT_TRUE(Eventually([] { return !rt::PendingPrompts().empty(); }));
  console_.Stop();
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), rt::BUTTON_CANCEL);
  asker.join();
  EXPECT_FALSE(rt::ConsoleAttached());
}

}  // namespace
