// The rules of the user group form, and the List of Users' selection.
#include "access/access.h"
#include "access/security.h"
#include "access/password_hash.h"
#include "access/users.h"

namespace security {

bool PrepareGroupForm(int32_t app, int32_t request, const OperatorRecord& row, GroupForm& f) {
  f = GroupForm{};
  f.request = request;
  std::vector<UserEntry> rows;
  if (!ReadUsers(app, kOpeKey, rows)) return false;
  const bool is_new = request == kRequestAdd;
  if (is_new) {
    f.reserved_number = NextOperatorNumber();
  } else {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const UserEntry& e) {
      return e.rec.USERGROUP == -1 && e.rec.LOGIN == row.LOGIN;
    });
    if (it == rows.end()) return false;  // deleted in the meantime
    f.rec = f.original = it->rec;
    f.position = it->position;
    f.name = f.rec.FIRSTNAME.Str();
  }
  f.choices = {{TranslateText("ds_usergroupform", "All Access", "All Access"), 0},
               {TranslateText("ds_usergroupform", "No Access", "No Access"), 0}};
  // Only groups of level Operator are a source of rights, and never the group itself.
  for (const UserEntry& e : rows)
    if (e.rec.USERGROUP == -1 && e.level == kLevelOperator && (is_new || e.position != f.position))
      f.choices.push_back({e.rec.FIRSTNAME.Str().substr(0, 12), e.rec.NUMBER});
  if (!is_new) {
    if (AccessValue(app, f.rec.NUMBER, kRowInitial) == kInitialNone) f.choice = kChoiceNoAccess;
    f.level = AccessValue(app, f.rec.NUMBER, kRowLevel);
    f.work_group = GetWorkGroup(app, f.rec.NUMBER);
  }
  return true;
}

SaveResult SaveGroupForm(int32_t app, GroupForm& f, std::string* error) {
  const std::string name(rt::Clip(f.name.substr(0, std::min<size_t>(f.name.size(), 20))));
  if (name.empty()) return SaveResult::BlankFirstName;
  const bool is_new = f.request == kRequestAdd;
  SecurityHold hold;
  std::vector<UserEntry> rows;
  if (!ReadUsers(app, kOpeKey, rows)) return SaveResult::Failed;
  OperatorRecord r = f.rec;
  r.FIRSTNAME = name;
  r.SURNAME = " " + name;
  if (is_new) {
    if (!ReserveNumber(rows, f.reserved_number)) return SaveResult::NoNumber;
    r.USERGROUP = -1;
    r.NUMBER = f.reserved_number;
  }
  if (r.LOGIN.Empty()) {
    r.LOGIN = "UGP" + std::to_string(r.NUMBER);  // plain: no operator logs in as a group
    if (is_new) r.PASSWORD = kUnusablePassword;
  }
  const SaveResult saved = StoreChecked(rows, r, is_new, "", f.position, f.original, f.rec, error);
  if (saved != SaveResult::Saved) return saved;
  PutAccessRecord(app, r.NUMBER, kRowLevel,
                  f.level == kLevelOperator ? kLevelOperator : kLevelNone);
  WriteInitialAccess(app, r.NUMBER, f.choices, f.choice);
  SetWorkGroup(app, r.NUMBER, int16_t(f.work_group));
  return SaveResult::Saved;
}

void MakeSupervisor(int32_t app, const OperatorRecord& row) {
  SecurityHold hold;
  PutAccessRecord(app, row.NUMBER, kRowLevel, kLevelSupervisor);
  OperatorLevelGiven(kLevelSupervisor);
}

}  // namespace security
