// What the two configuration windows (the options window and the wizard) share: one
// configuration session, the eight lists drawn from its working copies, and the buttons and keys
// of those lists, which call the property dialogs and hand what comes back to the session.
// Each window declares its own controls and stores their field numbers here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ui/config_session.h"
#include "ui/tool_window.h"

namespace ui {

// The dial-up entries are pppd peer files here; the windows have no editor for them.
inline constexpr const char* kNoDialUpEditor =
    "Dial-up entries are not edited here. Create or change the pppd peers file of the "
    "connection (/etc/ppp/peers/NAME) with the system's tools, then choose the entry in this "
    "list.";

class ConfigWindow : public ToolWindow {
 public:
  using ToolWindow::ToolWindow;

  // Events the windows post themselves.
  static constexpr int32_t kCommit = rt::EVENT_User + 1;
  static constexpr int32_t kFirstDisplay = rt::EVENT_User + 2;

 protected:
  // The dial-up login entries (outside line, number to dial, user name, password, domain, with
  // `prompts` in that order) and the timeout, one a line; `prompt` places the first prompt, the
  // entries begin `entry_x` to its right.
  void DeclareDialUpLogin(int parent, rt::Rect prompt, int entry_x,
                          const std::array<const char*, 5>& prompts);
  // The maker's web address, mail address, telephone and fax, one a line from (x, y); a blank
  // one is left out rather than shown as a label with nothing beside it.
  void DeclareContacts(int parent, int x, int y);
  // The DNS list's Up, Down, New, Edit and Delete buttons, one below the other from `first`.
  void DeclareDNSButtons(int parent, rt::Rect first);
  // A column of New, Edit and Delete buttons (`uses` in that order) from `at` (`at.w` wide, 50
  // when 0); their numbers into `out` where it is given.
  void ListButtons(const char* const (&uses)[3], rt::Rect at, int parent,
                   int* const (&out)[3] = {nullptr, nullptr, nullptr});

  // The domains list of both windows, with its buttons, texts, picture and warning field; (`x`,
  // `y`) is the list's top left in `parent`, the rest is placed from it.
  void DeclareDomainList(int parent, int x, int y);
  // The mailboxes list of both windows likewise. The windows name its Edit button differently
  // (`edit_use`) and word the note on deletes and renames differently (`saved_note`).
  void DeclareMailBoxList(int parent, int x, int y, const char* edit_use, const char* saved_note);

  // A text beside the domains or mailboxes list, `at` counted from the list's top left.
  struct ListText {
    const char* use;
    const char* text;
    rt::Rect at;
  };
  // The texts of a list whose top left is (x, y), then its warning field below them; the
  // field's number.
  int AddListTexts(int parent, int x, int y, std::span<const ListText> texts, const char* warning);

  // A list that takes Insert, Enter, Delete and the double click as alert keys.
  int AddList(const std::string& use, rt::Rect pos, int parent, std::vector<rt::ListColumn> cols);
  // The lists both windows show at places of their own: one declaration of each (its use name,
  // columns, widths and header tips) serves both. The widths fit the narrower of the two lists.
  enum class SharedList { Schedule, DNS, Collects, Aliases, SMTPRules, POPRules };
  int AddList(SharedList list, rt::Rect pos, int parent);

  // The lists drawn from the working copies; a list that has rows always has one chosen.
  void ShowLists();
  void ShowMasterLists();
  size_t Chosen(int list) const;
  void Choose(int list, size_t row);

  // The buttons of the lists. True when `feq` was one of them.
  bool TakeListButton(int feq);      // domains, mailboxes, aliases
  bool TakeRuleButton(int feq);      // SMTP and POP3 exceptions
  bool TakeDNSButton(int feq);       // DNS servers with their order and the machine's servers
  bool TakeScheduleButton(int feq);  // schedule times and collection accounts
  // Insert, Enter (or a double click) and Delete on a list press its New, Edit and Delete
  // buttons; call on EVENT_AlertKey.
  void TakeListKey();

  ConfigSession session_;
  uint8_t dialog_result_ = 0;

  // Field numbers, set by the window's declarations.
  int domains_ = 0, dom_new_ = 0, dom_edit_ = 0, dom_delete_ = 0, domain_warning_ = 0;
  int mailboxes_ = 0, mb_new_ = 0, mb_edit_ = 0, mb_delete_ = 0, mailbox_warning_ = 0;
  int aliases_ = 0, al_new_ = 0, al_edit_ = 0, al_delete_ = 0, alias_warning_ = 0;
  int schedule_ = 0, collects_ = 0, dns_ = 0, smtp_rules_ = 0, pop_rules_ = 0;
};

}  // namespace ui
