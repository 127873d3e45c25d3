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

// A window whose links highlight while the pointer is over them; the test drives it with the
// pointer events the page sends and reads the looks the window gave its controls.
class HoverWindow : public rt::Window {
 public:
  HoverWindow() : Window("Hover", "Hover") {
    web = Add(rt::ControlKind::Link, "?Web", "www.example.test");
    label = Add(rt::ControlKind::String, "?Label", "sales@example.test");
    image = Add(rt::ControlKind::Image, "?Image", "");
  }
  int Init() override {
    link.Init(this, rt::EVENT_Timer);
    link.AddItem(web, "", kNavy, kBright);
    link.AddControl(label, "", kNavy, kBright, 8592, 400);
    link.AddControl(image, "www.example.test");  // not a text control: no link
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    link.TakeEvent();
    const int32_t e = EventNo();
    if (e == rt::EVENT_User) looks.push_back(Get(web).font + "|" + Get(label).font);
    if (e == rt::EVENT_User + 1) SetVisible(web, false);
    if (e == rt::EVENT_User + 2) link.SetActive(label, false);
    // The mouse-out the hover tracking sent for the hidden link ends the test.
    if (e == rt::EVENT_MouseOut && Field() == web && !Visible(web)) {
      looks.push_back(Get(web).font);
      Close();
    }
    return Window::TakeEvent();
  }
  static constexpr int32_t kNavy = 128 << 16, kBright = 255 << 16;
  hyperlink::LinkglowClass link;
  int web = 0, label = 0, image = 0;
  std::vector<std::string> looks;
};

// The pointer over a link shows its highlight colour and style, leaving restores them; a link
// hidden under the pointer (the page sends no leaving then) is restored by the hover tracking
// on the next tick; an inactive link is not highlighted.
TEST(Linkglow, HoverHighlightsALinkAndAMissedLeavingIsSentByTheTracking) {
  rt::Attach("test");
  std::promise<int> ready;
  std::vector<std::string> looks;
  bool tracked = false, image_linked = true;
  const rt::ThreadNo t = rt::Start([&] {
    HoverWindow w;
    ready.set_value(w.Id());
    w.Run();
    looks = w.looks;
    tracked = w.Get(w.web).track_mouse && w.Get(w.label).track_mouse;
    image_linked = w.link.Find(w.image) != nullptr;
  });
  const int window = ready.get_future().get();
  const int web = 1, label = 2;
  rt::Post(t, rt::EVENT_User, 0, 0, window);  // at rest
  rt::Post(t, rt::EVENT_MouseIn, web, 0, window);
  rt::Post(t, rt::EVENT_MouseIn, label, 0, window);
  rt::Post(t, rt::EVENT_User, 0, 0, window);  // both highlighted
  rt::Post(t, rt::EVENT_MouseOut, label, 0, window);
  rt::Post(t, rt::EVENT_User + 2, 0, 0, window);  // the label's link goes inactive
  rt::Post(t, rt::EVENT_MouseIn, label, 0, window);
  rt::Post(t, rt::EVENT_User, 0, 0, window);
  rt::Post(t, rt::EVENT_User + 1, 0, 0, window);  // the highlighted web link is hidden
  rt::Post(t, rt::EVENT_Timer, 0, 0, window);
  ASSERT_TRUE(rt::Join(t, 5000));
  const std::string navy = std::to_string(HoverWindow::kNavy);
  const std::string bright = std::to_string(HoverWindow::kBright);
  EXPECT_EQ(looks, (std::vector<std::string>{
                       ",," + navy + ",|,," + navy + ",8592",
                       ",," + bright + ",|,," + bright + ",400",
                       ",," + bright + ",|",  // inactive: the console's own look
                       ",," + navy + ",",
                   }));
  EXPECT_TRUE(tracked);  // the page reports the pointer on text links
  EXPECT_FALSE(image_linked);
  rt::Detach();
}

