#include "access/password.h"

#include <gtest/gtest.h>

#include "access/access.h"
#include "access/login.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/date.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"

namespace security {
namespace {

TEST(PasswordRules, BlankAndStrong) {
  const struct {
    const char* password;
    bool strong;
    const char* broken;
  } cases[] = {
      {"", false, "CantBeBlank"},
      {"   ", true, "CantBeBlank"},
      {"x", false, ""},
      {"abcdef123", true, ""},
      {"abcde123", true, "CantBeSimple"},
      {"abcdefgh", true, "CantBeSimple"},
      {"abcdef!?.", true, ""},
      {"abcdef``1", true, ""},  // a backquote is no letter
      {"abc de 1", true, "CantBeSimple"},
      {"abc def 1", true, ""},  // inner blanks count
  };
  for (const auto& c : cases)
    EXPECT_EQ(PasswordRuleBroken(c.password, c.strong), c.broken) << '"' << c.password << '"';
}

class PasswordTest : public SecurityFolderTest {
 protected:
  void SetUp() override {
    SecurityFolderTest::SetUp();
    app = RegisterApplication("App");
    ASSERT_TRUE(UseOperators());
    OperatorsTable& t = Operators();
    t.ClearBuffer();
    t.rec.LOGIN = StoredLogin("ADMIN");
    t.rec.PASSWORD = StoredLogin("Old Pass");
    t.rec.NUMBER = 5;
    t.rec.LASTPASSWORDCHANGEDATE = rt::Today() - 40;
    ASSERT_EQ(t.Add(), 0);
    CloseOperators();
    PutAccessRecord(app, 5, kRowLevel, kLevelOperator);
  }
  void LogIn(int32_t options) { ASSERT_TRUE(CheckLogin(app, "admin", "Old Pass", options).ok); }
  int32_t Changed() {
    EXPECT_TRUE(UseOperators());
    Operators().ClearBuffer();
    Operators().rec.LOGIN = StoredLogin("ADMIN");
    EXPECT_EQ(Operators().Get(kOpeLoginKey), 0);
    const int32_t d = Operators().rec.LASTPASSWORDCHANGEDATE;
    CloseOperators();
    return d;
  }

  int32_t app = 0;
};

TEST_F(PasswordTest, OldPasswordAndStore) {
  LogIn(0);
  EXPECT_TRUE(OldPasswordRight(app, "Old Pass"));
  EXPECT_FALSE(OldPasswordRight(app, "old pass"));
  LogIn(kLoginUpperCasePasswords);
  EXPECT_TRUE(OldPasswordRight(app, "old pass"));
  EXPECT_FALSE(OldPasswordRight(app + 1, "Old Pass"));  // no session there

  ASSERT_TRUE(StorePassword(app, "New Pass 1"));
  EXPECT_EQ(Changed(), rt::Today());
  EXPECT_FALSE(CheckLogin(app, "admin", "Old Pass", 0).ok);
  EXPECT_TRUE(CheckLogin(app, "admin", "New Pass 1", 0).ok);
}

// Mended: a failed write of the new password closed the window as if it had been changed.
TEST_F(PasswordTest, APasswordThatCannotBeStoredIsNotReportedAsChanged) {
  LogIn(0);
  EndSession(app);
  EXPECT_FALSE(StorePassword(app, "New Pass 1"));  // nobody logged in
  LogIn(0);
  CloseSecurityTables();
  rt_test::WriteAll(CurrentAccessSettings().data_file, std::string(4096, 'x'));
  EXPECT_FALSE(StorePassword(app, "New Pass 1"));
}

// The window as the console drives it: OK stays off until the old password was accepted and the
// new one repeated; the rules are checked on OK.
TEST_F(PasswordTest, TheWindowStoresOnlyAfterEveryStep) {
  LogIn(0);
  std::atomic<bool> changed{false};
  const rt::ThreadNo thread = rt::Start([&] {
    ChangePasswordWindow w(app);
    w.Run();
    changed = w.Changed();
  });
  int id = 0;
  ASSERT_TRUE(rt_test::Eventually([&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "ds_ChangePassword") id = w.id;
    return id != 0;
  }));
  auto info = [&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id) return w;
    return rt::WindowInfo{};
  };
  auto feq = [&](const char* use) {
    for (const rt::Control& c : info().controls)
      if (c.use == use) return c.feq;
    return 0;
  };
  auto enabled = [&](const char* use) { return info().controls[size_t(feq(use) - 1)].enabled; };
  auto type = [&](const char* use, const std::string& v) {
    return rt::InputToWindow(id, feq(use), rt::EVENT_Accepted, v, true);
  };
  EXPECT_FALSE(enabled("?NEWPASSWORD"));
  EXPECT_FALSE(enabled("?Ok"));
  EXPECT_FALSE(type("?NEWPASSWORD", "x"));  // disabled: refused
  ASSERT_TRUE(type("?OLDPASSWORD", "Old Pass"));
  ASSERT_TRUE(rt_test::Eventually([&] { return enabled("?NEWPASSWORD"); }));
  EXPECT_FALSE(enabled("?OLDPASSWORD"));
  ASSERT_TRUE(type("?NEWPASSWORD", "Brand New 2"));
  // The fields are enabled one by one: the repeat field may still be off when the new one is on.
  ASSERT_TRUE(rt_test::Eventually([&] { return enabled("?VERIFYPASSWORD"); }));
  ASSERT_TRUE(type("?VERIFYPASSWORD", "Brand New 2"));
  ASSERT_TRUE(rt_test::Eventually([&] { return enabled("?Ok"); }));
  ASSERT_TRUE(rt::InputToWindow(id, feq("?Ok"), rt::EVENT_Accepted, "", false));
  ASSERT_TRUE(rt::Join(thread, 5000));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(CheckLogin(app, "admin", "Brand New 2", 0).ok);
  EXPECT_EQ(Changed(), rt::Today());
}

}  // namespace
}  // namespace security
