#include "access/access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "access/login.h"
#include "access/login_guard.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "access/tests/security_folder.h"
#include "rt/clock.h"
#include "rt/ini.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace security {
namespace {

class AccessTest : public SecurityFolderTest {
 protected:
  // An operator row as the user form writes it.
  void AddOperator(int16_t number, std::string_view login, std::string_view password,
                   int16_t group_flag = 0, bool fold = false) {
    ASSERT_TRUE(UseOperators());
    OperatorsTable& t = Operators();
    t.ClearBuffer();
    t.rec.LOGIN = StoredLogin(login);
    t.rec.PASSWORD = HashPassword(password, fold);
    t.rec.FIRSTNAME = "First" + std::to_string(number);
    t.rec.SURNAME = "Sur" + std::to_string(number);
    t.rec.NUMBER = number;
    t.rec.USERGROUP = group_flag;
    ASSERT_EQ(t.Add(), 0);
    CloseOperators();
  }
  // A supervisor session of an application, as a login leaves it.
  void LogIn(int32_t app, int32_t op, int32_t level) {
    Session s;
    s.op = op;
    s.access = level;
    OpenSession(app, s);
  }
  bool RowExists(int32_t app, int32_t op, int32_t area, int32_t* value = nullptr) {
    AccessTable& t = Access();
    t.ClearBuffer();
    t.rec.APPLICATION = int16_t(app);
    t.rec.OPERATOR = int16_t(op);
    t.rec.HASHNUMBER = int16_t(area);
    if (t.Get(kAccKey) != 0) return false;
    if (value) *value = t.rec.ACCESS;
    return true;
  }
  // An application where operator ann ("Right pw1") is a supervisor, no name has failures.
  int32_t AppWithAnn() {
    ForgetLoginFailuresForTests();
    const int32_t app = RegisterApplication("App | Main");
    AddOperator(5, "Ann", "Right pw1");
    PutAccessRecord(app, 5, kRowLevel, kLevelSupervisor);
    return app;
  }
  int64_t NameRows() {
    EXPECT_TRUE(UseNames());
    const int64_t n = Names().Records();
    CloseNames();
    return n;
  }
};

TEST_F(AccessTest, ScramblingIsItsOwnInverseAndKeepsTheLength) {
  for (std::string_view text : {"a", "abc", "abcd", "SUPERVISOR", "twelve chars", "x y", "Zz9!~"}) {
    const std::string s = TextScramble(text);
    ASSERT_EQ(s.size(), 256u);
    EXPECT_NE(s.substr(0, text.size()), text);
    // A scrambled ASCII text has neither a blank nor a zero byte, so it reads back whole.
    const size_t words = (text.size() + 3) / 4 * 4;
    for (size_t i = 0; i < words; ++i) EXPECT_GE(uint8_t(s[i]), 0x80) << text;
    EXPECT_EQ(s.substr(words), std::string(256 - words, ' '));
    EXPECT_EQ(std::string(rt::Clip(TextScramble(s))), text);
    EXPECT_EQ(ReadBack(StoredLogin(text).Raw()), std::string(text.substr(0, 12)));
  }
  EXPECT_EQ(ReadBack(StoredName("Main").Raw()), "MAIN");
}

// The area-names table stays open while any of its users holds it: each opening is matched by
// one closing, and the registration of an application, which opens and closes it too, does not
// close it under the others. Nothing was done to the file, so the progress window reports 0.
TEST_F(AccessTest, TheAreaNamesTableIsSharedByAUseCount) {
  const struct {
    int opened, closed;
    bool register_between;
    bool open_after;
  } cases[] = {
      {1, 0, false, true},  {1, 1, false, false}, {2, 1, false, true},
      {2, 2, false, false}, {1, 0, true, true},   {1, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.opened << " opened, " << c.closed << " closed"
                                    << (c.register_between ? ", a registration between" : ""));
    for (int i = 0; i < c.opened; ++i) OpenAreaNames();
    EXPECT_TRUE(Names().IsOpen());
    if (c.register_between) {
      EXPECT_NE(RegisterApplication("Names | Between"), 0);
    }
    for (int i = 0; i < c.closed; ++i) CloseNames();
    EXPECT_EQ(Names().IsOpen(), c.open_after);
    for (int i = c.closed; i < c.opened; ++i) CloseNames();
    EXPECT_FALSE(Names().IsOpen());
  }
  EXPECT_EQ(TableProgress(), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(AccessTest, FilesLieInTheFolderGivenAndASecondInitChangesNothing) {
  const AccessSettings a = CurrentAccessSettings();
  EXPECT_EQ(a.data_file, dir / "DsKv2.Tps");
  EXPECT_EQ(a.language_file, dir / "Keyvane.Irf");
  SecurityInit("/elsewhere", "Other.Irf", "/elsewhere");
  EXPECT_EQ(CurrentAccessSettings().data_file, dir / "DsKv2.Tps");

  // It holds the operators' passwords: nobody but its owner reads it, nor its journal files
  // (made with the file, while its first table stays open).
  ASSERT_TRUE(OpenSecurityTable(Access()));
  for (const std::string& f : {a.data_file, a.data_file + "-wal", a.data_file + "-shm"}) {
    struct stat sb;
    ASSERT_EQ(::stat(f.c_str(), &sb), 0) << f;
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << f;
  }
  Access().Close();

  CreateSecurityTables();
  for (const char* table : {"ds_operators", "ds_access", "ds_names", "ds_log"}) {
    rt::StoredTableDef def;
    EXPECT_EQ(rt::Table::ReadStoredDef(a.data_file + "\\!" + table, def), 0) << table;
  }
}

// Mended: Keyvane.Ini was read from the working folder, and its LanguageFile could name a file
// anywhere for the library to write its texts into. Only the data folder's is read, and what it
// names stays in the data folder.
TEST_F(AccessTest, SettingsComeFromTheDataFolderAndStayInIt) {
  rt_test::TempFolder work;
  rt_test::WriteAll(work / "Keyvane.Ini", "[Keyvane]\r\npath=" + work.Path() +
                                              "\r\nLanguageFile=Planted.Irf\r\n");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(work.Path());
  const std::string lang = dir / "lang";
  std::filesystem::create_directory(lang);
  const struct {
    std::string ini;
    bool as_program;  // the program's own call: ("EXEDIR", omitted, "EXEDIR")
    std::string data_file, language_file;
    int64_t idle_ms;
  } cases[] = {
      {"", true, dir / "DsKv2.Tps", dir / "Keyvane.Irf", 30 * 60000},
      {"", false, dir / "DsKv2.Tps", dir / "Keyvane.Irf", 30 * 60000},
      {"[Keyvane]\r\nLanguageFile=../../evil.Irf\r\n", true, dir / "DsKv2.Tps",
       dir / "Keyvane.Irf", 30 * 60000},
      {"[Keyvane]\r\nLanguagePath=/tmp\r\npath=" + dir / ".." + "\r\n", false,
       dir / "DsKv2.Tps", dir / "Keyvane.Irf", 30 * 60000},
      {"[Keyvane]\r\nLanguagePath=" + lang + "\r\nLanguageFile=De.Irf\r\nIdleMinutes=0.5\r\n",
       false, dir / "DsKv2.Tps", lang + "/De.Irf", 30000},
      {"[Keyvane]\r\nIdleMinutes=0\r\n", true, dir / "DsKv2.Tps", dir / "Keyvane.Irf", 0},
      {"[Keyvane]\r\nIdleMinutes=soon\r\n", true, dir / "DsKv2.Tps", dir / "Keyvane.Irf",
       30 * 60000},
  };
  for (const auto& c : cases) {
    if (c.ini.empty())
      std::filesystem::remove(dir / "Keyvane.Ini");
    else
      rt_test::WriteAll(dir / "Keyvane.Ini", c.ini);
    CloseSecurityTables();
    ResetSettings();
    if (c.as_program)
      SecurityInit("EXEDIR", "", "EXEDIR");
    else
      SecurityInit();
    const AccessSettings a = CurrentAccessSettings();
    EXPECT_EQ(a.data_file, c.data_file) << c.ini;
    EXPECT_EQ(a.language_file, c.language_file) << c.ini;
    EXPECT_EQ(a.idle_ms, c.idle_ms) << c.ini;
  }
  std::filesystem::current_path(cwd);
}

TEST_F(AccessTest, LanguageFileGetsOnlyItsMissingEntries) {
  const std::string path = dir / "Keyvane.Irf";
  const std::string kept =
      "; translated\r\n[Messages]\r\nInvalidLogin=Falsches Login\r\nEmpty=\r\n";
  rt_test::WriteAll(path, kept);
  EXPECT_EQ(TranslateText("Messages", "InvalidLogin", "Invalid Login"), "Falsches Login");
  EXPECT_EQ(rt_test::ReadAll(path), kept);  // nothing written for an entry that is there
  EXPECT_EQ(TranslateText("ds_LoginText", "window", "User Login"), "User Login");
  EXPECT_EQ(TranslateText("Messages", "Empty", "Filled"), "Filled");
  const std::string after = rt_test::ReadAll(path);
  EXPECT_NE(after.find("; translated\r\n"), std::string::npos);
  EXPECT_NE(after.find("InvalidLogin=Falsches Login\r\n"), std::string::npos);
  EXPECT_NE(after.find("[ds_LoginText]\r\nwindow=User Login\r\n"), std::string::npos);
  EXPECT_NE(after.find("Empty=Filled\r\n"), std::string::npos);
  // Read back the second time, the file unchanged.
  EXPECT_EQ(TranslateText("ds_LoginText", "window", "other default"), "User Login");
  EXPECT_EQ(rt_test::ReadAll(path), after);

  // Message keys in any case: one default, the entry written under the key as given.
  EXPECT_EQ(SecurityMessageText("AccessRestricted"),
            "Your access to this part of the program has been restricted.");
  EXPECT_EQ(SecurityMessageText("accessrestricted"),
            "Your access to this part of the program has been restricted.");
  EXPECT_EQ(SecurityMessageText("NoSuchKey"), "NoSuchKey");
  rt::IniFile& ini = rt::Ini(path);
  EXPECT_TRUE(ini.Find("Messages", "AccessRestricted").has_value());
}

TEST_F(AccessTest, ALanguageFileThatCannotBeReadGivesTheDefaultsAndIsNeverWritten) {
  ResetForTests();
  SecurityInit(dir.Path(), "Broken.Irf", dir.Path());
  // A folder in place of the file: it cannot be read, so it must not be written either.
  std::filesystem::create_directory(dir / "Broken.Irf");
  EXPECT_EQ(TranslateText("Messages", "InvalidLogin", "Invalid Login"), "Invalid Login");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Broken.Irf"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Broken.Irf"));
  // Mended: it was left unwritten without a word. It is reported, once.
  EXPECT_EQ(TranslateText("Messages", "InvalidPassword", "Invalid Password"), "Invalid Password");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Broken.Irf could not be read"), std::string::npos) << boxes[0];
}

TEST_F(AccessTest, ATableFileThatCannotBeReadIsReportedNeverSavedOverAndLocksEveryoneOut) {
  const std::string path = dir / "DsKv2.Tps";
  const std::string garbage(4096, 'x');
  rt_test::WriteAll(path, garbage);
  CreateSecurityTables();
  const LoginStart start = BeginLogin("Mail | Main", kMainLoginOptions);
  EXPECT_FALSE(start.readable);
  EXPECT_TRUE(start.needed);
  EXPECT_FALSE(CheckLogin(start.app, "anyone", "anything", kMainLoginOptions).ok);
  EXPECT_EQ(CheckAreaAccess(start.app, 0, "Main"), 0);
  EXPECT_EQ(rt_test::ReadAll(path), garbage);
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes[0].find("could not be opened"), std::string::npos) << boxes[0];
}

