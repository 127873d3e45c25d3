// Window models: a window is an object with declared controls and the window manager's
// methods. Nothing here draws; the web console renders the models of the open windows and
// sends the operator's input back as events posted to the window's thread.
//
// Field numbers follow the order of declaration (1-based). A control's screen value is text
// (an entry's text, "1"/"0" of a check box, the chosen position of an option group, tab or
// drop list, the chosen row of a list). A control may be bound to a variable: Display() copies
// bound variables to the screen, and the operator's input is taken into the variable before the
// window sees the field event (the runtime's "update").
//
// Thread rules: a window's model is changed by its own thread; the console reads snapshots and
// leaves input from its own thread. Every access goes through the model's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rt/desk.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/thread.h"

namespace rt {

// The window classes' version, as the program checks its accessories.
constexpr const char* kClassmithVersion = "2.15";

enum class ControlKind : uint8_t {
  Prompt,     // a label
  String,     // a text shown, not edited
  Entry,      // one-line input
  Text,       // multi-line text
  Spin,       // number with up/down
  Check,      // check box, value "1"/"0"
  Option,     // radio group (container); value = chosen radio's position
  Radio,      // one choice of an Option
  List,       // list box with columns
  DropList,   // closed choice list; value = chosen position
  DropCombo,  // choice list with free text; value = text
  Button,
  Image,
  Sheet,     // tab container; value = chosen tab's position
  Tab,       // one page of a Sheet
  Group,     // box around controls; hiding or disabling it cascades to its children
  Progress,  // value 0..range_hi
  Line,
  Box,
  Link,  // a text or picture that opens a web or mail address
  Menubar,
  Menu,
  Item,  // a menu item
};

const char* ControlKindName(ControlKind k);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;  // dialog units
  bool operator==(const Rect&) const = default;
};

// Bounds of a window's position and size (dialog units) as the operator may set them.
constexpr int kMaxWindowCoord = 10000;
constexpr int kMaxWindowSize = 10000;

struct ListColumn {
  std::string header;
  int width = 40;  // 0 = hidden
  bool right = false;
  bool icon = false;  // the cell holds an icon number of the control's icon list
  int sort = 0;       // the arrow its header shows: 1 up, -1 down, 0 none
  std::string tip{};  // shown when the pointer rests on the header
};

// A column's format string: what tells one column from another when columns move
// ("<width><L|R>[I]~<header>~").
std::string ColumnFormat(const ListColumn& col);

struct Control {
  int feq = 0;
  std::string use;  // "?OK"
  ControlKind kind = ControlKind::Prompt;
  std::string text;   // caption
  std::string value;  // screen value
  int parent = 0;     // containing sheet, tab, group, option or menu
  Rect pos;
  bool visible = true;
  bool enabled = true;
  bool readonly = false;
  bool password = false;
  bool is_default = false;  // the button Enter presses
  bool wizard = false;      // Sheet: a wizard's pages, chosen by the program; no tab headers
  std::string tip;
  std::string picture;             // image name, or an entry's format picture ("@n3", "@t1")
  std::vector<std::string> items;  // choices of a drop list or drop combo
  int range_lo = 0, range_hi = 0, step = 1;
  std::vector<ListColumn> columns;  // List
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row_styles;  // per row: "" or a style word ("error", "warning"...)
  std::vector<std::string> icons;       // icon list of a List or Button
  // List: per column, the look of its cells as `font` ("" the list's own), and whether the
  // pointer over them is a hand (a link column).
  std::vector<std::string> column_fonts;
  std::vector<bool> hand_columns;
  int line_height = 0;
  // The font as the runtime gives it: "name,size,colour,style" (size in points, colour in the
  // Windows order 0xBBGGRR, style a weight plus 0x1000 italic, 0x2000 underline, 0x4000
  // strikeout); a part left blank or 0 keeps the console's own.
  std::string font;
  int32_t fill = -1;            // background colour (0xBBGGRR); -1: none
  std::vector<int> alert_keys;  // keys that give EVENT_AlertKey on this control
  // Text: the page sends the text whenever the field loses the focus, with the caret as the
  // event's param (its byte offset in the text plus one), so that the window can insert there.
  bool report_caret = false;
  // The page reports the pointer entering and leaving the control (EVENT_MouseIn/MouseOut).
  bool track_mouse = false;
  // Button: a press shows a tip placed from the window's place, so the page tells the window
  // where it shows it before the press.
  bool places_tip = false;
  std::function<std::string()> get;             // binding: read the bound variable
  std::function<void(const std::string&)> set;  // binding: write it
};

