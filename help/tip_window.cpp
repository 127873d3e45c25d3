#include "help/tip_window.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "help/tip_layout.h"
#include "help/tip_markup.h"
#include "help/tip_store.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/shell.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace help {
namespace {

using K = rt::ControlKind;

constexpr double u = kTipUnit;
constexpr int32_t kEventMake = rt::EVENT_User;  // make the loaded tip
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

// A command line split into words; double quotes group.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// Opens a web or file address the way a browser takes it.
void RunLink(const std::string& target) {
  std::string t(rt::Clip(target));
  const std::string head = rt::Upper(t.substr(0, 4));
  if (!(head == "HTTP" || head == "FILE" || (t.size() > 1 && t[1] == ':') ||
        (!t.empty() && t[0] == '#') || rt::Upper(t).find(".CHM") != std::string::npos))
    t = "http://" + t;
  if (const int e = rt::ShellOpen(t)) Problem("xdg-open " + t, e);
}

class TipWindow : public rt::Window {
 public:
  TipWindow(const TipRequest& r, std::string start_mode)
      : Window("TipwellTipWindow", "", {0, 0, 94, 40}), req_(r), mode_(std::move(start_mode)) {
    box_ = Add(K::Box, "?BOX1");
    back_ = Add(K::Button, "?BACK");
    forward_ = Add(K::Button, "?FORWARD");
    close_ = Add(K::Button, "?CLOSEICON");
    made_ = close_ + 1;
    Modify(box_, [](rt::Control& c) { c.fill = kTipColour; });
    SetPicture(back_, "ds_back_tiny.ico");
    SetPicture(forward_, "ds_forward_tiny.ico");
    SetPicture(close_, "ds_Close_Tiny.ico");
    SetTip(back_, "Click here to go to the previous Tip.");
    SetTip(forward_, "Click here to go to the next Tip.");
    SetTip(close_, "Close");
    current_ = {req_.procedure, req_.control, req_.type};
  }

  int Init() override {
    ++g_open;
    if (store_.Open(req_.file, [] {
          return rt::Message("The keys of the tip file are damaged. Rebuild them now?",
                             "Tipwell error", rt::Icon::Question, rt::BUTTON_YES | rt::BUTTON_NO,
                             rt::BUTTON_YES) == rt::BUTTON_YES;
        })) {
      rt::Message(store_.OpenErrorText(), "Tipwell error", rt::Icon::Information);
      return rt::Level_Fatal;
    }
    Load(current_);
    return rt::Level_Benign;
  }

  int Kill() override {
    store_.Close();
    if (!help_file_.empty()) OpenHelp();
    --g_open;
    return rt::Level_Benign;
  }

  int TakeEvent() override {
    rt::Trace("Tipwell", "TipwellTipWindow " + std::to_string(Thread()) + " event " +
                             std::to_string(EventNo()) + " control " + std::to_string(Field()));
    const int rv = Window::TakeEvent();
    if (rv != rt::Level_Benign) return rv;
    if (EventNo() == kEventMake && !made_tip_) return Make();
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    const int f = Field();
    if (f == close_) {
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
    settings_ = ReadSettings(store_.Record().SETTINGS.View());
    width_ = TipWidth(StoredTipWidth(store_.Record()));
    SetStoredTipWidth(store_.Record(), int16_t(width_));
    Post(kEventMake);
  }

  void ShowTip(const TipKey& k) { Load(k); }

  int Make() {
    made_tip_ = true;
    const ParsedTip parsed = ParseTip(WrapTipLines(store_.Record().HELPTIP.View(), kWrapChars));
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
        if (i.name == s.control) s.text = i.text.substr(0, kSettingTextMax);
    Place(l);
    Show();
    return rt::Level_Benign;
  }

  // Near the control: above it when there is room, else at the top; left of it when there is
  // room, else at the left edge.
  void Place(const TipLayout& l) {
    const int w = std::max(l.width, int(169 * u));
    // The console's windows do not scroll: a tip taller than its window's limit shows whole.
    const int h = std::max(l.height, l.content + int(10 * u));
    const rt::Rect now = Position();
    const int now_x = int(now.x * kPixelsPerDuX), now_y = int(now.y * kPixelsPerDuY);
    const int y = (now_y + h < req_.y || req_.y > h + 10 * u) ? req_.y - h - 2 : int(2 * u);
    const int x = (now_x + w < req_.x || w < req_.x) ? req_.x - w - 2 : 2;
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
    if (!HasSetting(settings_, it.name, "LINKTIPCTL")) {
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
      const std::string line(rt::Clip(rest));
      const std::vector<std::string> words = Words(line);
      if (const int e = words.empty() ? EINVAL : rt::ShellRun(words)) Problem(line, e);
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
    if (const int e = rt::ShellOpen(file)) Problem("xdg-open " + file, e);
  }

  TipRequest req_;
  std::string mode_;
  int box_ = 0, back_ = 0, forward_ = 0, close_ = 0, made_ = 0;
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

}  // namespace

void TipwellTipWindow(const TipRequest& request, const std::string& start_mode) {
  TipWindow w(request, start_mode);
  w.Run();
}

int OpenTipWindows() {
  return g_open.load();
}

}  // namespace help
