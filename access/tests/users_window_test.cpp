// The user and group windows as an operator drives them: the list's keys, pop-up menu and step
// locator, the form's levels, blank fields and a change that cannot be written.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "access/access.h"
#include "access/login_guard.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "access/users.h"
#include "rt/list_keys.h"
#include "rt/prompt.h"
#include "rt/tests/ui_wait.h"
#include "rt/window.h"

namespace security {
namespace {

class UsersWindowTest : public SecurityFolderTest {
 protected:
  void SetUp() override {
    SecurityFolderTest::SetUp();
    CreateSecurityTables();
    app = OpenProgramSession();
    // first, surname, login, level
    const struct {
      const char *first, *surname, *login;
      int32_t level;
    } users[] = {
        {"Sue", "Boss", "SUE", kLevelSupervisor}, {"Carl", "Clerk", "CARL", kLevelOperator},
        {"Bob", "Brown", "BOB", kLevelOperator},  {"Ann", "Able", "ANN", kLevelNone},
        {"Zed", "Zulu", "ZED", kLevelOperator},
    };
    for (const auto& u : users) AddUser(u.first, u.surname, u.login, u.level);
    rt::SetConsoleAttached(true);  // the boxes and menus wait for an answer
  }
  void AddUser(const char* first, const char* surname, const char* login, int32_t level) {
    UserForm f;
    ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
    f.rec.FIRSTNAME = first;
    f.rec.SURNAME = surname;
    f.login = login;
    f.password = "first password";
    if (!f.level_locked) f.level = level;
    ASSERT_EQ(SaveUserForm(app, f), SaveResult::Saved) << login;
  }
  void TearDown() override {
    for (rt::ThreadNo t : threads) {
      CloseThreadWindows(t);
      rt::Join(t, 10000);
    }
    rt::SetConsoleAttached(false);
    SecurityFolderTest::TearDown();
  }

  // Runs a window procedure on a thread of its own, as a console session's action does.
  void Open(std::function<void()> proc) {
    const rt::ThreadNo t = rt::Start([this, proc] {
      proc();
      response = GlobalWindowResponse();
    });
    ASSERT_NE(t, 0);
    threads.push_back(t);
  }
  void OpenForm(int32_t request, const char* login) {
    const OperatorRecord row = Find(login).rec;
    Open([this, request, row] {
      GlobalWindowRequest() = request;
      ds_OperatorForm(app, row);
    });
    ASSERT_TRUE(Shows("ds_OperatorForm"));
  }
  UserEntry Find(std::string_view login) { return FindUser(app, login); }

  static rt::WindowInfo Window(const char* procedure) {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == procedure) return w;
    return {};
  }
  static bool Shows(const char* procedure) {
    return rt_test::Eventually([&] { return Window(procedure).id != 0; });
  }
  static bool Gone(const char* procedure) {
    return rt_test::Eventually([&] { return Window(procedure).id == 0; });
  }
  static rt::Control Control(const char* procedure, const char* use) {
    for (const rt::Control& c : Window(procedure).controls)
      if (c.use == use) return c;
    ADD_FAILURE() << "no control " << use << " in " << procedure;
    return {};
  }
  static bool Input(const char* procedure, const char* use, int32_t event, std::string value = "",
                    int64_t param = 0) {
    return rt::InputToWindow(Window(procedure).id, Control(procedure, use).feq, event,
                             std::move(value), event != rt::EVENT_AlertKey, param);
  }
  static bool Key(const char* procedure, int key) {
    return Input(procedure, "?LIST", rt::EVENT_AlertKey, "", key);
  }
  static bool Press(const char* procedure, const char* use) {
    return rt::InputToWindow(Window(procedure).id, Control(procedure, use).feq, rt::EVENT_Accepted,
                             "", false);
  }
  // The next box or menu waiting for an answer.
  static rt::PendingPrompt Prompt() {
    rt::PendingPrompt p;
    EXPECT_TRUE(rt_test::Eventually([&] {
      const auto all = rt::PendingPrompts();
      if (all.empty()) return false;
      p = all.front();
      return true;
    }));
    return p;
  }
  static std::string Highlighted(const char* procedure) {
    const rt::Control list = Control(procedure, "?LIST");
    const size_t pos = size_t(std::atoi(list.value.c_str()));
    return pos >= 1 && pos <= list.rows.size() ? list.rows[pos - 1][0] : "";
  }
  static bool Focused(const char* procedure, const char* use, int after) {
    return rt_test::Eventually([&] {
      const rt::WindowInfo w = Window(procedure);
      return w.focus_serial > after && w.focus == Control(procedure, use).feq;
    });
  }

