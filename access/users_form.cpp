// The Update Users form: adds, changes or deletes one operator and, once saved, writes its
// level, initial access, user group and work group in one application.
#include <string>

#include "access/access.h"
#include "access/login.h"
#include "access/users.h"
#include "access/users_window.h"
#include "rt/prompt.h"
#include "rt/trace.h"

namespace security {
namespace {

using K = rt::ControlKind;
constexpr const char* kSection = "ds_operatorform";

std::string T(std::string_view key, std::string_view text) {
  return TranslateText(kSection, key, text);
}

// The radios of the level, in the option's order.
constexpr int32_t kLevelOfRadio[] = {kLevelSupervisor, kLevelOperator, kLevelInquirer, kLevelNone};

class OperatorFormWindow : public rt::Window {
 public:
  OperatorFormWindow(int32_t app, UserForm& f)
      : rt::Window("ds_OperatorForm", T("FormWindow", "Update Users") + " - " + AppNameLookup(app),
                   {0, 0, 250, 196}),
        app_(app),
        f_(f) {
    const int sheet = Add(K::Sheet, "?Sheet1", T("?Sheet1", ""), {4, 4, 242, 164});
    const int tab = Add(K::Tab, "?Tab1", T("?Tab1", "General"), {}, sheet);
    Add(K::Prompt, "?pFirstName", T("?pFirstName", "&First Name"), {10, 24, 60, 10}, tab);
    first_ = Add(K::Entry, "?OPE:FIRSTNAME", "", {74, 22, 100, 12}, tab);
    Add(K::Prompt, "?pSurname", T("?pSurname", "&Surname"), {10, 40, 60, 10}, tab);
    surname_ = Add(K::Entry, "?OPE:SURNAME", "", {74, 38, 100, 12}, tab);
    Add(K::Prompt, "?pLogin", T("?pLogin", "&Login "), {10, 56, 60, 10}, tab);
    login_ = Add(K::Entry, "?LOGINCODE", "", {74, 54, 64, 12}, tab);
    Add(K::Prompt, "?pPassword", T("?pPassword", "&Password"), {142, 56, 36, 10}, tab);
    password_ = Add(K::Entry, "?PASSWORD", "", {180, 54, 60, 12}, tab);
    Add(K::String, "?String1",
        T("?String1", f_.request == kRequestAdd
                          ? "The user changes it at the first login."
                          : "Blank: unchanged. A new one is changed at the next login."),
        {10, 154, 230, 9}, tab);
    for (int e : {first_, surname_}) Modify(e, [](rt::Control& c) { c.picture = "@s20"; });
    for (int e : {login_, password_}) Modify(e, [](rt::Control& c) { c.picture = "@s12"; });
    Modify(password_, [](rt::Control& c) { c.password = true; });
    Add(K::Prompt, "?pInitialAccess", T("?pInitialAccess", "&Default Access"), {10, 72, 60, 10},
        tab);
    list_ = AddAccessChoices(*this, kSection, {74, 72, 84, 40}, tab, f_.choices, f_.choice);
    Add(K::Prompt, "?UserGroupPrompt", T("?UserGroupPrompt", "&User Group"), {10, 118, 60, 10},
        tab);
    group_ = Add(K::DropList, "?UQ:NAME", "", {74, 116, 100, 12}, tab);
    std::vector<std::string> names;
    for (const UserGroup& g : f_.groups) names.push_back(g.name);
    SetItems(group_, names);
    SetValue(group_, std::to_string(f_.group + 1));
    Add(K::Prompt, "?pWorkGroup", T("?pWorkGroup", "&Workgroup"), {10, 134, 60, 10}, tab);
    work_ = Add(K::Entry, "?WORKGROUP", "", {74, 132, 40, 12}, tab);
    SetValue(first_, f_.rec.FIRSTNAME.Str());
    SetValue(surname_, f_.rec.SURNAME.Str());
    SetValue(login_, f_.login);
    SetValue(work_, std::to_string(f_.work_group));
    Modify(work_, [](rt::Control& c) { c.picture = "@n-14"; });
    level_ = Add(K::Option, "?LEVEL", T("?level", "Le&vel"), {180, 72, 60, 50}, tab);
    radios_[0] =
        Add(K::Radio, "?SUPERVISOR", T("?Supervisor", "Supervisor "), {184, 82, 54, 10}, level_);
    radios_[1] = Add(K::Radio, "?OPERATOR", T("?Operator", "Operator"), {184, 94, 54, 10}, level_);
    radios_[2] = Add(K::Radio, "?INQUIRER", T("?Inquirer", "Inquirer"), {184, 106, 54, 10},
                     level_);  // hidden
    radios_[3] =
        Add(K::Radio, "?NOACCESS", T("?NoAccess", "No Access"), {184, 106, 54, 10}, level_);
    SetVisible(radios_[2], false);  // offered by no window
    region_ = AddLogo(*this, 6, 174);
    refused_ = AddRefusalLine(*this, {26, 172, 108, 18});
    ok_ = Add(K::Button, "?OK", T("?OK", "&OK"), {138, 174, 50, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
    cancel_ = Add(K::Button, "?CANCEL", T("?Cancel", "&Cancel"), {192, 174, 50, 14});

    if (f_.level_locked) SetEnabled(list_, false);
    if (f_.request == kRequestChange) SetEnabled(login_, false);
    ShowLevel(f_.level);
    if (f_.level_locked || f_.fixed_supervisor) SetEnabled(level_, false);
    if (f_.request == kRequestChange && f_.supervisors <= 1 && f_.level == kLevelSupervisor) {
      SetEnabled(radios_[1], false);
      SetEnabled(radios_[2], false);
    }
  }

  int TakeAccepted() override {
    const int field = Field();
    if (TakeCloseOrAbout(*this, field, cancel_, region_)) return rt::Level_Benign;
    if (field == level_) {
      const int pos = std::atoi(Value(level_).c_str());
      const int32_t level = pos >= 1 && pos <= 4 ? kLevelOfRadio[pos - 1] : -1;
      FollowLevel(level);
    } else if (field == ok_) {
      Ok();
    }
    return rt::Level_Benign;
  }

 private:
  // At opening a supervisor takes no group, and only an operator takes rights from the list.
  void ShowLevel(int32_t level) {
    int pos = 0;
    for (int i = 0; i < 4; ++i)
      if (kLevelOfRadio[i] == level && i != 2) pos = i + 1;
    SetValue(level_, pos ? std::to_string(pos) : "");
    SetEnabled(group_, !pos || level != kLevelSupervisor);
    SetEnabled(list_, pos && level == kLevelOperator && !f_.level_locked);
  }

  // A level chosen: supervisors and operators without access take neither rights nor a group
  // of their own.
  void FollowLevel(int32_t level) {
    SetEnabled(group_, level == kLevelOperator);
    SetEnabled(list_, level == kLevelOperator && !f_.level_locked);
  }

  void Take() {
    f_.rec.FIRSTNAME = Value(first_);
    f_.rec.SURNAME = Value(surname_);
    if (f_.request != kRequestChange) f_.login = Value(login_);
    f_.password = Value(password_);
    SetValue(password_, "");
    const int pos = std::atoi(Value(level_).c_str());
    // No radio chosen (a level no radio shows): saved as No Access.
    f_.level = f_.level_locked || f_.fixed_supervisor ? int32_t(kLevelSupervisor)
               : pos >= 1 && pos <= 4                 ? kLevelOfRadio[pos - 1]
                                                      : int32_t(kLevelNone);
    f_.choice = ChosenAccess(*this, list_, f_.choices);
    const size_t group = size_t(std::max(1, std::atoi(Value(group_).c_str())) - 1);
    f_.group = group < f_.groups.size() ? group : 0;
    f_.work_group = std::atoi(Value(work_).c_str());
  }

  void Ok() {
    Take();
    SetText(refused_, "");
    if (f_.request == kRequestView) return;
    const bool adding = f_.request == kRequestAdd;
    if (!MayChangeUsers(app_, adding ? "adding an operator" : "changing an operator")) return;
    std::string error;
    const bool password = !f_.password.empty();
    const std::optional<SaveResult> saved = SaveAskingAgain(
        *this, app_, !adding, "changing an operator",
        [&](std::string* e) { return SaveUserForm(app_, f_, e); }, error);
    if (!saved) return;
    const SaveResult result = *saved;
    switch (result) {
      case SaveResult::Saved:
        AuditChange(app_, std::string(adding ? "added" : "changed") + " the operator [" + f_.login +
                              "] (" + f_.rec.FIRSTNAME.Str() + " " + f_.rec.SURNAME.Str() +
                              "): level " + LevelWord(f_.level) + ", user group " +
                              f_.groups[f_.group].name +
                              (password && !adding ? ", a new password" : ""));
        GlobalWindowResponse() = kResponseCompleted;
        Close();
        return;
      case SaveResult::LastSupervisor:
        rt::Message(LastSupervisorText(), "Security", rt::Icon::Exclamation);
        return;
      case SaveResult::BlankFirstName:
        return Refuse(*this, refused_, first_, T("~BlankFirstName", "First name cannot be blank"));
      case SaveResult::BlankSurname:
        return Refuse(*this, refused_, surname_, T("~BlankSurname", "Surname cannot be blank"));
      case SaveResult::BlankLogin:
        return Refuse(*this, refused_, login_, T("~BlankLogin", "Login cannot be blank"));
      case SaveResult::BlankPassword:
        SecurityMessage("CantBeBlank");
        FocusField(password_);
        return;
      case SaveResult::DuplicateName:
      case SaveResult::DuplicateLogin:
        DuplicateKeyMessage(result);
        FocusField(first_);
        return;
      case SaveResult::ChangedElsewhere:
        rt::Message("This record was changed by another station.", "Update Operation Error",
                    rt::Icon::Exclamation);
        SetValue(first_, f_.rec.FIRSTNAME.Str());
        SetValue(surname_, f_.rec.SURNAME.Str());
        return;
      case SaveResult::NoNumber:
        rt::Message("Every operator number is in use: no user can be added.", "Record Insert Error",
                    rt::Icon::Exclamation);
        return;
      case SaveResult::Failed:
        rt::Message("An error was experienced during the update of record.  Error: " + error + ".",
                    f_.request == kRequestAdd ? "Record Insert Error" : "Update Operation Error",
                    rt::Icon::Exclamation);
        FocusField(first_);
        return;
    }
  }

  int32_t app_;
  UserForm& f_;
  int first_ = 0, surname_ = 0, login_ = 0, password_ = 0, list_ = 0, group_ = 0, work_ = 0,
      level_ = 0;
  int radios_[4] = {};
  int region_ = 0, refused_ = 0, ok_ = 0, cancel_ = 0;
};

// Deletes after the operator says yes; completed when the row is gone.
void DeleteUser(int32_t app, const OperatorRecord& row) {
  switch (MayDeleteUser(app, row)) {
    case DeleteResult::SuperUser:
      return SecurityMessage("CantDeleteSuperUser");
    case DeleteResult::LastSupervisor:
      return SecurityMessage("CantDeleteLast");
    case DeleteResult::Failed:
      return;
    case DeleteResult::Deleted:
      break;
  }
  AskAndDelete(app, row);
}

}  // namespace

void ds_OperatorForm(int32_t app, const OperatorRecord& row) {
  const int32_t request = GlobalWindowRequest();
  GlobalWindowRequest() = 0;
  GlobalWindowResponse() = kResponseCancelled;
  if (request == kRequestDelete) return DeleteUser(app, row);
  UserForm f;
  if (!PrepareUserForm(app, request, row, f)) return;
  OperatorFormWindow w(app, f);
  w.Run();
}

}  // namespace security
