// The operator's input from the page, checked and handed to the runtime: control events,
// answers to message boxes and pop-up menus, and clicks on the tray icon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// Longest value the page may send for one control (a multi-line text included).
constexpr size_t kMaxInputValue = 32 * 1024;

struct InputResult {
  int status = 200;    // 200 taken, 400 malformed, 409 refused by the window or the prompt
  std::string error;   // why, for the page to show
  uint32_t input = 0;  // a control's or a window's input taken: its number (rt::Window::Input)
};

// {"window": id, "feq": n, "event": "accepted"|"newselection"|"selected"|"alertkey"|
//  "mousedown"|"closewindow"|"moved"|"sized", "value": "...", "param": n}
//   "value" is taken into the control before the event (left out: the control keeps its own).
//   "alertkey" carries the key in "param" and needs a key the control alerts;
//   "mousedown" is a list's header or row press: "zone" ("header"|"rows") and "column".
//   "moved" and "sized" (feq 0) carry the window's new "pos": [x, y, width, height].
//   Any other input taken is answered with its number ("input"), which the window's model
//   gives as "taken" once the window has taken it.
// Each comes from a desk (a console session) and reaches only what that desk shows.
InputResult ApplyInput(std::string_view body, int desk);
// {"id": prompt id, "answer": button value or item number (0 closes a menu)}
InputResult ApplyAnswer(std::string_view body, int desk);
// {"button": "left"|"right"}
InputResult ApplyTrayClick(std::string_view body, int desk);

}  // namespace console