  int32_t app = 0;
  std::vector<rt::ThreadNo> threads;
  std::atomic<int32_t> response{0};
};

constexpr const char* kBrowse = "ds_operatorbrowse";
constexpr const char* kForm = "ds_OperatorForm";

TEST_F(UsersWindowTest, TheListsKeysActAsItsButtons) {
  Open([this] { ds_operatorbrowse(app); });
  ASSERT_TRUE(Shows(kBrowse));
  const std::vector<int> keys = Control(kBrowse, "?LIST").alert_keys;
  for (int k : {int(rt::Key_MouseLeft2), int(rt::Key_Insert), int(rt::Key_Delete),
                int(rt::Key_CtrlEnter), int(rt::Key_MouseRight), int('A'), int('9')})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  // Enter alone is the window's (its default button), not a key of the list.
  EXPECT_EQ(std::find(keys.begin(), keys.end(), int(rt::Key_Enter)), keys.end());
  ASSERT_TRUE(rt_test::Eventually([] { return Highlighted(kBrowse) == "Ann Able"; }));

  // Ctrl+Enter changes the highlighted user.
  ASSERT_TRUE(Input(kBrowse, "?LIST", rt::EVENT_NewSelection, "3"));
  ASSERT_TRUE(Key(kBrowse, rt::Key_CtrlEnter));
  ASSERT_TRUE(Shows(kForm));
  EXPECT_EQ(Control(kForm, "?OPE:FIRSTNAME").value, "Bob");
  EXPECT_FALSE(Control(kForm, "?LOGINCODE").enabled);  // a change, not an insert
  ASSERT_TRUE(Press(kForm, "?CANCEL"));
  ASSERT_TRUE(Gone(kForm));
  // Insert adds.
  ASSERT_TRUE(Key(kBrowse, rt::Key_Insert));
  ASSERT_TRUE(Shows(kForm));
  EXPECT_EQ(Control(kForm, "?OPE:FIRSTNAME").value, "");
  EXPECT_TRUE(Control(kForm, "?LOGINCODE").enabled);
  ASSERT_TRUE(Press(kForm, "?CANCEL"));
  ASSERT_TRUE(Gone(kForm));
}

TEST_F(UsersWindowTest, ThePopUpMenuOffersWhatTheListAllowsAndActsAsTheButtons) {
  Open([this] { ds_operatorbrowse(app); });
  ASSERT_TRUE(Shows(kBrowse));
  ASSERT_TRUE(Input(kBrowse, "?LIST", rt::EVENT_NewSelection, "4"));  // Carl Clerk
  ASSERT_TRUE(Key(kBrowse, rt::Key_MouseRight));
  rt::PendingPrompt menu = Prompt();
  ASSERT_TRUE(menu.popup);
  EXPECT_EQ(menu.text, "&Insert|&Change|&Delete|-|~&Select");  // not opened to select
  EXPECT_FALSE(rt::AnswerPrompt(menu.id, 4));                  // Select is greyed
  ASSERT_TRUE(rt::AnswerPrompt(menu.id, 2));                   // Change
  ASSERT_TRUE(Shows(kForm));
  EXPECT_EQ(Control(kForm, "?OPE:SURNAME").value, "Clerk");
  ASSERT_TRUE(Press(kForm, "?CANCEL"));
  ASSERT_TRUE(Gone(kForm));

  // Delete asks first; No keeps the user.
  ASSERT_TRUE(Key(kBrowse, rt::Key_MouseRight));
  ASSERT_TRUE(rt::AnswerPrompt(Prompt().id, 3));
  const rt::PendingPrompt ask = Prompt();
  EXPECT_EQ(ask.text, "Do you want to delete the record ?");
  ASSERT_TRUE(rt::AnswerPrompt(ask.id, rt::BUTTON_NO));
  EXPECT_NE(Find("CARL").rec.NUMBER, 0);

  // A menu closed without a choice does nothing.
  ASSERT_TRUE(Key(kBrowse, rt::Key_MouseRight));
  ASSERT_TRUE(rt::AnswerPrompt(Prompt().id, 0));
  EXPECT_TRUE(rt_test::Eventually([] { return rt::PendingPrompts().empty(); }));
  EXPECT_EQ(Window(kForm).id, 0);
}

TEST_F(UsersWindowTest, AnEmptyGroupListsMenuOffersOnlyInsert) {
  Open([this] { ds_BrowseUserGroups(app); });
  ASSERT_TRUE(Shows("ds_BrowseUserGroups"));
  ASSERT_TRUE(Key("ds_BrowseUserGroups", rt::Key_MouseRight));
  const rt::PendingPrompt menu = Prompt();
  EXPECT_EQ(menu.text, "&Insert|~&Change|~&Delete|-|~&Select");
  for (int greyed : {2, 3, 4}) EXPECT_FALSE(rt::AnswerPrompt(menu.id, greyed));
  ASSERT_TRUE(rt::AnswerPrompt(menu.id, 1));
  ASSERT_TRUE(Shows("ds_usergroupform"));
}

// A letter typed on the list moves to the first user whose surname starts with it, the first row
// among them too; typed again it steps through them; a letter no surname starts with goes to the
// next one after it.
TEST_F(UsersWindowTest, TypingALetterLocatesByTheOrdersKey) {
  AddUser("Amy", "Atkins", "AMY", kLevelOperator);
  Open([this] { ds_operatorbrowse(app); });
  ASSERT_TRUE(Shows(kBrowse));
  // By surname: Able, Atkins, Boss, Brown, Clerk, Zulu.
  const struct {
    int key;
    const char* then;
  } steps[] = {
      {'B', "Sue Boss"},   {'B', "Bob Brown"}, {'B', "Bob Brown"},
      {'C', "Carl Clerk"}, {'A', "Ann Able"},  {'A', "Amy Atkins"},
      {'A', "Amy Atkins"}, {'D', "Zed Zulu"},  {'1', "Ann Able"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(Key(kBrowse, s.key));
    EXPECT_TRUE(rt_test::Eventually([&] { return Highlighted(kBrowse) == s.then; }))
        << char(s.key) << " gave " << Highlighted(kBrowse) << ", not " << s.then;
  }
}

TEST_F(UsersWindowTest, ChoosingALevelEnablesTheGroupAndRightsOnlyForAnOperator) {
  OpenForm(kRequestChange, "ANN");  // No Access
  // Opening with No Access: the group may be chosen, rights may not be copied.
  EXPECT_EQ(Control(kForm, "?LEVEL").value, "4");
  EXPECT_TRUE(Control(kForm, "?UQ:NAME").enabled);
  EXPECT_FALSE(Control(kForm, "?LIST").enabled);
  const struct {
    const char* radio;
    bool group, list;
  } choices[] = {{"2", true, true}, {"4", false, false}, {"2", true, true}, {"1", false, false}};
  for (const auto& c : choices) {
    ASSERT_TRUE(Input(kForm, "?LEVEL", rt::EVENT_Accepted, c.radio));
    EXPECT_TRUE(rt_test::Eventually([&] {
      return Control(kForm, "?UQ:NAME").enabled == c.group &&
             Control(kForm, "?LIST").enabled == c.list;
    })) << "radio "
        << c.radio;
  }
}

TEST_F(UsersWindowTest, ABlankRequiredFieldIsNamedAndGetsTheCaret) {
  OpenForm(kRequestAdd, "ANN");
  const struct {
    const char *first, *surname, *login, *field, *word;
  } cases[] = {
      {"", "Smith", "JS", "?OPE:FIRSTNAME", "First name cannot be blank"},
      {"John", "", "JS", "?OPE:SURNAME", "Surname cannot be blank"},
      {"John", "Smith", "", "?LOGINCODE", "Login cannot be blank"},
  };
  for (const auto& c : cases) {
    const int before = Window(kForm).focus_serial;
    ASSERT_TRUE(Input(kForm, "?OPE:FIRSTNAME", rt::EVENT_Accepted, c.first));
    ASSERT_TRUE(Input(kForm, "?OPE:SURNAME", rt::EVENT_Accepted, c.surname));
    ASSERT_TRUE(Input(kForm, "?LOGINCODE", rt::EVENT_Accepted, c.login));
    ASSERT_TRUE(Press(kForm, "?OK"));
    EXPECT_TRUE(Focused(kForm, c.field, before)) << c.field;
    EXPECT_EQ(Control(kForm, "?Refused").text, c.word);
    // What was typed stays.
    EXPECT_EQ(Control(kForm, "?OPE:SURNAME").value, c.surname);
    EXPECT_EQ(Control(kForm, "?LOGINCODE").value, c.login);
  }
  EXPECT_TRUE(rt::PendingPrompts().empty());
  // Filled in, the word goes once the next OK is taken (here the first password is missing).
  ASSERT_TRUE(Input(kForm, "?LOGINCODE", rt::EVENT_Accepted, "JS"));
  ASSERT_TRUE(Press(kForm, "?OK"));
  const rt::PendingPrompt box = Prompt();
  EXPECT_EQ(box.text, "Password cannot be blank");
  EXPECT_EQ(Control(kForm, "?Refused").text, "");
  const int before = Window(kForm).focus_serial;
  ASSERT_TRUE(rt::AnswerPrompt(box.id, rt::BUTTON_OK));
  EXPECT_TRUE(Focused(kForm, "?PASSWORD", before));
}

// The List of Users of an application nobody may enter yet lists the users by surname, groups
// left out; Select makes the highlighted user its supervisor, Cancel makes nobody one.
TEST_F(UsersWindowTest, TheListOfUsersMakesTheChosenUserASupervisor) {
  GroupForm group;
  ASSERT_TRUE(PrepareGroupForm(app, kRequestAdd, {}, group));
  group.name = "Desk";
  ASSERT_EQ(SaveGroupForm(app, group), SaveResult::Saved);
  const struct {
    const char* application;
    const char* row;
    const char* button;
    const char* supervisor;  // nullptr: nobody
    int32_t response;
  } cases[] = {
      {"Picked | Main", "3", "?SELECT", "BOB", kResponseCompleted},
      {"Cancelled | Main", "2", "?CANCEL", nullptr, kResponseCancelled},
  };
  constexpr const char* kPick = "ds_PickOperator";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.application);
    const int32_t other = RegisterApplication(c.application);
    response = 0;
    Open([other] { ds_PickOperator(other); });
    ASSERT_TRUE(Shows(kPick));
    std::vector<std::string> listed;
    for (const auto& row : Control(kPick, "?LIST").rows) listed.push_back(row[0] + " " + row[1]);
    EXPECT_EQ(listed, (std::vector<std::string>{"Ann Able", "Sue Boss", "Bob Brown", "Carl Clerk",
                                                "Zed Zulu"}));
    ASSERT_TRUE(Input(kPick, "?LIST", rt::EVENT_NewSelection, c.row));
    ASSERT_TRUE(Press(kPick, c.button));
    ASSERT_TRUE(Gone(kPick));
    EXPECT_TRUE(rt_test::Eventually([&] { return response.load() == c.response; }));
    for (const char* login : {"ANN", "SUE", "BOB", "CARL", "ZED"}) {
      const bool chosen = c.supervisor && std::string(login) == c.supervisor;
      EXPECT_EQ(FindUser(other, login).level == kLevelSupervisor, chosen) << login;
    }
  }
}

