#include "rt/window.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <map>

#include "rt/fixed.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/trace.h"

namespace rt {

const char* ControlKindName(ControlKind k) {
  switch (k) {
    case ControlKind::Prompt:
      return "prompt";
    case ControlKind::String:
      return "string";
    case ControlKind::Entry:
      return "entry";
    case ControlKind::Text:
      return "text";
    case ControlKind::Spin:
      return "spin";
    case ControlKind::Check:
      return "check";
    case ControlKind::Option:
      return "option";
    case ControlKind::Radio:
      return "radio";
    case ControlKind::List:
      return "list";
    case ControlKind::DropList:
      return "droplist";
    case ControlKind::DropCombo:
      return "dropcombo";
    case ControlKind::Button:
      return "button";
    case ControlKind::Image:
      return "image";
    case ControlKind::Sheet:
      return "sheet";
    case ControlKind::Tab:
      return "tab";
    case ControlKind::Group:
      return "group";
    case ControlKind::Progress:
      return "progress";
    case ControlKind::Line:
      return "line";
    case ControlKind::Box:
      return "box";
    case ControlKind::Link:
      return "link";
    case ControlKind::Menubar:
      return "menubar";
    case ControlKind::Menu:
      return "menu";
    case ControlKind::Item:
      return "item";
  }
  return "?";
}

namespace {

// Open windows. Lock order: the registry's mutex, then a window's own.
struct Registry {
  rt::Mutex m{rt::rank::kWindowRegistry, "the open windows"};
  std::map<int, Window*> open;  // by id; ids grow, so map order is opening order
};

Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

thread_local std::vector<Window*> t_running;  // windows taking events on this thread

std::atomic<uint32_t> g_input_seq{1};

// The number that ties a posted event to the input waiting for it; never 0 (no input).
uint32_t NextInputSeq() {
  uint32_t seq = g_input_seq.fetch_add(1);
  return seq ? seq : g_input_seq.fetch_add(1);
}

}  // namespace

Window::Window(std::string procedure, std::string title, Rect pos)
    : procedure_(std::move(procedure)), title_(std::move(title)), pos_(pos), id_(NewWindowId()) {}

Window::~Window() {
  Unlist();
}

void Window::List() {
  rt::MutexGuard g(Reg().m);
  Reg().open[id_] = this;
  NotifyUiChange();
}

void Window::Unlist() {
  rt::MutexGuard g(Reg().m);
  if (Reg().open.erase(id_)) NotifyUiChange();
}

int Window::Add(ControlKind kind, std::string use, std::string text, Rect pos, int parent) {
  rt::MutexGuard g(mu_);
  Control c;
  c.feq = int(controls_.size()) + 1;
  c.use = std::move(use);
  c.kind = kind;
  c.text = std::move(text);
  c.pos = pos;
  c.parent = parent;
  if (kind == ControlKind::Check) c.value = "0";
  controls_.push_back(std::move(c));
  Changed();
  return controls_.back().feq;
}

void Window::Bind(int feq, std::function<std::string()> get,
                  std::function<void(const std::string&)> set) {
  rt::MutexGuard g(mu_);
  C(feq).get = std::move(get);
  C(feq).set = std::move(set);
}

Control& Window::C(int feq) {
  assert(feq >= 1 && feq <= int(controls_.size()));
  return controls_[size_t(feq - 1)];
}

const Control& Window::C(int feq) const {
  assert(feq >= 1 && feq <= int(controls_.size()));
  return controls_[size_t(feq - 1)];
}

int Window::Feq(std::string_view use) const {
  rt::MutexGuard g(mu_);
  for (const auto& c : controls_)
    if (EqualNoCase(c.use, use)) return c.feq;
  return 0;
}

// ---- the manager ----

int Window::Run() {
  thread_ = Current();
  desk_ = CurrentDesk();
  assert(thread_ != 0 && "a window runs on a thread the runtime knows");
  modal_ = !t_running.empty();
  // Opened while a dismissed window of this thread closes: it goes with it.
  if (ThreadDismissed()) dismissed_ = true;
  t_running.push_back(this);
  List();
  if (Init() == Level_Benign) {
    Post(EVENT_OpenWindow);  // first, so that it comes before any input the console sends
    opened_ = true;
    if (dismissed_) Post(EVENT_CloseWindow);
    NotifyUiChange();
    for (;;) {
      event_ = NextEvent(id_);
      TakeInput();
      if (TakeEvent() == Level_Fatal) break;
    }
  }
  Kill();
  Unlist();
  t_running.pop_back();
  SetTimer(0);
  return response_ == 0 ? RequestCancelled : response_;
}

void Window::OpenShown() {
  thread_ = Current();
  desk_ = CurrentDesk();
  {
    rt::MutexGuard g(mu_);
    takes_input_ = false;
  }
  List();
  opened_ = true;
  NotifyUiChange();
}

void Window::CloseShown() {
  opened_ = false;
  Unlist();
}

int Window::Init() {
  return Level_Benign;
}
int Window::Kill() {
  return Level_Benign;
}

int Window::TakeEvent() {
  int rv = Level_Benign;
  if (Field() == 0) {
    rv = TakeWindowEvent();
    if (rv != Level_Benign) return rv;
  }
  switch (EventNo()) {
    case EVENT_Accepted:
      rv = TakeAccepted();
      break;
    case EVENT_Selected:
      rv = TakeSelected();
      break;
    case EVENT_NewSelection:
      rv = TakeNewSelection();
      break;
    case EVENT_CloseWindow:
    case EVENT_CloseDown:
      rv = TakeCloseEvent();
      break;
    default:
      break;
  }
  if (rv != Level_Benign) return rv;
  if (Field() != 0) rv = TakeFieldEvent();
  return rv;
}

int Window::TakeAccepted() {
  return Level_Benign;
}
int Window::TakeNewSelection() {
  return Level_Benign;
}
int Window::TakeSelected() {
  return Level_Benign;
}
int Window::TakeFieldEvent() {
  return Level_Benign;
}
int Window::TakeWindowEvent() {
  return Level_Benign;
}
int Window::TakeCloseEvent() {
  return Level_Fatal;
}

void Window::Post(int32_t event, int field, int64_t param) {
  PostEvent(thread_ ? thread_ : Current(), Event{event, field, param, id_, 0, CurrentDesk()});
}

void Window::SetTimer(int32_t hundredths) {
  rt::SetTimer(id_, hundredths);
}

void Window::Display() {
  rt::MutexGuard g(mu_);
  for (auto& c : controls_) {
    if (!c.get) continue;
    std::string v = c.get();
    if (v != c.value) {
      c.value = std::move(v);
      Changed();
    }
  }
}

void Window::Update(int feq) {
  std::function<void(const std::string&)> set;
  std::string v;
  {
    rt::MutexGuard g(mu_);
    if (feq < 1 || feq > int(controls_.size())) return;
    set = C(feq).set;
    v = C(feq).value;
  }
  if (set) set(v);
}

// The console's placement events carry param 1 (the program's own carry 0).
constexpr int64_t kOperatorPlacement = 1;

void Window::TakePlacement() {
  if (event_.control != 0 || event_.param != kOperatorPlacement ||
      (event_.number != EVENT_Moved && event_.number != EVENT_Sized))
    return;
  rt::MutexGuard g(mu_);
  place_posted_[event_.number == EVENT_Sized] = false;
  if (!place_pending_) return;
  place_pending_ = false;
  PlaceLocked(place_);
}

void Window::TakeInput() {
  TakePlacement();
  if (event_.input == 0) return;
  int feq = 0;
  {
    rt::MutexGuard g(mu_);
    taken_ = std::max(taken_, event_.input);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->seq != event_.input) continue;
      feq = it->feq;
      if (feq >= 1 && feq <= int(controls_.size())) {
        C(feq).value = std::move(it->value);
        Changed();
      }
      pending_.erase(it);
      break;
    }
  }
  if (feq) Update(feq);
}

