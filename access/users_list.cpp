// The List of Users: the person at a login of an application that nobody may enter yet chooses an
// existing user, who becomes the application's supervisor. Needs no logged-in operator.
#include "access/access.h"
#include "access/users.h"
#include "access/users_window.h"
#include "rt/list_keys.h"

namespace security {
namespace {

using K = rt::ControlKind;

std::string T(std::string_view key, std::string_view text) {
  return TranslateText("ds_PickOperator", key, text);
}

std::vector<int> LocatorKeys() {
  std::vector<int> keys = rt::TypedKeys();
  keys.push_back(rt::Key_MouseLeft2);
  return keys;
}

class PickOperatorWindow : public OperatorListWindow {
 public:
  explicit PickOperatorWindow(int32_t app)
      : OperatorListWindow(app, "ds_PickOperator", T("window", "List of Users"), {0, 0, 250, 184}) {
    selecting_ = true;
    const int sheet = Add(K::Sheet, "?Sheet1", T("?Sheet1", ""), {4, 4, 242, 136});
    Add(K::Tab, "?Tab1", T("?Tab1", "Ordered by Surname"), {}, sheet);
    AddRowsList({10, 22, 230, 112}, sheet,
                {{T("?ListFormat1", "First Name"), 100}, {T("?ListFormat2", "Surname"), 100}},
                LocatorKeys());
    Add(K::String, "?String1", T("?String1", "Selected user will get Supervisor status"),
        {30, 146, 210, 10});
    region_ = AddLogo(*this, 6, 162);
    select_ = Add(K::Button, "?SELECT", T("?Select", "&Select"), {138, 162, 50, 14});
    Modify(select_, [](rt::Control& c) { c.is_default = true; });
    cancel_ = Add(K::Button, "?CANCEL", T("?Cancel", "Cancel"), {192, 162, 50, 14});
  }

  int Init() override {
    Fill(kOpeKey);
    SetEnabled(select_, !rows_.empty());
    return rt::Level_Benign;
  }

  // A double-click only highlights; letters and digits locate.
  int TakeFieldEvent() override {
    if (EventNo() == rt::EVENT_AlertKey && Field() == list_) Locate(Keycode());
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    const int field = Field();
    if (field == select_) {
      if (const UserEntry* u = Current()) {
        MakeSupervisor(app_, u->rec);
        GlobalWindowResponse() = kResponseCompleted;
        Close();
      }
    } else if (field == cancel_) {
      Close();
    } else if (field == region_) {
      SecurityAbout();
    }
    return rt::Level_Benign;
  }

 private:
  bool Listed(const UserEntry& e) const override { return e.rec.USERGROUP != -1; }
  std::vector<std::string> Cells(const UserEntry& e) override {
    return {e.rec.FIRSTNAME.Str(), e.rec.SURNAME.Str()};
  }

  int region_ = 0, cancel_ = 0;
};

}  // namespace

void ds_PickOperator(int32_t app) {
  GlobalWindowRequest() = 0;
  GlobalWindowResponse() = kResponseCancelled;
  PickOperatorWindow w(app);
  w.Run();
}

}  // namespace security