// Answers of the window manager's methods.
enum Level : int {
  Level_Benign = 0,
  Level_User = 1,
  Level_Program = 2,
  Level_Fatal = 3,
  Level_Cancel = 4,
  Level_Notify = 5
};
enum Response : int { RequestCompleted = 1, RequestCancelled = 2 };

// Keys the console can report with EVENT_AlertKey (the runtime's key codes).
enum Key : int {
  Key_Enter = 13,
  Key_Space = 32,
  Key_Esc = 256 + 27,
  Key_Insert = 0x2D0,
  Key_Delete = 0x2E0,
  Key_MouseLeft = 0x101,
  Key_MouseLeft2 = 0x102 /* double click */,
  Key_MouseRight = 0x103,
  Key_CtrlF8 = 0x777,
  Key_AltC = 0x443,  // Alt plus a letter: 0x400 + the letter's upper-case code
  Key_AltE = 0x445,
};

// A mouse press on a list (EVENT_MouseDown on the list's field) says where it fell: in the rows
// or on the header, and in which column (1-based; 0 = none).
enum ListZone : int { ListZone_Rows = 0, ListZone_Header = 1 };
inline int64_t ListMouseParam(ListZone zone, int column) {
  return (int64_t(zone) << 32) | uint32_t(column);
}
inline ListZone ListMouseZone(int64_t param) {
  return ListZone(int(param >> 32));
}
inline int ListMouseColumn(int64_t param) {
  return int(uint32_t(param));
}

class Window;
void NotifyUiChange();

// What the console sees of one open window.
struct WindowInfo {
  int id = 0;
  ThreadNo thread = 0;
  // The console session (desk) whose action opened it, and which alone sees and drives it;
  // 0: the program opened it on its own, and every admitted desk sees it.
  int desk = 0;
  std::string procedure;
  std::string title;
  // What its task-bar button reads where the title does not tell it from another window (the
  // title then shows as the button's tip); empty: the title.
  std::string task_name;
  Rect pos;
  bool placed = false;  // the position was set (by the program or the operator)
  // The smallest size its layout allows; 0: it needs room for every control.
  int min_w = 0, min_h = 0;
  bool visible = true;
  bool modal = false;         // a dialog running inside another window's event
  bool context_help = false;  // a question-mark button asks for help on a control
  bool title_as_is = false;   // a blank title shows blank (never the procedure's name)
  bool on_top = false;        // kept above the windows that are not
  bool opens_behind = false;  // first shown behind the other windows (a status window)
  bool takes_input = true;    // false: shown while its thread works (OpenShown)
  int raised = 0;             // grows each time the window is brought to the front
  int focus = 0;              // the control the program last put the caret in,
  int focus_serial = 0;       // and how many times it did (0: never)
  // The number of the operator's last input the window had taken when it did: input numbered
  // later came after the placement, which the page then leaves where the operator went.
  uint32_t focus_taken = 0;
  // The number of the operator's last input the window has taken (0: none): a model with a
  // smaller one predates what the page sent since, and leaves what was typed there.
  uint32_t taken = 0;
  int64_t version = 0;            // grows with every change of the model
  std::vector<Control> controls;  // bindings left out
};

class Window {
 public:
  Window(std::string procedure, std::string title, Rect pos = {0, 0, 400, 240});
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // ---- declaration (before Run) ----
  // Adds a control and returns its field number.
  int Add(ControlKind kind, std::string use, std::string text = "", Rect pos = {}, int parent = 0);
  // Binds a control to a variable.
  template <class V>
  void Bind(int feq, V* var);
  void Bind(int feq, std::function<std::string()> get, std::function<void(const std::string&)> set);

  // ---- the window manager ----
  // Opens the window, runs its event loop on the calling thread until it closes, and closes it.
  // Returns the response (RequestCompleted or RequestCancelled).
  int Run();
  // Opens the window without an event loop, for a window the calling thread keeps up to date
  // while it works (a progress window): drawn like any other, it takes no input. Closed by
  // CloseShown, or when destroyed.
  void OpenShown();
  void CloseShown();
  virtual int Init();
  virtual int Kill();
  virtual int TakeEvent();
  virtual int TakeAccepted();
  virtual int TakeNewSelection();
  virtual int TakeSelected();
  virtual int TakeFieldEvent();
  virtual int TakeWindowEvent();
  // The window's close-window handling; Level_Notify keeps it open.
  virtual int TakeCloseEvent();