TEST_F(AccessTest, WithoutOperatorsTheLoginIsSkippedAndTheApplicationKeepsItsNumber) {
  const int32_t app = ds_Login("Mail Server | Main", "", "", kMainLoginOptions);
  ASSERT_NE(app, 0);
  EXPECT_EQ(CheckAreaAccess(app, 0, "Main"), kAccessAll);
  EXPECT_EQ(AppNameLookup(app), "MAIL SERVER | MAIN");
  EXPECT_EQ(AppNameLookup(app + 1), "Not Registered");
  EXPECT_EQ(ds_Login("Mail Server | Main", "", "", kMainLoginOptions), app);
  ResetForTests();
  SecurityInit("EXEDIR", "", "EXEDIR");
  EXPECT_EQ(RegisterApplication("mail server | main"), app);  // the row is in the file
  // With options that do not skip, or with an operator that has a level, a login is needed.
  EXPECT_TRUE(BeginLogin("Other", 0).needed);
  AddOperator(5, "ADMIN", "secret");
  PutAccessRecord(app, 5, kRowInitial, kInitialAll);
  EXPECT_TRUE(BeginLogin("Mail Server | Main", kMainLoginOptions).needed);
}

// Mended: 0 could be drawn as a new application's number, and 0 is what a failed login returns,
// so every later start of the program would have ended at its login.
TEST_F(AccessTest, ANewApplicationIsNeverNumberedZero) {
  SeedRandomForTests(19263);  // its first draw between -32000 and 32000 is 0
  const int16_t app = RegisterApplication("Zero | Main");
  EXPECT_NE(app, 0);
  EXPECT_EQ(RegisterApplication("Zero | Main"), app);
}

