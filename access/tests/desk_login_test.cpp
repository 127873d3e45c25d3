#include <gtest/gtest.h>

#include "access/access.h"
#include "access/login.h"
#include "access/login_guard.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/clipboard.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/desk.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace security {
namespace {

// Two console sessions: desks 1 and 2.
class DeskLoginTest : public SecurityFolderTest {
 protected:
  void SetUp() override {
    SecurityFolderTest::SetUp();
    ForgetLoginFailuresForTests();
    SetLoginLog([this](const std::string& line) {
      std::lock_guard<std::mutex> g(log_m);
      log.push_back(line);
    });
  }
  void TearDown() override {
    SecurityFolderTest::TearDown();
    rt::SetDeskGuard(nullptr);
    SetLoginLog(nullptr);
    rt::SetCurrentDesk(0);
  }
  void AddOperator(int32_t app, int16_t number, const char* login, int32_t level,
                   int32_t changed = rt::Today()) {
    ASSERT_TRUE(UseOperators());
    Operators().ClearBuffer();
    Operators().rec.LOGIN = StoredLogin(login);
    Operators().rec.PASSWORD = HashPassword("pw", true);
    Operators().rec.LASTPASSWORDCHANGEDATE = changed;
    Operators().rec.SURNAME = login;  // names are a unique key
    Operators().rec.NUMBER = number;
    ASSERT_EQ(Operators().Add(), 0);
    CloseOperators();
    {
      // Given by the calling thread's desk, as the Update Users form gives it.
      SecurityHold hold;
      PutAccessRecord(app, number, kRowLevel, level);
      OperatorLevelGiven(level);
    }
    PutAccessRecord(app, number, kRowInitial, level == kLevelSupervisor ? kInitialAll : 0);
  }
  // Gives the first operator a level from `desk`'s session, as its Update Users form does.
  void AddOperatorAt(int desk, int32_t app) {
    rt::SetCurrentDesk(desk);
    AddOperator(app, 5, "BOSS", kLevelSupervisor);
    rt::SetCurrentDesk(0);
  }
  // The id of a window of `procedure` that `desk` shows, once there is one other than `not_id`.
  int WindowOf(int desk, const char* procedure = "ds_Login", int not_id = 0) {
    int id = 0;
    EXPECT_TRUE(rt_test::Eventually([&] {
      rt::DeskPolled(desk);
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == procedure && w.id != not_id && rt::DeskShows(desk, w.thread))
          id = w.id;
      return id != 0;
    }));
    if (!id)
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        ADD_FAILURE() << "open: " << w.procedure << " " << w.id << " shown "
                      << rt::DeskShows(desk, w.thread);
    return id;
  }
  // Types into a control once the window has it enabled (a window enables its fields step by step).
  void Type(int desk, int id, const char* use, const std::string& value) {
    EXPECT_TRUE(rt_test::Eventually([&] {
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.id == id)
          for (const rt::Control& c : w.controls)
            if (c.use == use)
              return rt::InputToWindow(id, c.feq, rt::EVENT_Accepted, value, !value.empty(), 0,
                                       desk);
      return false;
    })) << use;
  }
  int LogIn(int desk, const char* login, int not_id = 0) {
    const int id = WindowOf(desk, "ds_Login", not_id);
    Type(desk, id, "?LOGINCODE", login);
    Type(desk, id, "?PASSWORD", "pw");
    Type(desk, id, "?Ok", "");
    return id;
  }
  // Input keeps the open desk open; 30 minutes without any lock it.
  void IdlesOut(rt::ManualClock& clock, int desk) {
    clock.Advance(29 * 60000);
    rt::DeskTouched(desk);
    clock.Advance(29 * 60000);
    EXPECT_TRUE(rt::DeskOpen(desk));
    clock.Advance(60000);
    EXPECT_FALSE(rt::DeskOpen(desk));
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> g(log_m);
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // A login's log line may follow what the desk shows: waits (bounded) for it.
  bool WaitLogged(const std::string& line) {
    return rt_test::Eventually([&] { return Logged(line); });
  }

  std::mutex log_m;
  std::vector<std::string> log;
};

