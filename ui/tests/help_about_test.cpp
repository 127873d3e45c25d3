// The About box driven as the console drives it: its texts from the identity record, the lines
// left out where the record is blank, the links it opens, and no help hooks.
#include "ui/help_about.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/brand.h"
#include "help/help.h"
#include "hyperlink/linkglow.h"
#include "rt/tests/ui_wait.h"
#include "ui/check_server.h"
#include "ui/tests/window_driver.h"
#include "ui/ui.h"

namespace {

using rt_test::Eventually;

// Counts the windows that register with the help library.
class CountingHelp : public help::HelpLibrary {
 public:
  void ShowHelp(std::string_view) override { ++registered; }
  void Close() override { ++closed; }
  std::atomic<int> registered{0}, closed{0};
};

class HelpAboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Attach("test");
    saved_ = core::GlobalBrand().INFO;
    help::SetHelpLibrary(&help_);
    hyperlink::SetOpener([this](const std::string& command) {
      std::lock_guard<std::mutex> g(m_);
      opened_.push_back(command);
      return 0;
    });
  }
  void TearDown() override {
    window_.Stop();
    hyperlink::SetOpener(nullptr);
    help::SetHelpLibrary(nullptr);
    core::GlobalBrand().INFO = saved_;
    rt::Detach();
  }
  void Start() {
    window_.Start("HelpAbout", [] { return std::make_unique<ui::HelpAboutWindow>(); });
  }
  rt::Control C(const std::string& use) const { return window_.C(use); }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> g(m_);
    return opened_;
  }

  ui_test::WindowDriver window_;
  CountingHelp help_;
  core::Brand::Info saved_;
  std::mutex m_;
  std::vector<std::string> opened_;
};

const char* const kContactUses[] = {"?LATEST",       "?STRINGORVENDALE", "?URLORVENDALE",
                                    "?GroupContact", "?WebPrompt",       "?URLPRODUCT",
                                    "?EmailPrompt",  "?EMAILINFO",       "?TelPrompt",
                                    "?TEL",          "?FaxPrompt",       "?FAX"};

// This build's record leaves the maker's addresses blank: the box shows the product lines only.
TEST_F(HelpAboutTest, ShowsTheProductAndLeavesOutWhatIsBlank) {
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  Start();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before() + 1);
  const rt::WindowInfo w = window_.Info();
  EXPECT_EQ(w.title, "About " + b.APPNAME.Str());
  EXPECT_EQ(C("?APPNAME").text, b.APPNAME.Str());
  EXPECT_EQ(C("?VERSION").text,
            "Version " + b.VERSION.Str() + " (build " + std::to_string(b.BUILDNUMBER) + ")");
  EXPECT_EQ(C("?COPYRIGHT").text, core::CopyrightText(b.COPYRIGHTTYPE));
  EXPECT_EQ(C("?WIRELACE").text, "Wirelace 3.90s");
  EXPECT_EQ(C("?LOGOABOUT").picture, b.LOGOABOUT.Str());
  for (const char* use : kContactUses) EXPECT_FALSE(C(use).visible) << use;
  // The OK button stands below the picture, inside the window.
  const rt::Control ok = C("?OK");
  EXPECT_GE(ok.pos.y, C("?LOGOABOUT").pos.y + C("?LOGOABOUT").pos.h);
  EXPECT_LE(ok.pos.y + ok.pos.h, w.pos.h);

  window_.Press("?OK");
  EXPECT_TRUE(Eventually([&] {
    for (const rt::WindowInfo& open : rt::SnapshotWindows())
      if (open.procedure == "HelpAbout") return false;
    return true;
  }));
  window_.Stop();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before());
  EXPECT_EQ(help_.registered, 0);
  EXPECT_EQ(help_.closed, 0);
}

TEST_F(HelpAboutTest, MakersLinesShowAndOpenTheirAddresses) {
  core::Brand::Info& b = core::GlobalBrand().INFO;
  b.URLCOMPANY = "https://maker.example";
  b.URLPRODUCT = "https://maker.example/mailserver";
  b.EMAILSUPPORT = "support@maker.example";
  b.EMAILSUPPORTURL = "support@maker.example?subject=Mail server v3.00";
  b.TEL = "+44 20 7946 0000";
  b.FAX = "";
  Start();
  struct Line {
    const char* use;
    std::string text;
  } lines[] = {{"?URLORVENDALE", "https://maker.example"},
               {"?URLPRODUCT", "https://maker.example"},
               {"?EMAILINFO", "support@maker.example"},
               {"?TEL", "+44 20 7946 0000"}};
  for (const Line& l : lines) {
    EXPECT_TRUE(C(l.use).visible) << l.use;
    EXPECT_EQ(C(l.use).text, l.text) << l.use;
  }
  EXPECT_TRUE(C("?LATEST").visible);
  EXPECT_TRUE(C("?GroupContact").visible);
  EXPECT_FALSE(C("?FAX").visible);
  EXPECT_FALSE(C("?FaxPrompt").visible);
  // Shown lines follow one another: the telephone right below the mail address.
  EXPECT_EQ(C("?TEL").pos.y, C("?EMAILINFO").pos.y + 12);

  // The site opens the text it shows, the product link the product's page, the mail link the
  // support address with its subject.
  const std::vector<std::string> expected = {
      "https://maker.example", "https://maker.example/mailserver",
      "mailto:support@maker.example?subject=Mail server v3.00"};
  for (const char* use : {"?URLORVENDALE", "?URLPRODUCT", "?EMAILINFO"}) window_.Press(use);
  EXPECT_TRUE(Eventually([&] { return Opened().size() >= expected.size(); }));
  EXPECT_EQ(Opened(), expected);
}

// The About box installs no help hooks; the other tool windows do.
TEST_F(HelpAboutTest, OnlyTheAboutBoxHasNoHelpHooks) {
  struct Case {
    const char* procedure;
    std::function<std::unique_ptr<rt::Window>()> make;
    int hooks;
  } cases[] = {
      {"HelpAbout", [] { return std::make_unique<ui::HelpAboutWindow>(); }, 0},
      {"CheckServer", [] { return std::make_unique<ui::CheckServerWindow>(); }, 1},
  };
  for (const Case& c : cases) {
    help_.registered = 0;
    help_.closed = 0;
    window_.Start(c.procedure, c.make);
    window_.Stop();
    EXPECT_EQ(help_.registered, c.hooks) << c.procedure;
    EXPECT_EQ(help_.closed, c.hooks) << c.procedure;
  }
}

}  // namespace
