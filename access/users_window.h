// What the library's user and group windows share: the logo with its About region, and the
// questions and messages of deleting and saving a row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/users.h"
#include "rt/window.h"

namespace security {

// At most this many rows are listed: operator numbers are 16-bit.
constexpr size_t kMaxListRows = 32767;

// The library's picture (?IMAGE1) with the region over it (?REGION1) that opens the About box;
// "hide" hides both. Returns the region's field number.
int AddLogo(rt::Window& w, int x, int y, int size = 16);
// The buttons every user and group window answers alike: `close` (Close or Cancel) closes the
// window with the response cancelled, and the logo's region opens the About box. True when
// `field` was one of them.
bool TakeCloseOrAbout(rt::Window& w, int field, int close, int region);
// The Default Access list of a form: one column headed by the section's "?listFormat1", the
// choices, `choice` highlighted. Returns its field number.
int AddAccessChoices(rt::Window& w, std::string_view section, rt::Rect pos, int parent,
                     const std::vector<AccessChoice>& choices, size_t choice);
// The choice highlighted in that list.
size_t ChosenAccess(const rt::Window& w, int list, const std::vector<AccessChoice>& choices);
// Asks "Do you want to delete the record ?" and deletes the row on Yes (offering to try again
// when that fails); the response is completed when the row is gone. The acting operator must
// be a supervisor when the answer comes; the deletion is written to the log.
void AskAndDelete(int32_t app, const OperatorRecord& row);
// A stop message: Abort ends the program, Ignore (also the answer of a box nobody can answer)
// goes on.
void StopMessage(const std::string& text);
// "Adding this record creates a duplicate entry for the key:" with the key's name.
void DuplicateKeyMessage(SaveResult result);

// Runs a form's save. When a change could not be written, the form shows the error and asks
// whether to try again (Yes: saved again, the acting operator checked again), to close without
// saving (No: the response cancelled, the form closed) or to stay (Cancel). Returns the result
// for the form to act on, or nothing when the question settled it. `what` names the change in
// the log of a refusal.
std::optional<SaveResult> SaveAskingAgain(rt::Window& w, int32_t app, bool change,
                                          const std::string& what,
                                          const std::function<SaveResult(std::string*)>& save,
                                          std::string& error);

// The line of a form that says which required field was left blank (empty until then); Refuse
// fills it and puts the caret in the field, Accept empties it.
int AddRefusalLine(rt::Window& w, rt::Rect pos);
void Refuse(rt::Window& w, int line, int field, const std::string& why);

// The list windows (users, groups, the List of Users): one list of ds_operators rows in one
// order, with the keys double-click, Insert, Delete and Ctrl+Enter and the items of the pop-up
// menu (right button) posted to the buttons as their accepted events, so that each button's own
// rules apply; a letter or digit typed moves the highlight by the order's key (the step
// locator). A window leaves a button 0 when it has none.
class OperatorListWindow : public rt::Window {
 public:
  OperatorListWindow(int32_t app, std::string procedure, std::string title, rt::Rect pos)
      : rt::Window(std::move(procedure), std::move(title), pos), app_(app) {}
  int TakeFieldEvent() override;
  // The highlighted row, or null.
  const UserEntry* Current() const;

 protected:
  // The keys a list with buttons gives the window: double-click, Insert, Delete, Ctrl+Enter,
  // the right button and the step locator's letters and digits.
  static std::vector<int> ButtonKeys();
  // Declares the list (status text "Browsing Records") with the keys it gives the window.
  void AddRowsList(rt::Rect pos, int parent, std::vector<rt::ListColumn> columns,
                   std::vector<int> keys);
  // Whether a row is listed, and its cells.
  virtual bool Listed(const UserEntry& e) const = 0;
  virtual std::vector<std::string> Cells(const UserEntry& e) = 0;
  // The text of the order's first key field that the step locator compares with (as stored).
  virtual std::string LocatorText(const UserEntry& e) const { return e.rec.SURNAME.Str(); }
  // The step locator: a typed letter or digit moves the highlight. False for any other key.
  bool Locate(int key);
  // The pop-up menu: Insert, Change, Delete and Select, acting as those buttons.
  void PopupMenu();
  // Reads the list again in the order of `key`, highlighting the row of `login` (as stored;
  // else the one highlighted before). False (after the message) when the table cannot be read.
  bool Fill(int key, const rt::Text<12>* login = nullptr);
  // The row among those now stored that the list did not hold (the one just added), or null.
  const OperatorRecord* Added(int key, std::vector<UserEntry>& now) const;

  int32_t app_;
  int list_ = 0, insert_ = 0, change_ = 0, delete_ = 0, select_ = 0;
  bool selecting_ = false;  // double-click selects instead of changing
  std::vector<UserEntry> rows_;
};

}  // namespace security
