// Window placement helpers for the calling thread's current window: to the front, kept on top
// or not, and back onto the visible desk. The console's desk is the window model's place
// (dialog units, rt::kMaxWindowCoord square); the page scrolls to every window on it and draws
// the task bar above it, so it leaves no strip for a task bar to avoid.
#pragma once

#include <cstdint>

#include "rt/window.h"

namespace sysevent {

// Shows the window and brings it to the front, leaving it not kept on top (the console has no
// foreground to take).
void ds_ShowWindow(bool foreground);
// Keeps the current window above the others, or ends that. Error 0xA0000051 / 0xA0000052 when
// the thread has no window.
void WinOnTop();
void WinNotOnTop();
// The desk's size (dialog units).
int32_t ScreenWidth();
int32_t ScreenHeight();

// Moves a rectangle into `area`, keeping its size where it fits and shrinking it to the area
// where it does not. With `avoid_taskbar`, a strip the work area leaves out along one side of
// `area` (narrower than half the work area) is cut from the area first when the rectangle lies
// across the work area in the other direction.
rt::Rect PlaceOnDesktop(rt::Rect r, rt::Rect area, rt::Rect work, bool avoid_taskbar);
// The current window (or the given rectangle) moved onto the desk. 0 when done, 1 when there is
// neither.
int32_t ds_VisibleOnDesktop(rt::Rect* r, bool avoid_taskbar);

}  // namespace sysevent
