#include "access/users.h"

#include <gtest/gtest.h>

#include "access/access.h"
#include "access/login_guard.h"
#include "access/password.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/date.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"

namespace security {
namespace {

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTests();
    SetProgramFolder(dir.Path());
    SecurityInit("EXEDIR", "", "EXEDIR");
    CreateSecurityTables();
    rt::SetUnansweredPromptLog([](const std::string&) {});
    app = OpenProgramSession();  // nobody has a level yet: it grants everything
  }
  void TearDown() override {
    rt::SetUnansweredPromptLog(nullptr);
    ResetForTests();
  }

  // Adds a user through the form's rules.
  SaveResult Add(std::string first, std::string surname, std::string login,
                 int32_t level = kLevelOperator, UserForm* out = nullptr) {
    UserForm f;
    EXPECT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
    f.rec.FIRSTNAME = first;
    f.rec.SURNAME = surname;
    f.login = login;
    f.password = "first " + login;
    if (!f.level_locked) f.level = level;
    const SaveResult r = SaveUserForm(app, f);
    if (out) *out = f;
    return r;
  }
  UserEntry Find(std::string_view login) { return FindUser(app, login); }
  int32_t Row(int32_t op, int32_t area) { return AccessValue(app, op, area); }

  rt_test::TempFolder dir;
  int32_t app = 0;
};

TEST_F(UsersTest, AddingChecksFieldsAndUniquenessOfNameAndLogin) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  struct Case {
    const char *first, *surname, *login;
    SaveResult want;
  } cases[] = {
      {"", "Brown", "BOB", SaveResult::BlankFirstName},
      {"Bob", "", "BOB", SaveResult::BlankSurname},
      {"Bob", "Brown", "   ", SaveResult::BlankLogin},
      {"Ann", "Admin", "OTHER", SaveResult::DuplicateName},
      {"Bob", "Brown", "ADMIN", SaveResult::DuplicateLogin},
      // The login window finds operators without regard to case: a second "admin" could
      // never log in.
      {"Bob", "Brown", "admin", SaveResult::DuplicateLogin},
      {"Bob", "Brown", "bob", SaveResult::Saved},
      {"Ann", "Brown", "ANN", SaveResult::Saved},  // the same first name alone is no clash
  };
  for (const Case& c : cases)
    EXPECT_EQ(Add(c.first, c.surname, c.login), c.want)
        << c.first << "/" << c.surname << "/" << c.login;
  std::vector<UserEntry> rows;
  ASSERT_TRUE(ReadUsers(app, kOpeKey, rows));
  EXPECT_EQ(rows.size(), 3u);
}

// Mended: a new user was a supervisor's copy (level and rights of the operator adding it) whose
// password was its login, for ever. It takes the opener's default access and user group, but
// starts as an Operator, never as the supervisor who opens the form.
TEST_F(UsersTest, ANewUserStartsAsAnOperatorWithTheOpenersDefaultAccessAndGroup) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  GroupForm g;
  ASSERT_TRUE(PrepareGroupForm(app, kRequestAdd, {}, g));
  g.name = "Clerks";
  ASSERT_EQ(SaveGroupForm(app, g), SaveResult::Saved);
  const int32_t ann = Find("ADMIN").rec.NUMBER;
  struct Case {
    int32_t initial, group;
    size_t want_choice, want_group;
  } cases[] = {
      {kInitialAll, g.rec.NUMBER, kChoiceAllAccess, 1},
      {kInitialNone, 0, kChoiceNoAccess, 0},
      {kInitialAll, 9999, kChoiceAllAccess, 0},  // a group that is gone: "None"
  };
  Session s;
  s.op = ann;
  s.access = kLevelSupervisor;
  OpenSession(app, s);
  for (const Case& c : cases) {
    PutAccessRecord(app, ann, kRowInitial, c.initial);
    PutAccessRecord(app, ann, kRowUserGroup, c.group);
    UserForm f;
    ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
    EXPECT_EQ(f.level, kLevelOperator);
    EXPECT_EQ(f.choice, c.want_choice) << c.initial;
    EXPECT_EQ(f.group, c.want_group) << c.group;
  }
}

