#include "ui/email_client_wizard.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "net/options.h"
#include "rt/clipboard.h"
#include "ui/ui.h"

namespace ui {
namespace {

using K = rt::ControlKind;

constexpr size_t kMaxIPText = 1000;
constexpr const char* kEnterPrompt = "Please enter the following:";
constexpr const char* kJustOnePrompt = "Please use just one of the following IP addresses:";
constexpr const char* kOtherPrompt =
    "In your email client enter the following IP address for the email server address "
    "(sometimes this is referred to as an incoming or outgoing account):";
// The numbered markers that tie each value to its place in a picture.
constexpr const char* kMarkers[] = {"\u2460", "\u2461", "\u2462"};

// Where the mailbox combo stands on each page (window units).
constexpr rt::Rect kComboAt[] = {
    {90, 103, 150, 12}, {273, 34, 135, 12}, {11, 266, 150, 12}, {285, 71, 123, 12}};

// A page's prompt for the combo: above it, as wide, in two lines where one is too short.
rt::Rect AboveCombo(int page) {
  const rt::Rect c = kComboAt[page - 1];
  return c.w < 145 ? rt::Rect{c.x, c.y - 22, c.w, 20} : rt::Rect{c.x, c.y - 12, c.w, 10};
}

// Whole addresses only, within the designed length.
std::string ClipIPText(std::string_view ip_text) {
  std::istringstream in{std::string(ip_text)};
  std::string out;
  for (std::string a; in >> a;) {
    if (out.size() + (out.empty() ? 0 : 1) + a.size() > kMaxIPText) break;
    out += (out.empty() ? "" : " ") + a;
  }
  return out;
}

}  // namespace

// The prompt's plural is chosen by the number of addresses: a text over 15 characters also
// takes two short addresses ("1.2.3.4 5.6.7.8") for one.
EmailClientPrompts EmailClientIPPrompts(std::string_view ip_text) {
  std::istringstream in{std::string(ip_text)};
  int count = 0;
  for (std::string a; count < 2 && in >> a;) ++count;
  if (count < 2) return {kEnterPrompt, kOtherPrompt};
  return {kJustOnePrompt,
          std::string(kOtherPrompt) + " (Please use just one of the following IP addresses)"};
}

std::string EmailClientCopyText(std::string_view ip, std::string_view user,
                                std::string_view password) {
  auto line = [](const char* name, std::string_view v) {
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return std::string(name) + std::string(v) + "\r\n";
  };
  return line("IP: ", ip) + line("User: ", user) + line("Password: ", password);
}

std::string EmailClientPortsText(int smtp_port, int pop_port, bool smtp_login) {
  auto port = [](int p) { return p > 0 ? std::to_string(p) : std::string("(not running)"); };
  std::string out = "Outgoing mail (SMTP) server port: " + port(smtp_port) +
                    "\r\nIncoming mail (POP3) server port: " + port(pop_port) + "\r\n";
  out += smtp_login ? "To send to other domains, turn on \"My server requires authentication\" "
                      "with the same user name and password."
                    : "Sending needs no login (this server's IP filter decides who may send).";
  return out;
}

std::vector<std::string> MailBoxNamesSnapshot() {
  std::vector<std::string> names;
  core::GlobalLock g;
  for (const core::MailBoxRecord& r : core::qMailBoxes.Rows())
    if (!(r.MAILBOXNAME == core::ES_SYSTEM_OUTBOX)) names.push_back(r.MAILBOXNAME.Str());
  return names;
}

EmailClientWizard::EmailClientWizard(std::string ip_text)
    : ToolWindow("Wizard_EmailClientSetup", "Email Client Wizard for the Devev Udizev",
                 {0, 0, 420, 316}),
      ip_text_(ClipIPText(ip_text)) {
  Declare();
}

void EmailClientWizard::Declare() {
  sheet_ = Add(K::Sheet, "?SheetWholeLot", "", {4, 4, 412, 286});
  Modify(sheet_, [](rt::Control& c) { c.wizard = true; });
  const int intro = Add(K::Tab, "?TabIntro", " Intro ", {}, sheet_);
  const int oe = Add(K::Tab, "?TabOutlookExpress", "Outlook Express", {}, sheet_);
  const int outlook = Add(K::Tab, "?TabOutlook", "Outlook", {}, sheet_);
  const int other = Add(K::Tab, "?TabOther", "Others", {}, sheet_);
  DeclareIntro(intro);
  DeclarePictured(oe, kOutlookExpress, "OE", "~ClientWizardOE.svg",
                  "This screen below is the Outlook Express Account settings window.",
                  "Please choose a mailbox from this list:");
  DeclarePictured(outlook, kOutlook, "O", "~ClientWizardOutlook.svg",
                  "This screen below is the Outlook E-mail Accounts settings window.",
                  "Please choose a mailbox from the list:");
  DeclareOther(other);
  // One combo for every page, moved to each page's place; it belongs to the sheet, not a tab.
  combo_ = Add(K::DropList, "?ComboMailBoxName", "", kComboAt[0], sheet_);
  SetTip(combo_, "Choice a mailbox");
  copy_ = Add(K::Button, "?CopyButton", "&Copy", {12, 296, 54, 14});
  back_ = Add(K::Button, "?BackButton", "<< &Back", {240, 296, 54, 14});
  next_ = Add(K::Button, "?NextButton", "&Next >>", {298, 296, 54, 14});
  close_ = Add(K::Button, "?Close", "Close", {362, 296, 54, 14});
  Modify(next_, [](rt::Control& c) { c.is_default = true; });
}

void EmailClientWizard::DeclareIntro(int tab) {
  Add(K::String, "?IntroHeading", "Email Client Wizard", {14, 14, 300, 14}, tab);
  Add(K::Prompt, "?IntroText1",
      "This wizard will assist you setting up email clients so that they can send and receive "
      "emails from this Devev Udizev.",
      {14, 32, 392, 20}, tab);
  Add(K::Prompt, "?IntroText2",
      "Make sure you have configured this email server first. Then Configure your Email Cilent "
      "(Outlook Express, Outlook, Opera, Eudora, Netscape Mail etc.) to use the following "
      "settings.",
      {14, 56, 392, 28}, tab);
  Add(K::Prompt, "?IntroMailBoxPrompt",
      "Please choose a mailbox from this list:", AboveCombo(kIntro), tab);
  Add(K::Prompt, "?IntroClientPrompt", "Which Email Client do you use?", {14, 126, 200, 10}, tab);
  const int option = Add(K::Option, "?EmailClient", "", {14, 138, 300, 40}, tab);
  Add(K::Radio, "?EmailClient:Radio1", " Outlook Express", {20, 140, 280, 10}, option);
  Add(K::Radio, "?EmailClient:Radio2", " Outlook", {20, 152, 280, 10}, option);
  Add(K::Radio, "?EmailClient:Radio3", " Other (e.g. Opera, Eudora, Netscape Mail and others)",
      {20, 164, 280, 10}, option);
  Bind(option, &mail_program_);
  Add(K::Prompt, "?IntroNextPrompt", "Then click on the Next button", {14, 186, 200, 10}, tab);
}

// A page with the picture of a mail program's account window on the left and, on the right,
// the values with the markers that the picture shows at their places.
void EmailClientWizard::DeclarePictured(int tab, int page, const char* prefix, const char* picture,
                                        const char* heading, const char* choose) {
  const std::string p = std::string("?") + prefix;
  Add(K::Prompt, p + "Heading", heading, {14, 12, 250, 10}, tab);
  const int pic = Add(K::Image, p + "Picture", "", {12, 26, 250, 214}, tab);
  SetPicture(pic, picture);
  pictures_.push_back(pic);
  Add(K::Prompt, p + "MailBoxPrompt", choose, AboveCombo(page), tab);
  // Beside the picture, or below the combo where that stands beside it.
  const int x = 273, y = page == kOutlook ? 34 : 58;
  ip_prompts_pictured_.push_back(
      Add(K::Prompt, p + "IPPROMPT", kEnterPrompt, {x, y, 135, 20}, tab));
  const char* names[] = {"IP", "MAILBOX", "PASSWORD"};
  for (int i = 0; i < 3; ++i) {
    const int row = y + 24 + i * 18;
    Add(K::Prompt, p + "Marker" + std::to_string(i + 1), kMarkers[i], {x, row, 10, 12}, tab);
    const int f = Add(K::Entry, p + names[i], "", {x + 12, row, 123, 12}, tab);
    Modify(f, [i](rt::Control& c) {
      c.readonly = true;
      c.password = i == 2;
    });
    (i == 0 ? ips_ : i == 1 ? users_ : passwords_).push_back(f);
  }
  ports_.push_back(Add(K::Prompt, p + "Ports", "", {x, y + 80, 135, 70}, tab));
}

void EmailClientWizard::DeclareOther(int tab) {
  Add(K::String, "?OtherHeading", "Email Client Setup", {14, 14, 300, 14}, tab);
  other_ip_prompt_ = Add(K::Prompt, "?OTHERIPPROMPT", kOtherPrompt, {14, 34, 262, 30}, tab);
  Add(K::Prompt, "?OtherMailBoxPrompt",
      "Please choose a mailbox from this list:", AboveCombo(kOther), tab);
  struct Line {
    const char* use;
    const char* prompt;
    int y;
    std::vector<int>* fields;
  };
  const Line lines[] = {
      {"?OTHERIP", nullptr, 66, &ips_},
      {"?OTHERMAILBOX", "For the user name (or account name) enter:", 98, &users_},
      {"?OTHERPASSWORD", "For the password enter:", 130, &passwords_}};
  for (const Line& l : lines) {
    if (l.prompt)
      Add(K::Prompt, std::string(l.use) + "Prompt", l.prompt, {14, l.y - 12, 262, 10}, tab);
    const int f = Add(K::Entry, l.use, "", {14, l.y, 262, 12}, tab);
    Modify(f, [&](rt::Control& c) {
      c.readonly = true;
      c.password = l.fields == &passwords_;
    });
    l.fields->push_back(f);
  }
  ports_.push_back(Add(K::Prompt, "?OTHERPORTS", "", {14, 150, 262, 40}, tab));
}

std::string EmailClientWizard::HelpExcluded() const {
  std::string out;
  for (int feq : pictures_) out += std::to_string(feq) + "|";
  return out + std::to_string(close_) + "||";
}

int EmailClientWizard::Setup() {
  const EmailClientPrompts prompts = EmailClientIPPrompts(ip_text_);
  for (int f : ip_prompts_pictured_) SetText(f, prompts.pictured);
  SetText(other_ip_prompt_, prompts.other);
  for (int f : ips_) SetValue(f, ip_text_);
  bool smtp_login = false;
  {
    core::GlobalLock g;
    smtp_login = core::GlobalOptions.SMTPAuth != 0;
  }
  const std::string ports =
      EmailClientPortsText(core::ListeningPort(core::ServerKind::SMTP),
                           core::ListeningPort(core::ServerKind::POP3), smtp_login);
  for (int f : ports_) SetText(f, ports);
  mailboxes_ = MailBoxNamesSnapshot();
  SetItems(combo_, mailboxes_);
  // The list opens on the first mailbox, its values shown: a drop list with nothing chosen
  // reads blank, as if there were no mailboxes.
  if (!mailboxes_.empty()) {
    SetValue(combo_, "1");
    ShowMailBox();
  }
  page_ = kIntro;
  ShowPage();
  return rt::Level_Benign;
}

void EmailClientWizard::ShowPage() {
  page_ = std::clamp<int32_t>(page_, kIntro, kOther);
  SetValue(sheet_, std::to_string(page_));
  Modify(combo_, [this](rt::Control& c) { c.pos = kComboAt[page_ - 1]; });
  SetEnabled(back_, page_ != kIntro);
  SetVisible(copy_, page_ != kIntro);
  SetEnabled(next_, page_ == kIntro);
  Display();
}

// The chosen mailbox's row is read under the lock: it may have been renamed, deleted or given
// another password since the combo's snapshot was taken.
void EmailClientWizard::ShowMailBox() {
  const int chosen = std::atoi(Value(combo_).c_str());
  if (chosen < 1 || size_t(chosen) > mailboxes_.size()) return;
  const std::string& name = mailboxes_[size_t(chosen - 1)];
  user_.clear();
  password_.clear();
  {
    core::GlobalLock g;
    for (const core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == name) {
        user_ = r.MAILBOXNAME.Str();
        password_ = r.PASSWORD.Str();
        break;
      }
  }
  for (int f : users_) SetValue(f, user_);
  for (int f : passwords_) SetValue(f, password_);
}

int EmailClientWizard::TakeNewSelection() {
  if (Field() == combo_) ShowMailBox();
  return rt::Level_Benign;
}

int EmailClientWizard::TakeAccepted() {
  const int f = Field();
  if (f == next_) {
    if (mail_program_ >= 1 && mail_program_ <= 3) page_ = mail_program_ + 1;
    ShowPage();
  } else if (f == back_) {
    page_ = kIntro;
    ShowPage();
  } else if (f == copy_) {
    rt::SetClipboard(EmailClientCopyText(ip_text_, user_, password_));
  } else if (f == close_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

void Wizard_EmailClientSetup() {
  EmailClientWizard w(net::NetGetHostIPList());
  w.Run();
}

}  // namespace ui
