#include "help/tip_window.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "help/help.h"
#include "help/tip_edit.h"
#include "help/tip_item_settings.h"
#include "help/tip_layout.h"
#include "help/tip_markup.h"
#include "help/tip_store.h"
#include "help/tip_upgrade.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/browser_open.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace help {
namespace {

using K = rt::ControlKind;

constexpr double u = kTipUnit;
constexpr int32_t kEventMake = rt::EVENT_User;  // make the loaded tip
constexpr int32_t kEventStartEdit = 7781;       // start mode "1": open the editor
constexpr int32_t kEventStartFormat = 7782;     // start mode "2": open the formatter
constexpr size_t kWrapChars = 40;               // the text box: 160 dialog units of 4 each
constexpr size_t kHistoryMax = 100;
constexpr int kIcon = 9;  // the back, forward and close icons, layout units

std::atomic<int> g_open{0};

struct TipKey {
  std::string procedure, control, type;
  bool operator==(const TipKey&) const = default;
};

void Problem(const std::string& command, int error) {
  rt::Message("Problem running : " + command + " Error = " + std::strerror(error));
}

// Opens a web address in the operator's browser, the way a browser takes it: one written
// without a scheme is a web address. Files, help files and any other scheme are shown, never
// followed: nothing opens on the server.
void RunLink(const std::string& target) {
  const std::string t = rt::BrowserTarget(target);
  // The browser is the operator's own: the console session's, when one is attached.
  if (DebugSwitch("/TWHTEST"))
    rt::StopBox("Tipwell", std::string("Tipwell test result : Browser = ") +
                               (rt::ConsoleAttached() ? "the console's browser" : ""));
  if (const int e = rt::OpenInBrowser(t)) {
    if (e == EINVAL)
      rt::Message("Only web and mail addresses are opened from a tip: " + t, "Tipwell",
                  rt::Icon::Exclamation);
    else
      Problem(t, e);
  }
}

class TipWindow : public rt::Window {
 public:
  TipWindow(const TipRequest& r, std::string start_mode)
      : Window("TipwellTipWindow", "", {0, 0, 94, 40}), req_(r), mode_(std::move(start_mode)) {
    // A tip shows no title: the console must not put the window's name there either.
    SetTitleAsIs(true);
    box_ = Add(K::Box, "?BOX1");
    back_ = Add(K::Button, "?BACK");
    forward_ = Add(K::Button, "?FORWARD");
    close_ = Add(K::Button, "?CLOSEICON");
    DeclareEditor();
    // The formatter's region over the whole tip, the box that marks the item selected and the
    // status line; hidden outside the formatter.
    region_ = Add(K::Box, "?FormatRegion");
    select_ = Add(K::Box, "?FormatSelection");
    status_ = Add(K::Prompt, "?FormatStatus");  // two lines: it wraps
    for (int f : {region_, select_, status_}) SetVisible(f, false);
    Modify(select_, [](rt::Control& c) { c.fill = 0xC0C0C0; });
    Modify(status_, [](rt::Control& c) { c.fill = 0xF0F0F0; });
    made_ = status_ + 1;
    Modify(box_, [](rt::Control& c) {
      c.fill = kTipColour;
      c.alert_keys = {rt::Key_AltE, rt::Key_AltC};
    });
    SetPicture(back_, "ds_back_tiny.ico");
    SetPicture(forward_, "ds_forward_tiny.ico");
    SetPicture(close_, "ds_Close_Tiny.ico");
    SetTip(back_, "Click here to go to the previous Tip.");
    SetTip(forward_, "Click here to go to the next Tip.");
    SetTip(close_, "Close");
    current_ = {req_.procedure, req_.control, req_.type};
  }