TEST_F(UsersTest, ANewUserHasNoRightsAndChangesTheSupervisorsPasswordAtTheFirstLogin) {
  UserForm f;
  ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
  EXPECT_TRUE(f.level_locked);
  EXPECT_EQ(f.level, kLevelSupervisor);
  f.rec.FIRSTNAME = "Ann";
  f.rec.SURNAME = "Admin";
  f.login = "ADMIN";
  EXPECT_EQ(SaveUserForm(app, f), SaveResult::BlankPassword);
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN", kLevelNone, &f), SaveResult::Saved);
  EXPECT_TRUE(f.password.empty());  // not kept once stored
  const UserEntry ann = Find("ADMIN");
  EXPECT_EQ(ann.rec.LASTPASSWORDCHANGEDATE, 0);
  EXPECT_TRUE(PasswordMatches(ann.rec.PASSWORD.View(), "FIRST ADMIN"));
  EXPECT_FALSE(PasswordMatches(ann.rec.PASSWORD.View(), "ADMIN"));
  EXPECT_EQ(PasswordChangeDue(ann.rec.LASTPASSWORDCHANGEDATE, kMainLoginOptions, rt::Today()),
            PasswordChange::SetBySupervisor);
  EXPECT_GT(ann.rec.NUMBER, 0);
  EXPECT_EQ(Row(ann.rec.NUMBER, kRowLevel), kLevelSupervisor);
  EXPECT_EQ(Row(ann.rec.NUMBER, kRowUserGroup), 0);
  EXPECT_EQ(Row(ann.rec.NUMBER, kRowWorkGroup), 0);
  // A second user is no longer locked, and may copy rights only from operators.
  ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
  EXPECT_FALSE(f.level_locked);
  EXPECT_EQ(f.level, kLevelOperator);  // not the supervisor's own level and rights
  EXPECT_EQ(f.choice, size_t(kChoiceNoAccess));
  EXPECT_EQ(f.group, 0u);
  EXPECT_EQ(f.choices.size(), 2u);
  ASSERT_EQ(Add("Bob", "Brown", "BOB", kLevelOperator), SaveResult::Saved);
  ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
  ASSERT_EQ(f.choices.size(), 3u);
  EXPECT_EQ(f.choices[2].text, "BOB");
}

TEST_F(UsersTest, SavedRowsFollowTheForm) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  struct Case {
    int32_t level;
    size_t choice;
    int32_t want_level, want_initial;
  } cases[] = {
      {kLevelOperator, kChoiceAllAccess, kLevelOperator, kInitialAll},
      {kLevelOperator, kChoiceNoAccess, kLevelOperator, kInitialNone},
      {kLevelNone, kChoiceAllAccess, kLevelNone, kInitialAll},
      {kLevelInquirer, kChoiceAllAccess, kLevelNone, kInitialAll},  // no window sets it
  };
  int n = 0;
  for (const Case& c : cases) {
    UserForm f;
    ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
    const std::string login = "U" + std::to_string(++n);
    f.rec.FIRSTNAME = login;
    f.rec.SURNAME = "User";
    f.login = login;
    f.password = "pw";
    f.level = c.level;
    f.choice = c.choice;
    f.work_group = 7;
    ASSERT_EQ(SaveUserForm(app, f), SaveResult::Saved);
    const UserEntry u = Find(login);
    EXPECT_EQ(Row(u.rec.NUMBER, kRowLevel), c.want_level) << login;
    EXPECT_EQ(Row(u.rec.NUMBER, kRowInitial), c.want_initial) << login;
    EXPECT_EQ(Row(u.rec.NUMBER, kRowWorkGroup), 7) << login;
  }
  // An Inquirer (set elsewhere) opens with no level chosen, and saved so is No Access: the form
  // stores what it shows, never more rights than it shows.
  const UserEntry u1 = Find("U1");
  PutAccessRecord(app, u1.rec.NUMBER, kRowLevel, kLevelInquirer);
  UserForm f;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, u1.rec, f));
  EXPECT_EQ(f.level, kLevelInquirer);
  f.rec.SURNAME = "Renamed";
  ASSERT_EQ(SaveUserForm(app, f), SaveResult::Saved);
  EXPECT_EQ(Row(u1.rec.NUMBER, kRowLevel), kLevelNone);
}

