#include "rt/prompt.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace rt {
namespace {

struct Waiting {
  PendingPrompt p;
  bool answered = false;
  int answer = 0;
};

struct Prompts {
  rt::Mutex m{rt::rank::kPrompts, "the waiting message boxes"};
  rt::CondVar cv{rt::rank::kPrompts, "a message box's answer"};
  std::map<int, Waiting*> waiting;
  int next = 1;
  std::function<void(const std::string&)> log;
  TrayIcon tray;
  std::set<int> gone;  // desks whose console session ended: nobody can answer their prompts
};

Prompts& P() {
  static Prompts* p = new Prompts;
  return *p;
}

std::atomic<bool> g_attached{false};

std::vector<std::string> SplitMenu(const std::string& menu) {
  std::vector<std::string> items;
  std::string cur;
  for (char c : menu) {
    if (c == '|') {
      items.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  items.push_back(cur);
  return items;
}

bool Selectable(const std::string& item) {
  return !item.empty() && item != "-";
}

// The answer of a box whose operator is gone: nothing they did not confirm goes ahead, so Cancel
// where the box offers it, else No, else its default; a menu chooses nothing.
int Declined(const PendingPrompt& p) {
  if (p.popup) return 0;
  if (p.buttons & BUTTON_CANCEL) return BUTTON_CANCEL;
  if (p.buttons & BUTTON_NO) return BUTTON_NO;
  return p.default_button;
}

int Ask(PendingPrompt p, int fallback) {
  // A window closing because its operator left asks nobody.
  if (ThreadDismissed()) return Declined(p);
  if (!g_attached.load()) {
    const std::string line = "Unanswered " + std::string(p.popup ? "menu" : "message") +
                             (p.caption.empty() ? "" : " [" + p.caption + "]") + ": " + p.text;
    Trace("Runtime", line);
    std::function<void(const std::string&)> log;
    {
      rt::MutexGuard g(P().m);
      log = P().log;
    }
    if (log) log(line);
    return fallback;
  }
  // A box of the program's own (raised by no console session) may hold a start or a stop: the
  // terminal says what it waits for, as the console's operator may not be looking.
  if (CurrentDesk() == 0) {
    std::function<void(const std::string&)> log;
    {
      rt::MutexGuard g(P().m);
      log = P().log;
    }
    if (log)
      log("Waiting for an answer in the console to the " +
          std::string(p.popup ? "menu" : "message") +
          (p.caption.empty() ? "" : " [" + p.caption + "]") + ": " + p.text);
  }
  Waiting w;
  w.p = std::move(p);
  rt::UniqueGuard g(P().m);
  if (P().gone.count(CurrentDesk())) return Declined(w.p);
  w.p.id = P().next++;
  w.p.thread = Current();
  w.p.desk = CurrentDesk();
  P().waiting[w.p.id] = &w;
  NotifyUiChange();
  P().cv.wait(g, [&] { return w.answered; });
  P().waiting.erase(w.p.id);
  g.unlock();
  NotifyUiChange();
  return w.answer;
}

}  // namespace

int Message(const std::string& text, const std::string& caption, Icon icon, int buttons,
            int default_button) {
  if (buttons == 0) buttons = BUTTON_OK;
  if ((default_button & buttons) == 0) {
    // The default must be one of the buttons: take the first one offered.
    for (int b = 1; b <= BUTTON_HELP; b <<= 1)
      if (buttons & b) {
        default_button = b;
        break;
      }
  }
  PendingPrompt p;
  p.caption = caption;
  p.text = text;
  p.icon = icon;
  p.buttons = buttons;
  p.default_button = default_button;
  return Ask(std::move(p), default_button);
}

int Popup(const std::string& menu, std::vector<std::string> icons, int bold) {
  PendingPrompt p;
  p.popup = true;
  p.text = menu;
  p.items = SplitMenu(menu);
  p.icons = std::move(icons);
  p.bold = bold;
  return Ask(std::move(p), 0);
}

namespace {

enum class Fallback { Default, Declined };

// Every waiting prompt that `which` picks takes its default or declining answer (P().m held).
int AnswerUnasked(const std::function<bool(const PendingPrompt&)>& which, Fallback fallback) {
  int n = 0;
  for (auto& [id, w] : P().waiting) {
    if (w->answered || (which && !which(w->p))) continue;
    w->answered = true;
    w->answer = fallback == Fallback::Declined ? Declined(w->p)
                : w->p.popup                   ? 0
                                               : w->p.default_button;
    ++n;
  }
  if (n) P().cv.notify_all();
  return n;
}

}  // namespace

void SetConsoleAttached(bool attached) {
  g_attached = attached;
  if (!attached) {
    // Nobody can answer any more: every waiting box takes its default.
    rt::MutexGuard g(P().m);
    AnswerUnasked(nullptr, Fallback::Default);
    P().tray = TrayIcon{};
  }
}

int EndDeskPrompts(int desk) {
  if (desk == 0) return 0;
  rt::MutexGuard g(P().m);
  P().gone.insert(desk);
  return AnswerUnasked([desk](const PendingPrompt& p) { return p.desk == desk; },
                       Fallback::Declined);
}

int DeclineDeskPrompts(int desk) {
  if (desk == 0) return 0;
  rt::MutexGuard g(P().m);
  return AnswerUnasked([desk](const PendingPrompt& p) { return p.desk == desk; },
                       Fallback::Declined);
}

int AnswerPromptsOfThread(ThreadNo thread) {
  rt::MutexGuard g(P().m);
  return AnswerUnasked([thread](const PendingPrompt& p) { return p.thread == thread; },
                       Fallback::Default);
}

bool ConsoleAttached() {
  return g_attached.load();
}

std::vector<PendingPrompt> PendingPrompts() {
  rt::MutexGuard g(P().m);
  std::vector<PendingPrompt> out;
  for (auto& [id, w] : P().waiting)
    if (!w->answered) out.push_back(w->p);
  return out;
}

bool AnswerPrompt(int id, int answer, int desk) {
  rt::MutexGuard g(P().m);
  auto it = P().waiting.find(id);
  if (it == P().waiting.end() || it->second->answered) return false;
  // A box a desk's action raised is that desk's to answer.
  if (desk != 0 && it->second->p.desk != 0 && it->second->p.desk != desk) return false;
  Waiting& w = *it->second;
  if (w.p.popup) {
    int selectable = 0;
    for (auto& item : w.p.items)
      if (Selectable(item)) ++selectable;
    if (answer < 0 || answer > selectable) return false;
    if (answer > 0) {
      // A greyed item cannot be chosen.
      int n = 0;
      for (auto& item : w.p.items) {
        if (!Selectable(item)) continue;
        if (++n == answer && item[0] == '~') return false;
      }
    }
  } else {
    if (answer == 0 || (answer & w.p.buttons) != answer || (answer & (answer - 1)) != 0)
      return false;
  }
  w.answered = true;
  w.answer = answer;
  P().cv.notify_all();
  return true;
}

void SetUnansweredPromptLog(std::function<void(const std::string&)> log) {
  rt::MutexGuard g(P().m);
  P().log = std::move(log);
}

bool TrayAdd(const TrayIcon& icon) {
  if (!g_attached.load()) return false;
  rt::MutexGuard g(P().m);
  P().tray = icon;
  P().tray.present = true;
  NotifyUiChange();
  return true;
}

bool TrayModify(const TrayIcon& icon) {
  if (!g_attached.load()) return false;
  rt::MutexGuard g(P().m);
  if (!P().tray.present) return false;
  P().tray = icon;
  P().tray.present = true;
  NotifyUiChange();
  return true;
}

void TrayRemove() {
  {
    rt::MutexGuard g(P().m);
    P().tray = TrayIcon{};
  }
  NotifyUiChange();
}

TrayIcon TrayState() {
  rt::MutexGuard g(P().m);
  return P().tray;
}

bool TrayClick(bool right, int desk) {
  TrayIcon t = TrayState();
  if (!t.present) return false;
  const int32_t down = right ? EVENT_TrayRightDown : EVENT_TrayLeftDown;
  const int32_t up = right ? EVENT_TrayRightUp : EVENT_TrayLeftUp;
  return PostEvent(t.thread, Event{down, 0, 0, t.window, 0, desk}) &&
         PostEvent(t.thread, Event{up, 0, 0, t.window, 0, desk});
}

}  // namespace rt