TEST_F(UsersWindowTest, ABlankGroupNameIsNamedAndGetsTheCaret) {
  Open([this] {
    GlobalWindowRequest() = kRequestAdd;
    ds_usergroupform(app);
  });
  ASSERT_TRUE(Shows("ds_usergroupform"));
  ASSERT_TRUE(Input("ds_usergroupform", "?OPE:FIRSTNAME", rt::EVENT_Accepted, "   "));
  ASSERT_TRUE(Press("ds_usergroupform", "?OK"));
  EXPECT_TRUE(Focused("ds_usergroupform", "?OPE:FIRSTNAME", 0));
  EXPECT_EQ(Control("ds_usergroupform", "?Refused").text, "User group name cannot be blank");
  EXPECT_NE(Window("ds_usergroupform").id, 0);
  ASSERT_TRUE(Input("ds_usergroupform", "?OPE:FIRSTNAME", rt::EVENT_Accepted, "Desk"));
  ASSERT_TRUE(Press("ds_usergroupform", "?OK"));
  ASSERT_TRUE(Gone("ds_usergroupform"));
  EXPECT_TRUE(rt_test::Eventually([&] { return response.load() == kResponseCompleted; }));
}

// The login log names what the forms saved in words as they read: the level without the blank
// the lists pad it with.
TEST_F(UsersWindowTest, TheLogSaysTheLevelSavedWithoutPadding) {
  std::mutex m;
  std::vector<std::string> log;
  SetLoginLog([&](const std::string& line) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(line);
  });
  OpenForm(kRequestChange, "SUE");
  ASSERT_TRUE(Press(kForm, "?OK"));
  ASSERT_TRUE(Gone(kForm));
  Open([this] {
    GlobalWindowRequest() = kRequestAdd;
    ds_usergroupform(app);
  });
  ASSERT_TRUE(Shows("ds_usergroupform"));
  ASSERT_TRUE(Input("ds_usergroupform", "?OPE:FIRSTNAME", rt::EVENT_Accepted, "Desk"));
  ASSERT_TRUE(Press("ds_usergroupform", "?OK"));
  ASSERT_TRUE(Gone("ds_usergroupform"));
  SetLoginLog(nullptr);
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(" changed the operator [SUE] (Sue Boss): level Supervisor, user group "),
            std::string::npos)
      << log[0];
  EXPECT_NE(log[1].find(" added the user group [Desk] (level "), std::string::npos) << log[1];
  EXPECT_EQ(log[1].find(" )"), std::string::npos) << log[1];
}

