// The rules of the user form: what it offers, what may be saved or deleted, and the rights rows
// written once a user is stored.
#include <algorithm>

#include "access/access.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "access/users.h"
#include "rt/fixed.h"
#include "rt/trace.h"

namespace security {
namespace {

thread_local int32_t t_request = 0;
thread_local int32_t t_response = 0;

bool SameRecord(const OperatorRecord& a, const OperatorRecord& b) {
  return a.LOGIN == b.LOGIN && a.FIRSTNAME == b.FIRSTNAME && a.SURNAME == b.SURNAME &&
         a.PASSWORD == b.PASSWORD && a.NUMBER == b.NUMBER && a.USERGROUP == b.USERGROUP &&
         a.LASTPASSWORDCHANGEDATE == b.LASTPASSWORDCHANGEDATE && a.HOOK1 == b.HOOK1 &&
         a.HOOK2 == b.HOOK2;
}

}  // namespace

std::string PlainLogin(const OperatorRecord& r) {
  return std::string(rt::Clip(ReadBack(r.LOGIN.Raw()).substr(0, 12)));
}

// Logins are compared as the login window compares them, without regard to case: of two logins
// that differ only in case, the second operator could never log in.
SaveResult Collision(const std::vector<UserEntry>& rows, const OperatorRecord& r, int64_t position,
                     const std::string& login) {
  for (const UserEntry& e : rows) {
    if (e.position == position) continue;
    if (e.rec.SURNAME == r.SURNAME && e.rec.FIRSTNAME == r.FIRSTNAME)
      return SaveResult::DuplicateName;
  }
  if (login.empty()) return SaveResult::Saved;
  const std::string wanted = rt::Upper(login);
  for (const UserEntry& e : rows) {
    if (e.position == position) continue;
    if (e.rec.LOGIN == r.LOGIN || (e.rec.USERGROUP != -1 && rt::Upper(PlainLogin(e.rec)) == wanted))
      return SaveResult::DuplicateLogin;
  }
  return SaveResult::Saved;
}

SaveResult StoreRow(const OperatorRecord& r, bool is_new, int64_t& position,
                    OperatorRecord& original, std::string* error) {
  SecurityHold hold;
  if (!UseOperators()) return SaveResult::Failed;
  OperatorsTable& t = Operators();
  int e = 0;
  if (is_new) {
    t.rec = r;
    e = t.Add();
  } else {
    e = t.GetPosition(position);
    if (e == 0 && !SameRecord(t.rec, original)) {
      // Another station changed (or replaced) the row: show what it holds now.
      original = t.rec;
      t.ClearBuffer();
      CloseOperators();
      return SaveResult::ChangedElsewhere;
    }
    if (e == 0 && !SameRecord(t.rec, r)) {
      t.rec = r;
      e = t.Put();
    }
  }
  if (e == 0) position = t.Position();
  const std::string text = t.ErrorText();
  t.ClearBuffer();
  CloseOperators();
  if (e == rt::TABLE_DuplicateKey) return SaveResult::DuplicateLogin;
  if (e != 0) {
    if (error) *error = text;
    return SaveResult::Failed;
  }
  return SaveResult::Saved;
}

namespace {

// The positions of a number's own access rows (every application) and of the memberships of a
// group of that number. 0, or the error that stopped the scan.
int RowsOfNumber(AccessTable& t, int32_t number, std::vector<int64_t>& own,
                 std::vector<int64_t>& members) {
  t.ClearBuffer();
  int e = t.Set(0);
  while (e == 0 && (e = t.Next()) == 0) {
    if (t.rec.OPERATOR == number)
      own.push_back(t.Position());
    else if (t.rec.HASHNUMBER == kRowUserGroup && t.rec.ACCESS == number)
      members.push_back(t.Position());
  }
  t.ClearBuffer();
  return e == rt::TABLE_RecordNotAvailable ? 0 : e;
}

}  // namespace

void ForgetAccessRows(int32_t number) {
  SecurityHold hold;
  AccessTable& t = Access();
  if (!t.IsOpen() && !OpenSecurityTable(t)) return;
  // Its own rows, and the memberships of a group that had the number: those members would join
  // whatever takes it now.
  std::vector<int64_t> stale;
  RowsOfNumber(t, number, stale, stale);
  for (int64_t position : stale)
    if (t.DeleteAt(position) != 0)
      rt::Trace("Keyvane", "Could not remove an access row of a former operator: " + t.ErrorText());
}

bool ReserveNumber(const std::vector<UserEntry>& rows, int16_t& reserved) {
  // The number reserved when the form opened may have been taken since.
  for (const UserEntry& e : rows)
    if (reserved <= 0 || e.rec.NUMBER == reserved) reserved = NextOperatorNumber();
  if (reserved <= 0) reserved = NextOperatorNumber();
  return reserved > 0;
}

SaveResult StoreChecked(const std::vector<UserEntry>& rows, const OperatorRecord& r, bool is_new,
                        const std::string& login, int64_t& position, OperatorRecord& original,
                        OperatorRecord& rec, std::string* error) {
  const SaveResult clash = Collision(rows, r, is_new ? -1 : position, login);
  if (clash != SaveResult::Saved) return clash;
  const SaveResult stored = StoreRow(r, is_new, position, original, error);
  if (stored == SaveResult::ChangedElsewhere) rec = original;
  if (stored != SaveResult::Saved) return stored;
  if (is_new) ForgetAccessRows(r.NUMBER);
  rec = original = r;
  return SaveResult::Saved;
}

void WriteInitialAccess(int32_t app, int32_t number, const std::vector<AccessChoice>& choices,
                        size_t choice) {
  if (choice == kChoiceAllAccess)
    PutAccessRecord(app, number, kRowInitial, kInitialAll);
  else if (choice == kChoiceNoAccess)
    PutAccessRecord(app, number, kRowInitial, kInitialNone);
  else if (choice < choices.size())
    CopyAccessRights(app, number, choices[choice].number);
}

int32_t& GlobalWindowRequest() {
  return t_request;
}
int32_t& GlobalWindowResponse() {
  return t_response;
}

std::string LevelText(int32_t level) {
  switch (level) {
    case kLevelOperator:
      return TranslateText("ds_operatorform", "?Operator", "Operator");
    case kLevelSupervisor:
      return TranslateText("ds_operatorform", "?Supervisor", "Supervisor ");
    case kLevelInquirer:
      return TranslateText("ds_operatorform", "?Inquirer", "Inquirer");
    case kLevelNone:
      return TranslateText("ds_operatorform", "?NoAccess", "No Access");
    default:
      return "?";  // a value the core can hold but no window sets
  }
}

std::string LevelWord(int32_t level) {
  return std::string(rt::Trim(LevelText(level)));
}

bool ReadUsers(int32_t app, int key, std::vector<UserEntry>& out) {
  SecurityHold hold;
  out.clear();
  if (!UseOperators()) return false;
  OperatorsTable& t = Operators();
  t.ClearBuffer();
  int e = t.Set(key);
  while (e == 0 && (e = t.Next()) == 0) {
    UserEntry u;
    u.rec = t.rec;
    u.position = t.Position();
    out.push_back(u);
  }
  const bool ok = e == rt::TABLE_RecordNotAvailable;
  if (!ok) rt::Trace("Keyvane", "Reading ds_operators: " + t.ErrorText());
  t.ClearBuffer();
  CloseOperators();
  // The rights are read after the scan: reading them may add rows to ds_access.
  for (UserEntry& u : out) {
    u.level = AccessValue(app, u.rec.NUMBER, kRowLevel);
    if (u.rec.USERGROUP != -1) u.group = AccessValue(app, u.rec.NUMBER, kRowUserGroup);
  }
  return ok;
}

UserCounts CountUsers(const std::vector<UserEntry>& rows) {
  UserCounts c;
  for (const UserEntry& e : rows) {
    if (e.level == kLevelSupervisor)
      ++c.supervisors;
    else if (e.rec.USERGROUP != -1)
      ++c.others;  // an operator without access too: a supervisor may give it a level later
  }
  return c;
}

std::string LastSupervisorText() {
  return TranslateText("Messages", "LastSupervisor",
                       "This is the only supervisor: while other users exist, it must stay a "
                       "supervisor, or nobody could manage the users and their rights. Make "
                       "another user a supervisor first.");
}

namespace {

// Whether making the user `number` a `level` (or deleting it: level -1) would leave other users
// but no supervisor (`rows` as stored, their levels read).
bool LeavesNoSupervisor(const std::vector<UserEntry>& rows, int32_t number, int32_t level) {
  if (level == kLevelSupervisor) return false;
  bool was_supervisor = false, others = false;
  for (const UserEntry& e : rows) {
    if (e.rec.USERGROUP == -1) continue;
    if (e.rec.NUMBER == number) {
      was_supervisor = e.level == kLevelSupervisor;
      continue;
    }
    if (e.level == kLevelSupervisor) return false;
    others = true;
  }
  return was_supervisor && others;
}

}  // namespace

bool PrepareUserForm(int32_t app, int32_t request, const OperatorRecord& row, UserForm& f) {
  f = UserForm{};
  f.request = request;
  std::vector<UserEntry> rows;
  if (!ReadUsers(app, kOpeKey, rows)) return false;
  const bool is_new = request == kRequestAdd;
  if (!is_new) {
    f.rec = row;
    f.login = PlainLogin(row);
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const UserEntry& e) { return e.rec.LOGIN == row.LOGIN; });
    if (it == rows.end()) return false;  // deleted in the meantime
    f.rec = f.original = it->rec;
    f.position = it->position;
  } else {
    f.reserved_number = NextOperatorNumber();
  }
  const std::string all = TranslateText("ds_operatorform", "All Access", "All Access");
  const std::string none = TranslateText("ds_operatorform", "No Access", "No Access");
  f.choices = {{all, 0}, {none, 0}};
  for (const UserEntry& e : rows) {
    if (e.rec.USERGROUP == -1) {
      f.groups.push_back({e.rec.FIRSTNAME.Str(), e.rec.NUMBER});
    } else if ((e.level == kLevelInquirer || e.level == kLevelOperator) &&
               (is_new || e.position != f.position)) {
      f.choices.push_back({PlainLogin(e.rec), e.rec.NUMBER});
    }
  }
  std::stable_sort(f.groups.begin(), f.groups.end(),
                   [](const UserGroup& a, const UserGroup& b) { return a.name < b.name; });
  f.groups.insert(f.groups.begin(), {TranslateText("ds_operatorform", "None", "None"), 0});
  const UserCounts counts = CountUsers(rows);
  f.supervisors = counts.supervisors;
  // Operator 0 reads as the operator who opened the form: a new user starts with that
  // operator's default access and user group. Not with its level, though: the opener is a
  // supervisor, and a new user must not become one by a careless OK (the first user of all is
  // the supervisor).
  const int32_t number = is_new ? 0 : f.rec.NUMBER;
  const int32_t group = AccessValue(app, number, kRowUserGroup);
  for (size_t i = 1; i < f.groups.size(); ++i)
    if (group > 0 && f.groups[i].number == group) f.group = i;
  f.choice =
      AccessValue(app, number, kRowInitial) == kInitialNone ? kChoiceNoAccess : kChoiceAllAccess;
  const int32_t level = is_new ? kLevelOperator : AccessValue(app, number, kRowLevel);
  if (is_new)
    f.level_locked = counts.supervisors == 0;  // the first user is a supervisor
  else if (request == kRequestChange)
    f.level_locked = counts.supervisors == 1 && level == kLevelSupervisor && counts.others > 0;
  f.level = f.level_locked ? kLevelSupervisor : level;
  f.fixed_supervisor = !is_new && f.rec.HOOK1 == 1;
  if (f.fixed_supervisor) f.level = kLevelSupervisor;
  f.work_group = is_new ? 0 : GetWorkGroup(app, f.rec.NUMBER);
  if (is_new) f.rec = OperatorRecord{};
  return true;
}