// ---- properties ----

#define WINDOW_GETTER(expr, fallback)                          \
  rt::MutexGuard g(mu_);                                       \
  if (feq < 1 || feq > int(controls_.size())) return fallback; \
  return expr;

#define WINDOW_SETTER(stmt)                           \
  rt::MutexGuard g(mu_);                              \
  if (feq < 1 || feq > int(controls_.size())) return; \
  stmt;                                               \
  Changed();

std::string Window::Value(int feq) const {
  WINDOW_GETTER(C(feq).value, std::string())
}
void Window::SetValue(int feq, std::string v){
    WINDOW_SETTER(C(feq).value = std::move(v))} std::string Window::Text(int feq) const {
  WINDOW_GETTER(C(feq).text, std::string())
}
void Window::SetText(int feq, std::string v) {
  WINDOW_SETTER(C(feq).text = std::move(v))
}
bool Window::Visible(int feq) const {
  WINDOW_GETTER(C(feq).visible, false)
}
void Window::SetVisible(int feq, bool on) {
  WINDOW_SETTER(C(feq).visible = on)
}
bool Window::Enabled(int feq) const {
  WINDOW_GETTER(C(feq).enabled, false)
}
void Window::SetEnabled(int feq, bool on) {
  WINDOW_SETTER(C(feq).enabled = on)
}
void Window::SetTip(int feq, std::string tip) {
  WINDOW_SETTER(C(feq).tip = std::move(tip))
}
void Window::SetPicture(int feq, std::string p) {
  WINDOW_SETTER(C(feq).picture = std::move(p))
}
void Window::SetItems(int feq, std::vector<std::string> items) {
  WINDOW_SETTER(C(feq).items = std::move(items))
}
void Window::SetRows(int feq, std::vector<std::vector<std::string>> rows,
                     std::vector<std::string> styles) {
  WINDOW_SETTER(C(feq).rows = std::move(rows); C(feq).row_styles = std::move(styles))
}
void Window::SetColumns(int feq, std::vector<ListColumn> cols) {
  WINDOW_SETTER(C(feq).columns = std::move(cols))
}
void Window::SetRange(int feq, int lo, int hi, int step) {
  WINDOW_SETTER(C(feq).range_lo = lo; C(feq).range_hi = hi; C(feq).step = step)
}
void Window::Modify(int feq, const std::function<void(Control&)>& f){
    WINDOW_SETTER(f(C(feq)))} Control Window::Get(int feq) const {
  WINDOW_GETTER(C(feq), Control())
}

