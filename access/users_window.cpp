// The logo, and the delete and duplicate-key messages of the user and group windows.
#include "access/users_window.h"

#include <algorithm>
#include <cstdlib>

#include "access/access.h"
#include "access/login.h"
#include "rt/list_keys.h"
#include "rt/prompt.h"

namespace security {

int AddLogo(rt::Window& w, int x, int y, int size) {
  const int image = w.Add(rt::ControlKind::Image, "?IMAGE1", "", {x, y, size, size});
  const int region = w.Add(rt::ControlKind::Button, "?REGION1", "", {x, y, size, size});
  w.Modify(region, [](rt::Control& c) { c.tip = "About Keyvane"; });
  // The region takes the click, so it is what shows the picture.
  w.SetVisible(image, false);
  const std::string logo = LogoName();
  if (logo == "hide" || logo.empty())
    w.SetVisible(region, false);
  else
    w.SetPicture(region, logo);
  return region;
}

bool TakeCloseOrAbout(rt::Window& w, int field, int close, int region) {
  if (field == close) {
    GlobalWindowResponse() = kResponseCancelled;
    w.Close();
    return true;
  }
  if (field == region) {
    SecurityAbout();
    return true;
  }
  return false;
}

int AddAccessChoices(rt::Window& w, std::string_view section, rt::Rect pos, int parent,
                     const std::vector<AccessChoice>& choices, size_t choice) {
  const int list = w.Add(rt::ControlKind::List, "?LIST", "", pos, parent);
  w.SetColumns(list, {{TranslateText(section, "?listFormat1", "Default Access"), pos.w - 24}});
  std::vector<std::vector<std::string>> rows;
  for (const AccessChoice& c : choices) rows.push_back({c.text});
  w.SetRows(list, rows);
  w.SetValue(list, std::to_string(choice + 1));
  return list;
}

size_t ChosenAccess(const rt::Window& w, int list, const std::vector<AccessChoice>& choices) {
  const size_t chosen = size_t(std::max(1, std::atoi(w.Value(list).c_str())) - 1);
  return chosen < choices.size() ? chosen : size_t(kChoiceAllAccess);
}

namespace {

bool AskDelete() {
  const std::string text =
      TranslateText("Messages", "DeleteRecord", "Do you want to delete the record ?");
  // The buttons' texts are the console's own; the language file keeps them for translators.
  TranslateText("Messages", "DeleteRecordButtons", "Yes|No");
  return rt::Message(text, "", rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_NO) ==
         rt::BUTTON_YES;
}

// A write that failed: its error in a box, then whether to try again; the button pressed.
int AskTryAgain(const std::string& error, const char* caption, const char* question, int buttons,
                int default_button) {
  rt::Message(error, caption, rt::Icon::Exclamation);
  return rt::Message(question, "Record Update Error", rt::Icon::Question, buttons, default_button);
}

bool AskRetryDelete(const std::string& error) {
  return AskTryAgain("An error (" + error +
                         ") was experienced when attempting to delete a record from the file "
                         "ds_operators.",
                     "Delete Operation Error",
                     "An error was experienced deleting this record.  Do you want to try to save "
                     "again?",
                     rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_NO) == rt::BUTTON_YES;
}

}  // namespace

void AskAndDelete(int32_t app, const OperatorRecord& row) {
  GlobalWindowResponse() = kResponseCancelled;
  if (!AskDelete()) return;
  const bool group = row.USERGROUP == -1;
  const std::string name = group ? row.FIRSTNAME.Str() : PlainLogin(row);
  // Checked once the operator said yes: the box may have waited while the rights changed.
  if (!MayChangeUsers(app, std::string("deleting ") +
                               (group ? "the user group [" : "the operator [") + name + "]"))
    return;
  if (!group && MayDeleteUser(app, row) == DeleteResult::LastSupervisor)
    return SecurityMessage("CantDeleteLast");
  for (;;) {
    std::string error;
    if (DeleteUserRow(row, &error) == DeleteResult::Deleted) {
      AuditChange(app, std::string("deleted ") + (group ? "the user group [" : "the operator [") +
                           name + "]");
      GlobalWindowResponse() = kResponseCompleted;
      return;
    }
    if (!AskRetryDelete(error)) return;
  }
}

void StopMessage(const std::string& text) {
  if (rt::Message(text, "Stop", rt::Icon::Hand, rt::BUTTON_ABORT | rt::BUTTON_IGNORE,
                  rt::BUTTON_IGNORE) == rt::BUTTON_ABORT)
    std::exit(EXIT_FAILURE);
}

void DuplicateKeyMessage(SaveResult result) {
  rt::Message(std::string("Adding this record creates a duplicate entry for the key:") +
                  (result == SaveResult::DuplicateName ? "ope:Key" : "ope:LoginKey"),
              "Duplicate Key Error", rt::Icon::Exclamation);
}

namespace {

// A change that could not be written: the error, then whether to try again.
int AskAfterFailedChange(const std::string& error) {
  return AskTryAgain("An error (" + error +
                         ") was experienced when attempting to update a record from the file.  "
                         "Probable Cause: ds_operators.",
                     "Update Operation Error",
                     "An error was experienced changing this record.  Do you want to try to save "
                     "again?",
                     rt::BUTTON_YES | rt::BUTTON_NO | rt::BUTTON_CANCEL, rt::BUTTON_CANCEL);
}

// Yes is answered at most this often before the form stops asking.
constexpr int kMaxSaveTries = 100;

}  // namespace

std::optional<SaveResult> SaveAskingAgain(rt::Window& w, int32_t app, bool change,
                                          const std::string& what,
                                          const std::function<SaveResult(std::string*)>& save,
                                          std::string& error) {
  SaveResult result = save(&error);
  for (int tries = 1; change && result == SaveResult::Failed; ++tries) {
    const int answer = AskAfterFailedChange(error);
    if (answer == rt::BUTTON_NO) {
      GlobalWindowResponse() = kResponseCancelled;
      w.Close();
      return std::nullopt;
    }
    // Checked again when it is taken: the box may have waited while the rights changed.
    if (answer != rt::BUTTON_YES || tries >= kMaxSaveTries || !MayChangeUsers(app, what))
      return std::nullopt;
    error.clear();
    result = save(&error);
  }
  return result;
}

int AddRefusalLine(rt::Window& w, rt::Rect pos) {
  return w.Add(rt::ControlKind::Prompt, "?Refused", "", pos);
}

void Refuse(rt::Window& w, int line, int field, const std::string& why) {
  w.SetText(line, why);
  w.FocusField(field);
}

std::vector<int> OperatorListWindow::ButtonKeys() {
  std::vector<int> keys{rt::Key_MouseLeft2, rt::Key_Insert, rt::Key_Delete, rt::Key_CtrlEnter,
                        rt::Key_MouseRight};
  for (int k : rt::TypedKeys()) keys.push_back(k);
  return keys;
}

void OperatorListWindow::AddRowsList(rt::Rect pos, int parent, std::vector<rt::ListColumn> columns,
                                     std::vector<int> keys) {
  list_ = Add(rt::ControlKind::List, "?LIST", "", pos, parent);
  SetColumns(list_, std::move(columns));
  Modify(list_, [&](rt::Control& c) {
    c.tip = "Browsing Records";
    c.alert_keys = std::move(keys);
  });
}

const UserEntry* OperatorListWindow::Current() const {
  const size_t pos = size_t(std::atoi(Value(list_).c_str()));
  return pos >= 1 && pos <= rows_.size() ? &rows_[pos - 1] : nullptr;
}

int OperatorListWindow::TakeFieldEvent() {
  if (EventNo() != rt::EVENT_AlertKey || Field() != list_) return rt::Level_Benign;
  if (Locate(Keycode())) return rt::Level_Benign;
  int button = 0;
  switch (Keycode()) {
    case rt::Key_MouseLeft2:
      button = selecting_ ? select_ : change_;
      break;
    case rt::Key_Insert:
      button = insert_;
      break;
    case rt::Key_Delete:
      button = delete_;
      break;
    case rt::Key_CtrlEnter:
      button = change_;
      break;
    case rt::Key_MouseRight:
      PopupMenu();
      break;
    default:
      break;
  }
  if (button && (button == insert_ || Current()) && Enabled(button)) PostAccepted(button);
  return rt::Level_Benign;
}

bool OperatorListWindow::Locate(int key) {
  if (!rt::TypedChar(key)) return false;
  std::vector<std::string> keys;
  for (const UserEntry& e : rows_) keys.push_back(LocatorText(e));
  if (const int row = rt::StepLocate(keys, std::atoi(Value(list_).c_str()), key))
    SetValue(list_, std::to_string(row));
  return true;
}

void OperatorListWindow::PopupMenu() {
  const bool rows = !rows_.empty();
  const std::string menu =
      std::string(rows ? "&Insert|&Change|&Delete|-|" : "&Insert|~&Change|~&Delete|-|") +
      (rows && selecting_ ? "&Select" : "~&Select");
  const int buttons[] = {insert_, change_, delete_, select_};
  const int chosen = rt::Popup(menu);
  if (chosen < 1 || chosen > 4) return;
  const int button = buttons[chosen - 1];
  if (button && (button == insert_ || Current()) && Enabled(button)) PostAccepted(button);
}

bool OperatorListWindow::Fill(int key, const rt::Text<12>* login) {
  const UserEntry* was = Current();
  const rt::Text<12> keep = login ? *login : was ? was->rec.LOGIN : rt::Text<12>{};
  std::vector<UserEntry> all;
  const bool ok = ReadUsers(app_, key, all);
  rows_.clear();
  std::vector<std::vector<std::string>> shown;
  size_t chosen = 0;
  for (const UserEntry& e : all) {
    if (!Listed(e) || rows_.size() >= kMaxListRows) continue;
    rows_.push_back(e);
    shown.push_back(Cells(e));
    if (e.rec.LOGIN == keep) chosen = rows_.size();
  }
  SetRows(list_, shown);
  if (!shown.empty() && chosen == 0) chosen = 1;
  SetValue(list_, chosen ? std::to_string(chosen) : "");
  for (int b : {change_, delete_})
    if (b) SetEnabled(b, !rows_.empty());
  FocusField(list_);  // where the keys and the step locator act
  if (!ok) {
    rt::Message(
        "Error: (the table cannot be read) attempting to access a record from the "
        "ds_operators file.  Returning to previous window.",
        "Record Retrieval Error", rt::Icon::Exclamation);
    Close();
  }
  return ok;
}

const OperatorRecord* OperatorListWindow::Added(int key, std::vector<UserEntry>& now) const {
  if (!ReadUsers(app_, key, now)) return nullptr;
  for (const UserEntry& e : now) {
    if (!Listed(e)) continue;
    bool known = false;
    for (const UserEntry& old : rows_) known = known || old.rec.LOGIN == e.rec.LOGIN;
    if (!known) return &e.rec;
  }
  return nullptr;
}

}  // namespace security
