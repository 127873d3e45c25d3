// The operator login and access library: operators and user groups kept in the security data
// file "DsKv2.Tps" (four tables), their rights per application and secured area, the login of
// an application, and the library's texts from the language file "Keyvane.Irf".
//
// The program calls, at start: SecurityInit, CreateSecurityTables, WindowFontChoice; the main
// window logs in with ds_Login, checks its own area with CheckAreaAccess and ends its session
// with RefreshSession. Every public call takes the library's own lock for its whole run and
// gives it up before any message box or window.
//
// The calls the main window makes go through a replaceable AccessLibrary (SetAccessLibrary),
// so that tests of the main window can put in their own answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace security {

// Rights words: bit n-1 is the area's right number n; bit 0x1 is the right to use the area.
enum : int32_t { kAccessOpen = 1, kAccessAll = 0x7FFFFFFF };
// Levels of an operator in an application.
enum : int32_t { kLevelNone = 0, kLevelInquirer = 1, kLevelOperator = 2, kLevelSupervisor = 3 };
// Special area numbers of the access rows.
enum : int16_t { kRowLevel = 0, kRowInitial = -1, kRowUserGroup = -9, kRowWorkGroup = -10 };
// Initial access of an operator (its row kRowInitial).
enum : int32_t { kInitialNone = 0, kInitialAll = 3 };

// Options of ds_Login.
enum : int32_t {
  kLoginSkipWithoutUsers = 0x1,  // 0x1 or 0x4: no operator with a level needs no login
  kLoginSkipWithoutUsers2 = 0x4,
  kLoginUpperCasePasswords = 0x20,
  kLoginThreeAttempts = 0x40,
  kLoginAutomatic = 0x100,
  kLoginStrongPasswords = 0x400,
  kLoginPasswordExpiry = 0x800,
  kLoginAutomaticFailCloses = 0x8000,
  kLoginNoMessages = 0x10000,
};
// The options the main window logs in with.
constexpr int32_t kMainLoginOptions = 0x25;

class AccessLibrary {
 public:
  virtual ~AccessLibrary() = default;
  // An application number (not 0), or 0 when the login failed or was cancelled.
  virtual int32_t Login(std::string_view application, std::string_view login,
                        std::string_view password, int32_t options);
  // The main window's login (ds_LoginDesk).
  virtual int32_t LoginDesk(std::string_view application, std::string_view area, int32_t options);
  virtual void CloseLibraryWindows();
  virtual int32_t AreaAccess(int32_t application, int32_t flags, std::string_view area);
  virtual void SetAccess(int32_t application, std::string_view area, std::string_view rights);
  // Shows the message of a key ("AccessRestricted").
  virtual void Message(std::string_view key);
  virtual int32_t RefreshSession(int32_t application);
  // Forgets an application number.
  virtual void Release(int32_t application) {}
};

// Installs a library for the whole process (nullptr: the real one); the caller keeps it alive
// until it is replaced.
void SetAccessLibrary(AccessLibrary* library);

// ---- start-up
// What "EXEDIR" stands for: the program's own folder is not writable once installed, so the
// program names its data folder here before SecurityInit.
void SetProgramFolder(std::string_view folder);
// Settles the folders once per process: the data file's folder (a folder, "HERE" for the
// current folder or "EXEDIR"), the language file's name and folder; an empty argument is
// omitted. Later calls change nothing.
void SecurityInit(std::string_view data_path = "", std::string_view language_file = "",
                  std::string_view language_path = "");
// Makes each of the four tables that is missing. A table that cannot be opened is reported.
void CreateSecurityTables();
// Stores the library font; with all four omitted (empty, 0) nothing changes.
void WindowFontChoice(std::string_view typeface = "", int16_t size = 0, int32_t colour = 0,
                      int16_t weight = 0);

