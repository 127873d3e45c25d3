// Wizard_EmailClientSetup: what to type into a user's mail program so that it sends to and
// fetches from this server: the server's IP address, the mailbox name as user name, the
// mailbox's password, the ports the servers listen on and whether sending needs a login. An introduction page where the mail program and the mailbox are chosen,
// a page for each of two named mail programs with a picture of its account window, and one for
// the others. It changes nothing.
//
// The password is shown masked: the console never sends a password to the page. Copy puts the
// three values, the password with them, on the operator's clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/tool_window.h"

namespace ui {

// The prompts above the IP address: on the two pictured pages, and on the page for other mail
// programs. With more than one address in `ip_text` they ask for just one of them.
struct EmailClientPrompts {
  std::string pictured, other;
  bool operator==(const EmailClientPrompts&) const = default;
};
EmailClientPrompts EmailClientIPPrompts(std::string_view ip_text);

// What Copy puts on the clipboard: "IP: ", "User: " and "Password: " lines, each ended by CR LF.
std::string EmailClientCopyText(std::string_view ip, std::string_view user,
                                std::string_view password);

// The ports to give a mail program: those the servers listen on (0: that server is not
// running), and whether sending to other domains needs the mailbox's login.
std::string EmailClientPortsText(int smtp_port, int pop_port, bool smtp_login);

// The names of the mailboxes a mail program can log in to, in the list's order: a copy taken
// under the process lock, without the system outbox.
std::vector<std::string> MailBoxNamesSnapshot();

class EmailClientWizard : public ToolWindow {
 public:
  // `ip_text`: this machine's addresses, separated by blanks.
  explicit EmailClientWizard(std::string ip_text);
  int TakeAccepted() override;
  int TakeNewSelection() override;

  enum Page : int32_t { kIntro = 1, kOutlookExpress = 2, kOutlook = 3, kOther = 4 };

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  void Declare();
  void DeclareIntro(int tab);
  void DeclarePictured(int tab, int page, const char* prefix, const char* picture,
                       const char* heading, const char* choose);
  void DeclareOther(int tab);
  void ShowPage();
  void ShowMailBox();

  std::string ip_text_;
  std::vector<std::string> mailboxes_;  // what the combo offers
  int32_t page_ = kIntro;
  int32_t mail_program_ = 1;  // 1 Outlook Express, 2 Outlook, 3 other
  std::string user_, password_;

  // Field numbers.
  int sheet_ = 0, combo_ = 0, back_ = 0, next_ = 0, close_ = 0, copy_ = 0;
  std::vector<int> pictures_, ip_prompts_pictured_, ips_, users_, passwords_;
  int other_ip_prompt_ = 0;
  std::vector<int> ports_;  // the ports' lines of each page
};

}  // namespace ui