TEST_F(UsersTest, DeletingSparesSuperUsersAndTheLastSupervisor) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  const UserEntry ann = Find("ADMIN");
  // Alone, the only supervisor may go.
  EXPECT_EQ(MayDeleteUser(app, ann.rec), DeleteResult::Deleted);
  ASSERT_EQ(Add("Bob", "Brown", "BOB", kLevelOperator), SaveResult::Saved);
  EXPECT_EQ(MayDeleteUser(app, ann.rec), DeleteResult::LastSupervisor);
  // ...and cannot be made anything else while others depend on it.
  UserForm f;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, ann.rec, f));
  EXPECT_TRUE(f.level_locked);
  EXPECT_EQ(f.level, kLevelSupervisor);
  const UserEntry bob = Find("BOB");
  EXPECT_EQ(MayDeleteUser(app, bob.rec), DeleteResult::Deleted);
  OperatorRecord super = bob.rec;
  super.HOOK1 = 1;
  EXPECT_EQ(MayDeleteUser(app, super), DeleteResult::SuperUser);
  EXPECT_EQ(DeleteUserRow(super), DeleteResult::SuperUser);
  EXPECT_EQ(DeleteUserRow(bob.rec), DeleteResult::Deleted);
  std::vector<UserEntry> rows;
  ASSERT_TRUE(ReadUsers(app, kOpeKey, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(DeleteUserRow(bob.rec), DeleteResult::Failed);  // already gone
}

// The only supervisor stays one while other users exist (operators without access too), however
// the form was filled: nobody else could manage the users then. Alone, it may give up its level.
TEST_F(UsersTest, TheOnlySupervisorStaysOneWhileOtherUsersExist) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  const auto demote = [&](std::string_view login, int32_t level) {
    UserForm f;
    EXPECT_TRUE(PrepareUserForm(app, kRequestChange, Find(login).rec, f));
    f.level_locked = false;  // as a form opened before the others were added would have it
    f.level = level;
    return SaveUserForm(app, f);
  };
  ASSERT_EQ(Add("Bob", "Brown", "BOB", kLevelNone), SaveResult::Saved);
  UserForm f;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("ADMIN").rec, f));
  EXPECT_TRUE(f.level_locked) << "an operator without access is another user";
  for (int32_t level : {kLevelNone, kLevelOperator})
    EXPECT_EQ(demote("ADMIN", level), SaveResult::LastSupervisor) << level;
  EXPECT_EQ(Row(Find("ADMIN").rec.NUMBER, kRowLevel), kLevelSupervisor);
  EXPECT_EQ(MayDeleteUser(app, Find("ADMIN").rec), DeleteResult::LastSupervisor);
  // With a second supervisor either may go, but not both.
  ASSERT_EQ(Add("Cid", "Cole", "CID", kLevelSupervisor), SaveResult::Saved);
  EXPECT_EQ(demote("ADMIN", kLevelOperator), SaveResult::Saved);
  EXPECT_EQ(demote("CID", kLevelNone), SaveResult::LastSupervisor);
  // Alone again, a supervisor may give its level up: nobody is asked to log in then.
  ASSERT_EQ(DeleteUserRow(Find("BOB").rec), DeleteResult::Deleted);
  ASSERT_EQ(DeleteUserRow(Find("ADMIN").rec), DeleteResult::Deleted);
  EXPECT_EQ(demote("CID", kLevelNone), SaveResult::Saved);
}

// Who may change users is decided by the operator acting when the change is taken, by the level
// stored then: the session's level cached at login does not hold after a demotion.
TEST_F(UsersTest, ChangesAreCheckedAgainstTheLevelStoredWhenTheyAreTaken) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  ASSERT_EQ(Add("Bob", "Brown", "BOB", kLevelOperator), SaveResult::Saved);
  ASSERT_EQ(Add("Cid", "Cole", "CID", kLevelSupervisor), SaveResult::Saved);
  const int32_t ann = Find("ADMIN").rec.NUMBER, bob = Find("BOB").rec.NUMBER,
                cid = Find("CID").rec.NUMBER;
  PutAccessRecord(app, cid, kRowLevel, kLevelOperator);  // demoted after logging in
  std::vector<std::string> lines;
  SetLoginLog([&](const std::string& line) { lines.push_back(line); });
  const struct {
    const char* who;
    int32_t op, cached_level;
    bool allowed;
  } cases[] = {
      {"the program's own session", 0, kLevelSupervisor, true},
      {"a supervisor", ann, kLevelSupervisor, true},
      {"an operator", bob, kLevelOperator, false},
      {"an operator claiming to be a supervisor", bob, kLevelSupervisor, false},
      {"a supervisor demoted since the login", cid, kLevelSupervisor, false},
  };
  for (const auto& c : cases) {
    Session s;
    s.op = c.op;
    s.access = c.cached_level;
    OpenSession(app, s);
    lines.clear();
    EXPECT_EQ(MayChangeUsers(app, "adding an operator"), c.allowed) << c.who;
    EXPECT_EQ(lines.size(), c.allowed ? 0u : 1u) << c.who;
    if (!c.allowed && !lines.empty()) {
      EXPECT_NE(lines[0].find("was refused: adding an operator"), std::string::npos) << lines[0];
    }
  }
  SetLoginLog(nullptr);
}

