#include <gtest/gtest.h>

#include <mutex>

#include "access/login_guard.h"

#include "access/access.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/window.h"

namespace security {
namespace {

class SetAccessTest : public SecurityFolderTest {
 protected:
  void SetUp() override {
    SecurityFolderTest::SetUp();
    app = RegisterApplication("App | Main");
    // number, first name, surname, group row?, level, group
    const struct {
      int16_t number;
      const char* first;
      const char* surname;
      bool group;
      int32_t level, in_group;
    } ops[] = {
        {1, "Sue", "Boss", false, kLevelSupervisor, 0},
        {2, "Carl", "Clerk", false, kLevelOperator, 0},
        {3, "Ann", "Able", false, kLevelOperator, 0},
        {4, "Gus", "Grouped", false, kLevelOperator, 9},
        {9, "Desk", "", true, kLevelOperator, 0},
        {5, "Ian", "Inquirer", false, kLevelInquirer, 0},
    };
    ASSERT_TRUE(UseOperators());
    for (const auto& o : ops) {
      Operators().ClearBuffer();
      Operators().rec.LOGIN = StoredLogin(o.first);
      Operators().rec.FIRSTNAME = o.first;
      Operators().rec.SURNAME = o.surname;
      Operators().rec.NUMBER = o.number;
      Operators().rec.USERGROUP = o.group ? -1 : 0;
      ASSERT_EQ(Operators().Add(), 0);
      PutAccessRecord(app, o.number, kRowLevel, o.level);
      if (o.in_group) PutAccessRecord(app, o.number, kRowUserGroup, o.in_group);
    }
    CloseOperators();
    PutAccessRecord(app, 3, kRowInitial, kInitialAll);
  }
  void LogIn(int32_t op, int32_t level) {
    Session s;
    s.op = op;
    s.access = level;
    OpenSession(app, s);
  }
  rt::WindowInfo Window(const char* procedure = "ds_SetAccess") {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == procedure) return w;
    return {};
  }

