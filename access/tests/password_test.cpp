#include "access/password.h"
#include "access/password_hash.h"

#include <gtest/gtest.h>

#include <atomic>

#include "access/access.h"
#include "access/login.h"
#include "access/login_guard.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/clock.h"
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
      {"abcdef12", true, "CantBeSimple"},  // six letters, but two others only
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
    t.rec.PASSWORD = HashPassword("Old Pass", false);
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

// Guessing the old password is guessing at the login: the name's failures make both wait.
TEST_F(PasswordTest, WrongOldPasswordsCountAsFailedLoginsOfTheName) {
  ForgetLoginFailuresForTests();
  LogIn(0);
  int64_t wait = -1;
  for (int i = 0; i <= kFreeFailures; ++i) {
    EXPECT_FALSE(OldPasswordRight(app, "guess " + std::to_string(i), &wait));
    EXPECT_EQ(wait, 0) << i;
  }
  // The right one is not even looked at now, and the login waits as well.
  EXPECT_FALSE(OldPasswordRight(app, "Old Pass", &wait));
  EXPECT_GT(wait, 0);
  EXPECT_GT(CheckLogin(app, "admin", "Old Pass", 0).wait_ms, 0);
  ForgetLoginFailuresForTests();
  EXPECT_TRUE(OldPasswordRight(app, "Old Pass"));
}

// Eight Change Password windows of one desk, a wrong old password typed in each at once: the
// checks of one name run one after another, so the ones past the free failures meet the wait.
TEST_F(PasswordTest, ParallelWrongOldPasswordsMeetTheWait) {
  rt::ScopedManualClock clock;
  ForgetLoginFailuresForTests();
  LogIn(0);
  LoginLogCount failed("Console Password Change Failed: wrong old password for [ADMIN]");
  constexpr int kWindows = 8;
  std::atomic<int> waited{0}, right{0};
  AtOnce(kWindows, [&](int i) {
    int64_t wait = 0;
    right += OldPasswordRight(app, "guess " + std::to_string(i), &wait);
    waited += wait > 0;
  });
  EXPECT_EQ(right, 0);
  EXPECT_EQ(failed.Lines(), kFreeFailures + 1);
  EXPECT_EQ(waited, kWindows - (kFreeFailures + 1));
}

// Where logins ignore case, a new password that differs only in case is the same password.
TEST_F(PasswordTest, ANewPasswordIsTheSameAsTheOldOneAsTheLoginComparesThem) {
  LogIn(0);
  EXPECT_FALSE(SamePassword(app, "annpw9", "ANNPW9"));
  EXPECT_TRUE(SamePassword(app, "annpw9  ", "annpw9"));
  LogIn(kLoginUpperCasePasswords);
  EXPECT_TRUE(SamePassword(app, "annpw9", "ANNPW9"));
  EXPECT_FALSE(SamePassword(app, "annpw9", "annpw8"));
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

// The Change User Password window as the console drives it, on a thread of its own.
class PasswordWindowTest : public PasswordTest {
 protected:
  void Open() {
    thread = rt::Start([this] {
      ChangePasswordWindow w(app);
      w.Run();
      changed = w.Changed();
    });
    ASSERT_TRUE(rt_test::Eventually([&] {
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == "ds_ChangePassword") id = w.id;
      return id != 0;
    }));
  }
  rt::WindowInfo Info() {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id) return w;
    return rt::WindowInfo{};
  }
  int Feq(const char* use) {
    for (const rt::Control& c : Info().controls)
      if (c.use == use) return c.feq;
    return 0;
  }
  bool Enabled(const char* use) { return Info().controls[size_t(Feq(use) - 1)].enabled; }
  bool Type(const char* use, const std::string& v) {
    return rt::InputToWindow(id, Feq(use), rt::EVENT_Accepted, v, true);
  }
  bool Press(const char* use) {
    return rt::InputToWindow(id, Feq(use), rt::EVENT_Accepted, "", false);
  }
  // The old password, then the new one twice; OK is on afterwards.
  void Steps(const std::string& old_password, const std::string& new_password) {
    ASSERT_TRUE(Type("?OLDPASSWORD", old_password));
    ASSERT_TRUE(rt_test::Eventually([&] { return Enabled("?NEWPASSWORD"); }));
    EXPECT_FALSE(Enabled("?OLDPASSWORD"));
    ASSERT_TRUE(Type("?NEWPASSWORD", new_password));
    // The fields are enabled one by one: the repeat field may still be off when the new one is on.
    ASSERT_TRUE(rt_test::Eventually([&] { return Enabled("?VERIFYPASSWORD"); }));
    ASSERT_TRUE(Type("?VERIFYPASSWORD", new_password));
    ASSERT_TRUE(rt_test::Eventually([&] { return Enabled("?Ok"); }));
  }

  rt::ThreadNo thread = 0;
  int id = 0;
  std::atomic<bool> changed{false};
};

// OK stays off until the old password was accepted and the new one repeated; the rules are
// checked on OK.
TEST_F(PasswordWindowTest, TheWindowStoresOnlyAfterEveryStep) {
  LogIn(0);
  Open();
  EXPECT_FALSE(Enabled("?NEWPASSWORD"));
  EXPECT_FALSE(Enabled("?Ok"));
  EXPECT_FALSE(Type("?NEWPASSWORD", "x"));  // disabled: refused
  Steps("Old Pass", "Brand New 2");
  ASSERT_TRUE(Press("?Ok"));
  ASSERT_TRUE(rt::Join(thread, 5000));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(CheckLogin(app, "admin", "Brand New 2", 0).ok);
  EXPECT_EQ(Changed(), rt::Today());
}

// Mended: the entries took any length while only 12 characters are stored, so the rules passed
// a password whose stored part breaks them (twelve letters, the digits cut off).
TEST_F(PasswordWindowTest, TheRulesSeeThePasswordAsItIsStored) {
  LogIn(kLoginStrongPasswords);
  Open();
  Steps("Old Pass", "abcdefghijkl123");
  ASSERT_TRUE(Press("?Ok"));
  ASSERT_TRUE(Press("?Cancel"));
  ASSERT_TRUE(rt::Join(thread, 5000));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(CheckLogin(app, "admin", "Old Pass", 0).ok);
  bool told = false;
  for (const std::string& b : boxes)
    told = told || b.find("Password must contain 6 Alpha and 3 Numeric characters") != b.npos;
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace security