// Without operators nothing is locked. Once the first operator has a level, the desk that gave
// it stays open (whoever set it up is not thrown out) and every other asks for a login at once,
// one that was open and used meanwhile too: the clock does not move, so no periodic look finds
// it, and the other desk's next poll does.
TEST_F(DeskLoginTest, WithoutOperatorsNothingIsLockedUntilTheFirstOneHasALevel) {
  rt::ScopedManualClock clock;
  const int32_t app = ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  EXPECT_NE(app, 0);
  for (int desk : {1, 2}) {
    rt::DeskPolled(desk);
    EXPECT_TRUE(rt::DeskOpen(desk));
    EXPECT_TRUE(rt::DeskShows(desk, rt::Current()));
    EXPECT_FALSE(rt::DeskLogOff(desk));
  }
  for (const rt::WindowInfo& w : rt::SnapshotWindows()) EXPECT_NE(w.procedure, "ds_Login");
  AddOperatorAt(1, app);
  rt::DeskPolled(2);
  EXPECT_FALSE(rt::DeskOpen(2));
  EXPECT_FALSE(rt::DeskShows(2, rt::Current()));
  EXPECT_EQ(rt::DeskOperator(2), "");
  WindowOf(2);
  rt::DeskPolled(1);
  EXPECT_TRUE(rt::DeskOpen(1));
  EXPECT_EQ(rt::DeskOperator(1), "Supervisor");
  EXPECT_FALSE(rt::DeskSignedIn(1));  // let on, nobody logged in: the console offers the login
  rt::SetCurrentDesk(1);
  EXPECT_EQ(CheckAreaAccess(app, 0, "Main"), kAccessAll);
  rt::SetCurrentDesk(0);
  EXPECT_FALSE(rt::DeskOpen(3));
  WindowOf(3);
  EXPECT_TRUE(rt::DeskLogOff(1));
  EXPECT_FALSE(rt::DeskOpen(1));
}

// Operators that got a level from no console session (the program itself, or files put in
// place): no desk set them up, so every desk open then asks for a login, at the next periodic
// look.
TEST_F(DeskLoginTest, OperatorsGivenALevelByNoDeskLockEveryDesk) {
  rt::ScopedManualClock clock;
  const int32_t app = ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  for (int desk : {1, 2}) rt::DeskPolled(desk);
  AddOperatorAt(0, app);
  clock->Advance(10000);
  for (int desk : {1, 2}) {
    rt::DeskPolled(desk);
    EXPECT_FALSE(rt::DeskOpen(desk)) << desk;
    WindowOf(desk);
  }
}

// The desk that gave the first operator a level stays as it was, with no operator logged in and
// a supervisor's rights (its changes are logged as "(no operator)"), until the idle time locks
// it.
TEST_F(DeskLoginTest, ADeskOpenWhenTheFirstOperatorCameLocksAfterTheIdleTime) {
  rt::ScopedManualClock clock;
  const int32_t app = ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  rt::DeskPolled(1);
  AddOperatorAt(1, app);
  rt::DeskPolled(1);
  ASSERT_TRUE(rt::DeskOpen(1));
  rt::SetCurrentDesk(1);
  AuditChange(app, "changed something");
  rt::SetCurrentDesk(0);
  EXPECT_TRUE(WaitLogged("Operator [(no operator)] (" + rt::DeskName(1) + ") changed something"));
  IdlesOut(*clock, 1);
  WindowOf(1);  // it asks for a login now
}