// A user whose group was deleted keeps naming it: Browse Users shows "Unknown", the form "None".
TEST_F(UsersWindowTest, AUserOfADeletedGroupShowsUnknown) {
  GroupForm group;
  ASSERT_TRUE(PrepareGroupForm(app, kRequestAdd, {}, group));
  group.name = "Desk";
  ASSERT_EQ(SaveGroupForm(app, group), SaveResult::Saved);
  UserForm carl;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("CARL").rec, carl));
  carl.group = 1;
  ASSERT_EQ(SaveUserForm(app, carl), SaveResult::Saved);
  ASSERT_EQ(DeleteUserRow(group.rec), DeleteResult::Deleted);
  Open([this] { ds_operatorbrowse(app); });
  ASSERT_TRUE(Shows(kBrowse));
  std::map<std::string, std::string> groups;  // user: group column
  ASSERT_TRUE(rt_test::Eventually([&] { return Control(kBrowse, "?LIST").rows.size() == 5; }));
  for (const auto& row : Control(kBrowse, "?LIST").rows) groups[row[0]] = row[3];
  EXPECT_EQ(groups["Carl Clerk"], "Unknown");
  EXPECT_EQ(groups["Bob Brown"], "None");
  ASSERT_TRUE(Input(kBrowse, "?LIST", rt::EVENT_NewSelection, "4"));  // Carl Clerk
  ASSERT_TRUE(Press(kBrowse, "?CHANGE"));
  ASSERT_TRUE(Shows(kForm));
  EXPECT_EQ(Control(kForm, "?UQ:NAME").value, "1");  // None
}