SaveResult SaveUserForm(int32_t app, UserForm& f, std::string* error) {
  if (f.rec.FIRSTNAME.Empty()) return SaveResult::BlankFirstName;
  if (f.rec.SURNAME.Empty()) return SaveResult::BlankSurname;
  const std::string login(rt::Clip(f.login.substr(0, std::min<size_t>(f.login.size(), 12))));
  if (login.empty()) return SaveResult::BlankLogin;
  const bool is_new = f.request == kRequestAdd;
  const std::string password(
      rt::Clip(f.password.substr(0, std::min<size_t>(f.password.size(), 12))));
  if (is_new && password.empty()) return SaveResult::BlankPassword;
  // Hashed before the lock is taken: it is slow on purpose. The case rule is the logins'.
  std::string hash;
  if (!password.empty()) {
    int32_t options = kMainLoginOptions;
    {
      SecurityHold hold;
      if (const Session* s = FindSession(app); s && s->login_options) options = s->login_options;
    }
    hash = HashPassword(password, (options & kLoginUpperCasePasswords) != 0);
    if (hash.empty()) return SaveResult::Failed;
  }
  SecurityHold hold;
  std::vector<UserEntry> rows;
  if (!ReadUsers(app, kOpeKey, rows)) return SaveResult::Failed;
  // The form offers Supervisor, Operator and No Access; a level it cannot show (an Inquirer's)
  // opens with none chosen, and saved so it is No Access: what the form showed, and never more
  // rights than it showed.
  const int32_t level =
      f.level == kLevelSupervisor || f.level == kLevelOperator ? f.level : kLevelNone;
  // Checked here, under the lock, whatever the form offered: two supervisors demoting each
  // other from two console sessions must not both succeed.
  if (!is_new && LeavesNoSupervisor(rows, f.rec.NUMBER, level)) return SaveResult::LastSupervisor;
  OperatorRecord r = f.rec;
  if (is_new) {
    r.LOGIN = StoredLogin(login);
    if (!ReserveNumber(rows, f.reserved_number)) return SaveResult::NoNumber;
    r.NUMBER = f.reserved_number;
  }
  if (!hash.empty()) {
    // Set by a supervisor: the user must change it at the next login.
    r.PASSWORD = hash;
    r.LASTPASSWORDCHANGEDATE = 0;
  }
  // A changed user keeps its login: only a new one is compared by login.
  const SaveResult saved =
      StoreChecked(rows, r, is_new, is_new ? login : "", f.position, f.original, f.rec, error);
  if (saved != SaveResult::Saved) return saved;
  std::fill(f.password.begin(), f.password.end(), '\0');
  f.password.clear();
  const int32_t number = r.NUMBER;
  PutAccessRecord(app, number, kRowLevel, level);
  OperatorLevelGiven(level);
  WriteInitialAccess(app, number, f.choices, f.choice);
  PutAccessRecord(app, number, kRowUserGroup,
                  f.group < f.groups.size() ? f.groups[f.group].number : 0);
  SetWorkGroup(app, int16_t(number), int16_t(f.work_group));
  return SaveResult::Saved;
}