  int Init() override {
    if (store_.Open(
            req_.file,
            [] {
              return rt::Message("The keys of the tip file are damaged. Rebuild them now?",
                                 "Tipwell error", rt::Icon::Question,
                                 rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_YES) == rt::BUTTON_YES;
            },
            twUpgradeTipFile)) {
      rt::Message(store_.OpenErrorText(), "Tipwell error", rt::Icon::Information);
      return rt::Level_Fatal;
    }
    // A tip file that can only be read turns the editor off for the rest of the run.
    if (store_.ReadOnly()) twSetEdit(2);
    Load(current_);
    if (mode_ == "1") Post(kEventStartEdit);
    if (mode_ == "2") Post(kEventStartFormat);
    return rt::Level_Benign;
  }

  int Kill() override {
    store_.Close();
    if (!help_file_.empty()) OpenHelp();
    return rt::Level_Benign;
  }

  int TakeEvent() override {
    rt::Trace("Tipwell", "TipwellTipWindow " + std::to_string(Thread()) + " event " +
                             std::to_string(EventNo()) + " control " + std::to_string(Field()));
    const int rv = Window::TakeEvent();
    if (rv != rt::Level_Benign) return rv;
    switch (EventNo()) {
      case kEventMake:
        if (!made_tip_ && !editing_ && !formatting_) return Make();
        break;
      case kEventStartEdit:
      case kEventStartFormat:
        Show();
        if (EventNo() == kEventStartEdit)
          OpenEditor();
        else
          OpenFormatter();
        break;
      case rt::EVENT_AlertKey:
        TakeKey();
        break;
      case rt::EVENT_Timer:
        if (formatting_) StepStatus();
        break;
      case rt::EVENT_Sized:
        if (editing_) Resized();
        break;
      case rt::EVENT_LoseFocus:
        // Tips stay open here (the stay-open setting is on): only the trace of the switch.
        if (DebugSwitch("/twDebug"))
          rt::StopBox("Tipwell", "TipwellCall = 0 EditMode = " +
                                     std::to_string(CurrentHelpSettings().edit) +
                                     " ControlFormatting = " + std::to_string(int(formatting_)) +
                                     " g:StayOpen = " +
                                     std::to_string(int(CurrentHelpSettings().stay_open)) +
                                     " g:Qtip = 0");
        break;
      default:
        break;
    }
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    const int f = Field();
    if (editing_) return EditorAccepted(f);
    if (f == close_ && formatting_) {
      const int choice = rt::Popup(kFormatterCloseMenu);
      // A save that failed keeps the formatter, and the window, as they were.
      if ((choice == 1 || choice == 2) && LeaveFormatter(choice == 1) && mode_ == "2") Close();
    } else if (formatting_) {
      // Clicks on the tip select what is formatted; they never act.
    } else if (f == close_) {
      Close();
    } else if (f == back_) {
      if (pos_ > 1) ShowTip(history_[size_t(--pos_ - 1)]);
    } else if (f == forward_) {
      if (pos_ < int(history_.size())) ShowTip(history_[size_t(++pos_ - 1)]);
    } else if (f >= made_ && size_t(f - made_) < items_.size()) {
      Click(size_t(f - made_));
    }
    return rt::Level_Benign;
  }

 private:
  // Loads a tip; the window stays hidden until the tip is made and placed, so that nobody sees
  // half of it.
  void Load(const TipKey& k) {
    Hide();
    RemoveControlsFrom(made_);
    items_.clear();
    made_tip_ = false;
    current_ = k;
    if (const int rc = store_.Load(k.procedure, k.control, k.type))
      rt::Message(store_.OpenErrorText().empty()
                      ? "Error reading Tipwell file\r\n" + std::to_string(rc) + " " +
                            rt::TableErrorText(rc) + "\r\n" + req_.file
                      : store_.OpenErrorText(),
                  "Tipwell error", rt::Icon::Information);
    // The asking window's own text stands in for a tip the file does not hold.
    const bool asked =
        k.procedure == req_.procedure && k.control == req_.control && k.type == req_.type;
    if (asked && !req_.own_text.empty() && !store_.Found() && store_.Sound())
      store_.Record().HELPTIP = req_.own_text;
    settings_ = ReadSettings(store_.Record().SETTINGS.View());
    current_ = k;
    width_ = TipWidth(StoredTipWidth(store_.Record()));
    SetStoredTipWidth(store_.Record(), int16_t(width_));
    Post(kEventMake);
  }

