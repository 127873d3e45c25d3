// The Set User Access window: a supervisor grants or withdraws an area's named rights to the
// operators and user groups of the Operator level, one Yes/No cell at a time.
#include <atomic>
#include <mutex>

#include "access/access.h"
#include "access/login.h"
#include "access/security.h"
#include "access/users.h"
#include "access/users_window.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace security {
namespace {

using K = rt::ControlKind;
constexpr const char* kSection = "ds_SetAccess";
constexpr int kRights = 32;

std::string Tr(const char* key, std::string_view def) {
  return TranslateText(kSection, key, def);
}

struct Row {
  int32_t number = 0;
  std::string name;
};

class SetAccessWindow : public rt::Window {
 public:
  SetAccessWindow(int32_t app, std::string_view area, std::string_view names)
      : rt::Window("ds_SetAccess", Tr("window", "Set User Access"), {0, 0, 300, 190}), app_(app) {
    // Right n is bit n-1; up to 32 names of up to 20 characters.
    size_t start = 0;
    for (int n = 0; n < kRights && start <= names.size(); ++n) {
      const size_t bar = names.find('|', start);
      const std::string_view name =
          names.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
      names_[n] = std::string(rt::Clip(name.substr(0, 20)));
      if (!names_[n].empty()) mask_ |= uint32_t(1) << n;
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    area_ = AreaNumber(app, area);
    area_name_ = std::string(area);
    // The keyboard acts on the first named right until a mouse press chooses another column.
    for (int n = 0; n < kRights && column_ == 0; ++n)
      if (!names_[n].empty()) column_ = n + 2;
    region_ = AddLogo(*this, 8, 8, 32);
    const int sheet = Add(K::Sheet, "?Sheet1", "", {48, 4, 246, 160});
    const int tab = Add(K::Tab, "?Tab1", Tr("?Tab1", "Ordered by Name"), {}, sheet);
    list_ = Add(K::List, "?LIST", "", {52, 20, 238, 140}, tab);
    std::vector<rt::ListColumn> cols;
    cols.push_back({Tr("~Operator Name", "Operator Name"), 120});
    for (int n = 0; n < kRights; ++n) {
      const std::string header =
          names_[n].empty() ? std::string() : Tr(("~" + names_[n]).c_str(), names_[n]);
      cols.push_back({header, names_[n].empty() ? 0 : 44});
    }
    SetColumns(list_, std::move(cols));
    Modify(list_, [](rt::Control& c) {
      c.alert_keys = {rt::Key_CtrlF8, rt::Key_Space, rt::Key_Enter, rt::Key_MouseLeft2};
    });
    users_ = Add(K::Button, "?Users", Tr("?Users", "&Users"), {8, 170, 50, 14});
    ok_ = Add(K::Button, "?Ok", Tr("?Ok", "OK"), {244, 170, 50, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
    yes_ = Tr("~Yes", "Yes");
    no_ = Tr("~No", "No");
    Load();
  }

  int TakeEvent() override {
    const int rv = rt::Window::TakeEvent();
    if (Field() == list_ && EventNo() == rt::EVENT_MouseDown &&
        rt::ListMouseZone(EventParam()) == rt::ListZone_Rows)
      column_ = rt::ListMouseColumn(EventParam());
    if (Field() == list_ && EventNo() == rt::EVENT_AlertKey) Toggle();
    return rv;
  }

  int TakeAccepted() override {
    if (Field() == region_) {
      SecurityAbout();
    } else if (Field() == ok_) {
      Close();
    } else if (Field() == users_) {
      if (!MayChangeUsers(app_, "opening Browse Users")) return rt::Level_Benign;
      GlobalWindowRequest() = 0;
      ds_operatorbrowse(app_);
      Load();  // levels and groups may have changed
    }
    return rt::Level_Benign;
  }

 private:
  // Operators and groups of the Operator level that belong to no group, by surname and name.
  void Load() {
    rows_.clear();
    std::vector<std::vector<std::string>> cells;
    if (UseOperators()) {
      std::vector<OperatorRecord> all;
      OperatorsTable& t = Operators();
      t.ClearBuffer();
      t.Set(kOpeKey);
      while (t.Next() == 0) all.push_back(t.rec);
      CloseOperators();
      for (const OperatorRecord& r : all) {
        if (AccessValue(app_, r.NUMBER, kRowLevel) != kLevelOperator) continue;
        if (AccessValue(app_, r.NUMBER, kRowUserGroup) > 0) continue;
        Row row{r.NUMBER, r.USERGROUP == -1 ? r.FIRSTNAME.Str() + " " + Tr("~Group", "(Group)")
                                            : r.FIRSTNAME.Str() + " " + r.SURNAME.Str()};
        cells.push_back(Cells(row.name, AccessValue(app_, r.NUMBER, area_)));
        rows_.push_back(std::move(row));
      }
    }
    SetRows(list_, std::move(cells));
  }

  std::vector<std::string> Cells(const std::string& name, int32_t rights) const {
    std::vector<std::string> cells{name};
    for (int n = 0; n < kRights; ++n)
      cells.push_back(n == 0 || (mask_ >> n & 1) ? ((uint32_t(rights) >> n & 1) ? yes_ : no_) : "");
    return cells;
  }

  void Toggle() {
    const size_t row = size_t(std::atoi(Value(list_).c_str()));
    if (row < 1 || row > rows_.size() || column_ < 2 || column_ > kRights + 1) return;
    const int bit = column_ - 2;
    if (!(mask_ >> bit & 1) || area_ == 0) return;
    const Row& r = rows_[row - 1];
    if (!MayChangeUsers(app_, "changing a right of [" + r.name + "] in Set User Access")) return;
    int32_t rights;
    {
      SecurityHold hold;
      rights = AccessValue(app_, r.number, area_) ^ int32_t(uint32_t(1) << bit);
      PutAccessRecord(app_, r.number, area_, rights);
      rights = AccessValue(app_, r.number, area_);  // what is stored now
    }
    AuditChange(app_, "set the right \"" + names_[bit] + "\" of [" + r.name + "] in the area " +
                          area_name_ + " to " + ((uint32_t(rights) >> bit & 1) ? "Yes" : "No"));
    rt::Control list = Get(list_);
    list.rows[row - 1] = Cells(r.name, rights);
    SetRows(list_, std::move(list.rows));
  }

  int32_t app_;
  int32_t area_ = 0;
  std::string area_name_;
  std::string names_[kRights];
  uint32_t mask_ = 0;
  std::string yes_, no_;
  int list_ = 0, users_ = 0, ok_ = 0, region_ = 0;
  int column_ = 0;
  std::vector<Row> rows_;
};

struct Open {
  rt::Mutex m{rt::rank::kOneWindow, "the Set User Access window's record"};
  rt::ThreadNo thread = 0;
  int desk = 0;                             // whose it is
  const SetAccessWindow* window = nullptr;  // while it runs
  bool closed = false;                      // it has closed; its thread is ending
};

Open& O() {
  static Open* o = new Open;
  return *o;
}

}  // namespace

void SetAccessOf(int32_t app, std::string_view area, std::string_view names) {
  // Supervisors only; anyone else gets nothing, not even a message.
  if (!ActingSupervisor(app)) return;
  Open& o = O();
  rt::UniqueGuard g(o.m);
  // One that has closed, or is closing because its operator has gone: the new one opens once
  // its thread has ended.
  const rt::ThreadNo closing = o.closed || (o.window && o.window->Dismissed()) ? o.thread : 0;
  if (o.thread != 0 && closing == 0) {
    // One at a time, for the whole program: say where it is open.
    const int desk = o.desk;
    g.unlock();
    std::string text = desk == rt::CurrentDesk() || desk == 0
                           ? std::string("The Set User Access window is open already.")
                           : "The Set User Access window is open in another console session (" +
                                 rt::DeskName(desk) + "); close it there first.";
    // On a thread of its own: the caller (the main window) runs the mail service.
    rt::Start(
        [text = std::move(text)] { rt::Message(text, "Set User Access", rt::Icon::Information); },
        "Set User Access busy");
    return;
  }
  o.desk = rt::CurrentDesk();
  o.window = nullptr;
  o.closed = false;
  // On a thread of its own: the caller (the main window) runs the mail service.
  o.thread = rt::Start(
      [app, a = std::string(area), n = std::string(names), closing] {
        if (closing && !rt::Join(closing, rt::kDeskCloseWaitMs))
          rt::Trace("Keyvane", "The Set User Access window of an operator who left did not close");
        {
          SetAccessWindow w(app, a, n);
          {
            rt::MutexGuard g(O().m);
            O().window = &w;
          }
          w.Run();
          rt::MutexGuard g(O().m);
          if (O().window == &w) {
            O().window = nullptr;
            O().closed = true;
          }
        }
        rt::MutexGuard g(O().m);
        if (O().thread == rt::Current()) {
          O().thread = 0;
          O().desk = 0;
          O().closed = false;
        }
      },
      "Set User Access");
}

void CloseSetAccess() {
  rt::ThreadNo thread;
  {
    rt::MutexGuard g(O().m);
    thread = O().thread;
  }
  if (thread == 0) return;
  if (!CloseThreadWindows(thread)) rt::Trace("Keyvane", "The Set User Access window did not close");
}

}  // namespace security
