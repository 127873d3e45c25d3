#include <gtest/gtest.h>

#include "access/access.h"
#include "access/login.h"
#include "access/password_hash.h"
#include "rt/date.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/window.h"

namespace security {
namespace {

class DeskLoginTest : public SecurityFolderTest {
 protected:
  void TearDown() override {
    SecurityFolderTest::TearDown();
    rt::UnlockDesk();
  }
  void AddOperator(int32_t app, int16_t number, const char* login, int32_t level) {
    ASSERT_TRUE(UseOperators());
    Operators().ClearBuffer();
    Operators().rec.LOGIN = StoredLogin(login);
    Operators().rec.PASSWORD = HashPassword("pw", true);
    Operators().rec.LASTPASSWORDCHANGEDATE = rt::Today();
    Operators().rec.SURNAME = login;  // names are a unique key
    Operators().rec.NUMBER = number;
    ASSERT_EQ(Operators().Add(), 0);
    CloseOperators();
    PutAccessRecord(app, number, kRowLevel, level);
    PutAccessRecord(app, number, kRowInitial, level == kLevelSupervisor ? kInitialAll : 0);
  }
  // The login window's id, once it is open.
  int LoginWindowId() {
    int id = 0;
    EXPECT_TRUE(rt_test::Eventually([&] {
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == "ds_Login") id = w.id;
      return id != 0;
    }));
    return id;
  }
  void Type(int id, const char* use, const std::string& value) {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id)
        for (const rt::Control& c : w.controls)
          if (c.use == use) {
            ASSERT_TRUE(rt::InputToWindow(id, c.feq, rt::EVENT_Accepted, value, !value.empty()));
            return;
          }
    ADD_FAILURE() << use;
  }
};

TEST_F(DeskLoginTest, WithoutOperatorsNothingIsLocked) {
  EXPECT_NE(ds_LoginDesk("App | Main", "Main", kMainLoginOptions), 0);
  EXPECT_FALSE(rt::DeskLocked());
}

TEST_F(DeskLoginTest, TheDeskOpensOnlyForAnOperatorWithTheArea) {
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor);
  AddOperator(app, 6, "CLERK", kLevelOperator);
  EXPECT_EQ(ds_LoginDesk("App | Main", "Main", kMainLoginOptions), app);
  EXPECT_TRUE(rt::DeskLocked());
  EXPECT_FALSE(rt::DeskShows(rt::Current()));
  // While it asks, the application's own checks pass: the main window opens and serves.
  EXPECT_EQ(CheckAreaAccess(app, 0, "Main"), kAccessAll);

  int id = LoginWindowId();
  Type(id, "?LOGINCODE", "clerk");
  Type(id, "?PASSWORD", "pw");
  Type(id, "?Ok", "");
  // Logged in, but without the main window's area: asked again, still locked.
  ASSERT_TRUE(rt_test::Eventually([&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "ds_Login" && w.id != id) return true;
    return false;
  }));
  EXPECT_TRUE(rt::DeskLocked());
  id = LoginWindowId();
  Type(id, "?LOGINCODE", "boss");
  Type(id, "?PASSWORD", "pw");
  Type(id, "?Ok", "");
  ASSERT_TRUE(rt_test::Eventually([] { return !rt::DeskLocked(); }));
  const Session* s = FindSession(app);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->op, 5);
}

TEST_F(DeskLoginTest, ClosingTheMainWindowEndsTheLogin) {
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor);
  ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  LoginWindowId();
  CloseLibraryWindows();
  EXPECT_TRUE(rt_test::Eventually([] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "ds_Login") return false;
    return true;
  }));
  EXPECT_TRUE(rt::DeskLocked());  // nobody logged in
}

}  // namespace
}  // namespace security
