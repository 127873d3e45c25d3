// What a list takes from the keyboard besides its own moves: the letters and digits typed on it,
// which move its highlight (a step locator).
#pragma once

#include <string>
#include <vector>

namespace rt {

// Ctrl+Enter on a list that alerts it (EVENT_AlertKey; the keys of rt/window.h are the others).
constexpr int Key_CtrlEnter = 0x20D;

// A letter or digit typed on a list that alerts it comes as EVENT_AlertKey with the character's
// upper-case code ('A' 0x41 to 'Z', '0' 0x30 to '9'), whatever the Shift key.
std::vector<int> TypedKeys();
// The character of such a key, or 0 for any other key.
char TypedChar(int key);

// The step locator: the row (1-based) a typed key moves the highlight of a list to, given each
// row's key text in the list's order and the highlighted row (0: none). When the highlighted
// row's text starts with the character (case ignored), the highlight goes one row down if that
// row starts with it too, else stays; otherwise it goes to the first row that starts with it,
// else to the first row at or after it, else to the last row. 0 for an empty list or a key
// that is no typed character.
int StepLocate(const std::vector<std::string>& keys, int chosen, int key);

}  // namespace rt