  void ShowTip(const TipKey& k) { Load(k); }

  int Make() {
    made_tip_ = true;
    const ParsedTip parsed = ParseTip(WrapTipLines(store_.Record().HELPTIP.View(), wrap_chars_));
    for (int line : parsed.bad_lines)
      rt::Message("Control not completed|Line:" + std::to_string(line),
                  "Tipwell - Control Formatting", rt::Icon::Information);
    items_ = parsed.items;
    if (items_.size() == 2 && rt::EqualNoCase(items_[0].type, kItemHttp)) {
      // A tip that is one web link is that link: it opens at once.
      RunLink(items_[0].text);
      Close();
      return rt::Level_Benign;
    }
    const TipLayout l = LayOutTip(items_, settings_, width_);
    layout_ = l;
    for (const MadeControl& m : l.controls) {
      const int f = Add(m.kind, "", m.text, DialogRect(m.x, m.y, m.w, m.h));
      Modify(f, [&](rt::Control& c) {
        c.font = m.font;
        c.tip = m.tip;
        c.picture = m.picture;
        c.fill = m.fill;
        c.visible = m.visible;
      });
    }
    for (TipSetting& s : settings_)
      for (const TipItem& i : items_)
        if (i.name == s.control) s.text = CutText(i.text, kSettingTextMax);
    Place(l);
    Show();
    return rt::Level_Benign;
  }

  // Near the control: above it when there is room, else at the top; left of it when there is
  // room, else at the left edge. A tip on the whole window goes beside it, left of it when there
  // is room, else right of it, level with the top of its client area: where the page has no room
  // beside the window, the tip is kept on the page over the window's side and leaves its title
  // bar and close box free.
  void Place(const TipLayout& l) {
    const int w = std::max(l.width, int(169 * u));
    // The console's windows do not scroll: a tip taller than its window's limit shows whole.
    const int h = std::max(l.height, l.content + int(10 * u));
    const rt::Rect now = Position();
    const int now_x = int(now.x * kPixelsPerDuX), now_y = int(now.y * kPixelsPerDuY);
    int y = (now_y + h < req_.y || req_.y > h + 10 * u) ? req_.y - h - 2 : int(2 * u);
    int x = (now_x + w < req_.x || w < req_.x) ? req_.x - w - 2 : 2;
    if (const std::optional<rt::Rect>& b = req_.beside) {
      constexpr int kGap = 12;       // pixels between the window's frame and the tip
      constexpr int kTitleBar = 40;  // pixels: the console's title bar, with a little to spare
      x = b->x >= w + kGap ? b->x - w - kGap : b->x + b->w + kGap;
      y = b->y + kTitleBar;
    }
    SetMinSize(int(169 * u / kPixelsPerDuX), 0);
    SetPosition(DialogRect(std::max(x, 0), std::max(y, 0), w, h));
    Modify(box_, [&](rt::Control& c) {
      c.pos = DialogRect(int(u), int(u), w - int(u), std::max(h, l.content) - int(u));
    });
    const int icon = int(kIcon * u);
    const int top = int(u);
    Modify(close_,
           [&](rt::Control& c) { c.pos = DialogRect(w - icon - int(3 * u), top, icon, icon); });
    Modify(forward_, [&](rt::Control& c) {
      c.pos = DialogRect(w - 2 * icon - int(5 * u), top, icon, icon);
      c.visible = !history_.empty() && pos_ < int(history_.size());
    });
    Modify(back_, [&](rt::Control& c) {
      c.pos = DialogRect(w - 3 * icon - int(7 * u), top, icon, icon);
      c.visible = !history_.empty();
      c.enabled = pos_ >= 2;
    });
  }