// A group that cannot be stored gives the stop message: Ignore goes on with the form open (Abort
// would end the program).
TEST_F(UsersWindowTest, AGroupThatCannotBeStoredOffersAbortAndIgnore) {
  Open([this] {
    GlobalWindowRequest() = kRequestAdd;
    ds_usergroupform(app);
  });
  ASSERT_TRUE(Shows("ds_usergroupform"));
  {
    // The operators' file is no longer a table.
    const std::string name = Operators().Name();
    std::ofstream(name.substr(0, name.find("\\!")), std::ios::trunc) << std::string(8192, 'x');
  }
  ASSERT_TRUE(Input("ds_usergroupform", "?OPE:FIRSTNAME", rt::EVENT_Accepted, "Desk"));
  ASSERT_TRUE(Press("ds_usergroupform", "?OK"));
  rt::PendingPrompt box = Prompt();
  for (int i = 0; i < 5 && box.caption != "Stop"; ++i) {  // the file's own error first
    ASSERT_TRUE(rt::AnswerPrompt(box.id, box.default_button));
    ASSERT_TRUE(rt_test::Eventually([&] {
      const auto all = rt::PendingPrompts();
      return !all.empty() && all.front().id != box.id;
    }));
    box = Prompt();
  }
  EXPECT_EQ(box.caption, "Stop");
  EXPECT_EQ(box.text.rfind("Updating User Group Details : ", 0), 0u) << box.text;
  EXPECT_EQ(box.buttons, rt::BUTTON_ABORT | rt::BUTTON_IGNORE);
  EXPECT_EQ(box.default_button, rt::BUTTON_IGNORE);
  ASSERT_TRUE(rt::AnswerPrompt(box.id, rt::BUTTON_IGNORE));
  EXPECT_TRUE(rt_test::Eventually([] { return rt::PendingPrompts().empty(); }));
  EXPECT_NE(Window("ds_usergroupform").id, 0);
}

