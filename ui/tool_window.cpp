#include "ui/tool_window.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/lock.h"
#include "help/help.h"
#include "rt/fixed.h"
#include "sysevent/alerts.h"
#include "ui/ui.h"

namespace ui {

int32_t GlobalOpenWindows = 0;

int32_t OpenWindows() {
  core::GlobalLock g;
  return GlobalOpenWindows;
}

void CountOpenWindow(int delta) {
  core::GlobalLock g;
  GlobalOpenWindows += delta;
}

void CloseOtherWindows(rt::ThreadNo except) {
  std::vector<rt::ThreadNo> threads = rt::LiveThreads();
  std::sort(threads.begin(), threads.end(), std::greater<>());
  for (rt::ThreadNo t : threads)
    if (t != except) rt::PostCloseWindow(t);
}

rt::ThreadNo StartWindow(std::function<void()> procedure, const std::string& name) {
  return rt::Start(std::move(procedure), name);
}

ToolWindow::ToolWindow(std::string procedure, std::string title, rt::Rect pos)
    : Window(std::move(procedure), std::move(title), pos) {}

ToolWindow::~ToolWindow() = default;

int ToolWindow::Init() {
  CountOpenWindow(+1);
  counted_ = true;
  // The end of the session reaches the window as the library's query event, answered yes.
  sysevent::WinAlert(sysevent::WM_QUERYENDSESSION, std::nullopt,
                     sysevent::kAlertPostEvent | sysevent::kAlertAnswerTrue);
  if (HelpHooks()) {
    help::twShowHelp(HelpExcluded());
    registered_ = true;
  }
  const int rv = Setup();
  if (rv == rt::Level_Benign) Display();
  return rv;
}

int ToolWindow::Kill() {
  sysevent::WinAlert();
  if (registered_) help::twClose();
  registered_ = false;
  if (counted_) CountOpenWindow(-1);
  counted_ = false;
  return rt::Level_Benign;
}

void WatchForHelp(rt::Window& w) {
  const int feq = help::TipwellWatch("", 1);
  if (feq > 0 && w.Get(feq).feq == feq) {
    const rt::Control c = w.Get(feq);
    help::twShowTip(feq, rt::Upper(rt::ControlKindName(c.kind)), c.use, w.Procedure(),
                    help::kTipFile);
  }
}

int ToolWindow::TakeEvent() {
  const int rv = Window::TakeEvent();
  if (registered_) WatchForHelp(*this);
  return rv;
}

}  // namespace ui