  void Click(size_t k) {
    // A link's click region stands for the link before it.
    if (rt::EqualNoCase(items_[k].type, kItemRegion) && k > 0) --k;
    const TipItem& it = items_[k];
    if (rt::EqualNoCase(it.type, kItemHttp)) return RunLink(it.text);
    if (rt::EqualNoCase(it.type, kItemLnk)) return FollowTipLink(it);
    if (rt::EqualNoCase(it.type, kItemButton)) return Press(it);
  }

  void FollowTipLink(const TipItem& it) {
    if (history_.empty()) history_.push_back(current_);
    history_.resize(size_t(std::max(pos_, 1)));
    TipKey target{FindSetting(settings_, it.name, "LINKTIPPROC"),
                  FindSetting(settings_, it.name, "LINKTIPCTL"), ""};
    // A blank target is none: the settings text never keeps a blank value.
    if (target.control.empty()) {
      target = {"", LinkControlName(it.text), ""};
      StoreSetting(settings_, {it.name, "LINKTIPPROC", "", it.text});
      StoreSetting(settings_, {it.name, "LINKTIPCTL", target.control, it.text});
      if (store_.Found() && store_.SaveSettings(WriteSettings(settings_)) == 0)
        rt::Post(req_.caller, kEventTipLinkSet);
    }
    if (history_.size() >= kHistoryMax) history_.erase(history_.begin());
    history_.push_back(target);
    pos_ = int(history_.size());
    ShowTip(target);
  }

  void Press(const TipItem& it) {
    const std::string call = FindSetting(settings_, it.name, "CALL");
    const std::string kind = rt::Upper(call.substr(0, 3));
    const std::string rest = call.size() > 3 ? call.substr(3) : "";
    if (kind == "EXE") {
      // A tip never starts a program: whoever wrote the tip would run it on the server.
      rt::Message("A tip does not run programs. This button asks for: " + std::string(rt::Clip(rest)),
                  "Tipwell", rt::Icon::Exclamation);
    } else if (kind == "MSG") {
      const size_t comma = rest.find(',');
      const int32_t event = std::atoi(rest.substr(0, std::min<size_t>(comma, 10)).c_str());
      const std::string after = comma == std::string::npos ? "" : rest.substr(comma + 1);
      const int thread = std::atoi(after.substr(0, std::min<size_t>(after.find(' '), 10)).c_str());
      Close();
      if (event > 0 && thread > 0) rt::Post(thread, event);
    } else if (kind == "HLP") {
      const size_t comma = rest.find(',');
      help_file_ = rest.substr(0, std::min<size_t>(comma, 25));
      const std::string after = comma == std::string::npos ? "" : rest.substr(comma + 1);
      help_topic_ = after.substr(0, std::min<size_t>(after.find(','), 25));
      Close();
    }
  }

  // A help call the closing makes: the help file opened with the desktop's viewer; a topic
  // written in quotes is shown first.
  void OpenHelp() {
    std::string file(rt::Trim(help_file_)), topic(rt::Trim(help_topic_));
    if (file.size() >= 2 && file.front() == '"') file = file.substr(1, file.size() - 2);
    if (topic.size() >= 2 && topic.front() == '"') {
      topic = topic.substr(1, topic.size() - 2);
      rt::Message(topic);
    }
    if (file.empty()) return;
    // The help viewer would run on the server, where nobody sees it.
    rt::Message("Help files are not opened from the console: " + file, "Tipwell",
                rt::Icon::Information);
  }

  // ---- the editor and the formatter (tip_window_edit.cpp)
  void DeclareEditor();
  bool EditAllowed() const;
  void TakeKey();
  void OpenEditor();
  void LayOutEditor(int width_du);
  void PlaceEditor();
  void Resized();
  int EditorAccepted(int f);
  void Insert(std::string_view what);
  bool EditorOk();
  void LeaveEditor();
  void OpenFormatter();
  void StepStatus();
  void Select(int f);
  void FormatterMenuChoice();
  bool LeaveFormatter(bool save);
  void SetFormatAlerts(bool on);

