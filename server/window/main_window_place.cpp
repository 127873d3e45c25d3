// The main window's place on the desk: taken from GlobalInfo at start, never smaller than its
// layout allows, saved back when the operator moves or sizes it, and its controls laid out for
// the size it has.
#include "core/globals.h"
#include "core/lock.h"
#include "core/stores.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"

namespace server {

namespace {

// How a control follows the window's size: its width or height grows with the window's, or it
// keeps its distance from the right edge.
enum : uint8_t { GrowW = 1, GrowH = 2, MoveX = 4 };

}  // namespace

// Each control's declared place is its place at the declared size of the window.
void MainWindow::DeclareLayout() {
  const Fields& f = *f_;
  const std::pair<int, uint8_t> follow[] = {
      // The banner spans the width; the link and the close picture stay at the right.
      {f.PANEL1, GrowW},
      {f.MAINBACK, GrowW},
      {f.URLPRODUCT, MoveX},
      {f.IMAGESHUTDOWN, MoveX},
      // The sheet and what fills its pages.
      {f.TABWHOLELOT, GrowW | GrowH},
      {f.LISTSENDLOG, GrowW | GrowH},
      {f.GLOBALPOPCLIENTLOG, GrowW | GrowH},
      {f.GLOBALDUNLOG, GrowW | GrowH},
      {f.GSMTPSERVERLOG, GrowW | GrowH},
      {f.GLOBALPOPSERVERLOG, GrowW | GrowH},
      // Status page: the state lines and bars widen, its buttons stay at the right, and the
      // transaction summary takes the rest of the height.
      {f.STATUSSEND, GrowW},
      {f.PROGRESSSEND, GrowW},
      {f.STATUSCOLLECT, GrowW},
      {f.PROGRESSCOLLECT, GrowW},
      {f.DIALUPSTATUS, GrowW},
      {f.SMTPCONNECTIONSSTATUS, GrowW},
      {f.POPCONNECTIONSSTATUS, GrowW},
      {f.TIMEOUT, MoveX},
      {f.HANGUP1, MoveX},
      {f.GO, MoveX},
      {f.GLOBALLOGDATA, GrowW | GrowH},
      // Tools page.
      {f.DIALUPSTATUS2, GrowW},
  };
  declared_size_ = Position();
  for (const auto& [feq, how] : follow) anchors_.push_back({feq, Get(feq).pos, how});
}

void MainWindow::LayoutMainWindow() {
  const rt::Rect now = Position();
  const int dw = now.w - declared_size_.w, dh = now.h - declared_size_.h;
  ModifyAll([&](rt::Control& c) {
    for (const Anchor& a : anchors_) {
      if (a.feq != c.feq) continue;
      rt::Rect r = a.base;
      if (a.how & GrowW) r.w += dw;
      if (a.how & GrowH) r.h += dh;
      if (a.how & MoveX) r.x += dw;
      if (c.pos == r) return false;
      c.pos = r;
      return true;
    }
    return false;
  });
}

namespace {

rt::Rect StoredPlace() {
  core::GlobalLock g;
  const core::InfoRecord& info = core::GlobalInfo;
  return {info.MAINX, info.MAINY, info.MAINWIDTH, info.MAINHEIGHT};
}

}  // namespace

void MainWindow::PlaceFromInfo() {
  const rt::Rect stored = StoredPlace(), now = Position();
  SetPosition({stored.x, stored.y, now.w, now.h});
}

void MainWindow::RestoreMainWindowSize() {
  const rt::Rect stored = StoredPlace(), now = Position();
  // A stored size out of all bounds (a damaged file) leaves the size as it is.
  if (stored.w >= 1 && stored.w <= rt::kMaxWindowSize && stored.h >= 1 &&
      stored.h <= rt::kMaxWindowSize)
    SetPosition({now.x, now.y, stored.w, stored.h});
  LayoutMainWindow();
}

void MainWindow::SaveMainWindowPosition() {
  if (!locals_.WINDOWLOADED || !Shown()) return;
  const rt::Rect r = Position();
  bool changed = false;
  {
    core::GlobalLock g;
    core::InfoRecord& info = core::GlobalInfo;
    for (auto [field, value] : {std::pair{&info.MAINX, r.x}, std::pair{&info.MAINY, r.y},
                                std::pair{&info.MAINWIDTH, r.w}, std::pair{&info.MAINHEIGHT, r.h}})
      if (*field != value) {
        *field = value;
        changed = true;
      }
  }
  // The store writes its file outside the lock.
  if (changed) core::SaveInfo();
}

}  // namespace server
