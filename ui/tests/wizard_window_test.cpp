// The wizard window on a data folder of its own, driven as the console drives it: the pages
// Next, Back and Finish show, Save committing and closing, and the process lock free while a
// property dialog or a message box of a list page waits for the administrator.
#include "ui/wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/lock.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/prompt.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "ui/ui.h"

namespace {

using core_test::ReadFile;
using rt_test::Eventually;

// The window of a procedure, by its snapshot.
rt::WindowInfo Find(const std::string& procedure) {
  for (const rt::WindowInfo& w : rt::SnapshotWindows())
    if (w.procedure == procedure) return w;
  return {};
}

rt::Control ControlIn(const rt::WindowInfo& w, const std::string& use) {
  for (const rt::Control& c : w.controls)
    if (c.use == use) return c;
  return {};
}

rt::Control ControlOf(const std::string& procedure, const std::string& use) {
  return ControlIn(Find(procedure), use);
}

bool Input(const std::string& procedure, const std::string& use, int32_t event,
           const std::string& value = "", bool has_value = false) {
  return rt::InputToWindow(Find(procedure).id, ControlOf(procedure, use).feq, event, value,
                           has_value);
}

bool Press(const std::string& procedure, const std::string& use) {
  return Input(procedure, use, rt::EVENT_Accepted);
}

bool Type(const std::string& procedure, const std::string& use, const std::string& value) {
  return Input(procedure, use, rt::EVENT_Accepted, value, true);
}

// The page the wizard shows: its sheet's value.
int ShownPage() {
  return std::atoi(ControlOf("Wizard", "?TabWholeLot").value.c_str());
}

// Waits until the wizard shows `page` whole. The window's thread sets the sheet first and the
// buttons after it, so a snapshot can show the new page with the old page's buttons: wait for
// the buttons as the page has them too (Back on all but the first, Next and "Finish" on all but
// the last, where Finish reads "Sa&ve" and Enter presses it).
bool ShowsPage(int page) {
  return Eventually([page] {
    const rt::WindowInfo w = Find("Wizard");
    const bool last = page == 16;
    const rt::Control finish = ControlIn(w, "?FinishButton");
    return std::atoi(ControlIn(w, "?TabWholeLot").value.c_str()) == page &&
           ControlIn(w, "?BackButton").enabled == (page != 1) &&
           ControlIn(w, "?NextButton").enabled == !last &&
           finish.text == (last ? "Sa&ve" : "Finish") && finish.is_default == last;
  });
}

// Whether another thread can take the process lock, waiting ten seconds at most (a free lock is
// taken at once, however busy the machine). The thread is left to itself, so that a lock held by
// the wizard fails the test instead of hanging it.
bool LockIsFree() {
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  std::thread([taken] {
    core::GlobalLock g;
    taken->set_value();
  }).detach();
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// The pending message box whose text begins with `text`: its id, 0 when none.
int PromptShown(const std::string& text) {
  int id = 0;
  Eventually([&] {
    for (const rt::PendingPrompt& p : rt::PendingPrompts())
      if (p.text.rfind(text, 0) == 0) id = p.id;
    return id != 0;
  });
  return id;
}

class WizardWindowTest : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    core_test::MailStoreTest::SetUp();
    rt::Attach("test");
    rt::SetConsoleAttached(true);
    core::GlobalOptions.SendType = 1;
    core::GlobalOptions.PostMasterEmail = "postmaster@example.org";
    core::GlobalOptions.PostMasterName = "Postmaster";
  }
  void TearDown() override {
    if (Find("Wizard").id)
      rt::InputToWindow(Find("Wizard").id, 0, rt::EVENT_CloseWindow, "", false);
    if (thread_) rt::Join(thread_, 5000);
    rt::SetConsoleAttached(false);
    rt::Detach();
    core_test::MailStoreTest::TearDown();
  }
  void Open() {
    thread_ = rt::Start([] { ui::Wizard(); }, "Wizard");
    ASSERT_TRUE(ShowsPage(1));
  }
  bool Closed() {
    return Eventually([] { return Find("Wizard").id == 0; });
  }
  rt::ThreadNo thread_ = 0;
};

