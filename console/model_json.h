// The console's picture of the program as JSON: the open windows with their controls, the
// pending message boxes and pop-up menus, and the tray icon.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "rt/prompt.h"
#include "rt/window.h"

namespace console {

nlohmann::json ControlJson(const rt::Control& c);
nlohmann::json WindowJson(const rt::WindowInfo& w);
// A message box lists its buttons in the runtime's order; a pop-up menu lists its entries with
// the numbers an answer uses (separators have none).
nlohmann::json PromptJson(const rt::PendingPrompt& p);
nlohmann::json TrayJson(const rt::TrayIcon& t);

// The whole state: {"version", "windows", "prompts", "tray"}, and "clipboard", the serial number
// of the clipboard's last text, when a text was ever set.
nlohmann::json StateJson(int64_t version, const std::vector<rt::WindowInfo>& windows,
                         const std::vector<rt::PendingPrompt>& prompts, const rt::TrayIcon& tray,
                         int64_t clipboard = 0);

}  // namespace console