  // ---- the current event ----
  int32_t EventNo() const { return event_.number; }
  int Field() const { return event_.control; }
  // The console session whose operator sent the event; 0: the program's own event.
  int EventDesk() const { return event_.desk; }
  int64_t EventParam() const { return event_.param; }
  int Keycode() const { return int(event_.param); }
  // Takes the key away from the handlers after this one (they see no key).
  void ClearKeycode() { event_.param = 0; }

  // ---- acting on the window (its own thread) ----
  void Post(int32_t event, int field = 0, int64_t param = 0);  // to this window
  void PostAccepted(int feq) { Post(EVENT_Accepted, feq); }
  void Close() { Post(EVENT_CloseWindow); }
  void SetTimer(int32_t hundredths);
  void Display();                       // bound variables to the screen
  void Update(int feq);                 // the screen value to the bound variable
  int Feq(std::string_view use) const;  // 0 when no such control

  // Control properties (any thread; each change is seen by the console).
  std::string Value(int feq) const;
  void SetValue(int feq, std::string v);
  std::string Text(int feq) const;
  void SetText(int feq, std::string v);
  bool Visible(int feq) const;
  void SetVisible(int feq, bool on);
  bool Enabled(int feq) const;
  void SetEnabled(int feq, bool on);
  void SetTip(int feq, std::string tip);
  void SetPicture(int feq, std::string picture);
  void SetItems(int feq, std::vector<std::string> items);
  void SetRows(int feq, std::vector<std::vector<std::string>> rows,
               std::vector<std::string> styles = {});
  void SetColumns(int feq, std::vector<ListColumn> cols);
  void SetRange(int feq, int lo, int hi, int step = 1);
  // Removes the controls from `feq` on (controls a window made while it runs).
  void RemoveControlsFrom(int feq);
  // Changes a control that the setters above do not cover.
  void Modify(int feq, const std::function<void(Control&)>& f);
  // Changes any of the controls in one step (the console never sees half of it); `f` returns
  // whether it changed the control.
  void ModifyAll(const std::function<bool(Control&)>& f);
  Control Get(int feq) const;  // a copy
  void SetTitle(std::string t);
  // The console shows the title as it is, also when blank; without this a blank title shows
  // the procedure's name.
  void SetTitleAsIs(bool on);
  // Names the window on its task-bar button instead of its title (see WindowInfo::task_name).
  void SetTaskName(std::string name);
  void Hide();
  void Show();
  // Gives the window a question-mark button: a click on it and then on a control asks for help
  // on that control (EVENT_Help).
  void SetContextHelp(bool on);
  // Keeps the window above the windows that are not kept so (or ends that).
  void SetOnTop(bool on);
  // Has the window open behind the others: one the program opens by itself (a run's status)
  // does not come over the window the operator works in. Set before it opens.
  void SetOpensBehind(bool on);
  // Brings the window to the front of the desk.
  void BringToFront();
  // Puts the caret in a control, its text selected (a refused entry, to be typed again).
  void FocusField(int feq);
  bool Shown() const;
  // The window's position and size on the desk (dialog units). SetPosition places the window;
  // a size below the minimum is raised to it.
  Rect Position() const;
  void SetPosition(Rect r);
  // The smallest size the window's layout allows; the current size is raised to it.
  void SetMinSize(int w, int h);

  int Id() const { return id_; }
  ThreadNo Thread() const { return thread_; }
  const std::string& Procedure() const { return procedure_; }
  int ResponseValue() const { return response_; }
  void SetResponse(int r) { response_ = r; }
  bool Opened() const { return opened_.load(); }
  // The operator whose action opened it has gone: it is closing, and asks them nothing more.
  bool Dismissed() const { return dismissed_.load(); }