constexpr int kDefaultIdleMinutes = 30;
struct AccessSettings {
  std::string data_file;      // the security data file
  std::string language_file;  // the language file's full path
  std::string language_prefix;
  std::string typeface;
  int16_t font_size = 10;
  int32_t font_colour = 0;
  int16_t font_weight = 0;
  int64_t idle_ms = int64_t(kDefaultIdleMinutes) * 60000;  // a console desk locks after this
                                                           // long without input; 0: never
};
AccessSettings CurrentAccessSettings();

// ---- texts
// The entry Key of the section LanguagePrefix + Section of the language file; a missing or empty
// entry is written there with Default, which is returned. A language file that cannot be read
// whole gives the defaults and is never written.
std::string TranslateText(std::string_view section, std::string_view key,
                          std::string_view default_text);
// The text shown for a message key, and the message box that shows it.
std::string SecurityMessageText(std::string_view key);
void SecurityMessage(std::string_view key);
// The scrambling of stored logins, passwords and names: 256 characters; its own inverse.
std::string TextScramble(std::string_view text);

// ---- the login and the session of an application
int32_t ds_Login(std::string_view application, std::string_view login, std::string_view password,
                 int32_t options = kMainLoginOptions);
// The main window's login. The main window runs the mail service, so it opens whether or not an
// operator is at the console: when one must log in, the desk (what the console shows) is locked
// and the User Login window asks on a thread of its own until an operator who may use `area`
// has logged in; then the desk opens. Returns the application number, with the session in the
// state a login window leaves while it asks.
int32_t ds_LoginDesk(std::string_view application, std::string_view area, int32_t options);
// Closes the library's windows still open: the login of ds_LoginDesk if it still asks, and the
// Set User Access window (the main window closes).
void CloseLibraryWindows();
// The Change User Password window for the operator logged in at the calling thread's console
// desk; a message when nobody is logged in there.
void ChangeOwnPassword(int32_t application);
// Ends the application's session: 0, or 1 when it had none.
int32_t RefreshSession(int32_t application);
void ReleaseApplication(int32_t application);
// The application's number, registering it on first use.
int16_t RegisterApplication(std::string_view application_text);
// The registered application's text (upper-cased), or "Not Registered".
std::string AppNameLookup(int32_t application);

// ---- access checks and rows
int32_t CheckAreaAccess(int32_t application, int32_t flags, std::string_view area);
int32_t CheckAreaLevel(int32_t application, int32_t op, std::string_view name);
int32_t AccessValue(int32_t application, int32_t op, int32_t area);
// Whether the operator the calling thread acts for (its console desk's) is a supervisor.
bool SessionIsSupervisor(int32_t application);
// The same, by the level stored now (not the one cached at login): the check of an action that
// changes operators, groups or rights, made when the action is taken.
bool ActingSupervisor(int32_t application);
// Checks such an action (`what` names it for the log): true when the acting operator is a
// supervisor now; otherwise the refusal is logged and "AccessRestricted" is shown to that
// operator's console session alone.
bool MayChangeUsers(int32_t application, const std::string& what);
// Writes a change made to the login log: who made it (operator and console session) and `what`.
void AuditChange(int32_t application, const std::string& what);
void PutAccessRecord(int32_t application, int32_t op, int32_t area, int32_t value);
void CopyAccessRights(int32_t application, int32_t to, int32_t from);
int32_t GetWorkGroup(int32_t application, int16_t op);
void SetWorkGroup(int32_t application, int16_t op, int16_t work_group);
// The Set User Access window, for a supervisor of the application only, on a thread of its own:
// the rights of `area` named by `rights` ("Name|Name|..."; right n is bit n-1) for each operator
// and group of the Operator level.
void ds_SetAccess(int32_t application, std::string_view area, std::string_view rights);

// ---- operators
// A number for a new operator or group.
int16_t NextOperatorNumber();
struct UserGroup {
  std::string name;
  int32_t number = 0;
};
// The user groups, by number.
std::vector<UserGroup> LoadUserGroups();
// The logged-in operator's full name, or "" when none.
std::string OperatorNameLookup(int32_t application);

// The table of area names, shared by its users with a use count.
void OpenAreaNames();
// The progress window of work on the data file; 0: nothing was done.
int32_t TableProgress();

}  // namespace security
