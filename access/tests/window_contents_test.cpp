// Every window of the access library as the console receives it: its title, texts, controls,
// tips and pictures, one row of a table per window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/access.h"
#include "access/login.h"
#include "access/password.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "access/users.h"
#include "rt/tests/ui_wait.h"
#include "rt/tests/window_items.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace security {
namespace {

using rt_test::WindowItems;

class AccessWindowContentsTest : public SecurityFolderTest {
 protected:
  void SetUp() override {
    SecurityFolderTest::SetUp();
    CreateSecurityTables();
    app = OpenProgramSession();
    UserForm f;
    ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
    f.rec.FIRSTNAME = "Sue";
    f.rec.SURNAME = "Boss";
    f.login = "SUE";
    f.password = "first password";
    ASSERT_EQ(SaveUserForm(app, f), SaveResult::Saved);
  }

  static rt::WindowInfo Window(const std::string& procedure) {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == procedure) return w;
    return {};
  }

  int32_t app = 0;
};

struct Case {
  const char* procedure;
  std::function<void(int32_t app)> open;  // runs the window on the calling thread
  WindowItems want;
};

TEST_F(AccessWindowContentsTest, EachWindowShowsWhatItLists) {
  const std::pair<std::string, std::string> logo = {"?REGION1", "~Keyvane2.Ico"};
  const Case cases[] = {
      {"ds_Login",
       [](int32_t app) {
         LoginWindow w(app, 0);
         w.Run();
       },
       {"User Login",
        {"Login", "Password", "OK", "Cancel"},
        {"?LOGINCODE", "?PASSWORD", "?Ok", "?Cancel"},
        {},
        {{"?IMAGE1", "~Keyvane2.Ico"}}}},
      {"ds_ForcePasswordChange",
       [](int32_t app) { ds_ForcePasswordChange(app); },
       {"Password Change Required",
        {"It has been 30 days (or more) since your last password change.",
         "It is necessary for you to change your password now.",
         "Click on OK to change your password.", "&Ok"},
        {"?Button1"},
        {},
        {{"?IMAGE1", "~Keyvane2.Ico"}}}},
      {"ds_ChangePassword",
       [](int32_t app) { ds_ChangePassword(app); },
       {"Change User Password",
        {"Old password", "New password", "New password again", "OK", "Cancel"},
        {"?OLDPASSWORD", "?NEWPASSWORD", "?VERIFYPASSWORD", "?Ok", "?Cancel", "?IMAGE1"},
        {},
        {logo}}},
      {"ds_SetAccess",
       // Opens the window on its own thread and returns; the loop below waits for it.
       [](int32_t app) { ds_SetAccess(app, "Main", "Access|||"); },
       {"Set User Access",
        {"Ordered by Name", "Operator Name", "Access", "&Users", "OK"},
        {"?LIST", "?IMAGE1"},
        {},
        {logo}}},
      {"ds_OperatorForm",
       [](int32_t app) {
         GlobalWindowRequest() = kRequestAdd;
         ds_OperatorForm(app);
       },
       {"Update Users - ",
        {"General", "&First Name", "&Surname", "&Login ", "&Default Access", "&User Group",
         "&Workgroup", "Le&vel", "Supervisor ", "Operator", "Inquirer", "No Access", "&OK",
         "&Cancel", "None"},
        {"?OPE:FIRSTNAME", "?OPE:SURNAME", "?LOGINCODE", "?LIST", "?UQ:NAME", "?WORKGROUP",
         "?LEVEL", "?SUPERVISOR", "?OPERATOR", "?INQUIRER", "?NOACCESS", "?String1", "?OK",
         "?CANCEL", "?IMAGE1"},
        {},
        {logo}}},
      {"ds_operatorbrowse",
       [](int32_t app) { ds_operatorbrowse(app); },
       {"Browse Users - ",
        {"Order by Operator", "Order by Login Code", "Operator", "Login Code", "Level",
         "User Group", "Work Group", "&Insert", "&Change", "&Delete", "&Select", "&Close",
         "&User Group Details"},
        {"?INSERT", "?CHANGE", "?DELETE", "?SELECT", "?CLOSE", "?BUTTON6", "?IMAGE1"},
        {{"?LIST", "Browsing Records"}},
        {logo}}},
      {"ds_BrowseUserGroups",
       [](int32_t app) { ds_BrowseUserGroups(app); },
       {"Browse User Groups - ",
        {"Order by User Group", "User Group", "Level", "&Insert", "&Change", "&Delete", "&Select",
         "Cl&ose"},
        {"?INSERT", "?CHANGE", "?DELETE", "?SELECT", "?CLOSE", "?IMAGE1"},
        {{"?LIST", "Browsing Records"}},
        {logo}}},
      {"ds_usergroupform",
       [](int32_t app) {
         GlobalWindowRequest() = kRequestAdd;
         ds_usergroupform(app);
       },
       {"Update Users - ",
        {"General", "User Group Name", "&Default Access", "&Workgroup", "Level", "Operator",
         "No Access", "&OK", "&Cancel"},
        {"?OPE:FIRSTNAME", "?LIST", "?WORKGROUP", "?LEVEL", "?LEVEL:RADIO1", "?LEVEL:RADIO2", "?OK",
         "?CANCEL", "?IMAGE1"},
        {},
        {logo}}},
      {"ds_PickOperator",
       [](int32_t app) { ds_PickOperator(app); },
       {"List of Users",
        {"Ordered by Surname", "First Name", "Surname", "&Select", "Cancel",
         "Selected user will get Supervisor status"},
        {"?SELECT", "?CANCEL", "?IMAGE1"},
        {{"?LIST", "Browsing Records"}},
        {logo}}},
      {"SecurityAbout",
       [](int32_t) { SecurityAbout(); },
       {"About Keyvane",
        {"Keyvane ", "Version 3.30", "Current Language File :", "Internet :", "OK"},
        {"?BOX1", "?LINE1", "?STRING3", "?STRING4", "?INTL:PROGRAMFILE", "?STRING8", "?STRING9",
         "?BUTTON1"},
        {},
        {{"?IMAGE2", "~Keyvane2.Ico"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    const int32_t a = app;
    const rt::ThreadNo t = rt::Start([&c, a] { c.open(a); });
    ASSERT_NE(t, 0);
    ASSERT_TRUE(rt_test::Eventually([&] { return Window(c.procedure).id != 0; }));
    EXPECT_EQ(rt_test::MissingItems(Window(c.procedure), c.want), std::vector<std::string>{});
    CloseSetAccess();
    CloseThreadWindows(t);
    EXPECT_TRUE(rt::Join(t, 10000));
    ASSERT_TRUE(rt_test::Eventually([&] { return Window(c.procedure).id == 0; }));
  }
}

}  // namespace
}  // namespace security
