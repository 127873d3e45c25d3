// Message boxes, pop-up menus and the tray icon: what the operator answers or clicks.
//
// A message box or pop-up menu blocks the calling thread until the operator answers in the
// console. With no console attached it takes its default answer at once, and the box is
// written to the trace and to the prompt log (nobody could answer it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rt/thread.h"

namespace rt {

// Buttons of a message box (the runtime's values; combine with |).
enum : int {
  BUTTON_OK = 0x01,
  BUTTON_YES = 0x02,
  BUTTON_NO = 0x04,
  BUTTON_ABORT = 0x08,
  BUTTON_RETRY = 0x10,
  BUTTON_IGNORE = 0x20,
  BUTTON_CANCEL = 0x40,
  BUTTON_HELP = 0x80,
};

enum class Icon : uint8_t { None, Information, Exclamation, Question, Hand };

// Shows a message box; "|" in the text starts a new line. Returns the button pressed, or
// `default_button` when no console is attached.
int Message(const std::string& text, const std::string& caption = "", Icon icon = Icon::None,
            int buttons = BUTTON_OK, int default_button = BUTTON_OK);

// Shows a pop-up menu described as "Item|Item|-|~Greyed|Item" ("-" is a separator, "~" greys
// an item, "+" ticks it). Returns the number of the item chosen (separators not counted) or 0.
// `icons` gives the entries their pictures, in the order of the numbers ("" none); `bold` is
// the number of the entry shown bold (the one a double click would choose), 0 none.
int Popup(const std::string& menu, std::vector<std::string> icons = {}, int bold = 0);

// The console says whether an operator can answer (it is listening).
void SetConsoleAttached(bool attached);
bool ConsoleAttached();

struct PendingPrompt {
  int id = 0;
  ThreadNo thread = 0;
  int desk = 0;  // the console session whose action raised it (0: the program's own)
  bool popup = false;
  std::string caption, text;
  Icon icon = Icon::None;
  int buttons = 0;
  int default_button = 0;
  std::vector<std::string> items;  // pop-up: as given, one per entry (separators kept)
  std::vector<std::string> icons;  // pop-up: the pictures of the numbered entries ("" none)
  int bold = 0;                    // pop-up: the number of the entry shown bold
};
std::vector<PendingPrompt> PendingPrompts();
// Answers a prompt: a button value for a message box, an item number for a pop-up (0 closes
// it without a choice). False when the prompt is gone, the answer is not one it offers, or
// `desk` (0: any) is not the desk it belongs to.
bool AnswerPrompt(int id, int answer, int desk = 0);
// A box whose operator is gone is declined: it answers Cancel where it offers it, else No, else
// its default (a menu: nothing chosen), so that nothing goes ahead they did not confirm.
//
// The desk's console session ended: every prompt of it, waiting now or raised later, is declined
// at once (nobody is left to answer). Returns how many were waiting.
int EndDeskPrompts(int desk);
// The desk's operator left (logged off, or locked out by the idle time): every prompt of the
// desk waiting now is declined. The desk goes on for the next operator. Returns how many.
int DeclineDeskPrompts(int desk);
// Every waiting prompt of the thread takes its default answer at once (its windows are being
// closed and nobody will answer). Returns how many.
int AnswerPromptsOfThread(ThreadNo thread);
// Where boxes that nobody could answer are logged (besides the trace), and the program's own
// boxes (raised by no console session) that wait for the console's answer ("Waiting for an
// answer in the console to the message [caption]: text").
void SetUnansweredPromptLog(std::function<void(const std::string&)> log);

// The tray icon as the shell shows it. The console is the tray host: with no console attached
// there is no host and adding an icon fails, as on a desktop without a tray.
struct TrayIcon {
  bool present = false;
  std::string icon;  // icon name
  std::string tip;
  ThreadNo thread = 0;  // where clicks are posted
  int window = 0;
};
bool TrayAdd(const TrayIcon& icon);
bool TrayModify(const TrayIcon& icon);
void TrayRemove();
TrayIcon TrayState();
// Tray clicks become these events on the owner's thread (left button: down then up; right
// button: down then up).
enum : int32_t {
  EVENT_TrayLeftDown = 6793,
  EVENT_TrayLeftUp = 6794,
  EVENT_TrayRightDown = 6796,
  EVENT_TrayRightUp = 6797,
};
// `desk`: the console session that clicked (what the click opens belongs to it).
bool TrayClick(bool right, int desk = 0);

}  // namespace rt