  // ---- for the console (any thread) ----
  WindowInfo Snapshot() const;
  // Leaves the operator's input: the value is taken into the control on the window's thread,
  // then the event is handled there. False when the window or control is gone or disabled.
  // `number` receives the input's number (never 0), which the window's model gives as `taken`
  // once the window has taken it; numbers grow in the order inputs are left.
  bool Input(int feq, int32_t event, std::string value, bool has_value, int64_t param = 0,
             int desk = 0, uint32_t* number = nullptr);
  // Leaves the operator's move (EVENT_Moved) or resize (EVENT_Sized): the window takes `r` on
  // its own thread (raised to its minimum size), then sees the event. Moves that come faster
  // than the window takes them are merged: it sees one event of each kind with the latest
  // place. False when the window is gone or hidden, or the event or rectangle is out of
  // bounds.
  bool Place(int32_t event, Rect r);
  // The operator of `desk` has gone: when the window is theirs (opened by their action, and it
  // takes input), it is marked dismissed and gets its close event on its own thread (posted once
  // it is open). True when it is theirs.
  bool Dismiss(int desk);

 protected:
  // Controls by field number; callers hold mu_.
  Control& C(int feq);
  const Control& C(int feq) const;

 private:
  void Changed() {
    ++version_;
    NotifyUiChange();
  }
  // In and out of the registry of open windows (the console's list).
  void List();
  void Unlist();
  bool Hidden(int feq) const;  // by itself or by a container
  void PlaceLocked(Rect r);
  bool Disabled(int feq) const;
  void TakeInput();
  void TakePlacement();

  mutable rt::Mutex mu_{rt::rank::kWindow, "a window's fields"};
  std::string procedure_;
  std::string title_;
  Rect pos_;
  bool placed_ = false;
  int min_w_ = 0, min_h_ = 0;
  std::vector<Control> controls_;
  int id_;
  ThreadNo thread_ = 0;
  int desk_ = 0;  // the desk whose action opened it (0: the program's); set before it is listed
  Event event_;
  int response_ = 0;
  std::atomic<bool> opened_{false};
  std::atomic<bool> dismissed_{false};
  bool takes_input_ = true;  // false: opened by OpenShown
  bool shown_ = true;
  bool modal_ = false;
  bool context_help_ = false;
  bool title_as_is_ = false;
  std::string task_name_;
  bool on_top_ = false;
  bool opens_behind_ = false;
  int raised_ = 0;
  int focus_ = 0, focus_serial_ = 0;
  uint32_t focus_taken_ = 0;
  uint32_t taken_ = 0;  // the last input taken (its number)
  int64_t version_ = 1;
  struct PendingInput {
    uint32_t seq;
    int feq;
    std::string value;
  };
  std::vector<PendingInput> pending_;
  // The operator's latest move or resize not yet taken, and the placement events on their way
  // (at most one of each kind: later ones only change the place the first one takes).
  Rect place_;
  bool place_pending_ = false;
  bool place_posted_[2] = {false, false};  // moved, sized
};

template <class V>
void Window::Bind(int feq, V* var) {
  if constexpr (std::is_same_v<V, std::string>) {
    Bind(
        feq, [var] { return *var; }, [var](const std::string& s) { *var = s; });
  } else if constexpr (std::is_integral_v<V>) {
    Bind(
        feq, [var] { return std::to_string(*var); },
        [var](const std::string& s) {
          char* end = nullptr;
          long long v = std::strtoll(s.c_str(), &end, 10);
          *var = static_cast<V>(end && *end == 0 ? v : 0);
        });
  } else {
    // Text<N> and CText<N>
    Bind(
        feq, [var] { return var->Str(); }, [var](const std::string& s) { var->Assign(s); });
  }
}

// ---- the registry of open windows (for the console and the shutdown) ----
// Snapshots of every open window, in order of opening (the first window opened first).
std::vector<WindowInfo> SnapshotWindows();
// Input to an open window by id (see Window::Input); false when it is not open.
bool InputToWindow(int id, int feq, int32_t event, std::string value, bool has_value,
                   int64_t param = 0, int desk = 0, uint32_t* number = nullptr);
// A move or resize of an open window by id (see Window::Place); false when it is not open.
bool PlaceWindow(int id, int32_t event, Rect r);
// Whether `r` is a position and size the operator may give a window.
bool PlacementInBounds(const Rect& r);
// Whether the calling thread takes events for a dismissed window (one whose operator has gone):
// what it asks then is declined at once, and a window it opens is dismissed too.
bool ThreadDismissed();
// The window currently taking events on the calling thread (innermost), or null.
Window* CurrentWindow();
// Grows whenever a window opens, closes or changes, or a prompt or the tray icon comes or goes.
int64_t UiVersion();
// Waits until UiVersion() differs from `since` or `timeout_ms` passes; returns the version.
int64_t WaitUiChange(int64_t since, int64_t timeout_ms);
void NotifyUiChange();

}  // namespace rt
