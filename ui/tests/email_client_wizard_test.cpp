// The mail-client set-up wizard driven as the console drives it: its own runtime thread, input
// left on its controls, its model read back.
#include "ui/email_client_wizard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/globals.h"
#include "core/lock.h"
#include "rt/clipboard.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"
#include "ui/tests/window_driver.h"
#include "ui/ui.h"

namespace {

using rt_test::Eventually;
using Page = ui::EmailClientWizard::Page;

const char* const kOne = "Please enter the following:";
const char* const kJustOne = "Please use just one of the following IP addresses:";
const std::string kOther =
    "In your email client enter the following IP address for the email server address "
    "(sometimes this is referred to as an incoming or outgoing account):";

TEST(EmailClientWizardTexts, PromptsAskForJustOneAddressWhenThereAreSeveral) {
  const std::string plural = kOther + " (Please use just one of the following IP addresses)";
  struct Case {
    const char* ips;
    bool several;
  } cases[] = {
      {"", false},
      {"127.0.0.1", false},
      {"255.255.255.255", false},
      {"192.168.100.200 10.0.0.1", true},
      // Two short addresses in 15 characters are still two.
      {"1.2.3.4 5.6.7.8", true},
  };
  for (const Case& c : cases) {
    const ui::EmailClientPrompts p = ui::EmailClientIPPrompts(c.ips);
    EXPECT_EQ(p, (ui::EmailClientPrompts{c.several ? kJustOne : kOne, c.several ? plural : kOther}))
        << c.ips;
  }
}

TEST(EmailClientWizardTexts, CopyTextHasThreeLinesEachEndedByCrLf) {
  EXPECT_EQ(ui::EmailClientCopyText("10.0.0.1 10.0.0.2", "alice  ", "a long password "),
            "IP: 10.0.0.1 10.0.0.2\r\nUser: alice\r\nPassword: a long password\r\n");
  EXPECT_EQ(ui::EmailClientCopyText("", "", ""), "IP: \r\nUser: \r\nPassword: \r\n");
}

class EmailClientWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Attach("test");
    SetMailBoxes({{"alice", "a long password"}, {core::ES_SYSTEM_OUTBOX, ""}, {"bob", "b0b"}});
  }
  void TearDown() override {
    Stop();
    SetMailBoxes({});
    rt::Detach();
  }
  static void SetMailBoxes(std::vector<std::pair<std::string, std::string>> rows) {
    core::GlobalLock g;
    core::qMailBoxes.Free();
    for (const auto& [name, password] : rows) {
      core::qMailBoxes.rec = {};
      core::qMailBoxes.rec.MAILBOXNAME = name;
      core::qMailBoxes.rec.PASSWORD = password;
      core::qMailBoxes.Add();
    }
  }

  void Start(const std::string& ips) {
    window_.Start("Wizard_EmailClientSetup",
                  [ips] { return std::make_unique<ui::EmailClientWizard>(ips); });
  }
  void Stop() { window_.Stop(); }
  rt::Control C(const std::string& use) const { return window_.C(use); }
  void Input(const std::string& use, int32_t event, const std::string& value = "",
             bool has_value = false) {
    window_.Input(use, event, value, has_value);
  }
  void Press(const std::string& use) { Input(use, rt::EVENT_Accepted); }
  void ChooseProgram(int n) { Input("?EmailClient", rt::EVENT_Accepted, std::to_string(n), true); }
  void ChooseMailBox(int n) {
    Input("?ComboMailBoxName", rt::EVENT_NewSelection, std::to_string(n), true);
  }
  // Waits until the wizard shows `page`, and checks what every page shows of it.
  void ExpectPage(int page) {
    static const rt::Rect kCombo[] = {{90, 103}, {273, 34}, {11, 266}, {285, 71}};
    // The page's buttons are set after its tab is chosen: wait for the whole page.
    EXPECT_TRUE(Eventually([&] {
      return C("?SheetWholeLot").value == std::to_string(page) &&
             C("?CopyButton").visible == (page != Page::kIntro) &&
             C("?NextButton").enabled == (page == Page::kIntro);
    })) << "page "
        << page;
    const rt::Control combo = C("?ComboMailBoxName");
    EXPECT_EQ(combo.pos.x, kCombo[page - 1].x);
    EXPECT_EQ(combo.pos.y, kCombo[page - 1].y);
    EXPECT_EQ(C("?BackButton").enabled, page != Page::kIntro);
    EXPECT_EQ(C("?CopyButton").visible, page != Page::kIntro);
    EXPECT_EQ(C("?NextButton").enabled, page == Page::kIntro);
  }
  // The three pages' user and password fields.
  void ExpectMailBox(const std::string& user, const std::string& password) {
    ASSERT_TRUE(Eventually([&] { return C("?OTHERPASSWORD").value == password; })) << password;
    for (const char* use : {"?OEMAILBOX", "?OMAILBOX", "?OTHERMAILBOX"})
      EXPECT_EQ(C(use).value, user) << use;
    for (const char* use : {"?OEPASSWORD", "?OPASSWORD", "?OTHERPASSWORD"}) {
      EXPECT_EQ(C(use).value, password) << use;
      EXPECT_TRUE(C(use).password) << use;
    }
  }
  // Presses Copy and returns what reached the clipboard.
  std::string Copy() {
    const int64_t serial = rt::ClipboardSerial(0);
    Press("?CopyButton");
    EXPECT_TRUE(Eventually([&] { return rt::ClipboardSerial(0) != serial; }));
    return rt::TakeClipboard(0).value_or("(nothing)");
  }

  ui_test::WindowDriver window_;
};

