// The user groups of one application: Browse User Groups (supervisors only) and the form that
// adds, changes or deletes one group.
#include "access/access.h"
#include "access/users.h"
#include "access/users_window.h"
#include "rt/prompt.h"

namespace security {
namespace {

using K = rt::ControlKind;

std::string T(std::string_view key, std::string_view text) {
  return TranslateText("ds_usergroupform", key, text);
}

class GroupFormWindow : public rt::Window {
 public:
  GroupFormWindow(int32_t app, GroupForm& f)
      : rt::Window("ds_usergroupform", "Update Users - " + AppNameLookup(app), {0, 0, 230, 150}),
        app_(app),
        f_(f) {
    T("FormWindow", "Update Users");  // kept in the language file for translators
    const int sheet = Add(K::Sheet, "?Sheet1", T("?Sheet1", ""), {4, 4, 222, 118});
    const int tab = Add(K::Tab, "?Tab1", T("?Tab1", "General"), {}, sheet);
    Add(K::Prompt, "?pSurname", T("?pSurname", "User Group Name"), {10, 24, 72, 10}, tab);
    name_ = Add(K::Entry, "?OPE:FIRSTNAME", "", {84, 22, 100, 12}, tab);
    SetValue(name_, f_.name);
    Modify(name_, [](rt::Control& c) { c.picture = "@s20"; });
    Add(K::Prompt, "?pInitialAccess", T("?pInitialAccess", "&Default Access"), {10, 40, 64, 10},
        tab);
    list_ =
        AddAccessChoices(*this, "ds_usergroupform", {84, 40, 70, 60}, tab, f_.choices, f_.choice);
    const int work_prompt = Add(K::Prompt, "?pWorkGroup", T("?pWorkGroup", "&Workgroup"), {}, tab);
    const int work = Add(K::Entry, "?WORKGROUP", "", {}, tab);
    SetValue(work, std::to_string(f_.work_group));
    SetVisible(work_prompt, false);
    SetVisible(work, false);
    level_ = Add(K::Option, "?LEVEL", T("?level", "Level"), {160, 40, 60, 38}, tab);
    Add(K::Radio, "?LEVEL:RADIO1", T("?level:Radio1", "Operator"), {164, 50, 54, 10}, level_);
    Add(K::Radio, "?LEVEL:RADIO2", T("?level:Radio2", "No Access"), {164, 62, 54, 10}, level_);
    SetValue(level_, f_.level == kLevelOperator ? "1" : f_.level == kLevelNone ? "2" : "");
    region_ = AddLogo(*this, 6, 128);
    refused_ = AddRefusalLine(*this, {26, 126, 88, 18});
    ok_ = Add(K::Button, "?OK", T("?OK", "&OK"), {118, 128, 50, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
    cancel_ = Add(K::Button, "?CANCEL", T("?Cancel", "&Cancel"), {172, 128, 50, 14});
  }

  int TakeAccepted() override {
    const int field = Field();
    if (TakeCloseOrAbout(*this, field, cancel_, region_)) return rt::Level_Benign;
    if (field == ok_ && f_.request != kRequestView) {
      SetText(refused_, "");
      if (!MayChangeUsers(app_, "saving a user group")) return rt::Level_Benign;
      f_.name = Value(name_);
      const std::string level = Value(level_);
      f_.level = level == "1" ? kLevelOperator : kLevelNone;
      f_.choice = ChosenAccess(*this, list_, f_.choices);
      std::string error;
      const std::optional<SaveResult> saved = SaveAskingAgain(
          *this, app_, f_.request == kRequestChange, "saving a user group",
          [&](std::string* e) { return SaveGroupForm(app_, f_, e); }, error);
      if (!saved) return rt::Level_Benign;
      const SaveResult r = *saved;
      if (r == SaveResult::BlankFirstName) {
        Refuse(*this, refused_, name_, T("~BlankName", "User group name cannot be blank"));
      } else if (r == SaveResult::Saved) {
        AuditChange(app_, std::string(f_.request == kRequestAdd ? "added" : "changed") +
                              " the user group [" + f_.name + "] (level " + LevelWord(f_.level) +
                              ")");
        GlobalWindowResponse() = kResponseCompleted;
        Close();
      } else if (r == SaveResult::DuplicateName || r == SaveResult::DuplicateLogin) {
        DuplicateKeyMessage(r);
        FocusField(name_);
      } else if (r == SaveResult::ChangedElsewhere) {
        rt::Message("This record was changed by another station.", "Update Operation Error",
                    rt::Icon::Exclamation);
        SetValue(name_, f_.rec.FIRSTNAME.Str());
        FocusField(name_);
      } else if (r == SaveResult::Failed || r == SaveResult::NoNumber) {
        StopMessage("Updating User Group Details : " +
                    (r == SaveResult::NoNumber ? "every number is in use" : error));
      }
    }
    return rt::Level_Benign;
  }

 private:
  int32_t app_;
  GroupForm& f_;
  int name_ = 0, list_ = 0, level_ = 0, region_ = 0, refused_ = 0, ok_ = 0, cancel_ = 0;
};

class BrowseGroupsWindow : public OperatorListWindow {
 public:
  explicit BrowseGroupsWindow(int32_t app)
      : OperatorListWindow(app, "ds_BrowseUserGroups",
                           B("BrowseWindow", "Browse User Groups") + " - " + AppNameLookup(app),
                           {0, 0, 250, 170}) {
    const int sheet = Add(K::Sheet, "?Sheet1", B("?Sheet1", ""), {4, 4, 242, 136});
    Add(K::Tab, "?Tab1", B("?Tab1", "Order by User Group"), {}, sheet);
    AddRowsList({10, 22, 230, 112}, sheet,
                {{B("?ListFormat1", "User Group"), 100}, {B("?ListFormat2", "Level"), 60}},
                ButtonKeys());
    region_ = AddLogo(*this, 6, 148);
    insert_ = Add(K::Button, "?INSERT", B("?Insert", "&Insert"), {36, 148, 48, 14});
    change_ = Add(K::Button, "?CHANGE", B("?Change", "&Change"), {88, 148, 48, 14});
    delete_ = Add(K::Button, "?DELETE", B("?Delete", "&Delete"), {140, 148, 48, 14});
    select_ = Add(K::Button, "?SELECT", B("?Select", "&Select"), {0, 0, 0, 0});
    SetVisible(select_, false);
    close_ = Add(K::Button, "?CLOSE", B("?Close", "Cl&ose"), {192, 148, 48, 14});
  }

  int Init() override {
    Fill(kOpeKey);
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    const int field = Field();
    if (TakeCloseOrAbout(*this, field, close_, region_)) return rt::Level_Benign;
    if (field == insert_ || field == change_ || field == delete_) {
      if (!MayChangeUsers(app_, field == insert_   ? "adding a user group"
                                : field == change_ ? "changing a user group"
                                                   : "deleting a user group"))
        return rt::Level_Benign;
      const UserEntry* g = Current();
      if (field != insert_ && !g) return rt::Level_Benign;
      const OperatorRecord row = field == insert_ ? OperatorRecord{} : g->rec;
      GlobalWindowRequest() = field == insert_   ? kRequestAdd
                              : field == change_ ? kRequestChange
                                                 : kRequestDelete;
      ds_usergroupform(app_, row);
      if (GlobalWindowResponse() == kResponseCompleted) {
        std::vector<UserEntry> now;
        const OperatorRecord* added = field == insert_ ? Added(kOpeKey, now) : nullptr;
        Fill(kOpeKey, added ? &added->LOGIN : nullptr);
      }
    }
    FocusField(list_);  // the list's keys act again after every button
    return rt::Level_Benign;
  }

 private:
  static std::string B(std::string_view key, std::string_view text) {
    return TranslateText("ds_BrowseUserGroups", key, text);
  }
  bool Listed(const UserEntry& e) const override { return e.rec.USERGROUP == -1; }
  std::vector<std::string> Cells(const UserEntry& e) override {
    static const char* const kTexts[] = {"No Access", "Inquirer", "Operator", "Supervisor"};
    const std::string level =
        e.level >= 0 && e.level <= 3 ? B(kTexts[e.level], kTexts[e.level]) : "?";
    return {e.rec.FIRSTNAME.Str(), level};
  }

  int region_ = 0, close_ = 0;
};

}  // namespace

void ds_usergroupform(int32_t app, const OperatorRecord& row) {
  const int32_t request = GlobalWindowRequest();
  GlobalWindowRequest() = 0;
  GlobalWindowResponse() = kResponseCancelled;
  if (request == kRequestDelete) return AskAndDelete(app, row);
  GroupForm f;
  if (!PrepareGroupForm(app, request, row, f)) return;
  GroupFormWindow w(app, f);
  w.Run();
}

void ds_BrowseUserGroups(int32_t app) {
  GlobalWindowRequest() = 0;
  GlobalWindowResponse() = kResponseCancelled;
  if (!ActingSupervisor(app)) return SecurityMessage("AccessRestricted");
  BrowseGroupsWindow w(app);
  w.Run();
}

}  // namespace security