TEST_F(UsersTest, ChangingKeepsTheLoginAndSeesChangesOfOthers) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  ASSERT_EQ(Add("Bob", "Brown", "BOB", kLevelOperator), SaveResult::Saved);
  UserForm f, other;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("BOB").rec, f));
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("BOB").rec, other));
  EXPECT_EQ(f.login, "BOB");
  EXPECT_EQ(f.level, kLevelOperator);
  f.rec.SURNAME = "Black";
  f.level = kLevelNone;
  ASSERT_EQ(SaveUserForm(app, f), SaveResult::Saved);
  EXPECT_EQ(Find("BOB").rec.SURNAME, "Black");
  EXPECT_EQ(Row(Find("BOB").rec.NUMBER, kRowLevel), kLevelNone);
  // A form opened before that change does not write over it; it shows the row as it is now.
  other.rec.FIRSTNAME = "Robert";
  EXPECT_EQ(SaveUserForm(app, other), SaveResult::ChangedElsewhere);
  EXPECT_EQ(other.rec.SURNAME, "Black");
  EXPECT_EQ(Find("BOB").rec.FIRSTNAME, "Bob");
  // Renaming onto another user's name is refused.
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("BOB").rec, f));
  f.rec.FIRSTNAME = "Ann";
  f.rec.SURNAME = "Admin";
  EXPECT_EQ(SaveUserForm(app, f), SaveResult::DuplicateName);
}

TEST_F(UsersTest, GroupsAreRowsOfTheirOwnKind) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  GroupForm g;
  ASSERT_TRUE(PrepareGroupForm(app, kRequestAdd, {}, g));
  EXPECT_EQ(g.level, kLevelOperator);
  EXPECT_EQ(SaveGroupForm(app, g), SaveResult::BlankFirstName);
  g.name = "Clerks";
  ASSERT_EQ(SaveGroupForm(app, g), SaveResult::Saved);
  const int16_t number = g.rec.NUMBER;
  std::vector<UserEntry> rows;
  ASSERT_TRUE(ReadUsers(app, kOpeKey, rows));
  const UserEntry& first = rows.front();  // a group's surname begins with a blank
  EXPECT_EQ(first.rec.USERGROUP, -1);
  EXPECT_EQ(first.rec.SURNAME, " Clerks");
  EXPECT_EQ(first.rec.LOGIN, "UGP" + std::to_string(number));
  EXPECT_EQ(first.rec.PASSWORD.Str(), "!");  // no password logs in as a group
  EXPECT_EQ(Row(number, kRowLevel), kLevelOperator);
  // The same name again is refused; another group may copy its rights, itself may not.
  GroupForm again;
  ASSERT_TRUE(PrepareGroupForm(app, kRequestAdd, {}, again));
  ASSERT_EQ(again.choices.size(), 3u);
  EXPECT_EQ(again.choices[2].number, number);
  again.name = "Clerks";
  EXPECT_EQ(SaveGroupForm(app, again), SaveResult::DuplicateName);
  ASSERT_TRUE(PrepareGroupForm(app, kRequestChange, first.rec, g));
  EXPECT_EQ(g.choices.size(), 2u);
  EXPECT_EQ(g.name, "Clerks");
  // A user of the group shows it; the user form offers it.
  UserForm f;
  ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, f));
  ASSERT_EQ(f.groups.size(), 2u);
  EXPECT_EQ(f.groups[1].name, "Clerks");
  f.rec.FIRSTNAME = "Bob";
  f.rec.SURNAME = "Brown";
  f.login = "BOB";
  f.password = "pw";
  f.level = kLevelOperator;
  f.group = 1;
  ASSERT_EQ(SaveUserForm(app, f), SaveResult::Saved);
  EXPECT_EQ(Find("BOB").group, number);
}

