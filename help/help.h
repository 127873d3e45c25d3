// The help and tooltip library as the program calls it: the settings start-up makes once, the
// per-window registration, the watch asked on every event and the tip of one control.
//
// The library behind these calls is replaceable (SetHelpLibrary). The one installed by default
// gives every registered control a right-click menu with the menu text; choosing it opens the
// control's tip in a tip window on a thread of its own, so a window never waits on a tip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace help {

// The help library's version, as the program checks its accessories.
constexpr const char* kTipwellVersion = "2.83";

// How a tip that a window's own button asks for shows; the default is a tip near the control,
// with the no-tip text when the tip file holds none.
struct TipShowing {
  // Shown when the tip file holds no tip for the control (a tip saved in the editor then
  // takes its place).
  std::string text;
  // Beside the asking window, left of it when there is room, else right of it, rather than
  // over it near the control: the tip explains the whole window.
  bool beside_window = false;
};

// What a help library does for the program.
class HelpLibrary {
 public:
  virtual ~HelpLibrary() = default;
  // Registers the calling thread's window; `excluded` lists the field numbers that get no help,
  // each followed by "|", with one more "|" at the end.
  virtual void ShowHelp(std::string_view excluded) {}
  // Asked on every event of a registered window: the field number the operator asked help for,
  // 0 for none.
  virtual int32_t Watch(std::string_view text, int32_t flag) { return 0; }
  // Shows the tip of one control.
  virtual void ShowTip(int32_t feq, std::string_view type, std::string_view name,
                       std::string_view procedure, std::string_view file, const TipShowing& how) {}
  // Ends the registration of the calling thread's window.
  virtual void Close() {}
};

// Installs a library for the whole process (nullptr: the default one). The caller keeps it alive
// until it is replaced; set it before windows open.
void SetHelpLibrary(HelpLibrary* library);

// Settings made once by start-up.
struct HelpSettings {
  int32_t edit = 0;
  std::string menu_text;
  uint8_t stay_open = 0;
  uint8_t variable_width = 0;
};
HelpSettings CurrentHelpSettings();

void twSetEdit(int32_t on);
// Who may edit tips besides the edit mode: a check of the operator acting (the calling thread's
// console desk); none installed: anyone the mode lets.
void SetEditRight(std::function<bool()> may_edit);
bool EditRight();
void twSetMenuText(std::string_view text);
void twSetStayOpen(uint8_t on);
void twSetVariableWidth(uint8_t on);
void twShowHelp(std::string_view excluded);
int32_t TipwellWatch(std::string_view text, int32_t flag);
void twShowTip(int32_t feq, std::string_view type, std::string_view name,
               std::string_view procedure, std::string_view file, const TipShowing& how = {});
void twClose();

// The library's debug switches: a command-line word that begins with the name counts, case
// ignored ("/twDebug" is "/twdebug", "/TWHTEST" also turns on "/twh").
bool DebugSwitch(std::string_view name);

// Tip windows open at once: each runs on a thread of its own, and how many are asked for is the
// operator's doing. A request beyond them opens nothing.
constexpr int kMaxTipWindows = 16;

// The tip file the windows name.
constexpr const char* kTipFile = "tipwell.twh";

// The folder a tip file named without one lies in (the data folder); "" is the current folder.
void SetTipFolder(std::string_view folder);
// Where a tip file of that name lies; a blank name is "Tipwell.Tps".
std::string TipFilePath(std::string_view file);

}  // namespace help
