// The rules of the tip editor and the tip formatter that do not depend on a window: the tags the
// editor's buttons insert, the record action its OK takes, the status line of the formatter,
// the popup it offers, and the setting values its dialogs compose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "help/tip_markup.h"

namespace help {

constexpr int kMaxTipButtons = 9;
inline constexpr const char* kTooManyButtons = "Error : maximum of 9 buttons allowed";
inline constexpr const char* kNamesMissing =
    "Either the Control name or the Control Type must be entered.";

// What the editor's insert buttons insert.
inline constexpr const char* kInsertBullet = "<T>";
inline constexpr const char* kInsertLine = "<HR>\r\n";
inline constexpr const char* kInsertTipLink = "<LNK=Page 2>";
inline constexpr const char* kInsertWebLink = "<https://example.org/tipwell/>";
inline constexpr const char* kInsertAliasLink = "<S\"Tipwell help\"https://example.org/tipwell/>";

// The number the next button tag takes: one more than the highest digit that follows "<B"
// anywhere in the text (either case, as the parser reads tags), 1 when there is none. Above
// kMaxTipButtons when button 9 exists.
int NextButtonNumber(std::string_view text);
// "<B" + n + ">".
std::string ButtonTag(int n);
// `text` with `what` put in at byte `at` (at the end when `at` lies beyond it), never cutting a
// UTF-8 character, and cut to the tip text's bound.
std::string InsertAt(std::string_view text, size_t at, std::string_view what);

// The action the editor's OK takes: delete when the tip text is blank and the record exists,
// else the action set when the tip was loaded.
int ChooseTipAction(std::string_view tip_text, bool record_exists, int loaded_action);

// The formatter's status line: the texts in turn, and one step of the line. A blank line shows
// the next text and waits `timer` hundredths (500); a shown text loses its first character and
// waits 20, so that the text runs out to the left.
inline constexpr const char* kFormatStatus[4] = {
    "Left click to select! Right Click to Change / Exit.", "Right click to change properties",
    "Right click to Exit and Save", ""};
struct StatusStep {
  std::string text;
  int index = 0;  // of the text last started
  int timer = 0;  // hundredths until the next step
};
StatusStep NextStatus(std::string_view shown, int index);

// The formatter's right-click menu: nothing selected greys Properties and Repeat Last Format;
// Repeat Last Format is live only for a run when a font was chosen before.
std::string FormatterMenu(bool selected, bool run_selected, bool last_font_known);
enum FormatterChoice { kChoiceProperties = 1, kChoiceRepeat = 2, kChoiceSave = 3, kChoiceExit = 4 };
// The close icon's menu while formatting: 1 saves and leaves, 2 leaves.
inline constexpr const char* kFormatterCloseMenu = "Save and Exit|Exit";

// A button's action as its dialog holds it, and its "CALL" value: "EXE" + command, "MSG" +
// event + "," + thread, or "HLP" + file + "," + topic, each part without trailing blanks, cut
// to the setting's 60 characters.
enum CallType { kCallExe = 1, kCallMsg = 2, kCallHlp = 3 };
struct CallParts {
  int type = kCallExe;
  std::string command, event, thread, file, topic;
  bool operator==(const CallParts&) const = default;
};
std::string ComposeCall(const CallParts& p);
// A stored "CALL" value taken apart again (for the dialog's fields).
CallParts SplitCall(std::string_view call);

// A font text: name + "," + size + "," + colour + "," + style, trailing blanks removed.
std::string FontText(std::string_view name, std::string_view size, std::string_view colour,
                     std::string_view style);

// The font last chosen in any formatter of the process ("" when none).
std::string LastFont();
void SetLastFont(std::string_view font);

}  // namespace help