// The row went from under the form (another station deleted it): writing the change fails, and
// the form asks whether to try again. Yes tries again, Cancel stays, No closes unsaved.
TEST_F(UsersWindowTest, AChangeThatCannotBeWrittenAsksWhetherToTryAgain) {
  OpenForm(kRequestChange, "CARL");
  ASSERT_EQ(DeleteUserRow(Find("CARL").rec), DeleteResult::Deleted);
  ASSERT_TRUE(Input(kForm, "?OPE:SURNAME", rt::EVENT_Accepted, "Clark"));
  const auto failed = [] {
    const rt::PendingPrompt error = Prompt();
    EXPECT_EQ(error.caption, "Update Operation Error");
    EXPECT_EQ(error.text.rfind("An error (", 0), 0u) << error.text;
    EXPECT_NE(error.text.find(") was experienced when attempting to update a record from the "
                              "file.  Probable Cause: ds_operators."),
              std::string::npos)
        << error.text;
    EXPECT_TRUE(rt::AnswerPrompt(error.id, rt::BUTTON_OK));
    EXPECT_TRUE(rt_test::Eventually([&] {
      const auto all = rt::PendingPrompts();
      return !all.empty() && all.front().id != error.id;
    }));
    const rt::PendingPrompt ask = Prompt();
    EXPECT_EQ(ask.caption, "Record Update Error");
    EXPECT_EQ(ask.text,
              "An error was experienced changing this record.  Do you want to try to save again?");
    EXPECT_EQ(ask.buttons, rt::BUTTON_YES | rt::BUTTON_NO | rt::BUTTON_CANCEL);
    EXPECT_EQ(ask.default_button, rt::BUTTON_CANCEL);
    return ask.id;
  };
  ASSERT_TRUE(Press(kForm, "?OK"));
  ASSERT_TRUE(rt::AnswerPrompt(failed(), rt::BUTTON_YES));  // tried again: fails again
  ASSERT_TRUE(rt::AnswerPrompt(failed(), rt::BUTTON_CANCEL));
  EXPECT_TRUE(rt_test::Eventually([] { return rt::PendingPrompts().empty(); }));
  EXPECT_NE(Window(kForm).id, 0);  // stays, with what was typed
  EXPECT_EQ(Control(kForm, "?OPE:SURNAME").value, "Clark");
  ASSERT_TRUE(Press(kForm, "?OK"));
  ASSERT_TRUE(rt::AnswerPrompt(failed(), rt::BUTTON_NO));
  ASSERT_TRUE(Gone(kForm));
  EXPECT_TRUE(rt_test::Eventually([&] { return response.load() == kResponseCancelled; }));
}

}  // namespace
}  // namespace security