TEST_F(AccessTest, LoginCodesAndPasswords) {
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(5, "Admin", "Secret1");
  AddOperator(6, "NOLEVEL", "pw");
  AddOperator(7, "group", "group", -1);  // a group row is never an operator
  AddOperator(8, "Folded", "Folded1", 0, true);  // hashed upper-cased, as a 0x20 login keeps it
  PutAccessRecord(app, 5, kRowLevel, kLevelSupervisor);
  PutAccessRecord(app, 6, kRowLevel, kLevelNone);
  PutAccessRecord(app, 8, kRowLevel, kLevelSupervisor);
  const struct {
    const char* login;
    const char* password;
    int32_t options;
    bool ok;
  } cases[] = {
      {"ADMIN", "Secret1", 0, true},     {"admin", "Secret1", 0, true},
      {"Admin ", "Secret1", 0, true},    {"ADMIN", "secret1", 0, false},
      // A hash made of the password as typed cannot be compared in another case...
      {"ADMIN", "secret1", 0x20, false}, {"ADMIN", "Secret", 0x20, false},
      {"ADMIN", "", 0, false},           {"", "", 0, false},
      {"nobody", "Secret1", 0, false},   {"NOLEVEL", "pw", 0, false},
      {"group", "group", 0, false},      {"group", "!", 0, false},
      {"folded", "FOLDED1", 0x20, true}, {"folded", "folded1", 0, true},
      // ...until a login with the case rule has made it anew, upper-cased.
      {"ADMIN", "Secret1", 0x20, true},  {"ADMIN", "secret1", 0x20, true},
  };
  for (const auto& c : cases) {
    ForgetLoginFailuresForTests();
    EndSession(app);
    const LoginCheck r = CheckLogin(app, c.login, c.password, c.options);
    EXPECT_EQ(r.ok, c.ok) << c.login << "/" << c.password << "/" << c.options;
    const Session* s = FindSession(app);
    EXPECT_EQ(s != nullptr, c.ok) << c.login;
    if (c.ok && s && rt::Upper(c.login) == "ADMIN") {
      EXPECT_EQ(s->op, 5);
      EXPECT_EQ(s->access, kLevelSupervisor);
      EXPECT_EQ(OperatorNameLookup(app), "First5 Sur5");
    }
  }
}