// Each console session logs in on its own: its login window shows on it alone, an operator
// without the main window's area is asked again, and the other session stays locked. The
// session's operator is the one whose rights its input has; Log Off locks it again.
TEST_F(DeskLoginTest, EachConsoleSessionLogsInOnItsOwn) {
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor);
  AddOperator(app, 6, "CLERK", kLevelOperator);
  EXPECT_EQ(ds_LoginDesk("App | Main", "Main", kMainLoginOptions), app);
  // The program's own checks pass while nobody is logged in: the main window opens and serves.
  EXPECT_EQ(CheckAreaAccess(app, 0, "Main"), kAccessAll);
  EXPECT_FALSE(rt::DeskOpen(1));
  EXPECT_FALSE(rt::DeskShows(1, rt::Current()));
  const int one = WindowOf(1), two = WindowOf(2);
  ASSERT_NE(one, two);
  for (const rt::WindowInfo& w : rt::SnapshotWindows()) {
    if (w.id == one) {
      EXPECT_FALSE(rt::DeskShows(2, w.thread));
    }
    if (w.id == two) {
      EXPECT_FALSE(rt::DeskShows(1, w.thread));
    }
  }
  // Input from the other desk reaches nothing of this one's.
  LogIn(1, "clerk");
  // Logged in, but without the main window's area: asked again, still locked.
  const int again = WindowOf(1, "ds_Login", one);
  EXPECT_FALSE(rt::DeskOpen(1));
  LogIn(1, "boss", one);
  ASSERT_TRUE(rt_test::Eventually([] { return rt::DeskOpen(1); }));
  EXPECT_NE(again, 0);
  EXPECT_FALSE(rt::DeskOpen(2));
  EXPECT_EQ(rt::DeskOperator(1), " BOSS");
  EXPECT_TRUE(rt::DeskSignedIn(1));
  EXPECT_EQ(rt::DeskOperator(2), "");
  EXPECT_TRUE(WaitLogged("Operator [ BOSS] logged in at the console"));
  rt::SetCurrentDesk(1);
  ASSERT_NE(FindSession(app), nullptr);
  EXPECT_EQ(FindSession(app)->op, 5);
  rt::SetCurrentDesk(2);
  EXPECT_EQ(FindSession(app)->op, 0);  // its login window's: nobody yet
  rt::SetCurrentDesk(3);
  EXPECT_EQ(FindSession(app), nullptr);  // a session that never asked has no rights
  EXPECT_EQ(CheckAreaAccess(app, 0, "Main"), 0);
  // Something boss copied, not taken by the page yet (and nothing of the program's own).
  rt::TakeClipboard(0);
  rt::SetCurrentDesk(1);
  rt::SetClipboard("Password: boss's copy");
  rt::SetCurrentDesk(0);

  EXPECT_TRUE(rt::DeskLogOff(1));
  EXPECT_FALSE(rt::DeskOpen(1));
  EXPECT_FALSE(rt::DeskLogOff(1));
  EXPECT_FALSE(rt::TakeClipboard(1).has_value()) << "the next operator would get boss's copy";
  EXPECT_TRUE(WaitLogged("Operator [ BOSS] logged off at the console"));
  rt::SetCurrentDesk(1);
  EXPECT_EQ(FindSession(app), nullptr);
  rt::SetCurrentDesk(0);
  WindowOf(1);  // asked again
}