TEST_F(EmailClientWizardTest, PagesFollowTheMailProgramAndBackReturnsToTheIntroduction) {
  Start("10.0.0.1 10.0.0.2");
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before() + 1);
  ExpectPage(Page::kIntro);
  EXPECT_TRUE(C("?SheetWholeLot").wizard);
  EXPECT_EQ(C("?ComboMailBoxName").tip, "Choice a mailbox");
  for (const char* use : {"?OEIP", "?OIP", "?OTHERIP"})
    EXPECT_EQ(C(use).value, "10.0.0.1 10.0.0.2") << use;
  EXPECT_EQ(C("?OEIPPROMPT").text, kJustOne);
  EXPECT_EQ(C("?OIPPROMPT").text, kJustOne);
  EXPECT_EQ(C("?OTHERIPPROMPT").text,
            kOther + " (Please use just one of the following IP addresses)");

  struct Step {
    int program;  // 0: press Back instead of choosing and Next
    int page;
  } steps[] = {{3, Page::kOther}, {0, Page::kIntro},          {2, Page::kOutlook},
               {0, Page::kIntro}, {1, Page::kOutlookExpress}, {0, Page::kIntro}};
  for (const Step& s : steps) {
    if (s.program) {
      ChooseProgram(s.program);
      Press("?NextButton");
    } else {
      Press("?BackButton");
    }
    ExpectPage(s.page);
  }
  Stop();
  EXPECT_EQ(ui::OpenWindows(), window_.opened_before());
}

// The combo offers a copy of the list without the outbox, opening on the first mailbox; a chosen
// mailbox is read again under the lock, so a password changed since shows, and a mailbox deleted
// since shows nothing.
TEST_F(EmailClientWizardTest, ChosenMailBoxShowsItsNameAndMaskedPasswordAndCopyCarriesThem) {
  Start("127.0.0.1");
  ExpectPage(Page::kIntro);
  EXPECT_EQ(C("?ComboMailBoxName").items, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(C("?ComboMailBoxName").value, "1");
  EXPECT_EQ(C("?OEIPPROMPT").text, kOne);
  EXPECT_EQ(C("?OTHERIPPROMPT").text, kOther);
  ExpectMailBox("alice", "a long password");

  ChooseProgram(2);
  Press("?NextButton");
  ExpectPage(Page::kOutlook);
  EXPECT_EQ(Copy(), "IP: 127.0.0.1\r\nUser: alice\r\nPassword: a long password\r\n");

  SetMailBoxes({{"bob", "changed"}});
  ChooseMailBox(2);
  ExpectMailBox("bob", "changed");
  SetMailBoxes({});
  ChooseMailBox(1);
  ExpectMailBox("", "");
  EXPECT_EQ(Copy(), "IP: 127.0.0.1\r\nUser: \r\nPassword: \r\n");
  // The wizard changed nothing.
  core::GlobalLock g;
  EXPECT_EQ(core::qMailBoxes.Records(), 0u);
}

}  // namespace
