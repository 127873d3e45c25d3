// The tip window: shows one tip near the control it was asked for, on a thread of its own, and
// lets the operator follow its links and buttons, step back and forward through the tips seen
// in it, and close it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rt/thread.h"
#include "rt/window.h"

namespace help {

// What one help request asks for; it travels with the new tip window's thread, so two requests
// made at the same moment never mix.
struct TipRequest {
  std::string type, control, procedure;
  std::string file;                // the tip file's path
  int x = 0, y = 0, w = 0, h = 0;  // the control on the desk, pixels
  rt::ThreadNo caller = 0;         // the thread of the window that asked
  std::string own_text;            // shown when the tip file holds no tip for the control
  // The asking window on the desk (pixels) when the tip goes beside it; empty: near the control.
  std::optional<rt::Rect> beside;
};

// Events the tip window posts: to the asking window's thread when a tip link got its target
// (a new setting was saved).
constexpr int32_t kEventTipLinkSet = 402;

// Runs the tip window until it closes. `start_mode` "1" and "2" are the editor and formatter
// modes; anything else shows the tip.
// `done` runs once the window is gone, before it stops counting as open.
void TipwellTipWindow(const TipRequest& request, const std::string& start_mode,
                      const std::function<void()>& done = {});

// The number of tip windows open now, from the start of their thread to its end (for tests and
// the shutdown's count).
int OpenTipWindows();

}  // namespace help