TEST_F(UsersTest, ANewOperatorInheritsNothingOfADeletedOne) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  ASSERT_EQ(Add("Bob", "Brown", "BOB"), SaveResult::Saved);
  const UserEntry bob = Find("BOB");
  const int32_t area = AreaNumber(app, "Main");
  PutAccessRecord(app, bob.rec.NUMBER, area, kAccessOpen);
  PutAccessRecord(app + 1, bob.rec.NUMBER, kRowLevel, kLevelSupervisor);
  ASSERT_EQ(DeleteUserRow(bob.rec), DeleteResult::Deleted);
  // Deleting takes its rows along, in every application.
  AccessTable& acc = Access();
  acc.ClearBuffer();
  acc.Set(0);
  while (acc.Next() == 0) EXPECT_NE(acc.rec.OPERATOR, bob.rec.NUMBER);
  UserForm f;
  ASSERT_EQ(Add("Cy", "Cole", "CY", kLevelOperator, &f), SaveResult::Saved);
  ASSERT_EQ(f.rec.NUMBER, bob.rec.NUMBER);
  ASSERT_EQ(Add("Di", "Dale", "DI", kLevelOperator, nullptr), SaveResult::Saved);
  UserForm cy;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("CY").rec, cy));
  cy.choice = kChoiceNoAccess;
  ASSERT_EQ(SaveUserForm(app, cy), SaveResult::Saved);
  EXPECT_EQ(Row(bob.rec.NUMBER, area), 0);
  EXPECT_EQ(AccessValue(app + 1, bob.rec.NUMBER, kRowLevel), 0);
}

// Mended: the members of a deleted group stayed members of its number, and the next operator or
// group to take that number lent them its rights (a new user of All Access gave them all). They
// keep naming the deleted group (shown "Unknown", with its rights: none) until a new row takes
// its number, which ends the membership.
TEST_F(UsersTest, MembersOfADeletedGroupJoinNothingThatTakesItsNumber) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  ASSERT_EQ(Add("Bob", "Brown", "BOB"), SaveResult::Saved);
  GroupForm g;
  ASSERT_TRUE(PrepareGroupForm(app, kRequestAdd, {}, g));
  g.name = "Clerks";
  g.choice = kChoiceNoAccess;
  ASSERT_EQ(SaveGroupForm(app, g), SaveResult::Saved);
  const int16_t group = g.rec.NUMBER;
  UserForm bob;
  ASSERT_TRUE(PrepareUserForm(app, kRequestChange, Find("BOB").rec, bob));
  bob.group = 1;
  ASSERT_EQ(SaveUserForm(app, bob), SaveResult::Saved);
  ASSERT_EQ(Find("BOB").group, group);
  ASSERT_EQ(DeleteUserRow(g.rec), DeleteResult::Deleted);
  EXPECT_EQ(Find("BOB").group, group);  // names the group that is gone
  {
    // ...whose rights are none; reading them leaves a row of the group's number behind.
    Session s;
    s.op = Find("BOB").rec.NUMBER;
    s.access = kLevelOperator;
    OpenSession(app, s);
    EXPECT_EQ(CheckAreaAccess(app, 0, "Ledger"), 0);
    Session start;
    start.access = kLevelSupervisor;
    OpenSession(app, start);
  }
  UserForm cy;
  ASSERT_TRUE(PrepareUserForm(app, kRequestAdd, {}, cy));
  cy.rec.FIRSTNAME = "Cy";
  cy.rec.SURNAME = "Cole";
  cy.login = "CY";
  cy.password = "pw";
  cy.level = kLevelOperator;
  cy.choice = kChoiceAllAccess;
  ASSERT_EQ(SaveUserForm(app, cy), SaveResult::Saved);
  ASSERT_EQ(cy.rec.NUMBER, group);
  EXPECT_EQ(Find("BOB").group, 0);
  EXPECT_EQ(AccessValue(app, group, AreaNumber(app, "Ledger")), kAccessAll);  // no row left over
  Session s;
  s.op = Find("BOB").rec.NUMBER;
  s.access = kLevelOperator;
  OpenSession(app, s);
  PutAccessRecord(app, s.op, kRowInitial, kInitialNone);
  EXPECT_EQ(CheckAreaAccess(app, 0, "Ledger"), 0);
}

TEST_F(UsersTest, PickingAUserMakesItSupervisorAndNothingElse) {
  ASSERT_EQ(Add("Ann", "Admin", "ADMIN"), SaveResult::Saved);
  const UserEntry ann = Find("ADMIN");
  const int32_t other = app + 7;
  EXPECT_EQ(AccessValue(other, ann.rec.NUMBER, kRowLevel), kLevelNone);
  PutAccessRecord(other, ann.rec.NUMBER, kRowWorkGroup, 4);
  MakeSupervisor(other, ann.rec);
  EXPECT_EQ(AccessValue(other, ann.rec.NUMBER, kRowLevel), kLevelSupervisor);
  EXPECT_EQ(AccessValue(other, ann.rec.NUMBER, kRowWorkGroup), 4);
}

}  // namespace
}  // namespace security
