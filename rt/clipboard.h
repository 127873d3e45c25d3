// The clipboard as the console offers it: a window puts a text there, and the operator's page
// takes it once and writes it to the browser's clipboard. The text may hold a secret (a
// mailbox password), so it is handed out once and kept nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rt {

// Longest text the clipboard holds; a longer one is cut.
constexpr size_t kMaxClipboardText = 64 * 1024;

// Replaces the clipboard's text and gives it a new serial number (the console tells the page).
void SetClipboard(std::string text);
// The serial number of the last text set (0: none yet).
int64_t ClipboardSerial();
// The text not taken yet, which is then gone; nullopt when there is none.
std::optional<std::string> TakeClipboard();

}  // namespace rt