  TipRequest req_;
  std::string mode_;
  int box_ = 0, back_ = 0, forward_ = 0, close_ = 0, made_ = 0;
  // The editor's controls.
  int text_ = 0, bullet_ = 0, line_ = 0, button_ = 0, link_ = 0, hyper_ = 0, hyper2_ = 0;
  int proc_ = 0, control_ = 0, type_ = 0, ok_ = 0, ok2_ = 0, cancel_ = 0;
  std::vector<int> editor_;  // every control of the editor, prompts included
  int region_ = 0, select_ = 0, status_ = 0;
  bool editing_ = false, formatting_ = false;
  TipRecord before_edit_;  // what Cancel puts back
  size_t caret_ = 0;       // the text box's caret, byte offset + 1; 0 when not known
  size_t wrap_chars_ = kWrapChars;
  size_t wrap_before_edit_ = kWrapChars;
  size_t selected_ = 0;  // the item selected in the formatter (1-based), 0 for none
  int status_index_ = 0;
  TipLayout layout_;
  TipStore store_;
  TipKey current_;
  std::vector<TipKey> history_;  // tips seen in this window, in order
  int pos_ = 0;                  // the one shown (1-based), 0 before any link was followed
  std::vector<TipItem> items_;
  TipSettings settings_;
  int width_ = 0;
  bool made_tip_ = false;
  std::string help_file_, help_topic_;
};

// ---- the editor (Alt+E) ----

constexpr int kEditorColumn = 86;  // the insert buttons' column, dialog units
constexpr int kEditorHeight = 166;

int DuX(double px) {
  return int(px / kPixelsPerDuX);
}

void TipWindow::DeclareEditor() {
  auto button = [&](const char* use, const char* text, const std::string& tip = "") {
    const int f = Add(K::Button, use, text);
    if (!tip.empty()) SetTip(f, tip);
    editor_.push_back(f);
    return f;
  };
  auto entry = [&](const char* use, const char* prompt) {
    editor_.push_back(Add(K::Prompt, "", prompt));
    const int f = Add(K::Entry, use);
    editor_.push_back(f);
    return f;
  };
  text_ = Add(K::Text, "?TWH:HELPTIP");
  Modify(text_, [](rt::Control& c) { c.report_caret = true; });
  editor_.push_back(text_);
  bullet_ = button("?BULLETBUTTON", "Bullet <T>");
  line_ = button("?LINEBUTTON", "Line <HR>");
  button_ = button("?BUTTONBUTTON", "Button <Bn>");
  link_ = button("?LINKBUTTON", "HelpTip Link ", "<LNK=link text>\r\nExample\r\n<LNK=Page 2>");
  hyper_ = button("?HYPERBUTTON", "Hyper Link ",
                  "<http://www.example.org>\r\n<www.example.org>\r\n<file:///tmp/readme.txt>\r\n"
                  "<c:readme.txt>\r\n<#anchor>\r\n<guide.chm::/page.htm>");
  hyper2_ =
      button("?HYPER2BUTTON", "Hyper Link With Alias",
             "<S\"short name\"full link name>\r\nExample\r\n" + std::string(kInsertAliasLink));
  proc_ = entry("?TWH:PROCEDURENAME", "&Procedure Name:");
  control_ = entry("?TWH:CONTROLNAME", "&Control Name:");
  type_ = entry("?TWH:CONTROLTYPE", "Control &Type:");
  ok_ = button("?BUTTON1", "&OK");
  ok2_ = button("?OK2", "O&K && Goto Formatter");
  cancel_ = button("?BUTTON2", "&Cancel");
  TipRecord& r = store_.Record();
  Bind(text_, &r.HELPTIP);
  Bind(proc_, &r.PROCEDURENAME);
  Bind(control_, &r.CONTROLNAME);
  Bind(type_, &r.CONTROLTYPE);
  for (int f : editor_) SetVisible(f, false);
}

bool TipWindow::EditAllowed() const {
  const int mode = CurrentHelpSettings().edit;
  if (mode == 2 || store_.ReadOnly() || !store_.Sound() || !store_.IsOpen()) return false;
  if (!EditRight()) return false;
  return mode != 1 || rt::ProgramSwitches().Has("/EditTips", rt::SwitchMatch::Prefix);
}

void TipWindow::TakeKey() {
  switch (Keycode()) {
    case rt::Key_AltE:
      return OpenEditor();
    case rt::Key_AltC:
      return OpenFormatter();
    case rt::Key_MouseLeft:
      if (formatting_) Select(Field());
      return;
    case rt::Key_MouseRight:
      if (formatting_) FormatterMenuChoice();
      return;
    default:
      return;
  }
}

void TipWindow::OpenEditor() {
  if (editing_ || formatting_ || !EditAllowed()) return;
  editing_ = true;
  before_edit_ = store_.Record();
  wrap_before_edit_ = wrap_chars_;
  caret_ = 0;
  RemoveControlsFrom(made_);
  items_.clear();
  made_tip_ = false;
  for (int f : {back_, forward_, close_}) SetVisible(f, false);
  LayOutEditor(DuX(width_ - 20 * u) + kEditorColumn + 14);
  PlaceEditor();
  for (int f : editor_) SetVisible(f, true);
  Display();
  Show();
  SetTitle("Edit Help Tip...");  // last: the editor is whole when its title shows
}

// The text box takes the room the insert buttons leave; the names and the buttons go below.
void TipWindow::LayOutEditor(int width_du) {
  const int w = width_du, text_w = w - kEditorColumn - 14;
  const int col = 4 + text_w + 6;
  Modify(text_, [&](rt::Control& c) { c.pos = {4, 4, text_w, 92}; });
  int y = 4;
  for (int f : {bullet_, line_, button_, link_, hyper_, hyper2_}) {
    Modify(f, [&](rt::Control& c) { c.pos = {col, y, kEditorColumn, 14}; });
    y += 16;
  }
  y = 101;
  for (int f : {proc_, control_, type_}) {
    Modify(f - 1, [&](rt::Control& c) { c.pos = {4, y + 2, 66, 10}; });
    Modify(f, [&](rt::Control& c) { c.pos = {72, y, std::min(w - 76, 200), 12}; });
    y += 15;
  }
  y += 3;
  int x = w - 4;
  for (auto [f, bw] : {std::pair{cancel_, 46}, std::pair{ok2_, 100}, std::pair{ok_, 42}}) {
    x -= bw;
    Modify(f, [&, bw = bw](rt::Control& c) { c.pos = {x, y, bw, 14}; });
    x -= 6;
  }
  Modify(box_, [&](rt::Control& c) { c.pos = {0, 0, w, kEditorHeight}; });
}

// Above the control when there is room, as a tip is placed, a little higher for the title.
void TipWindow::PlaceEditor() {
  const rt::Rect now = Position();
  const int w = DuX(width_ - 20 * u) + kEditorColumn + 14;
  const int wpx = int(w * kPixelsPerDuX), hpx = int(kEditorHeight * kPixelsPerDuY);
  const int now_x = int(now.x * kPixelsPerDuX), now_y = int(now.y * kPixelsPerDuY);
  const int y = (now_y + hpx < req_.y || req_.y > hpx + 10 * u) ? req_.y - hpx - 12 : int(2 * u);
  const int x = (now_x + wpx < req_.x || wpx < req_.x) ? req_.x - wpx - 2 : 2;
  SetMinSize(DuX(169 * u - 20 * u) + kEditorColumn + 14, kEditorHeight);
  SetPosition(DialogRect(std::max(x, 0), std::max(y, 0), wpx, hpx));
}

// The operator widened or narrowed the editor: the tip takes the new width.
void TipWindow::Resized() {
  const rt::Rect now = Position();
  // Without variable widths the tip keeps its width; the editor only lays itself out again.
  if (CurrentHelpSettings().variable_width != 1) return LayOutEditor(now.w);
  const int tip = int((now.w - kEditorColumn - 14) * kPixelsPerDuX + 20 * u);
  width_ = std::clamp(tip, int(169 * u) + 1, int(500 * u) - 1);
  SetStoredTipWidth(store_.Record(), int16_t(width_));
  wrap_chars_ = size_t(std::max(DuX(width_ - 20 * u) / 4, 1));
  LayOutEditor(now.w);
}

int TipWindow::EditorAccepted(int f) {
  if (f == text_) {
    if (EventParam() > 0) caret_ = size_t(EventParam());
  } else if (f == bullet_) {
    Insert(kInsertBullet);
  } else if (f == line_) {
    Insert(kInsertLine);
  } else if (f == button_) {
    const int n = NextButtonNumber(store_.Record().HELPTIP.View());
    if (n > kMaxTipButtons)
      rt::Message(kTooManyButtons);
    else
      Insert(ButtonTag(n));
  } else if (f == link_) {
    Insert(kInsertTipLink);
  } else if (f == hyper_) {
    Insert(kInsertWebLink);
  } else if (f == hyper2_) {
    Insert(kInsertAliasLink);
  } else if (f == ok_ || f == ok2_) {
    if (EditorOk()) {
      LeaveEditor();
      if (f == ok2_ && mode_ != "1") OpenFormatter();
    }
  } else if (f == cancel_) {
    // The edits dropped, a width the editor was resized to among them.
    store_.Record() = before_edit_;
    width_ = StoredTipWidth(before_edit_);
    wrap_chars_ = wrap_before_edit_;
    LeaveEditor();
  }
  return rt::Level_Benign;
}

void TipWindow::Insert(std::string_view what) {
  TipRecord& r = store_.Record();
  const std::string text(r.HELPTIP.View());
  const size_t at = caret_ > 0 ? std::min(caret_ - 1, text.size()) : text.size();
  r.HELPTIP = InsertAt(text, at, what);
  caret_ = at + what.size() + 1;
  Display();
}

// Writes the tip as edited. False when the names are missing or the store refused the write
// (its trace tells why); the editor then stays open with the edits.
bool TipWindow::EditorOk() {
  TipRecord& r = store_.Record();
  if (r.CONTROLNAME.Empty() && r.CONTROLTYPE.Empty()) {
    rt::Message(kNamesMissing, "Tipwell Tip", rt::Icon::Information);
    return false;
  }
  // A type tip shown for this control is not this control's record: a blank text stores an
  // empty tip for the control and never deletes the tip every control of the type shares.
  const int action =
      ChooseTipAction(r.HELPTIP.View(), store_.Found() && !store_.FoundByType(), store_.Action());
  // The settings as last saved: what the formatter left unsaved is not the editor's to write.
  if (store_.Write(action, r.SETTINGS.Str())) return false;
  if (action == kTipInsert) rt::Post(req_.caller, kEventTipLinkSet);
  current_ = {r.PROCEDURENAME.Str(), r.CONTROLNAME.Str(), r.CONTROLTYPE.Str()};
  return true;
}

void TipWindow::LeaveEditor() {
  editing_ = false;
  for (int f : editor_) SetVisible(f, false);
  SetTitle("");
  SetVisible(close_, true);
  if (mode_ == "1") {
    Close();
    return;
  }
  settings_ = ReadSettings(store_.Record().SETTINGS.View());
  Make();
}

// ---- the formatter (Alt+C) ----

void TipWindow::SetFormatAlerts(bool on) {
  const int first = made_, region = region_, box = box_;
  ModifyAll([&](rt::Control& c) {
    if (c.feq >= first || c.feq == region) {
      c.alert_keys =
          on ? std::vector<int>{rt::Key_MouseLeft, rt::Key_MouseRight} : std::vector<int>{};
      return true;
    }
    if (c.feq == box) {
      c.alert_keys =
          on ? std::vector<int>{rt::Key_AltE} : std::vector<int>{rt::Key_AltE, rt::Key_AltC};
      return true;
    }
    return false;
  });
}

void TipWindow::OpenFormatter() {
  if (editing_ || formatting_ || !made_tip_ || !store_.Found() || !EditAllowed()) return;
  formatting_ = true;
  selected_ = 0;
  const rt::Rect at = Position();
  constexpr int kStatusHeight = 19;
  Modify(region_, [&](rt::Control& c) {
    c.pos = {0, 0, at.w, at.h};
    c.visible = true;
  });
  SetVisible(select_, false);
  status_index_ = 0;
  SetFormatAlerts(true);
  SetPosition({at.x, at.y, at.w, at.h + kStatusHeight});
  SetText(status_, kFormatStatus[0]);
  // Last: the formatter is whole when its status line shows.
  Modify(status_, [&](rt::Control& c) {
    c.pos = {0, at.h, at.w, kStatusHeight};
    c.visible = true;
  });
  SetTimer(500);
}

void TipWindow::StepStatus() {
  const StatusStep s = NextStatus(Text(status_), status_index_);
  status_index_ = s.index;
  SetText(status_, s.text);
  SetTimer(s.timer);
}

// A click on the tip: the item under it is selected and boxed; a click elsewhere selects none.
void TipWindow::Select(int f) {
  size_t k = f >= made_ ? size_t(f - made_) : items_.size();
  if (k < items_.size() && rt::EqualNoCase(items_[k].type, kItemRegion) && k > 0) --k;
  if (k >= items_.size() || KindOfItem(items_[k]) == TipItemKind::None) {
    selected_ = 0;
    SetVisible(select_, false);
    return;
  }
  selected_ = k + 1;
  const rt::Control c = Get(made_ + int(k));
  rt::Rect r = c.pos;
  if (r.w == 0) r.w = DuX(TextWidth(c.text, c.font)) + 1;
  Modify(select_, [&](rt::Control& b) {
    b.pos = {r.x - 1, r.y - 1, r.w + 2, r.h + 2};
    b.visible = true;
  });
}

void TipWindow::FormatterMenuChoice() {
  const TipItem* it = selected_ ? &items_[selected_ - 1] : nullptr;
  const bool run = it && KindOfItem(*it) == TipItemKind::Run;
  const std::string last = LastFont();
  switch (rt::Popup(FormatterMenu(it != nullptr, run, !last.empty()))) {
    case kChoiceProperties:
      if (it) twLinkTipSettings(*it, settings_, store_.Names());
      break;
    case kChoiceRepeat:
      if (run && !last.empty())
        StoreSetting(settings_, {it->name, "FONT", last, CutText(it->text, kSettingTextMax)});
      break;
    case kChoiceSave:
      LeaveFormatter(true);
      break;
    case kChoiceExit:
      LeaveFormatter(false);
      break;
    default:
      break;
  }
}

// Leaves the formatter; saving writes the settings and makes the tip again with them. A write
// the store refused keeps the formatter open (its trace tells why): false.
bool TipWindow::LeaveFormatter(bool save) {
  if (save && store_.SaveSettings(WriteSettings(settings_))) return false;
  formatting_ = false;
  selected_ = 0;
  SetTimer(0);
  SetFormatAlerts(false);
  for (int f : {region_, select_}) SetVisible(f, false);
  if (save) {
    RemoveControlsFrom(made_);
    items_.clear();
    made_tip_ = false;
    Make();
  } else {
    Place(layout_);
  }
  SetVisible(status_, false);  // last: the tip is whole when the status line goes
  return true;
}

}  // namespace

void TipwellTipWindow(const TipRequest& request, const std::string& start_mode,
                      const std::function<void()>& done) {
  ++g_open;
  {
    TipWindow w(request, start_mode);
    w.Run();
  }
  if (done) done();
  --g_open;  // last: whoever sees none open sees `done` done
}

int OpenTipWindows() {
  return g_open.load();
}

}  // namespace help