#undef WINDOW_GETTER
#undef WINDOW_SETTER

void Window::SetContextHelp(bool on) {
  rt::MutexGuard g(mu_);
  if (context_help_ == on) return;
  context_help_ = on;
  Changed();
}

void Window::SetOpensBehind(bool on) {
  rt::MutexGuard g(mu_);
  opens_behind_ = on;
  Changed();
}

void Window::SetOnTop(bool on) {
  rt::MutexGuard g(mu_);
  if (on_top_ == on) return;
  on_top_ = on;
  Changed();
}

void Window::BringToFront() {
  rt::MutexGuard g(mu_);
  ++raised_;
  Changed();
}

void Window::FocusField(int feq) {
  rt::MutexGuard g(mu_);
  focus_ = feq;
  ++focus_serial_;
  focus_taken_ = taken_;
  Changed();
}

void Window::RemoveControlsFrom(int feq) {
  rt::MutexGuard g(mu_);
  if (feq < 1 || feq > int(controls_.size())) return;
  controls_.resize(size_t(feq - 1));
  Changed();
}

void Window::ModifyAll(const std::function<bool(Control&)>& f) {
  rt::MutexGuard g(mu_);
  bool changed = false;
  for (Control& c : controls_) changed |= f(c);
  if (changed) Changed();
}

void Window::SetTitle(std::string t) {
  rt::MutexGuard g(mu_);
  title_ = std::move(t);
  Changed();
}

void Window::SetTitleAsIs(bool on) {
  rt::MutexGuard g(mu_);
  title_as_is_ = on;
  Changed();
}

void Window::SetTaskName(std::string name) {
  rt::MutexGuard g(mu_);
  task_name_ = std::move(name);
  Changed();
}

