// The library's user and group management: the Update Users form, the Browse Users list, the
// user group list and form, the List of Users that gives a first supervisor, and the About box.
// Each runs as a modal window on its caller's thread; its request and outcome travel in the
// thread's GlobalWindowRequest and GlobalWindowResponse.
//
// The rules (what may be saved or deleted, and what is written) are kept apart from the windows
// so that they can be tested without an operator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/access.h"
#include "access/security.h"

namespace security {

// Requests of a form or list, and its outcome (per thread; the window reads the request and
// sets it to 0).
enum : int32_t {
  kRequestAdd = 1,
  kRequestChange = 2,
  kRequestDelete = 3,
  kRequestSelect = 4,
  kRequestView = 6
};
enum : int32_t { kResponseCompleted = 1, kResponseCancelled = 2 };
int32_t& GlobalWindowRequest();
int32_t& GlobalWindowResponse();

// The windows. `row` is the operator or group the request is about (change, view, delete).
void ds_OperatorForm(int32_t app, const OperatorRecord& row = {});
void ds_operatorbrowse(int32_t app);
void ds_BrowseUserGroups(int32_t app);
void ds_usergroupform(int32_t app, const OperatorRecord& row = {});
void ds_PickOperator(int32_t app);
void SecurityAbout();

// ---- the rules

// One row of ds_operators with its rights in an application.
struct UserEntry {
  OperatorRecord rec;
  int64_t position = 0;
  int32_t level = 0;  // row 0
  int32_t group = 0;  // row -9 (users only)
};
// Every row in the order of `key` (kOpeKey, kOpeLoginKey); reading a row's level adds it from
// the row's initial access when missing. False when the table cannot be read.
bool ReadUsers(int32_t app, int key, std::vector<UserEntry>& out);

struct UserCounts {
  int supervisors = 0;  // level 3, groups included
  int others = 0;       // every other user (groups left out)
};
UserCounts CountUsers(const std::vector<UserEntry>& rows);

// A choice of the Default Access list: a fixed one (number 0) or a user or group to copy
// rights from.
struct AccessChoice {
  std::string text;
  int32_t number = 0;
};
enum { kChoiceAllAccess = 0, kChoiceNoAccess = 1 };

// What the Update Users form edits.
struct UserForm {
  int32_t request = 0;
  OperatorRecord rec;       // the row being edited (cleared for a new user)
  OperatorRecord original;  // the row as it stood when the form opened
  int64_t position = 0;
  std::string login;              // plain
  std::string password;           // plain, as the supervisor typed it; blank: unchanged
  int32_t level = 0;              // 3, 2 or 0; any other value: no level chosen (saved as 0)
  bool level_locked = false;      // the only supervisor with others depending on it
  bool fixed_supervisor = false;  // a super user made by the developer
  int supervisors = 0;
  std::vector<AccessChoice> choices;  // the Default Access list
  size_t choice = kChoiceAllAccess;
  std::vector<UserGroup> groups;  // "None" (0) first, then by name
  size_t group = 0;
  int32_t work_group = 0;
  int16_t reserved_number = 0;
};
// Prepares the form for a request; `row` is the user for change, view and delete.
bool PrepareUserForm(int32_t app, int32_t request, const OperatorRecord& row, UserForm& f);

enum class SaveResult {
  Saved,
  BlankFirstName,
  BlankSurname,
  BlankLogin,
  BlankPassword,   // a new user needs a first password
  DuplicateName,   // "ope:Key"
  DuplicateLogin,  // "ope:LoginKey"
  ChangedElsewhere,
  NoNumber,        // every operator number is taken
  LastSupervisor,  // the change would leave other users but no supervisor
  Failed,
};
// Why the only supervisor stays one.
std::string LastSupervisorText();
// Saves the form (add or change) and, once the row is stored, its rights rows: level, initial
// access (or rights copied from the chosen user), user group, work group. `error` gets the
// table's error text on Failed.
SaveResult SaveUserForm(int32_t app, UserForm& f, std::string* error = nullptr);

enum class DeleteResult { Deleted, SuperUser, LastSupervisor, Failed };
// Whether the user may be deleted (a developer's super user and the last supervisor that
// others depend on may not).
DeleteResult MayDeleteUser(int32_t app, const OperatorRecord& row);
// Deletes the operator's or group's row with every access row of its number, in one
// transaction. The members of a deleted group keep naming it until a new row takes its number.
DeleteResult DeleteUserRow(const OperatorRecord& row, std::string* error = nullptr);

// What the user group form edits. A group is a row of ds_operators with USERGROUP -1, its name
// in FIRSTNAME and again after one blank in SURNAME, and "UGP" and its number as its login.
struct GroupForm {
  int32_t request = 0;
  OperatorRecord rec;
  OperatorRecord original;  // the row as it stood when the form opened
  int64_t position = 0;
  std::string name;
  int32_t level = kLevelOperator;     // 2 or 0; any other value is saved as 0
  std::vector<AccessChoice> choices;  // the fixed ones, then groups of level Operator
  size_t choice = kChoiceAllAccess;
  int32_t work_group = 0;
  int16_t reserved_number = 0;
};
bool PrepareGroupForm(int32_t app, int32_t request, const OperatorRecord& row, GroupForm& f);
// Saves the group and then its level, initial access (or copied rights) and work group.
// BlankFirstName stands for a blank name; DuplicateName for a name another row has.
SaveResult SaveGroupForm(int32_t app, GroupForm& f, std::string* error = nullptr);
// Gives a user the supervisor level in the application (the List of Users' selection).
void MakeSupervisor(int32_t app, const OperatorRecord& row);

// Shared by the saves: the row another row (not at `position`; -1 for a new one) collides with
// by name or login, and the writing of a row, added or written over `original` unless another
// station changed it (then `original` gets what the row holds now).
SaveResult Collision(const std::vector<UserEntry>& rows, const OperatorRecord& r, int64_t position,
                     const std::string& login);
SaveResult StoreRow(const OperatorRecord& r, bool is_new, int64_t& position,
                    OperatorRecord& original, std::string* error);
std::string PlainLogin(const OperatorRecord& r);
// A number for a new row that none of `rows` has (keeping `reserved` when it is free); false
// when every number is taken.
bool ReserveNumber(const std::vector<UserEntry>& rows, int16_t& reserved);
// The checks of names and logins, then the row stored; on success `rec` and `original` are the
// stored row, and a new number is rid of rows a former operator left.
SaveResult StoreChecked(const std::vector<UserEntry>& rows, const OperatorRecord& r, bool is_new,
                        const std::string& login, int64_t& position, OperatorRecord& original,
                        OperatorRecord& rec, std::string* error);
// The initial access row of the choice, or the rights of the chosen user or group copied.
void WriteInitialAccess(int32_t app, int32_t number, const std::vector<AccessChoice>& choices,
                        size_t choice);
// Removes every access row of an operator number, in every application, and every membership
// of a group of that number: a deleted operator's or group's rows stay behind, and a new
// operator or group given its number must neither inherit them nor gain the group's members.
void ForgetAccessRows(int32_t number);

// The level's text, as the lists show it.
std::string LevelText(int32_t level);
// The same as a line of the login log says it, without the blanks around it.
std::string LevelWord(int32_t level);

}  // namespace security
