#include "help/help.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "help/tip_layout.h"
#include "help/tip_window.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace help {
namespace {

rt::Mutex g_settings_mutex{rt::LockRank::kLeaf, "the help settings"};
HelpSettings g_settings;
std::string g_tip_folder;

// A help request for something that is not one of the window's controls: no window uses it.
constexpr int32_t kNoControl = 19246658;

// The library: right-click menus on the registered windows' controls, tips in windows of
// their own.
class TipwellLibrary : public HelpLibrary {
 public:
  void ShowHelp(std::string_view excluded) override {
    rt::Window* w = rt::CurrentWindow();
    if (!w) return;
    const std::string list = "|" + std::string(excluded) + "|";
    const bool trace = DebugSwitch("/debugtipwell");
    w->ModifyAll([&](rt::Control& c) {
      using K = rt::ControlKind;
      if (c.kind == K::Menubar || c.kind == K::Menu || c.kind == K::Item || c.kind == K::Tab)
        return false;
      if (c.feq <= 0 || list.find("|" + std::to_string(c.feq) + "|") != std::string::npos)
        return false;
      if (std::find(c.alert_keys.begin(), c.alert_keys.end(), rt::Key_MouseRight) !=
          c.alert_keys.end())
        return false;
      const std::string which = "MouseRight for control=" + std::to_string(c.feq) +
                                " a{prop:type}=" + std::to_string(int(c.kind));
      if (trace) rt::TraceLine("twShowHelp, alerting " + which);
      c.alert_keys.push_back(rt::Key_MouseRight);
      if (trace) rt::TraceLine("twShowHelp, after alerting " + which);
      return true;
    });
    w->SetContextHelp(true);
    rt::MutexGuard g(g_settings_mutex);
    if (rt::Trim(g_settings.menu_text).empty()) g_settings.menu_text = "What's This";
  }

  int32_t Watch(std::string_view text, int32_t flag) override {
    rt::Window* w = rt::CurrentWindow();
    if (!w) return 0;
    // The question-mark button, then a click on a control.
    // Controls the window left out of help (its pictures and boxes) show nothing.
    if (w->EventNo() == rt::EVENT_Help) {
      const rt::Control c = w->Get(w->Field());
      if (DebugSwitch("/tipwelldebug"))
        rt::TraceLine(c.feq == 0 ? std::string("TwWatch error : Control not found")
                                 : "TwWatch, target{prop:nextfield,a}=" + std::to_string(c.feq) +
                                       "    winHelpControl()=" + std::to_string(w->Field()));
      if (c.feq == 0) return kNoControl;
      const bool registered = std::find(c.alert_keys.begin(), c.alert_keys.end(),
                                        rt::Key_MouseRight) != c.alert_keys.end();
      return registered ? c.feq : 0;
    }
    if (w->EventNo() != rt::EVENT_AlertKey || w->Keycode() != rt::Key_MouseRight) return 0;
    if (DebugSwitch("/twdebug")) rt::StopBox("Tipwell", "field= " + std::to_string(w->Field()));
    const std::string menu = flag ? CurrentHelpSettings().menu_text : std::string(text);
    const int choice = rt::Popup(menu);
    return choice == 1 ? w->Field() : -choice;
  }

  void ShowTip(int32_t feq, std::string_view type, std::string_view name,
               std::string_view procedure, std::string_view file, const TipShowing& how) override {
    TipRequest r;
    r.type = std::string(rt::Clip(type.substr(0, 20)));
    r.control = std::string(rt::Clip(name.substr(0, 50)));
    r.procedure = std::string(rt::Clip(procedure.substr(0, 50)));
    r.file = TipFilePath(file);
    r.caller = rt::Current();
    r.own_text = how.text;
    if (rt::Window* w = rt::CurrentWindow(); w && feq > 0) {
      const rt::Rect at = w->Position();
      const rt::Rect c = w->Get(feq).pos;
      r.x = int((at.x + c.x) * kPixelsPerDuX);
      r.y = int((at.y + c.y) * kPixelsPerDuY);
      r.w = int(c.w * kPixelsPerDuX);
      r.h = int(c.h * kPixelsPerDuY);
      if (how.beside_window)
        r.beside = rt::Rect{int(at.x * kPixelsPerDuX), int(at.y * kPixelsPerDuY),
                            int(at.w * kPixelsPerDuX), int(at.h * kPixelsPerDuY)};
    }
    if (r.x < 0 || r.x > 2000) r.x = 0;
    if (r.y < 0 || r.y > 1000) r.y = 0;
    if (tips_.fetch_add(1) >= kMaxTipWindows) {
      --tips_;
      rt::TraceLine("twShowTip: " + std::to_string(kMaxTipWindows) +
                    " tip windows are open; no more is opened");
      return;
    }
    // The window gives its place back before it stops counting as open (OpenTipWindows), so
    // that once none is open a request is never refused.
    const auto done = [this] { --tips_; };
    const rt::ThreadNo t =
        rt::Start([r, done] { TipwellTipWindow(r, "", done); }, "TipwellTipWindow");
    if (DebugSwitch("/twh")) rt::StopBox("Tipwell", "Start returned : " + std::to_string(t));
    if (t == 0) TipwellTipWindow(r, "", done);  // no thread to be had: the asking window waits
  }