// Links on list columns: each column's cells take the link colour and underline; after the
// columns move, the links follow them, whether the moves are given or found from the formats
// saved before; a short move list is read only as far as it goes.
TEST(Linkglow, ListColumnLinksFollowTheirColumnsWhenTheyMove) {
  rt::Window w("Lists", "Lists");
  const int list = w.Add(rt::ControlKind::List, "?List");
  const std::vector<rt::ListColumn> cols = {
      {.header = "Name", .width = 40, .right = false, .icon = false, .sort = 0},
      {.header = "Mail", .width = 60, .right = false, .icon = false, .sort = 0},
      {.header = "Web", .width = 60, .right = false, .icon = false, .sort = 0}};
  w.SetColumns(list, cols);
  hyperlink::LinkglowClass l;
  l.Init(&w, rt::EVENT_Timer);
  l.AddItem(list, "2", 255, 128);
  l.AddItem(list, "3", 65280, 0, -1);  // a hand pointer over column 3
  ASSERT_NE(l.Find(list, 2), nullptr);
  EXPECT_EQ(l.Find(list, 2)->style, 2);  // a coloured column gets a style of its own
  EXPECT_EQ(l.Find(list, 3)->style, 4);  // the next one two further
  auto looks = [&] {
    const rt::Control c = w.Get(list);
    std::string s;
    for (size_t i = 0; i < c.column_fonts.size(); ++i)
      s += c.column_fonts[i] + (c.hand_columns[i] ? "+hand" : "") + ";";
    return s;
  };
  EXPECT_EQ(looks(), ";,,255,8592;,,65280,8592+hand;");

  // The operator swaps Mail and Web: found from the saved formats.
  l.SaveListFormat(list, 2);
  ASSERT_EQ(l.Tracker().size(), 3u);
  w.SetColumns(list, {cols[0], cols[2], cols[1]});
  const std::string moves = l.SetColors(list, "", "", true, false);
  EXPECT_NE(moves.find("Which Cols: 3 to 2;2 to 3;"), std::string::npos) << moves;
  EXPECT_NE(moves.find("Perm Change: 3 to 2;2 to 3;"), std::string::npos) << moves;
  EXPECT_EQ(l.Find(list, 2)->normal, 65280);
  EXPECT_EQ(l.Find(list, 3)->normal, 255);
  EXPECT_EQ(looks(), ";,,65280,8592+hand;,,255,8592;");

  // Given as two images of LONGs: 2 -> 1 and a column without a link (1 -> 9) skipped; the
  // new list's half LONG is not read.
  auto image = [](std::vector<int32_t> v, size_t extra) {
    std::string s;
    for (int32_t x : v)
      for (int b = 0; b < 4; ++b) s += char((uint32_t(x) >> (8 * b)) & 0xff);
    return s + std::string(extra, '\x01');
  };
  const std::string moved = l.SetColors(list, image({2, 1, 3}, 0), image({1, 9}, 2), false, false);
  EXPECT_NE(moved.find("Perm Change: 2 to 1;"), std::string::npos) << moved;
  EXPECT_NE(l.Find(list, 1), nullptr);
  EXPECT_EQ(l.Find(list, 2), nullptr);
  EXPECT_EQ(l.Find(list, 3)->normal, 255);  // 3 had no move: its image entry has no partner
  EXPECT_EQ(looks(), ",,65280,8592+hand;;,,255,8592;");
}

// An entry whose link opens on a key: the key is alerted while the link is active, not after.
TEST(Linkglow, AnEntryLinkAlertsItsKeyWhileActive) {
  rt::Window w("Entry", "Entry");
  const int entry = w.Add(rt::ControlKind::Entry, "?Address");
  hyperlink::LinkglowClass l;
  l.Init(&w, 0);
  l.AddItem(entry, "", hyperlink::kBlue, {}, 1, rt::Key_MouseLeft2);
  EXPECT_EQ(w.Get(entry).alert_keys, std::vector<int>{rt::Key_MouseLeft2});
  EXPECT_EQ(w.Get(entry).font, ",," + std::to_string(hyperlink::kBlue) + ",8192");
  l.SetActive(entry, false);
  EXPECT_TRUE(w.Get(entry).alert_keys.empty());
  EXPECT_EQ(w.Get(entry).font, "");
}

}  // namespace
