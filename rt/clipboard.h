// The clipboard as the console offers it: a window puts a text there, and the operator's page
// takes it once and writes it to the browser's clipboard. The text may hold a secret (a
// mailbox password), so it is handed out once and kept nowhere else. Each console session
// (desk) has a clipboard of its own: what a desk's window copies only that desk's page takes;
// what the program copies on its own (desk 0) the first open desk to ask takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rt {

// Longest text the clipboard holds; a longer one is cut.
constexpr size_t kMaxClipboardText = 64 * 1024;

// Replaces the text of the calling thread's desk (rt::CurrentDesk) and gives it a new serial
// number (the console tells the page).
void SetClipboard(std::string text);
// The serial number of the last text set for `desk` or for every desk (0: none yet).
int64_t ClipboardSerial(int desk);
// The desk's text not taken yet (else the program's own), which is then gone; nullopt when
// there is none.
std::optional<std::string> TakeClipboard(int desk);
// The desk's operator has gone (or its session): a text they copied and nobody took is dropped,
// so that the next operator at that browser never gets it.
void ClearClipboard(int desk);

}  // namespace rt