  void Close() override { rt::TraceLine("twClose calling WinAlert()"); }

 private:
  std::atomic<int> tips_{0};  // tip windows asked for and not yet closed
};

HelpLibrary& DefaultLibrary() {
  static HelpLibrary* l = new TipwellLibrary;  // never destroyed: windows may close at exit
  return *l;
}

std::atomic<HelpLibrary*> g_library{nullptr};

HelpLibrary& Library() {
  HelpLibrary* l = g_library.load();
  return l ? *l : DefaultLibrary();
}

}  // namespace

bool DebugSwitch(std::string_view name) {
  return rt::ProgramSwitches().Has(name, rt::SwitchMatch::Prefix);
}

void SetTipFolder(std::string_view folder) {
  rt::MutexGuard g(g_settings_mutex);
  g_tip_folder = std::string(folder);
}

std::string TipFilePath(std::string_view file) {
  std::string name(rt::Trim(file));
  if (name.empty()) name = "Tipwell.Tps";
  rt::MutexGuard g(g_settings_mutex);
  if (name.front() == '/' || g_tip_folder.empty()) return name;
  return g_tip_folder + (g_tip_folder.back() == '/' ? "" : "/") + name;
}

void SetHelpLibrary(HelpLibrary* library) {
  g_library = library;
}

HelpSettings CurrentHelpSettings() {
  rt::MutexGuard g(g_settings_mutex);
  return g_settings;
}

namespace {
rt::Mutex g_edit_right_m{rt::LockRank::kLeaf, "the help's edit right"};
std::function<bool()> g_edit_right;
}  // namespace

void SetEditRight(std::function<bool()> may_edit) {
  rt::MutexGuard g(g_edit_right_m);
  g_edit_right = std::move(may_edit);
}

bool EditRight() {
  std::function<bool()> f;
  {
    rt::MutexGuard g(g_edit_right_m);
    f = g_edit_right;
  }
  return !f || f();
}

void twSetEdit(int32_t on) {
  if (DebugSwitch("/twtrace")) rt::StopBox("Tipwell", " Set Edit : " + std::to_string(int(on)));
  rt::MutexGuard g(g_settings_mutex);
  g_settings.edit = on;
}

void twSetMenuText(std::string_view text) {
  rt::MutexGuard g(g_settings_mutex);
  g_settings.menu_text = std::string(text);
}

void twSetStayOpen(uint8_t on) {
  if (DebugSwitch("/twtrace")) rt::StopBox("Tipwell", " Stay Open : " + std::to_string(int(on)));
  rt::MutexGuard g(g_settings_mutex);
  g_settings.stay_open = on;
}

void twSetVariableWidth(uint8_t on) {
  if (DebugSwitch("/twtrace"))
    rt::StopBox("Tipwell", " Set Variable Width : " + std::to_string(int(on)));
  rt::MutexGuard g(g_settings_mutex);
  g_settings.variable_width = on;
}

void twShowHelp(std::string_view excluded) {
  Library().ShowHelp(excluded);
}

int32_t TipwellWatch(std::string_view text, int32_t flag) {
  return Library().Watch(text, flag);
}

void twShowTip(int32_t feq, std::string_view type, std::string_view name,
               std::string_view procedure, std::string_view file, const TipShowing& how) {
  Library().ShowTip(feq, type, name, procedure, file, how);
}

void twClose() {
  Library().Close();
}

}  // namespace help