// A console session that guesses with a new name each time is made to wait by its own count,
// though no name comes near its own limit; the right login is then not even looked at until
// the wait has passed.
TEST_F(DeskLoginTest, ALoginWindowThatGuessesManyNamesIsMadeToWait) {
  rt::ScopedManualClock clock;
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor);
  ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  const int id = WindowOf(1, "ds_Login");
  rt::SetConsoleAttached(true);  // boxes wait for their answer, as on the console
  // Tries a login and answers the box it brings; returns the box's text.
  const auto attempt = [&](const std::string& name, const std::string& password) {
    Type(1, id, "?LOGINCODE", name);
    Type(1, id, "?PASSWORD", password);
    Type(1, id, "?Ok", "");
    rt::PendingPrompt box;
    EXPECT_TRUE(rt_test::Eventually([&] {
      for (const rt::PendingPrompt& p : rt::PendingPrompts())
        if (p.desk == 1) box = p;
      return box.id != 0;
    })) << name;
    rt::AnswerPrompt(box.id, rt::BUTTON_OK, 1);
    EXPECT_TRUE(rt_test::Eventually([&] { return rt::PendingPrompts().empty(); }));
    return box.text;
  };
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(attempt("guess" + std::to_string(i), "x"), "Invalid Login");
  EXPECT_TRUE(
      WaitLogged("Warning: 6 failed console logins in console session 1: the next attempt "
                 "waits 15 seconds."));
  EXPECT_EQ(attempt("boss", "pw"), "Too many failed logins. Try again in 15 seconds.");
  EXPECT_FALSE(rt::DeskOpen(1));
  clock->Advance(15000);
  Type(1, id, "?LOGINCODE", "boss");
  Type(1, id, "?PASSWORD", "pw");
  Type(1, id, "?Ok", "");
  EXPECT_TRUE(rt_test::Eventually([] { return rt::DeskOpen(1); }));
  rt::SetConsoleAttached(false);
}

TEST_F(DeskLoginTest, ADeskLocksAfterTheIdleTime) {
  rt::ScopedManualClock clock;
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor);
  ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  LogIn(1, "boss");
  ASSERT_TRUE(rt_test::Eventually([] { return rt::DeskOpen(1); }));
  // A window the operator opened closes when the desk locks, before the login shows again.
  rt::Window opened("Opened", "Opened");
  const rt::ThreadNo t = rt::Start([&opened] {
    rt::SetCurrentDesk(1);
    opened.Run();
  });
  WindowOf(1, "Opened");
  IdlesOut(*clock, 1);
  for (const rt::WindowInfo& w : rt::SnapshotWindows()) EXPECT_NE(w.procedure, "Opened");
  EXPECT_TRUE(rt::Join(t, 5000));
  EXPECT_TRUE(
      WaitLogged("The console desk of operator [ BOSS] locked after 30 minutes without input"));
  WindowOf(1);
}

// A password a supervisor set is changed before the desk opens; refusing to change it leaves
// the desk locked.
TEST_F(DeskLoginTest, APasswordSetByASupervisorIsChangedAtTheFirstLogin) {
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor, 0);
  ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  const int login = LogIn(1, "boss");
  int force = WindowOf(1, "ds_ForcePasswordChange");
  Type(1, force, "?Button1", "");
  int change = WindowOf(1, "ds_ChangePassword");
  Type(1, change, "?Cancel", "");
  EXPECT_FALSE(rt::DeskOpen(1));
  LogIn(1, "boss", login);  // asked again
  force = WindowOf(1, "ds_ForcePasswordChange", force);
  Type(1, force, "?Button1", "");
  change = WindowOf(1, "ds_ChangePassword", change);
  Type(1, change, "?OLDPASSWORD", "pw");
  Type(1, change, "?NEWPASSWORD", "New Pass 1");
  Type(1, change, "?VERIFYPASSWORD", "New Pass 1");
  Type(1, change, "?Ok", "");
  ASSERT_TRUE(rt_test::Eventually([] { return rt::DeskOpen(1); }));
  EXPECT_TRUE(CheckLogin(app, "boss", "new pass 1", kMainLoginOptions).ok);
}

TEST_F(DeskLoginTest, ClosingTheMainWindowEndsTheLogins) {
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(app, 5, "BOSS", kLevelSupervisor);
  ds_LoginDesk("App | Main", "Main", kMainLoginOptions);
  WindowOf(1);
  WindowOf(2);
  CloseLibraryWindows();
  EXPECT_TRUE(rt_test::Eventually([] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == "ds_Login") return false;
    return true;
  }));
  rt::DeskPolled(1);  // no new login once the program ends
  for (const rt::WindowInfo& w : rt::SnapshotWindows()) EXPECT_NE(w.procedure, "ds_Login");
  EXPECT_FALSE(rt::DeskOpen(1));
}

}  // namespace
}  // namespace security