DeleteResult MayDeleteUser(int32_t app, const OperatorRecord& row) {
  if (row.HOOK1 != 0) return DeleteResult::SuperUser;
  if (AccessValue(app, row.NUMBER, kRowLevel) != kLevelSupervisor) return DeleteResult::Deleted;
  std::vector<UserEntry> rows;
  if (!ReadUsers(app, kOpeKey, rows)) return DeleteResult::Failed;
  return LeavesNoSupervisor(rows, row.NUMBER, -1) ? DeleteResult::LastSupervisor
                                                  : DeleteResult::Deleted;
}

DeleteResult DeleteUserRow(const OperatorRecord& row, std::string* error) {
  SecurityHold hold;
  if (row.HOOK1 != 0) return DeleteResult::SuperUser;
  if (!UseOperators()) return DeleteResult::Failed;
  OperatorsTable& t = Operators();
  AccessTable acc(AccessKeys(), "access");
  acc.SetName(Access().Name());
  int e = acc.OpenBeside(t);
  if (e == 0) e = t.Begin();
  t.ClearBuffer();
  t.rec.LOGIN = row.LOGIN;
  if (e == 0) e = t.Get(kOpeLoginKey);
  const int32_t number = t.rec.NUMBER;
  if (e == 0) e = t.Delete();
  std::string text = e ? t.ErrorText() : "";
  // Its own rows go: an operator or group given its number later must not find them. The
  // members of a deleted group keep naming it (the lists show "Unknown", and the group's
  // rights, now none, are theirs) until a new row takes the number, which ends those
  // memberships (ForgetAccessRows).
  std::vector<int64_t> own, kept;
  if (e == 0) e = RowsOfNumber(acc, number, own, kept);
  for (size_t i = 0; e == 0 && i < own.size(); ++i) e = acc.DeleteAt(own[i]);
  if (e != 0 && text.empty()) text = acc.ErrorText();
  if (e == 0) e = t.Commit();
  if (e != 0 && t.InTransaction()) t.Rollback();
  if (e != 0 && text.empty()) text = t.ErrorText();
  acc.Close();
  if (e != 0 && error) *error = text + " (" + std::to_string(e) + ")";
  t.ClearBuffer();
  CloseOperators();
  return e == 0 ? DeleteResult::Deleted : DeleteResult::Failed;
}

}  // namespace security