  int32_t app = 0;
};

TEST_F(SetAccessTest, OnlyASupervisorGetsTheWindow) {
  LogIn(2, kLevelOperator);
  ds_SetAccess(app, "Main", "Access|||");
  EXPECT_FALSE(rt_test::Eventually([&] { return Window().id != 0; }, 300));
}

TEST_F(SetAccessTest, OperatorsOfTheOperatorLevelAndTheirCells) {
  LogIn(1, kLevelSupervisor);
  ds_SetAccess(app, "Main", "Access|||||||||||||||||||||||||||||||");
  ASSERT_TRUE(rt_test::Eventually([&] { return Window().id != 0; }));
  rt::WindowInfo w = Window();
  const rt::Control* list = nullptr;
  for (const rt::Control& c : w.controls)
    if (c.use == "?LIST") list = &c;
  ASSERT_NE(list, nullptr);
  // Only "Access" shows; by surname: Able (all access), Clerk (none), the group.
  int shown = 0;
  for (const rt::ListColumn& c : list->columns) shown += c.width > 0 ? 1 : 0;
  EXPECT_EQ(shown, 2);
  ASSERT_EQ(list->rows.size(), 3u);
  EXPECT_EQ(list->rows[0][0], "Desk (Group)");
  EXPECT_EQ(list->rows[1][0], "Ann Able");
  EXPECT_EQ(list->rows[1][1], "Yes");
  EXPECT_EQ(list->rows[2][0], "Carl Clerk");
  EXPECT_EQ(list->rows[2][1], "No");
  EXPECT_EQ(list->rows[2][2], "");

  const int id = w.id, feq = list->feq;
  const int32_t area = AreaNumber(app, "Main");
  // Ctrl+F8 on the name column changes nothing; on the Access column of Carl it grants.
  ASSERT_TRUE(rt::InputToWindow(id, feq, rt::EVENT_NewSelection, "3", true));
  ASSERT_TRUE(rt::InputToWindow(id, feq, rt::EVENT_MouseDown, "", false,
                                rt::ListMouseParam(rt::ListZone_Rows, 1)));
  ASSERT_TRUE(rt::InputToWindow(id, feq, rt::EVENT_AlertKey, "", false, rt::Key_CtrlF8));
  ASSERT_TRUE(rt::InputToWindow(id, feq, rt::EVENT_MouseDown, "", false,
                                rt::ListMouseParam(rt::ListZone_Rows, 2)));
  ASSERT_TRUE(rt::InputToWindow(id, feq, rt::EVENT_AlertKey, "", false, rt::Key_CtrlF8));
  ASSERT_TRUE(rt_test::Eventually([&] {
    for (const rt::Control& c : Window().controls)
      if (c.use == "?LIST") return c.rows[2][1] == "Yes";
    return false;
  }));
  EXPECT_EQ(AccessValue(app, 2, area) & kAccessOpen, kAccessOpen);
  LogIn(2, kLevelOperator);
  EXPECT_EQ(CheckAreaAccess(app, 0, "Main") & kAccessOpen, kAccessOpen);
}

// Each toggle is checked when it is taken, against the operator acting then: the keyboard alone
// acts on the one named right, and a supervisor demoted while the window is open (from another
// console session, say) changes nothing more; both the change and the refusal are logged.
TEST_F(SetAccessTest, EachToggleIsCheckedAgainstTheActingOperatorWhenTaken) {
  std::mutex m;
  std::vector<std::string> lines;
  SetLoginLog([&](const std::string& line) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(line);
  });
  const auto logged = [&](const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  LogIn(1, kLevelSupervisor);
  ds_SetAccess(app, "Main", "Access|||");
  ASSERT_TRUE(rt_test::Eventually([&] { return Window().id != 0; }));
  int list = 0;
  for (const rt::Control& c : Window().controls)
    if (c.use == "?LIST") list = c.feq;
  const int id = Window().id;
  const int32_t area = AreaNumber(app, "Main");
  ASSERT_TRUE(rt::InputToWindow(id, list, rt::EVENT_NewSelection, "3", true));  // Carl
  ASSERT_TRUE(rt::InputToWindow(id, list, rt::EVENT_AlertKey, "", false, rt::Key_Space));
  ASSERT_TRUE(rt_test::Eventually([&] { return (AccessValue(app, 2, area) & kAccessOpen) != 0; }));
  EXPECT_TRUE(rt_test::Eventually(
      [&] { return logged("set the right \"Access\" of [Carl Clerk] in the area Main to Yes"); }));

  PutAccessRecord(app, 1, kRowLevel, kLevelOperator);  // Sue is no supervisor any more
  ASSERT_TRUE(rt::InputToWindow(id, list, rt::EVENT_AlertKey, "", false, rt::Key_Space));
  ASSERT_TRUE(rt_test::Eventually([&] { return logged("was refused: changing a right of [Carl Clerk]"); }));
  EXPECT_EQ(AccessValue(app, 2, area) & kAccessOpen, kAccessOpen);  // unchanged
  SetLoginLog(nullptr);
}

// Mended: closing sent one close event, which ended only the innermost window (here Browse
// Users); the Set User Access window stayed open while the program ended.
TEST_F(SetAccessTest, ClosingEndsTheWindowWithEveryWindowItOpened) {
  LogIn(1, kLevelSupervisor);
  ds_SetAccess(app, "Main", "Access|||");
  ASSERT_TRUE(rt_test::Eventually([&] { return Window().id != 0; }));
  int users = 0;
  for (const rt::Control& c : Window().controls)
    if (c.use == "?Users") users = c.feq;
  ASSERT_TRUE(rt::InputToWindow(Window().id, users, rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(rt_test::Eventually([&] { return Window("ds_operatorbrowse").id != 0; }));
  CloseLibraryWindows();
  EXPECT_EQ(Window("ds_operatorbrowse").id, 0);
  EXPECT_EQ(Window().id, 0);
}

}  // namespace
}  // namespace security
