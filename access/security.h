// Internals of the access library: its lock, its settings and files, the four tables of the
// security data file, and the in-memory sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rt/fixed.h"
#include "rt/lock.h"
#include "rt/record.h"
#include "rt/table.h"
#include "rt/thread.h"

namespace security {

// ---- the one lock of the library (re-entrant), held for the whole of each public operation
rt::RecursiveLock& SecurityLock();
class SecurityHold {
 public:
  SecurityHold() { SecurityLock().Wait(); }
  ~SecurityHold() { SecurityLock().Release(); }
  SecurityHold(const SecurityHold&) = delete;
  SecurityHold& operator=(const SecurityHold&) = delete;
};
// Runs `show` (a message box, a window) with every level of the lock given up, so that no
// other thread waits on the library while an operator reads.
void Unlocked(const std::function<void()>& show);

// ---- records of the security data file
struct OperatorRecord {
  rt::Text<12> LOGIN;  // scrambled
  rt::Text<20> FIRSTNAME;
  rt::Text<20> SURNAME;
  rt::Text<128> PASSWORD;  // a salted slow hash (password_hash.h); never the password
  int16_t NUMBER = 0;
  int16_t USERGROUP = 0;  // -1: the row is a user group
  int32_t LASTPASSWORDCHANGEDATE = 0;
  int32_t HOOK1 = 0;  // not 0: a super user that cannot be deleted
  rt::Text<20> HOOK2;
  static const rt::RecordLayout& Layout();
};

struct AccessRecord {
  int16_t APPLICATION = 0;
  int16_t OPERATOR = 0;
  int16_t HASHNUMBER = 0;  // area number, or a special row (kRowLevel ...)
  int32_t ACCESS = 0;
  int32_t MOREACCESS = 0;
  int32_t EVENMOREACCESS = 0;
  static const rt::RecordLayout& Layout();
};

struct NameRecord {
  int16_t APPNUMBER = 0;
  rt::Text<43> NAME;       // upper-cased, then scrambled
  int16_t HASHNUMBER = 0;  // 0: the application's own row; else an area number
  static const rt::RecordLayout& Layout();
};

struct LogRecord {
  rt::Text<8> OPERATORCODE;
  int16_t APPLICATION = 0;
  int16_t WINDOWNUMBER = 0;
  int16_t ACTION = 0;
  int32_t DATE = 0;
  int32_t TIME = 0;
  rt::Text<8> MACHINENAME;
  rt::Text<40> DESCRIPTION;
  static const rt::RecordLayout& Layout();
};

using OperatorsTable = rt::TableOf<OperatorRecord>;
using AccessTable = rt::TableOf<AccessRecord>;
using NamesTable = rt::TableOf<NameRecord>;
using LogTable = rt::TableOf<LogRecord>;

// The keys of the operators' and the access rows' tables.
std::vector<rt::KeyDef> OperatorKeys();
std::vector<rt::KeyDef> AccessKeys();
// Key numbers.
enum { kOpeLoginKey = 1, kOpeKey = 2 };
enum { kAccKey = 1 };
enum { kNamKey = 1 };

// The operators' row as files of earlier versions kept it: the password scrambled, readable
// by anyone who has the file and the program. Such a table is converted when it is opened.
struct ScrambledOperatorRecord {
  rt::Text<12> LOGIN;
  rt::Text<20> FIRSTNAME;
  rt::Text<20> SURNAME;
  rt::Text<12> PASSWORD;
  int16_t NUMBER = 0;
  int16_t USERGROUP = 0;
  int32_t LASTPASSWORDCHANGEDATE = 0;
  int32_t HOOK1 = 0;
  rt::Text<20> HOOK2;
  static const rt::RecordLayout& Layout();
};

// The process-wide table objects (used only under the lock).
OperatorsTable& Operators();
AccessTable& Access();
NamesTable& Names();
LogTable& Log();

// Opens a table unless it is open; a missing table is made. A table that cannot be opened is
// reported (message box, trace) and left closed: never made anew over what is there. False
// when it is not open afterwards.
bool OpenSecurityTable(rt::Table& table);
// Use counts of the operators and names tables: Use opens on the first use (false when the
// table cannot be opened; the count is not raised then), Close closes at 0.
bool UseOperators();
void CloseOperators();
bool UseNames();
void CloseNames();
void CloseSecurityTables();

// ---- settings
struct Paths {
  std::string security_folder;  // ends in "/"
  std::string language_folder;  // ends in "/" when not empty
  std::string language_file;    // the language file's full path
  std::string language_prefix;
  std::string data_file;  // security_folder + "DsKv2.Tps"
};
Paths CurrentPaths();  // runs SecurityInitDefault first
void SecurityInitDefault();

// ---- sessions
struct Session {
  int32_t op = 0;
  int32_t access = 0;  // the operator's level, cached at login
  int32_t login_options = 0;
  rt::Text<12> login;  // as stored (scrambled)
};
// The application's session; null when it has none.
Session* FindSession(int32_t app);
Session& OpenSession(int32_t app, const Session& s);
// Sessions belong to the calling thread's desk (rt::CurrentDesk). Removes the application's
// session: 0, or 1 when it had none.
int32_t EndSession(int32_t app);
void EndDeskSession(int32_t app, int desk);
// Gives desk `to` a copy of desk `from`'s session of the application (when it has one).
void CopySession(int32_t app, int from, int to);
// Every desk's session of the application (the program ends): 0, or 1 when it had none.
int32_t EndEverySession(int32_t app);
// Whether an operator must log in at a console desk (operators with a level exist).
bool DeskLoginRequired();
// The calling thread's desk (rt::CurrentDesk) gave an operator `level` in the application; called
// under the library's lock with the level's row written. While nobody needs to log in, the first
// desk to give one a level is the one that set the operators up: it alone stays open when
// logins become needed, and every other desk asks for a login at once.
void OperatorLevelGiven(int32_t level);
// The rights word of the logged-in operator for an area (CheckAreaAccess of the real library).
int32_t AreaAccessOf(int32_t app, int32_t flags, std::string_view area);
// The desk login of the real library.
int32_t LoginDeskOf(std::string_view application, std::string_view area, int32_t options);
void CloseLibraryWindowsOf();
// Closes the windows a library thread runs, the innermost first (a close event ends the window
// that takes events), until the thread ends; false when it did not end in time.
bool CloseThreadWindows(rt::ThreadNo thread);
// The Set User Access window of the real library, and its closing.
void SetAccessOf(int32_t app, std::string_view area, std::string_view names);
void CloseSetAccess();
// The message box of a message key.
void ShowSecurityMessage(std::string_view key);
// The login of the real library.
int32_t LoginOf(std::string_view application, std::string_view login, std::string_view password,
                int32_t options);

// The area number of a name in an application, registered when new; 0 when the names table
// cannot be used.
int32_t AreaNumber(int32_t app, std::string_view name);

// Scrambled forms as stored: logins and passwords (12 characters), names (43, upper-cased).
rt::Text<12> StoredLogin(std::string_view plain);
rt::Text<43> StoredName(std::string_view plain);
// A stored value read back.
std::string ReadBack(std::string_view stored);

// For tests: closes the tables, ends every session and forgets the settings, so that the next
// call settles the folders again.
void ResetForTests();
// Seeds the numbers drawn for new applications and operators.
void SeedRandomForTests(uint32_t seed);
void ResetSettings();

}  // namespace security