void Window::Hide() {
  rt::MutexGuard g(mu_);
  shown_ = false;
  Changed();
}

void Window::Show() {
  rt::MutexGuard g(mu_);
  shown_ = true;
  Changed();
}

Rect Window::Position() const {
  rt::MutexGuard g(mu_);
  return pos_;
}

void Window::SetPosition(Rect r) {
  rt::MutexGuard g(mu_);
  PlaceLocked(r);
}

void Window::PlaceLocked(Rect r) {
  r.w = std::max(r.w, min_w_);
  r.h = std::max(r.h, min_h_);
  if (placed_ && r == pos_) return;
  pos_ = r;
  placed_ = true;
  Changed();
}

void Window::SetMinSize(int w, int h) {
  rt::MutexGuard g(mu_);
  min_w_ = std::max(w, 0);
  min_h_ = std::max(h, 0);
  pos_.w = std::max(pos_.w, min_w_);
  pos_.h = std::max(pos_.h, min_h_);
  Changed();
}

bool Window::Shown() const {
  rt::MutexGuard g(mu_);
  return shown_;
}

// ---- console side ----

bool Window::Hidden(int feq) const {
  for (int depth = 0; feq >= 1 && feq <= int(controls_.size()) && depth < 64; ++depth) {
    const Control& c = C(feq);
    if (!c.visible) return true;
    feq = c.parent;
  }
  return false;
}

bool Window::Disabled(int feq) const {
  for (int depth = 0; feq >= 1 && feq <= int(controls_.size()) && depth < 64; ++depth) {
    const Control& c = C(feq);
    if (!c.enabled) return true;
    feq = c.parent;
  }
  return false;
}

WindowInfo Window::Snapshot() const {
  rt::MutexGuard g(mu_);
  WindowInfo w;
  w.id = id_;
  w.thread = thread_;
  w.desk = desk_;
  w.procedure = procedure_;
  w.title = title_;
  w.task_name = task_name_;
  w.pos = pos_;
  w.placed = placed_;
  w.min_w = min_w_;
  w.min_h = min_h_;
  w.visible = shown_;
  w.modal = modal_;
  w.on_top = on_top_;
  w.opens_behind = opens_behind_;
  w.takes_input = takes_input_;
  w.raised = raised_;
  w.focus = focus_;
  w.focus_serial = focus_serial_;
  w.focus_taken = focus_taken_;
  w.taken = taken_;
  w.context_help = context_help_;
  w.title_as_is = title_as_is_;
  w.version = version_;
  w.controls.reserve(controls_.size());
  for (const auto& c : controls_) {
    Control copy = c;
    copy.get = nullptr;
    copy.set = nullptr;
    w.controls.push_back(std::move(copy));
  }
  return w;
}

bool Window::Input(int feq, int32_t event, std::string value, bool has_value, int64_t param,
                   int desk, uint32_t* number) {
  Event ev{event, feq, param, id_, 0, desk};
  {
    rt::MutexGuard g(mu_);
    if (!opened_ || !takes_input_ || feq < 0 || feq > int(controls_.size())) return false;
    if (desk != 0 && desk_ != 0 && desk != desk_) return false;  // another desk's window
    if (feq > 0 && (Hidden(feq) || Disabled(feq))) return false;
    // Every input is numbered (the model tells the page which it has taken); one with a value
    // leaves the value to be taken with its event.
    ev.input = NextInputSeq();
    if (has_value && feq > 0) pending_.push_back(PendingInput{ev.input, feq, std::move(value)});
  }
  if (!PostEvent(thread_, ev)) return false;
  if (number) *number = ev.input;
  return true;
}

std::string ColumnFormat(const ListColumn& col) {
  return std::to_string(col.width) + (col.right ? "R" : "L") + (col.icon ? "I" : "") + "~" +
         col.header + "~";
}

bool PlacementInBounds(const Rect& r) {
  return r.x >= 0 && r.x <= kMaxWindowCoord && r.y >= 0 && r.y <= kMaxWindowCoord && r.w >= 1 &&
         r.w <= kMaxWindowSize && r.h >= 1 && r.h <= kMaxWindowSize;
}