// Guessing: the first failures of a name cost nothing, then each makes the next attempt wait,
// longer each time up to a limit; the password is not looked at while a wait runs, every failure
// and every wait is logged, and the lines never say whether the name exists.
TEST_F(AccessTest, FailedLoginsOfANameMakeItWait) {
  rt::ScopedManualClock clock;
  ForgetLoginFailuresForTests();
  std::vector<std::string> log;
  SetLoginLog([&](const std::string& line) { log.push_back(line); });
  const int32_t app = RegisterApplication("App | Main");
  AddOperator(5, "Admin", "Secret1");
  PutAccessRecord(app, 5, kRowLevel, kLevelSupervisor);
  for (int i = 1; i <= kFreeFailures; ++i) {
    const LoginCheck r = CheckLogin(app, "admin", "guess" + std::to_string(i), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.wait_ms, 0);
  }
  ASSERT_EQ(log.size(), size_t(kFreeFailures));  // before back(): a short log must not crash
  EXPECT_EQ(log.back(), "Warning:***** Console Login Failed: [admin]");
  EXPECT_FALSE(CheckLogin(app, "ADMIN", "guess6", 0).ok);
  ASSERT_EQ(log.size(), size_t(kFreeFailures) + 2);
  EXPECT_EQ(log.back(),
            "Warning: 6 failed console logins for [ADMIN]: the next attempt waits 15 seconds.");
  // The right password, refused unseen while the wait runs; accepted once it has passed.
  EXPECT_EQ(CheckLogin(app, "Admin", "Secret1", 0).wait_ms, kFirstDelayMs);
  clock->Advance(kFirstDelayMs);
  EXPECT_FALSE(CheckLogin(app, "admin", "guess7", 0).ok);
  EXPECT_EQ(NameWaitMs("admin"), 2 * kFirstDelayMs);
  // A name nobody has counts the same way, with the same lines; its control characters are
  // not written, and the wait's line names the console session that guessed.
  rt::SetCurrentDesk(3);
  rt::NoteDeskAddress(3, "127.0.0.9");
  for (int i = 0; i < kFreeFailures + 1; ++i) CheckLogin(app, "gh\x1b[2Jo\n\x7fst", "x", 0);
  rt::SetCurrentDesk(0);
  EXPECT_EQ(NameWaitMs("GH\x1b[2JO\n\x7fST"), kFirstDelayMs);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Warning:***** Console Login Failed: [gh?[2Jo??st]");
  EXPECT_EQ(log.back(),
            "Warning: 6 failed console logins for [gh?[2Jo??st], the last in console session 3 "
            "from 127.0.0.9: the next attempt waits 15 seconds.");
  clock->Advance(2 * kFirstDelayMs);
  EXPECT_TRUE(CheckLogin(app, "admin", "Secret1", 0).ok);
  EXPECT_EQ(NameWaitMs("admin"), 0);  // a success forgets the failures
  SetLoginLog(nullptr);
  // The waits double up to the limit.
  const int64_t delays[] = {0, 0, kFirstDelayMs, 2 * kFirstDelayMs, 8 * kFirstDelayMs,
                            kMaxDelayMs, kMaxDelayMs};
  const int failures[] = {1, 5, 6, 7, 9, 12, 40};
  for (size_t i = 0; i < std::size(failures); ++i)
    EXPECT_EQ(LoginDelayMs(failures[i]), delays[i]) << failures[i];
}

// Guesses made at once count as guesses made one after another: each check of a name waits for
// the one before it to be recorded, so only the free failures and the one that begins the wait
// are checked (with the real hash); the rest meet the wait unseen.
TEST_F(AccessTest, ParallelLoginsOfANameMeetTheWaitTheFirstOnesBegan) {
  rt::ScopedManualClock clock;
  const int32_t app = AppWithAnn();
  LoginLogCount failed("Warning:***** Console Login Failed: [ann]");
  constexpr int kSessions = 12;
  std::atomic<int> waited{0}, let_in{0};
  AtOnce(kSessions, [&](int i) {
    const LoginCheck r = CheckLogin(app, "ann", "guess" + std::to_string(i), 0);
    waited += r.wait_ms > 0;
    let_in += r.ok;
  });
  EXPECT_EQ(let_in, 0);
  EXPECT_EQ(failed.Lines(), kFreeFailures + 1);
  EXPECT_EQ(waited, kSessions - (kFreeFailures + 1));
  EXPECT_EQ(NameWaitMs("ann"), kFirstDelayMs);
}

// A name fails `times` times without a hash, as a check of the login or of an old password
// counts it (a flood of other names' failures).
void FailName(const std::string& name, int times) {
  for (int i = 0; i < times; ++i) {
    NameCheck check(name);
    if (check.WaitMs() == 0) check.Failed();
  }
}

std::string FloodName(const char* prefix, size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%04zu", prefix, i);
  return name;
}

// A flood of other names never resets a name's count: a full table forgets names within their
// free failures, the fewest failures and the oldest first, and keeps a name that has waited.
// Ann waited 15 s; 1,100 names then fail once each over three minutes: her next failure waits
// 30 s. Bob then guesses four times, a new name fails once: bob's count is still there.
TEST_F(AccessTest, AFloodOfOtherNamesNeverResetsANamesCount) {
  rt::ScopedManualClock clock;
  const int32_t app = AppWithAnn();
  for (int i = 0; i <= kFreeFailures; ++i) EXPECT_FALSE(CheckLogin(app, "ann", "guess", 0).ok);
  ASSERT_EQ(NameWaitMs("ann"), kFirstDelayMs);
  clock->Advance(kFirstDelayMs);
  for (size_t i = 0; i < 1100; ++i) {
    FailName(FloodName("zz", i), 1);
    clock->Advance(170);
  }
  const LoginCheck r = CheckLogin(app, "ann", "guess", 0);
  EXPECT_EQ(r.wait_ms, 0);
  EXPECT_EQ(NameWaitMs("ann"), 2 * kFirstDelayMs) << "ann's count was forgotten";

  for (int i = 0; i < 4; ++i) EXPECT_FALSE(CheckLogin(app, "bob", "guess", 0).ok);
  EXPECT_FALSE(CheckLogin(app, "carl", "guess", 0).ok);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(CheckLogin(app, "bob", "guess", 0).ok);
  EXPECT_EQ(NameWaitMs("bob"), kFirstDelayMs) << "bob's count was forgotten";
}

// A count is over only once its wait has ended and a quiet period of the longest wait has
// passed after it: a guesser who comes back as each wait ends, or a little before the quiet
// period ends, meets a longer wait; one who stays away the quiet period starts again.
TEST_F(AccessTest, ANamesCountIsOverOnlyAQuietPeriodAfterItsWait) {
  rt::ScopedManualClock clock;
  const int32_t app = AppWithAnn();
  const struct {
    int failures;           // before the pause
    int64_t after_wait_ms;  // pause after the wait ended
    int64_t next_wait_ms;   // the wait the next failure begins
  } cases[] = {
      {6, 0, 2 * kFirstDelayMs}, {6, kMaxDelayMs - 1, 2 * kFirstDelayMs}, {6, kMaxDelayMs, 0},
      {13, 0, kMaxDelayMs},      {13, kMaxDelayMs - 1, kMaxDelayMs},      {13, kMaxDelayMs, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, then " + std::to_string(c.after_wait_ms) +
                 " ms");
    ForgetLoginFailuresForTests();
    for (int i = 0; i < c.failures; ++i) {
      clock->Advance(NameWaitMs("ann"));
      FailName("ann", 1);
    }
    clock->Advance(NameWaitMs("ann") + c.after_wait_ms);
    // A new name meanwhile makes the table look for what is over.
    FailName("other", 1);
    EXPECT_FALSE(CheckLogin(app, "ann", "guess", 0).ok);
    EXPECT_EQ(NameWaitMs("ann"), c.next_wait_ms);
  }
}

// While a right login of a name is checked, a second one of the name waits for it, and goes on
// as soon as the first is recorded.
TEST_F(AccessTest, ASecondLoginOfANameGoesOnWhenTheFirstSucceeds) {
  const int32_t app = AppWithAnn();
  std::optional<NameCheck> first(std::in_place, "ann");  // its password is being checked
  std::atomic<bool> done{false}, ok{false};
  std::jthread second([&] {
    ok = CheckLogin(app, "ann", "Right pw1", 0).ok;
    done = true;
  });
  ASSERT_TRUE(rt_test::Eventually([] { return WaitingNameChecksForTests() == 1; }));
  first->Succeeded();
  const bool went_on = rt_test::Eventually([&] { return done.load(); });
  if (!went_on) NameCheck other("someone else");  // the end of another name's check frees it
  second.join();
  EXPECT_TRUE(went_on) << "the second login waited on after the first was recorded";
  EXPECT_TRUE(ok);
}

// A table full of names that are kept (each has waited) forgets none of them: a name it does
// not hold is refused unseen until the first of their counts is over, while a name it holds
// goes on with its own count.
TEST_F(AccessTest, ATableFullOfKeptNamesRefusesNewNamesUntilTheFirstCountIsOver) {
  rt::ScopedManualClock clock;
  const int32_t app = AppWithAnn();
  for (int i = 0; i <= kFreeFailures; ++i) EXPECT_FALSE(CheckLogin(app, "ann", "guess", 0).ok);
  clock->Advance(1000);
  for (size_t i = 0; i + 1 < kMaxLoginNames; ++i) FailName(FloodName("yy", i), kFreeFailures + 1);
  const int64_t ann_over = kMaxDelayMs + kFirstDelayMs - 1000;  // from now
  EXPECT_EQ(CheckLogin(app, "someone", "x", 0).wait_ms, ann_over);
  EXPECT_EQ(NameWaitMs("ann"), kFirstDelayMs - 1000);
  // Her wait ends; her count is kept all the same.
  clock->Advance(kFirstDelayMs - 1000);
  EXPECT_EQ(CheckLogin(app, "someone", "x", 0).wait_ms, ann_over - (kFirstDelayMs - 1000));
  EXPECT_TRUE(CheckLogin(app, "ann", "Right pw1", 0).ok);  // her count ends: room for one
  EXPECT_EQ(CheckLogin(app, "someone", "x", 0).wait_ms, 0);
  // A name within its free failures makes room for the next.
  EXPECT_EQ(CheckLogin(app, "someone else", "x", 0).wait_ms, 0);
  EXPECT_EQ(CheckLogin(app, "a third", "x", 0).wait_ms, 0);
}

// Every byte of a typed name that a terminal or a log viewer would act on is written as "?": the
// control bytes and DEL; blanks, printable bytes and the bytes of UTF-8 text stay.
TEST_F(AccessTest, TheLoggedNameHasNoControlBytesAtEitherEndOfTheRange) {
  const int32_t app = AppWithAnn();
  std::vector<std::string> log;
  SetLoginLog([&](const std::string& line) { log.push_back(line); });
  const struct {
    const char* typed;
    const char* logged;
  } cases[] = {
      {"a\001b", "a?b"}, {"a\037b", "a?b"},  {"a b~c", "a b~c"},
      {"a\177b", "a?b"}, {"\177\177", "??"}, {"caf\303\251\200", "caf\303\251\200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    log.clear();
    EXPECT_FALSE(CheckLogin(app, c.typed, "x", 0).ok);
    EXPECT_EQ(log, std::vector<std::string>{"Warning:***** Console Login Failed: [" +
                                            std::string(c.logged) + "]"});
  }
  SetLoginLog(nullptr);
}

// A full table makes room from the names within their free failures, the last free failure
// included: with 1,024 names at exactly the free limit a new name is checked at once (its
// failure is logged); one failure more each and every name is kept, so the new name is refused
// unseen until the first of their counts is over.
TEST_F(AccessTest, AFullTableForgetsNamesAtTheFreeLimitButNotPastIt) {
  rt::ScopedManualClock clock;
  const int32_t app = AppWithAnn();
  const struct {
    int failures;  // of each of the names that fill the table
    int64_t wait_ms;
  } cases[] = {
      {1, 0},
      {kFreeFailures - 1, 0},
      {kFreeFailures, 0},
      {kFreeFailures + 1, kFirstDelayMs + kMaxDelayMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures each");
    ForgetLoginFailuresForTests();
    for (size_t i = 0; i < kMaxLoginNames; ++i) FailName(FloodName("ff", i), c.failures);
    LoginLogCount failed("Warning:***** Console Login Failed: [newcomer]");
    const LoginCheck r = CheckLogin(app, "newcomer", "x", 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.wait_ms, c.wait_ms);
    EXPECT_EQ(failed.Lines(), c.wait_ms == 0 ? 1 : 0);
  }
  ForgetLoginFailuresForTests();
}

// A check of a name waits for another check of the same name only so long: a stuck one turns
// the next away with a short wait instead of keeping it (and its console request) forever.
TEST_F(AccessTest, ANameCheckWaitsForAnotherOfTheNameOnlySoLong) {
  auto first = std::make_unique<NameCheck>("stuck");
  ASSERT_EQ(first->WaitMs(), 0);
  auto second = std::async(std::launch::async, [] { return NameCheck("STUCK", 50).WaitMs(); });
  const bool ended = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  auto other = std::async(std::launch::async, [] { return NameCheck("other", 50).WaitMs(); });
  EXPECT_EQ(other.get(), 0);  // another name does not wait
  first->Succeeded();
  first.reset();  // lets a second check still waiting go
  EXPECT_TRUE(ended);
  EXPECT_GT(second.get(), 0);
}

// No form of a password the program could reverse lies in the file; a file of an earlier
// version, whose passwords were scrambled, is converted at the first open and logs in with
// the same passwords.
TEST_F(AccessTest, PasswordsAreKeptOnlyAsHashesAndScrambledOnesAreConverted) {
  const std::string file = CurrentAccessSettings().data_file;
  CloseSecurityTables();
  {
    // The operators' table as an earlier version wrote it.
    rt::Table::Remove(file + "\\!ds_operators");
    rt::TableOf<ScrambledOperatorRecord> old(OperatorKeys(), "ope");
    old.SetName(Operators().Name());
    ASSERT_EQ(old.Open(), 0);
    const struct {
      const char* login;
      const char* password;
      int16_t number, group;
    } rows[] = {{"ADMIN", "Mixed Case1", 5, 0}, {"CLERK", "CLERK", 6, 0}, {"UGP7", "UGP7", 7, -1}};
    for (const auto& r : rows) {
      old.ClearBuffer();
      old.rec.LOGIN = StoredLogin(r.login);
      old.rec.PASSWORD = StoredLogin(r.password);
      old.rec.SURNAME = r.login;
      old.rec.NUMBER = r.number;
      old.rec.USERGROUP = r.group;
      old.rec.LASTPASSWORDCHANGEDATE = 1234;
      ASSERT_EQ(old.Add(), 0);
    }
  }
  const int32_t app = RegisterApplication("App | Main");
  PutAccessRecord(app, 5, kRowLevel, kLevelSupervisor);
  PutAccessRecord(app, 6, kRowLevel, kLevelOperator);
  EXPECT_TRUE(CheckLogin(app, "admin", "MIXED CASE1", kMainLoginOptions).ok);
  EXPECT_TRUE(CheckLogin(app, "clerk", "clerk", kMainLoginOptions).ok);
  EXPECT_FALSE(CheckLogin(app, "clerk", "clerk2", kMainLoginOptions).ok);
  EXPECT_FALSE(CheckLogin(app, "UGP7", "UGP7", kMainLoginOptions).ok);
  ASSERT_TRUE(UseOperators());
  OperatorsTable& t = Operators();
  t.Set(0);
  int rows = 0;
  while (t.Next() == 0) {
    ++rows;
    EXPECT_EQ(t.rec.LASTPASSWORDCHANGEDATE, 1234);
    if (t.rec.USERGROUP == -1)
      EXPECT_EQ(t.rec.PASSWORD.Str(), "!");
    else
      EXPECT_EQ(t.rec.PASSWORD.Str().substr(0, 11), "U$argon2id$");
  }
  EXPECT_EQ(rows, 3);
  CloseOperators();
  CloseSecurityTables();
  // Neither the passwords nor their scrambled forms are in the file or its journal.
  for (const std::string& f : {file, file + "-wal"}) {
    std::string bytes;
    if (FILE* in = std::fopen(f.c_str(), "rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
      std::fclose(in);
    }
    for (const char* p : {"Mixed Case1", "MIXED CASE1"}) {
      EXPECT_EQ(bytes.find(p), std::string::npos) << f;
      EXPECT_EQ(bytes.find(StoredLogin(p).Raw()), std::string::npos) << f;
    }
    EXPECT_EQ(bytes.find(StoredLogin("Mixed Case1").Raw().substr(0, 8)), std::string::npos) << f;
  }
}

TEST_F(AccessTest, AccessRowsAndTheirDefaults) {
  const int32_t app = RegisterApplication("App");
  ASSERT_TRUE(OpenSecurityTable(Access()));
  // Operators: 10 all access, 11 no access, 12 in group 7, 13 supervisor.
  PutAccessRecord(app, 10, kRowInitial, kInitialAll);
  PutAccessRecord(app, 11, kRowInitial, kInitialNone);
  PutAccessRecord(app, 12, kRowInitial, kInitialAll);
  PutAccessRecord(app, 12, kRowUserGroup, 7);
  PutAccessRecord(app, 7, kRowInitial, 0x5);
  const int64_t names_before = NameRows();
  const struct {
    int32_t op, level, flags;
    const char* area;
    int32_t rights;
  } cases[] = {
      {13, kLevelSupervisor, 1, "Secret", kAccessAll},  // supervisors pass every check
      {10, kLevelOperator, 0, "Reports", kAccessAll},   // from its initial access
      {11, kLevelOperator, 0, "Reports", 0},
      {12, kLevelOperator, 0, "Reports", 0x5},  // its group's rights, not its own
      {10, kLevelOperator, 1, "Reports", 0},    // supervisors only
  };
  for (const auto& c : cases) {
    LogIn(app, c.op, c.level);
    EXPECT_EQ(CheckAreaAccess(app, c.flags, c.area), c.rights) << c.op << " " << c.area;
  }
  // A supervisor's check registers nothing; the first new area got the next number.
  EXPECT_EQ(NameRows(), names_before + 1);
  const int32_t reports = AreaNumber(app, "reports");
  EXPECT_EQ(reports, names_before + 1);
  int32_t v = 0;
  EXPECT_TRUE(RowExists(app, 10, reports, &v));
  EXPECT_EQ(v, kAccessAll);
  EXPECT_TRUE(RowExists(app, 11, reports, &v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(RowExists(app, 12, reports));  // the group's row answered
  EXPECT_TRUE(RowExists(app, 7, reports, &v));
  EXPECT_EQ(v, 0x5);
  EXPECT_FALSE(RowExists(app, 11, kRowWorkGroup));
  EXPECT_EQ(GetWorkGroup(app, 11), 0);
  EXPECT_FALSE(RowExists(app, 11, kRowWorkGroup));  // special rows get no default row
  SetWorkGroup(app, 11, 4);
  EXPECT_EQ(GetWorkGroup(app, 11), 4);

  EXPECT_EQ(CheckAreaLevel(app, 10, "level"), kAccessAll);  // the level row, from initial access
  EXPECT_EQ(CheckAreaLevel(app, 11, "Reports"), 0);
  EXPECT_EQ(CheckAreaLevel(app, 12, "Reports"), kAccessAll);  // its own row: no group rule

  // Copying adds the rows the target lacks and leaves the others.
  PutAccessRecord(app, 20, reports, 0x2);
  CopyAccessRights(app, 20, 10);
  EXPECT_TRUE(RowExists(app, 20, reports, &v));
  EXPECT_EQ(v, 0x2);
  EXPECT_TRUE(RowExists(app, 20, kRowInitial, &v));
  EXPECT_EQ(v, kInitialAll);
}

TEST_F(AccessTest, AreaNumbersCountEveryNameRow) {
  const int32_t app = RegisterApplication("First");
  RegisterApplication("Second");
  for (int i = 0; i < 10; ++i) AreaNumber(app, "Area" + std::to_string(i));
  ASSERT_EQ(NameRows(), 12);
  EXPECT_EQ(AreaNumber(app, "New Area"), 13);
  EXPECT_EQ(AreaNumber(app, "NEW AREA"), 13);
  EXPECT_EQ(AreaNumber(app, "Area0"), 3);  // two rows were there when it came
  // Mended: with a row gone, the count + 1 is an area's number already; the next free one is
  // taken, never a number that gives one area's rights to another.
  ASSERT_TRUE(UseNames());
  Names().ClearBuffer();
  Names().rec.APPNUMBER = int16_t(RegisterApplication("Second"));
  Names().rec.NAME = StoredName("Second");
  ASSERT_EQ(Names().Get(kNamKey), 0);
  ASSERT_EQ(Names().Delete(), 0);
  CloseNames();
  EXPECT_EQ(AreaNumber(app, "Another"), 14);
}

// Faults mended: an application without a session borrowed nobody's rights but got another
// application's; a failed read answered with the rights of the row read before it.
TEST_F(AccessTest, NoSessionOrAFailedReadGivesNoRights) {
  const int32_t mail = RegisterApplication("Mail");
  const int32_t other = RegisterApplication("Other");
  LogIn(other, 13, kLevelSupervisor);
  EXPECT_EQ(CheckAreaAccess(mail, 0, "Main"), 0);
  EXPECT_EQ(AccessValue(mail, 0, kRowLevel), 0);

  PutAccessRecord(mail, 10, kRowInitial, kInitialAll);
  LogIn(mail, 10, kLevelOperator);
  EXPECT_EQ(CheckAreaAccess(mail, 0, "Main"), kAccessAll);
  // The access table goes away under the library: the next read fails.
  ASSERT_EQ(rt::Table::Remove(CurrentAccessSettings().data_file + "\\!ds_access"), 0);
  LogIn(mail, 11, kLevelOperator);
  EXPECT_EQ(CheckAreaAccess(mail, 0, "Main"), 0);
}

TEST_F(AccessTest, NextOperatorNumber) {
  AddOperator(3, "A", "a");
  AddOperator(9, "B", "b");
  EXPECT_EQ(NextOperatorNumber(), 10);
  AddOperator(32000, "C", "c");
  std::set<int> used = {3, 9, 32000};
  for (int i = 0; i < 20; ++i) {
    const int n = NextOperatorNumber();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 31000);
    EXPECT_EQ(used.count(n), 0u);
  }
  AddOperator(-1 + 0, "G", "g", -1);
  const auto groups = LoadUserGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "First-1");
}

}  // namespace
}  // namespace security
