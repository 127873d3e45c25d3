#include "sysevent/placement.h"

#include "sysevent/helpers.h"

namespace sysevent {
namespace {

constexpr rt::Rect kDesk = {0, 0, rt::kMaxWindowCoord, rt::kMaxWindowCoord};

// Whether [a, b] (a rectangle's sides, 5 units in) or `from` lies within [lo, hi].
bool Across(int a, int b, int lo, int hi) {
  return (a + 5 >= lo && a + 5 <= hi) || (b - 5 >= lo && b - 5 <= hi) || (lo >= a && lo <= b);
}

}  // namespace

void ds_ShowWindow(bool) {
  ds_SetProcName("ds_ShowWindow");
  rt::Window* w = rt::CurrentWindow();
  if (!w) {
    ds_SetErrorDetail("the thread has no window");
    ds_SetError(kErrShowWindow);
    return;
  }
  w->Show();
  // Brought above every window, and then no longer kept there.
  w->BringToFront();
  w->SetOnTop(false);
}

void WinOnTop() {
  ds_SetProcName("WinOnTop");
  if (rt::Window* w = rt::CurrentWindow())
    w->SetOnTop(true);
  else
    ds_SetError(kErrOnTop);
}

void WinNotOnTop() {
  ds_SetProcName("WinNotOnTop");
  if (rt::Window* w = rt::CurrentWindow())
    w->SetOnTop(false);
  else
    ds_SetError(kErrNotOnTop);
}

int32_t ScreenWidth() {
  return kDesk.w;
}

int32_t ScreenHeight() {
  return kDesk.h;
}

rt::Rect PlaceOnDesktop(rt::Rect r, rt::Rect area, rt::Rect work, bool avoid_taskbar) {
  int left = area.x, top = area.y, right = area.x + area.w, bottom = area.y + area.h;
  const int wl = work.x, wt = work.y, wr = work.x + work.w, wb = work.y + work.h;
  int x1 = r.x, y1 = r.y, x2 = r.x + r.w, y2 = r.y + r.h;
  if (avoid_taskbar) {
    if (Across(x1, x2, wl, wr)) {  // a strip above or below
      if (wt > top && wt - top < work.h / 2)
        top = wt;
      else if (bottom > wb && bottom - wb < work.h / 2)
        bottom = wb;
    }
    if (Across(y1, y2, wt, wb)) {  // a strip left or right
      if (wl > left && wl - left < work.w / 2)
        left = wl;
      else if (right > wr && right - wr < work.w / 2)
        right = wr;
    }
  }
  if (x1 < left) {
    x2 += left - x1;
    x1 = left;
  }
  if (y1 < top) {
    y2 += top - y1;
    y1 = top;
  }
  if (x2 > right) {
    if (x1 - (x2 - right) >= left) {
      x1 -= x2 - right;
      x2 = right;
    } else {
      x1 = left;
      x2 = right;
    }
  }
  if (y2 > bottom) {
    if (y1 - (y2 - bottom) >= top) {
      y1 -= y2 - bottom;
      y2 = bottom;
    } else {
      y1 = top;
      y2 = bottom;
    }
  }
  return {x1, y1, x2 - x1, y2 - y1};
}

int32_t ds_VisibleOnDesktop(rt::Rect* r, bool avoid_taskbar) {
  ds_SetProcName("ds_VisibleOnDesktop");
  if (r) {
    *r = PlaceOnDesktop(*r, kDesk, kDesk, avoid_taskbar);
    return 0;
  }
  rt::Window* w = rt::CurrentWindow();
  if (!w) {
    ds_SetErrorDetail("the thread has no window");
    ds_SetError(kErrVisibleOnDesktop);
    return 1;
  }
  const rt::Rect now = w->Position();
  const rt::Rect placed = PlaceOnDesktop(now, kDesk, kDesk, avoid_taskbar);
  if (!(placed == now)) w->SetPosition(placed);
  return 0;
}

}  // namespace sysevent