bool Window::Place(int32_t event, Rect r) {
  if ((event != EVENT_Moved && event != EVENT_Sized) || !PlacementInBounds(r)) return false;
  {
    rt::MutexGuard g(mu_);
    if (!opened_ || !takes_input_ || !shown_) return false;
    place_ = r;
    place_pending_ = true;
    bool& posted = place_posted_[event == EVENT_Sized];
    if (posted) return true;
    posted = true;
  }
  return PostEvent(thread_, Event{event, 0, kOperatorPlacement, id_, 0});
}

bool Window::Dismiss(int desk) {
  {
    rt::MutexGuard g(mu_);
    if (desk == 0 || desk_ != desk || !takes_input_) return false;
  }
  if (dismissed_.exchange(true)) return true;  // its close is on its way
  // Not open yet: Run posts the close once it is (one of the two sees the other's flag).
  if (opened_) PostEvent(thread_, Event{EVENT_CloseWindow, 0, 0, id_, 0, desk});
  return true;
}

bool ThreadDismissed() {
  return std::any_of(t_running.begin(), t_running.end(),
                     [](const Window* w) { return w->Dismissed(); });
}

std::vector<int> DismissDeskWindows(int desk) {
  std::vector<int> ids;
  bool ours = false;
  rt::MutexGuard g(Reg().m);
  for (auto& [id, w] : Reg().open)
    if (w->Dismiss(desk)) {
      ids.push_back(id);
      ours |= Current() != 0 && w->Thread() == Current();
    }
  if (ours) ids.clear();
  return ids;
}

void WaitClosed(const std::vector<int>& ids, int desk) {
  auto open = [&ids] {
    rt::MutexGuard g(Reg().m);
    return std::any_of(ids.begin(), ids.end(), [](int id) { return Reg().open.count(id) != 0; });
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeskCloseWaitMs);
  int64_t version = UiVersion();
  while (open()) {
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             end - std::chrono::steady_clock::now())
                             .count();
    if (left <= 0) {
      Trace("Runtime", "A window of " + DeskName(desk) + " did not close when its operator left");
      return;
    }
    version = WaitUiChange(version, left);
  }
}

std::vector<WindowInfo> SnapshotWindows() {
  rt::MutexGuard g(Reg().m);
  std::vector<WindowInfo> out;
  for (auto& [id, w] : Reg().open)
    if (w->Opened()) out.push_back(w->Snapshot());
  return out;
}

bool InputToWindow(int id, int feq, int32_t event, std::string value, bool has_value, int64_t param,
                   int desk, uint32_t* number) {
  rt::MutexGuard g(Reg().m);
  auto it = Reg().open.find(id);
  if (it == Reg().open.end()) return false;
  return it->second->Input(feq, event, std::move(value), has_value, param, desk, number);
}

bool PlaceWindow(int id, int32_t event, Rect r) {
  rt::MutexGuard g(Reg().m);
  auto it = Reg().open.find(id);
  if (it == Reg().open.end()) return false;
  return it->second->Place(event, r);
}

Window* CurrentWindow() {
  return t_running.empty() ? nullptr : t_running.back();
}

namespace {
struct UiChange {
  rt::Mutex m{rt::LockRank::kLeaf, "the windows' change count"};
  // A change is told by the windows' code, under their locks or none.
  rt::CondVar cv{rt::rank::kWindowRegistry, "a change of the windows"};
  int64_t version = 1;
};
UiChange& U() {
  static UiChange* u = new UiChange;
  return *u;
}
}  // namespace

int64_t UiVersion() {
  rt::MutexGuard g(U().m);
  return U().version;
}

int64_t WaitUiChange(int64_t since, int64_t timeout_ms) {
  rt::UniqueGuard g(U().m);
  U().cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return U().version != since; });
  return U().version;
}

void NotifyUiChange() {
  {
    rt::MutexGuard g(U().m);
    ++U().version;
  }
  U().cv.notify_all();
}

}  // namespace rt
