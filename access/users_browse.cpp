// Browse Users: the users of one application (groups left out) by name or by login, with the
// buttons that open the Update Users form and the user groups. Supervisors only.

#include "access/access.h"
#include "access/users.h"
#include "access/users_window.h"
#include "rt/prompt.h"
#include "rt/switches.h"

namespace security {
namespace {

using K = rt::ControlKind;
constexpr const char* kSection = "ds_operatorbrowse";

std::string T(std::string_view key, std::string_view text) {
  return TranslateText(kSection, key, text);
}

std::string GroupText(int32_t group, const std::vector<UserGroup>& groups) {
  if (group == 0) return "None";
  for (const UserGroup& g : groups)
    if (g.number == group) return g.name.substr(0, 12);
  return "Unknown";
}

class BrowseUsersWindow : public OperatorListWindow {
 public:
  BrowseUsersWindow(int32_t app, bool select)
      : OperatorListWindow(app, "ds_operatorbrowse",
                           T("BrowseWindow", "Browse Users") + " - " + AppNameLookup(app),
                           {0, 0, 372, 196}) {
    selecting_ = select;
    sheet_ = Add(K::Sheet, "?Sheet1", T("?Sheet1", ""), {4, 4, 364, 162});
    Add(K::Tab, "?Tab1", T("?Tab1", "Order by Operator"), {}, sheet_);
    Add(K::Tab, "?Tab2", T("?Tab2", "Order by Login Code"), {}, sheet_);
    AddRowsList({10, 22, 352, 138}, sheet_,
                {{T("?ListFormat1", "Operator"), 110},
                 {T("?ListFormat2", "Login Code"), 56},
                 {T("?ListFormat3", "Level"), 48},
                 {T("?ListFormat4", "User Group"), 70},
                 {T("?ListFormat5", "Work Group"), 50, true},
                 {T("?ListFormat6", ""), 4}},
                ButtonKeys());
    region_ = AddLogo(*this, 6, 174);
    groups_ = Add(K::Button, "?BUTTON6", T("?Button6", "&User Group Details"), {26, 174, 84, 14});
    insert_ = Add(K::Button, "?INSERT", T("?Insert", "&Insert"), {114, 174, 48, 14});
    change_ = Add(K::Button, "?CHANGE", T("?Change", "&Change"), {164, 174, 48, 14});
    delete_ = Add(K::Button, "?DELETE", T("?Delete", "&Delete"), {214, 174, 48, 14});
    select_ = Add(K::Button, "?SELECT", T("?Select", "&Select"), {264, 174, 48, 14});
    close_ = Add(K::Button, "?CLOSE", T("?Close", "&Close"), {314, 174, 48, 14});
    SetVisible(select_, select);
    SetEnabled(select_, select);
    if (select) Modify(select_, [](rt::Control& c) { c.is_default = true; });
  }

  int Init() override {
    groups_list_ = LoadUserGroups();
    Fill(Key());
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    const int field = Field();
    if (TakeCloseOrAbout(*this, field, close_, region_)) return rt::Level_Benign;
    if ((field == insert_ || field == change_ || field == delete_ || field == groups_) &&
        !MayChangeUsers(app_, field == insert_   ? "adding an operator"
                              : field == change_ ? "changing an operator"
                              : field == delete_ ? "deleting an operator"
                                                 : "opening the user groups"))
      return rt::Level_Benign;
    if (field == insert_) {
      Open(kRequestAdd);
    } else if (field == change_) {
      Open(kRequestChange);
    } else if (field == delete_) {
      Delete();
    } else if (field == select_) {
      if (selecting_ && Current()) {
        GlobalWindowResponse() = kResponseCompleted;
        Close();
      }
    } else if (field == groups_) {
      ds_BrowseUserGroups(app_);
      groups_list_ = LoadUserGroups();
      Fill(Key());
    }
    FocusField(list_);  // the list's keys act again after every button
    return rt::Level_Benign;
  }

  int TakeNewSelection() override {
    if (Field() == sheet_) Fill(Key());
    return rt::Level_Benign;
  }

 private:
  int Key() const { return Value(sheet_) == "2" ? kOpeLoginKey : kOpeKey; }

  bool Listed(const UserEntry& e) const override { return e.rec.USERGROUP != -1; }
  std::string LocatorText(const UserEntry& e) const override {
    return Key() == kOpeLoginKey ? e.rec.LOGIN.Str() : e.rec.SURNAME.Str();
  }

  std::vector<std::string> Cells(const UserEntry& e) override {
    if (rt::ProgramSwitches().Has("/debugkeyvane"))
      StopMessage("Browse Users : App=" + std::to_string(app_) +
                  " Ope:Number= " + std::to_string(e.rec.NUMBER));
    return {(e.rec.FIRSTNAME.Str() + " " + e.rec.SURNAME.Str()).substr(0, 30),
            PlainLogin(e.rec),
            LevelText(e.level),
            GroupText(e.group, groups_list_),
            std::to_string(GetWorkGroup(app_, e.rec.NUMBER)),
            ""};
  }

  void Open(int32_t request) {
    const UserEntry* u = Current();
    if (request != kRequestAdd && !u) return;
    const OperatorRecord row = request == kRequestAdd ? OperatorRecord{} : u->rec;
    GlobalWindowRequest() = request;
    ds_OperatorForm(app_, row);
    if (GlobalWindowResponse() != kResponseCompleted) return;
    std::vector<UserEntry> now;
    const OperatorRecord* added = request == kRequestAdd ? Added(Key(), now) : nullptr;
    Fill(Key(), added ? &added->LOGIN : nullptr);
  }

  void Delete() {
    const UserEntry* u = Current();
    if (!u) return;
    if (u->rec.HOOK1 != 0) return SecurityMessage("CantDeleteSuperUser");
    GlobalWindowRequest() = kRequestDelete;
    ds_OperatorForm(app_, u->rec);
    if (GlobalWindowResponse() == kResponseCompleted) Fill(Key());
  }

  int sheet_ = 0, region_ = 0, groups_ = 0, close_ = 0;
  std::vector<UserGroup> groups_list_;
};

}  // namespace

void ds_operatorbrowse(int32_t app) {
  const int32_t request = GlobalWindowRequest();
  GlobalWindowRequest() = 0;
  GlobalWindowResponse() = kResponseCancelled;
  if (!ActingSupervisor(app)) return SecurityMessage("AccessRestricted");
  BrowseUsersWindow w(app, request == kRequestSelect);
  w.Run();
}

}  // namespace security
