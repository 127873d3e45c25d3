// The declarations of the wizard: its sixteen pages (the tabs of a sheet shown without tab
// headers), the picture on the first and the buttons below. Option controls are bound to the
// thread's DupOptions.
#include "core/brand.h"
#include "core/options.h"
#include "ui/property_dialogs.h"
#include "ui/wizard.h"

namespace ui {
namespace {

using K = rt::ControlKind;
core::OptionsRecord& D() {
  return core::DupOptions;
}

// The page area: left edge, width. The window is no wider than the pages and their margins, so
// that it fits a page 800 pixels wide with its scroll bars (438 units of 1.75 pixels, its frame
// and a scroll bar down it) and no page is cut at the right. The console gives a window room
// for its controls and 4 units more: none reaches past 434.
constexpr int kX = 8, kW = 424;

}  // namespace

int WizardWindow::AddPage(int number, const char* use, const char* text, const char* heading) {
  const int tab = Add(K::Tab, use, text, {}, sheet_);
  tabs_[number] = tab;
  Add(K::String, std::string(use) + "Heading", heading, {kX, 12, kW, 14}, tab);
  return tab;
}

void WizardWindow::Declare() {
  sheet_ = Add(K::Sheet, "?TabWholeLot", "", {2, 4, 432, 284});
  Modify(sheet_, [](rt::Control& c) { c.wizard = true; });
  DeclareWelcome();
  DeclareConnection();
  DeclareSchedule();
  DeclarePostmaster();
  DeclareSending();
  DeclareCollect();
  DeclareMasterLists();
  DeclareIP();
  const int save = AddPage(16, "?TabFinished", " Save ", "Ready to Save");
  Add(K::Prompt, "?SaveText1",
      "That is all the wizard needs. Press the Save button to save this configuration.",
      {kX, 40, kW, 20}, save);
  Add(K::Prompt, "?SaveText2",
      "The server takes the new settings at once: mail for the mailboxes is accepted and can be "
      "collected with their passwords. Every setting can be changed later in Tools, Options, or "
      "by running this wizard again from the Tools menu.",
      {kX, 66, kW, 40}, save);
  Add(K::Prompt, "?SaveText3",
      "Press Back to look at a page again, or Cancel to leave without saving.", {kX, 112, kW, 12},
      save);

  Add(K::Button, "?ButtonHelp", "&Help", {8, 294, 50, 14});
  back_ = Add(K::Button, "?BackButton", "<< &Back", {214, 294, 54, 14});
  SetTip(back_, "Go back to previous screen");
  next_ = Add(K::Button, "?NextButton", "Ne&xt >>", {272, 294, 54, 14});
  SetTip(next_, "Proceed to next screen");
  finish_ = Add(K::Button, "?FinishButton", "Finish", {330, 294, 50, 14});
  SetTip(finish_, "Save Options");
  cancel_ = Add(K::Button, "?Cancel", "Cancel", {384, 294, 50, 14});
  SetTip(cancel_, "Cancel Wizard (without saving)");
  // Pressed by Save on the last page only; never shown.
  ok_ = Add(K::Button, "?OK", "OK", {0, 0, 0, 0});
  SetVisible(ok_, false);
}

void WizardWindow::DeclareWelcome() {
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  const int setup = AddPage(1, "?TabSetup", " Setup Wizard", "Configuration Wizard");
  Add(K::String, "?CONFIGURATIONWIZARD", "", {kX, 32, kW, 12}, setup);
  Add(K::String, "?APPNAME", b.APPNAME.Str(), {kX, 46, kW, 10}, setup);
  Add(K::String, "?VERSION", "", {kX, 58, kW, 10}, setup);
  Add(K::Prompt, "?WelcomeText1",
      "Welcome. This wizard sets up the Devev Udizev in a few steps: how this computer reaches "
      "the Internet, the postmaster, how emails are sent and collected, the domains, mailboxes "
      "and aliases that it keeps emails for, and which computers may use it.",
      {kX, 76, kW, 30}, setup);
  Add(K::Prompt, "?WelcomeText2",
      "Nothing is saved until you press Save on the last page (except mailbox renames and "
      "deletes, which are saved at once). Cancel leaves the settings as they were.",
      {kX, 110, kW, 20}, setup);
  company_logo_ = Add(K::Image, "?LogoCompany", "", {kX, 140, 40, 40}, setup);
  SetPicture(company_logo_, b.LOGOCOMPANY.Str());
  DeclareContacts(setup, kX + 50, 142);
  // The product's picture, right of the contacts.
  setup_box_ = Add(K::Box, "?SetupBox", "", {kX + kW - 60, 136, 60, 120}, setup);
  logo_ = Add(K::Image, "?LogoProduct", "", {kX + kW - 56, 140, 52, 112}, setup);
  SetPicture(logo_, b.LOGOWIZARD.Str());
  Add(K::Prompt, "?ContinueText", "Press the Next button to continue.", {kX, 262, kW, 12}, setup);

  const int intro =
      AddPage(2, "?TabIntro", " Introduction", "Introduction - What is an Devev Udizev?");
  Add(K::Prompt, "?IntroText1",
      "An email server keeps the emails of a group of people. It accepts emails over SMTP from "
      "other servers and from its own users, keeps them in a mailbox for each user, and sends "
      "the emails its users write on to the rest of the Internet.",
      {kX, 36, kW, 30}, intro);
  Add(K::Prompt, "?IntroText2",
      "An email client is the program each user reads and writes emails with. It collects the "
      "user's emails from this server over POP3 with the mailbox name and password, and hands "
      "new emails to this server over SMTP.",
      {kX, 72, kW, 30}, intro);
  Add(K::Prompt, "?IntroText3",
      "This server can also collect emails from mailboxes at an Internet provider and share them "
      "out to its own mailboxes, and dial up to the Internet on a schedule.",
      {kX, 108, kW, 20}, intro);
  const int tray = Add(K::Image, "?TrayIcon", "", {kX, 140, 24, 24}, intro);
  SetPicture(tray, "~DevevUdizevXP.ico");
  Add(K::Prompt, "?TrayText",
      "While the server runs, its icon shows in the console's tray; click it to open the main "
      "window.",
      {kX + 32, 144, kW - 32, 20}, intro);
  Add(K::Button, "?ButtonDocumentation", "&Documentation...", {kX, 180, 80, 14}, intro);
}

void WizardWindow::DeclareConnection() {
  const int con1 = AddPage(3, "?TabCon1", " Connection ", "Internet Access");
  Add(K::Prompt, "?ConnectionText", "How does this computer get to the Internet?", {kX, 36, kW, 10},
      con1);
  const int type = Add(K::Option, "?DupOptions:ConnectionType", "", {kX, 52, 300, 28}, con1);
  Add(K::Radio, "?ConnectionType:Radio1", " I have a &permanent connection", {kX + 6, 54, 250, 10},
      type);
  Add(K::Radio, "?ConnectionType:Radio2", " I &dial-up to get Internet access",
      {kX + 6, 66, 250, 10}, type);
  Bind(type, &D().ConnectionType);

  const int con2 = AddPage(4, "?TabCon2", " Connection ", "Dial-Up Configuration");
  const int dialup = Add(K::Group, "?GROUPDIALUP", " Dial Up", {kX, 32, kW, 48}, con2);
  Add(K::Prompt, "?DunPrompt", "Ch&oose a Dial Up Entry:", {kX + 6, 45, 90, 10}, dialup);
  Add(K::DropList, "?ComboDunEntries", "", {kX + 98, 44, 160, 12}, dialup);
  Add(K::Button, "?NewDunEntry", "N&ew...", {kX + 6, 61, 44, 14}, dialup);
  Add(K::Button, "?DUNSettings", "&Settings...", {kX + 54, 61, 50, 14}, dialup);
  const int login = Add(K::Group, "?GroupLogin", " Login Details ", {kX, 86, kW, 130}, con2);
  Add(K::Button, "?UseSelectedEntryDefaults", "Use Selected Entry De&faults", {kX + 6, 98, 110, 14},
      login);
  // The outside line is shown and typed here as in the options window: the number to dial
  // begins with it.
  DeclareDialUpLogin(login, {kX + 6, 118, 96, 10}, 98,
                     {"O&utside Line:", "&Number to Dial:", "User N&ame:", "Passwo&rd:",
                      "Domain (normally blank):"});
}

void WizardWindow::DeclareSchedule() {
  const int page = AddPage(5, "?TabSchedule", " Schedule ", "Schedule");
  Add(K::Prompt, "?ScheduleText", "Would you like to use the automatic dial-up schedule?",
      {kX, 36, kW, 10}, page);
  const int type = Add(K::Option, "?DupOptions:ScheduleType", "", {kX, 52, 300, 28}, page);
  Add(K::Radio, "?ScheduleType:Radio1", " &No ", {kX + 6, 54, 200, 10}, type);
  Add(K::Radio, "?ScheduleType:Radio2", " Yes, use the &automatic schedule", {kX + 6, 66, 200, 10},
      type);
  Bind(type, &D().ScheduleType);
  Add(K::Prompt, "?ScheduleText2",
      "With the schedule the server dials up at the times you list on the next page, sends and "
      "collects emails, and hangs up again.",
      {kX, 90, kW, 20}, page);

  const int times_page = AddPage(6, "?TabSchedule2", " Schedule ", "Schedule Configuration");
  const int times = Add(K::Group, "?GROUPSCHEDULETIMES", " Dial Up at these Times ",
                        {kX, 32, kW, 200}, times_page);
  schedule_ = AddList(SharedList::Schedule, {kX + 6, 44, 200, 180}, times);
  const char* const uses[3] = {"?ScheduleNew", "?ScheduleProperties", "?ScheduleDelete"};
  ListButtons(uses, {kX + 214, 44, 0, 0}, times);
}

void WizardWindow::DeclarePostmaster() {
  core::OptionsRecord& d = D();
  const int page = AddPage(kPostmasterPage, "?TabPostmaster", " Postmaster ", "Postmaster");
  Add(K::Prompt, "?PostmasterText",
      "Emails that cannot be delivered are returned to their sender in a report from the "
      "postmaster. Enter the address those reports come from and a description of it.",
      {kX, 36, kW, 20}, page);
  Add(K::Prompt, "?PMEmailPrompt", "&Postmaster Emails Address:", {kX, 69, 110, 10}, page);
  Bind(Add(K::Entry, "?DupOptions:PostMasterEmail", "", {kX + 112, 68, 220, 12}, page),
       &d.PostMasterEmail);
  Add(K::Prompt, "?PMEmailExample",
      "e.g. postmaster@yourcompany.com, or your address at your provider", {kX + 112, 82, 300, 10},
      page);
  Add(K::Prompt, "?PMNamePrompt", "Postmaster &Description:", {kX, 101, 110, 10}, page);
  Bind(Add(K::Entry, "?DupOptions:PostMasterName", "", {kX + 112, 100, 220, 12}, page),
       &d.PostMasterName);
  Add(K::Prompt, "?PMNameExample", "e.g. Postmaster at YourCompany", {kX + 112, 114, 300, 10},
      page);
  postmaster_refused_ = Add(K::Prompt, "?RefusedEntry", "", {kX, 132, kW, 20}, page);
}

void WizardWindow::DeclareSending() {
  core::OptionsRecord& d = D();
  const int page = AddPage(8, "?TabSending", " Sending ", "Sending Emails");
  Add(K::Prompt, "?SendingText1",
      "Direct (MX) sending: the server looks up the mail server of each recipient's domain with "
      "its own DNS client and delivers to it itself. It needs the addresses of DNS servers.",
      {kX, 36, kW, 20}, page);
  Add(K::Prompt, "?SendingText2",
      "Relay sending: the server hands every outgoing email to one mail server, normally your "
      "provider's, which delivers it. It needs that server's name.",
      {kX, 60, kW, 20}, page);
  const int type = Add(K::Option, "?DupOptions:SendType", "", {kX, 88, 340, 40}, page);
  Add(K::Radio, "?SendType:Radio1", " Do&n't Send Outgoing Emails (not recommended)",
      {kX + 6, 90, 300, 10}, type);
  Add(K::Radio, "?SendType:Radio2", " Use &Direct (MX) method for Sending Emails",
      {kX + 6, 102, 300, 10}, type);
  Add(K::Radio, "?SendType:Radio3", " Use &Relay method for Sending Emails", {kX + 6, 114, 300, 10},
      type);
  Bind(type, &d.SendType);

  const int page2 = AddPage(9, "?TabSending2", " Sending", "Sending Configuration");
  const int relay =
      Add(K::Group, "?GROUPRELAYSERVER", " Relay Emails via this Server", {kX, 32, kW, 120}, page2);
  Add(K::Prompt, "?RelayServerPrompt", "SMTP Ser&ver:", {kX + 6, 45, 50, 10}, relay);
  Bind(Add(K::Entry, "?DupOptions:SendRelayServer", "", {kX + 58, 44, 200, 12}, relay),
       &d.SendRelayServer);
  Add(K::Prompt, "?RelayPortPrompt", "Por&t:", {kX + 266, 45, 20, 10}, relay);
  Bind(Add(K::Entry, "?DupOptions:SendRelayPort", "", {kX + 288, 44, 40, 12}, relay),
       &d.SendRelayPort);
  Add(K::Prompt, "?RelayPortNote", "(Try 25)", {kX + 334, 45, 40, 10}, relay);
  const int auth = Add(K::Group, "?GroupAuth", " Optional SMTP Server Authentication ",
                       {kX + 6, 64, kW - 12, 80}, relay);
  Add(K::Prompt, "?AuthNote",
      "Normally you don't need a login and password to send to a SMTP server, but some relay "
      "servers do require it. (Default = leave blank).",
      {kX + 12, 76, kW - 24, 20}, auth);
  Add(K::Prompt, "?RelayLoginPrompt", "Relay Server Login:", {kX + 12, 103, 90, 10}, auth);
  Bind(Add(K::Entry, "?DupOptions:SendRelayLogin", "", {kX + 104, 102, 160, 12}, auth),
       &d.SendRelayLogin);
  Add(K::Prompt, "?RelayPasswordPrompt", "Relay Server Password:", {kX + 12, 121, 90, 10}, auth);
  const int password =
      Add(K::Entry, "?DupOptions:SendRelayPassword", "", {kX + 104, 120, 160, 12}, auth);
  Bind(password, &d.SendRelayPassword);
  Modify(password, [](rt::Control& c) { c.password = true; });

  const int dns = Add(K::Group, "?GROUPDNSSERVER",
                      " DNS &Server Details (for Direct Email Sending)", {kX, 32, kW, 240}, page2);
  Add(K::Prompt, "?DNSText",
      "Enter the IP addresses of the DNS servers to ask, in the order to ask them:",
      {kX + 6, 44, kW - 12, 10}, dns);
  dns_ = AddList(SharedList::DNS, {kX + 6, 58, 180, 170}, dns);
  DeclareDNSButtons(dns, {kX + 192, 58, 50, 14});
  Add(K::Button, "?AddDefaultDNSServers", "&Add Default DNS Servers", {kX + 6, 234, 100, 14}, dns);
  Bind(Add(K::Check, "?DupOptions:DNSAlwaysAddDefaults", " Always Add Default DNS Servers",
           {kX + 112, 236, 160, 10}, dns),
       &d.DNSAlwaysAddDefaults);
}

void WizardWindow::DeclareCollect() {
  const int page = AddPage(10, "?TabCollect", " Collect ", "Collecting Email");
  Add(K::Prompt, "?CollectText",
      "The server can also collect emails from mailboxes at another server (for example your "
      "provider's) over POP3 and share them out to its own mailboxes.",
      {kX, 36, kW, 20}, page);
  const int type = Add(K::Option, "?DupOptions:CollectType", "", {kX, 62, 300, 28}, page);
  Add(K::Radio, "?CollectType:Radio1", " &Don't collect emails", {kX + 6, 64, 250, 10}, type);
  Add(K::Radio, "?CollectType:Radio2", " &Collect emails from another server",
      {kX + 6, 76, 250, 10}, type);
  Bind(type, &D().CollectType);

  const int page2 = AddPage(11, "?TabCollect2", " Collect ", "Collecting Emails");
  Add(K::Prompt, "?CollectsNote",
      "Use the New button to add a POP server account, or select one and press Edit to change "
      "it.",
      {kX, 36, kW, 20}, page2);
  collects_ = AddList(SharedList::Collects, {kX, 60, 340, 200}, page2);
  const char* const uses[3] = {"?CollectsNew", "?CollectsProperties", "?CollectsDelete"};
  ListButtons(uses, {kX + 348, 60, 0, 0}, page2);
}

void WizardWindow::DeclareMasterLists() {
  const int domains = AddPage(12, "?TabDomains", " Domains", "Domain Configuration");
  DeclareDomainList(domains, kX, 36);

  const int mailboxes = AddPage(13, "?TabMailBoxes", " MailBoxes", "Mail Box Configuration");
  DeclareMailBoxList(mailboxes, kX, 36, "?MailboxesProperties",
                     "* Deletes && Renames are saved immediately.");

  const int aliases = AddPage(14, "?TabAliases", " Aliases", "Alias Configuration");
  aliases_ = AddList(SharedList::Aliases, {kX, 36, 300, 200}, aliases);
  const char* const al[3] = {"?AliasesNew", "?AliasesProperties", "?AliasesDelete"};
  int* al_out[3] = {&al_new_, &al_edit_, &al_delete_};
  ListButtons(al, {kX + 308, 36, 0, 0}, aliases, al_out);
  Add(K::Prompt, "?AliasesText1",
      "Aliases are addresses that lead to a mailbox, such as john@example.com to john; "
      "*@example.com catches every other address of the domain.",
      {kX + 308, 94, 116, 70}, aliases);
  Add(K::Prompt, "?AliasesNote", "Note: You must have at least one postmaster alias.",
      {kX + 308, 168, 116, 30}, aliases);
  alias_warning_ = Add(K::String, "?ALIASESWARNING", "", {kX, 244, kW, 10}, aliases);
}

void WizardWindow::DeclareIP() {
  core::OptionsRecord& d = D();
  const int page = AddPage(15, "?TabIP", " IP Address Filter", "Privacy Configuration");
  ip_sheet_ = Add(K::Sheet, "?SHEETIPFILTER", "", {kX, 30, 284, 254}, page);
  const int s = Add(K::Tab, "?TabSMTPFilter", " SMTP Server IP Address Filter", {}, ip_sheet_);
  const int pop = Add(K::Tab, "?TabPOPFilter", " POP Server IP Address Filter", {}, ip_sheet_);
  const int x = kX + 6;
  Bind(Add(K::Check, "?DupOptions:IPRulesSMTPDefault", " By Defa&ult Set Access to Incoming Only",
           {x, 50, 158, 10}, s),
       &d.IPRulesSMTPDefault);
  Add(K::Prompt, "?Recommended", "(Strongly recommended)", {x + 160, 50, 102, 10}, s);
  Bind(Add(K::Check, "?DupOptions:IpAutoBlock",
           " Use Automatic IP Blocking (helps block random address spam)", {x, 62, 256, 10}, s),
       &d.IPAutoBlock);
  Bind(Add(K::Check, "?DupOptions:SMTPAuth", " Allow SMTP &Authentication", {x, 74, 200, 10}, s),
       &d.SMTPAuth);
  Add(K::Prompt, "?SMTPExceptions", "Exceptions List:", {x, 90, 80, 10}, s);
  smtp_rules_ = AddList(SharedList::SMTPRules, {x, 102, 216, 172}, s);
  const char* const smtp[3] = {"?SMTPIPNew", "?SMTPIPProperties", "?SMTPIPDelete"};
  ListButtons(smtp, {x + 222, 102, 0, 0}, s);
  Bind(Add(K::Check, "?DupOptions:IPRulesPOPDefault", " By Defa&ult Set Access to Blocked",
           {x, 50, 200, 10}, pop),
       &d.IPRulesPOPDefault);
  Add(K::Prompt, "?POPExceptions", "Exceptions List:", {x, 66, 80, 10}, pop);
  pop_rules_ = AddList(SharedList::POPRules, {x, 78, 216, 196}, pop);
  const char* const popb[3] = {"?POPIPNew", "?POPIPProperties", "?POPIPDelete"};
  ListButtons(popb, {x + 222, 78, 0, 0}, pop);

  const int common =
      Add(K::Group, "?GroupCommon", " Commonly Allowed Settings ", {kX + 290, 30, 134, 150}, page);
  Add(K::Prompt, "?Common1", "127.0.0.1 to 127.255.255.255 used for mail sent to and from this machine.",
      {kX + 294, 44, 126, 30}, common);
  Add(K::Prompt, "?Common2",
      "192.168.0.0 to 192.168.255.255 common address for a LAN (office or home network).",
      {kX + 294, 78, 126, 40}, common);
  Add(K::Prompt, "?Common3",
      "10.0.0.0 to 10.255.255.255 common address range for WANs (larger internal networks).",
      {kX + 294, 122, 126, 40}, common);
  our_ip_list_ = Add(K::Prompt, "?OURIPLIST", "", {kX + 290, 188, 134, 60}, page);
}

}  // namespace ui