// Finish on page 2 shows the last page, whose button reads "Sa&ve"; Back leads to the page the
// choices allow; Save commits what the pages changed (the dial-up outside line among them, which
// the number to dial begins with) and closes the wizard.
TEST_F(WizardWindowTest, FinishJumpsToSaveAndSaveCommitsAndCloses) {
  core::GlobalOptions.ConnectionType = 1;
  core::GlobalOptions.CollectType = 1;
  Open();  // on the first page, Back disabled
  EXPECT_TRUE(ControlOf("Wizard", "?TabWholeLot").wizard);
  ASSERT_TRUE(Press("Wizard", "?NextButton"));
  ASSERT_TRUE(ShowsPage(2));
  ASSERT_TRUE(Press("Wizard", "?NextButton"));
  ASSERT_TRUE(ShowsPage(3));
  ASSERT_TRUE(Press("Wizard", "?NextButton"));  // a permanent connection: no dial-up pages
  ASSERT_TRUE(ShowsPage(7));
  // The description follows a new postmaster address.
  ASSERT_TRUE(Type("Wizard", "?DupOptions:PostMasterEmail", "boss@example.org"));
  EXPECT_TRUE(Eventually([] {
    return ControlOf("Wizard", "?DupOptions:PostMasterName").value == "boss@example.org";
  }));
  ASSERT_TRUE(Press("Wizard", "?BackButton"));
  ASSERT_TRUE(ShowsPage(3));
  ASSERT_TRUE(Type("Wizard", "?DupOptions:DUN_OutSideLine", "9"));
  ASSERT_TRUE(Press("Wizard", "?BackButton"));
  ASSERT_TRUE(ShowsPage(2));
  ASSERT_TRUE(Press("Wizard", "?FinishButton"));
  ASSERT_TRUE(ShowsPage(16));  // Finish reads "Sa&ve", Next is disabled
  EXPECT_FALSE(ControlOf("Wizard", "?OK").visible);
  ASSERT_TRUE(Press("Wizard", "?FinishButton"));
  ASSERT_TRUE(Closed());
  const std::string options = ReadFile(Path("Options.xml"));
  EXPECT_NE(options.find("<postmasteremail>boss@example.org</postmasteremail>"), std::string::npos);
  EXPECT_NE(options.find("<postmastername>boss@example.org</postmastername>"), std::string::npos);
  EXPECT_NE(options.find("<dun_outsideline>9</dun_outsideline>"), std::string::npos);
}

// A commit the checks refuse leaves the wizard open on its page; Cancel then closes it and
// writes nothing.
TEST_F(WizardWindowTest, RefusedSaveStaysOpenAndCancelWritesNothing) {
  core::GlobalOptions.SendType = 3;
  core::GlobalOptions.SendRelayServer = "relay.example.org";
  core::GlobalOptions.PostMasterEmail = "";
  const std::string before = ReadFile(Path("Options.xml"));
  Open();
  ASSERT_TRUE(Press("Wizard", "?FinishButton"));
  ASSERT_TRUE(ShowsPage(16));
  ASSERT_TRUE(Press("Wizard", "?FinishButton"));
  const int box = PromptShown("Please note that the postmaster address still needs to be set.");
  ASSERT_NE(box, 0);
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(rt::AnswerPrompt(box, rt::BUTTON_OK));
  EXPECT_TRUE(Eventually([] { return ShownPage() == 16 && rt::PendingPrompts().empty(); }));
  EXPECT_NE(Find("Wizard").id, 0);
  ASSERT_TRUE(Press("Wizard", "?Cancel"));
  ASSERT_TRUE(Closed());
  EXPECT_EQ(ReadFile(Path("Options.xml")), before);
}

// Typed as a new user might, "postmaster at example" is no address: Save takes the wizard back to
// its page, which says so and has the caret in it, what was typed kept; nothing is written until
// an address is given.
TEST_F(WizardWindowTest, APostmasterAddressThatIsNoneIsRefusedOnItsPage) {
  core::GlobalOptions.ConnectionType = 1;
  const std::string before = ReadFile(Path("Options.xml"));
  Open();
  for (int page : {2, 3, 7}) {  // a permanent connection: no dial-up pages
    ASSERT_TRUE(Press("Wizard", "?NextButton"));
    ASSERT_TRUE(ShowsPage(page));
  }
  for (const char* bad :
       {"postmaster at example", "postmaster", "@example.org", "john@", "a@b@c"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(Type("Wizard", "?DupOptions:PostMasterEmail", bad));
    ASSERT_TRUE(Press("Wizard", "?FinishButton"));
    ASSERT_TRUE(ShowsPage(16));
    const int focus = Find("Wizard").focus_serial;
    ASSERT_TRUE(Press("Wizard", "?FinishButton"));  // Save
    ASSERT_TRUE(
        Eventually([&] { return ShownPage() == 7 && Find("Wizard").focus_serial > focus; }));
    EXPECT_EQ(Find("Wizard").focus, ControlOf("Wizard", "?DupOptions:PostMasterEmail").feq);
    EXPECT_EQ(ControlOf("Wizard", "?RefusedEntry").text,
              "Please enter the postmaster's address, such as postmaster@example.org");
    EXPECT_EQ(ControlOf("Wizard", "?DupOptions:PostMasterEmail").value, bad);
    EXPECT_TRUE(rt::PendingPrompts().empty());
    EXPECT_EQ(ReadFile(Path("Options.xml")), before);
  }
  ASSERT_TRUE(Type("Wizard", "?DupOptions:PostMasterEmail", "postmaster@example.org"));
  ASSERT_TRUE(Press("Wizard", "?FinishButton"));
  ASSERT_TRUE(ShowsPage(16));
  ASSERT_TRUE(Press("Wizard", "?FinishButton"));
  ASSERT_TRUE(Closed());
  EXPECT_NE(ReadFile(Path("Options.xml")).find("<postmasteremail>postmaster@example.org<"),
            std::string::npos);
}

// An alias that maps to the outbox needs a whole outside address: the dialog refuses one without
// a domain or without its "@", says why and keeps what was typed; a whole one is taken into
// the wizard's list.
TEST_F(WizardWindowTest, AnAliasToTheOutboxNeedsAWholeOutsideAddress) {
  Open();
  ASSERT_TRUE(Press("Wizard", "?AliasesNew"));
  ASSERT_TRUE(Eventually(
      [] { return ControlOf("UpdateAlias", "?ComboAliasMailBoxName").items.size() == 3; }));
  ASSERT_TRUE(Type("UpdateAlias", "?Alias", "john"));
  ASSERT_TRUE(Input("UpdateAlias", "?ComboAliasMailBoxName", rt::EVENT_NewSelection, "1", true));
  ASSERT_TRUE(Eventually([] { return ControlOf("UpdateAlias", "?ExternalAddress").enabled; }));
  for (const char* bad : {"john@", "john"}) {
    SCOPED_TRACE(bad);
    const int focus = Find("UpdateAlias").focus_serial;
    ASSERT_TRUE(Type("UpdateAlias", "?ExternalAddress", bad));
    ASSERT_TRUE(Press("UpdateAlias", "?ButtonOK"));
    ASSERT_TRUE(Eventually([&] { return Find("UpdateAlias").focus_serial > focus; }));
    const rt::WindowInfo dialog = Find("UpdateAlias");
    EXPECT_EQ(dialog.focus, ControlIn(dialog, "?ExternalAddress").feq);
    EXPECT_EQ(ControlIn(dialog, "?RefusedEntry").text.rfind("Please enter the external address", 0),
              0u);
    EXPECT_EQ(ControlIn(dialog, "?ExternalAddress").value, bad);
  }
  ASSERT_TRUE(Type("UpdateAlias", "?ExternalAddress", "john@example.org"));
  ASSERT_TRUE(Press("UpdateAlias", "?ButtonOK"));
  ASSERT_TRUE(Eventually([] { return Find("UpdateAlias").id == 0; }));
  EXPECT_TRUE(Eventually([] {
    return ControlOf("Wizard", "?AliasesqList").rows ==
           std::vector<std::vector<std::string>>{
               {"john", core::ES_SYSTEM_OUTBOX, "john@example.org"}};
  }));
}

// The mailbox page's New and Edit hold no lock while their dialog or the "Please restart" box
// waits; a rename keeps the auto-response typed in the same dialog.
TEST_F(WizardWindowTest, MailBoxDialogsAndBoxesWaitWithTheLockFree) {
  // The new mailbox's folder holds a message already: the restart box follows the dialog.
  ::mkdir(Path("MailBoxes").c_str(), 0700);
  ::mkdir(Folder("carol").c_str(), 0700);
  ::mkdir(Folder("alpha").c_str(), 0700);
  std::ofstream(Folder("carol") + "/File0000001.eml") << "MAIL FROM: <a@b>\r\n";
  Open();
  ASSERT_TRUE(Press("Wizard", "?MailBoxesNew"));
  ASSERT_TRUE(Eventually([] { return Find("UpdateMailBox").id != 0; }));
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(Type("UpdateMailBox", "?MailBoxName", "Carol"));
  ASSERT_TRUE(Press("UpdateMailBox", "?ButtonOK"));
  const int box = PromptShown("Please restart the Devev Udizev");
  ASSERT_NE(box, 0);
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(rt::AnswerPrompt(box, rt::BUTTON_OK));
  ASSERT_TRUE(Eventually([] {
    const rt::Control list = ControlOf("Wizard", "?MailBoxesqList");
    return list.rows.size() == 4 && list.rows[1][1] == "carol" && list.value == "2";
  }));

  // Edit (the wizard's spelling of the button) renames alpha, typed with an auto-response.
  const rt::Control list = ControlOf("Wizard", "?MailBoxesqList");
  size_t alpha = 0;
  for (size_t i = 0; i < list.rows.size(); ++i)
    if (list.rows[i][1] == "alpha") alpha = i + 1;
  ASSERT_NE(alpha, 0u);
  ASSERT_TRUE(
      Input("Wizard", "?MailBoxesqList", rt::EVENT_NewSelection, std::to_string(alpha), true));
  // Enter on the list presses Edit: the wizard's spelling of the button.
  ASSERT_TRUE(rt::InputToWindow(Find("Wizard").id, ControlOf("Wizard", "?MailBoxesqList").feq,
                                rt::EVENT_AlertKey, "", false, rt::Key_Enter));
  ASSERT_TRUE(Eventually([] { return Find("UpdateMailBox").id != 0; }));
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(Type("UpdateMailBox", "?MailBoxName", "alfa"));
  ASSERT_TRUE(Type("UpdateMailBox", "?AutoResponseSubject", "Away"));
  ASSERT_TRUE(Press("UpdateMailBox", "?ButtonOK"));
  ASSERT_TRUE(Eventually([] { return Find("UpdateMailBox").id == 0; }));
  auto names = [] {
    std::string out;
    for (const auto& row : ControlOf("Wizard", "?MailBoxesqList").rows) out += row.at(1) + ",";
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return names() == " outbox,alfa,beta,carol,"; }))
      << names() << " " << ControlOf("Wizard", "?MAILBOXESWARNING").value;
  ASSERT_TRUE(Eventually([] {
    core::GlobalLock g;
    for (const core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == "alfa") return true;
    return false;
  }));
  const std::string saved = ReadFile(Path("MailBoxes.xml"));
  EXPECT_NE(saved.find("<mailboxname>alfa</mailboxname>"), std::string::npos);
  EXPECT_NE(saved.find("<autoresponsesubject>Away</autoresponsesubject>"), std::string::npos);

  // A new POP3 exception starts as "Allowed", the only kind of use under a blocking default.
  ASSERT_TRUE(Press("Wizard", "?POPIPNew"));
  ASSERT_TRUE(Eventually([] { return Find("UpdateIPFilter").id != 0; }));
  EXPECT_TRUE(Eventually([] { return ControlOf("UpdateIPFilter", "?AllowCombo").value == "1"; }));
  EXPECT_EQ(ControlOf("UpdateIPFilter", "?AllowCombo").items.at(0), "Allowed");
  EXPECT_TRUE(LockIsFree());
  ASSERT_TRUE(Press("UpdateIPFilter", "?ButtonCancel"));
  ASSERT_TRUE(Eventually([] { return Find("UpdateIPFilter").id == 0; }));
}

}  // namespace
