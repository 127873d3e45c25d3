// The declarations of the options window: its nine tabs and the buttons below them. Option
// controls are bound to the thread's DupOptions.
#include "core/brand.h"
#include "core/lock.h"
#include "core/options.h"
#include "ui/property_dialogs.h"
#include "ui/tools_options.h"

namespace ui {
namespace {

using K = rt::ControlKind;
core::OptionsRecord& D() {
  return core::DupOptions;
}

}  // namespace

void OptionsWindow::Declare() {
  // The heading between the window's two pictures.
  SetPicture(Add(K::Image, "?Image3", "", {6, 3, 16, 16}), "~z_Options.ico");
  Add(K::String, "?TOOLSOPTIONS", "", {26, 6, 300, 12});
  SetPicture(Add(K::Image, "?Image4", "", {448, 3, 16, 16}), "~z_Options.ico");
  sheet_ = Add(K::Sheet, "?TabWholeLot", "", {4, 22, 462, 272});
  tab_info_ = Add(K::Tab, "?TabInfo", " Info", {}, sheet_);
  const int connection = Add(K::Tab, "?TabConnection", " Connection", {}, sheet_);
  const int send = Add(K::Tab, "?TabSending", " Send", {}, sheet_);
  const int collect = Add(K::Tab, "?TabReceiving", " Collect ", {}, sheet_);
  const int domains = Add(K::Tab, "?TabDomains", " Domains", {}, sheet_);
  const int mailboxes = Add(K::Tab, "?TabMailBoxes", " MailBoxes", {}, sheet_);
  const int aliases = Add(K::Tab, "?TabAliases", " Aliases", {}, sheet_);
  const int ip = Add(K::Tab, "?TabIP", " IP Address Filter ", {}, sheet_);
  const int extra = Add(K::Tab, "?TabExtra", " Extra ", {}, sheet_);
  DeclareInfo(tab_info_);
  DeclareConnection(connection);
  DeclareSend(send);
  DeclareCollect(collect);
  DeclareDomains(domains);
  DeclareMailBoxes(mailboxes);
  DeclareAliases(aliases);
  DeclareIP(ip);
  DeclareExtra(extra);
  help_ = Add(K::Button, "?ButtonHelp", "&Help", {6, 300, 50, 14});
  ok_ = Add(K::Button, "?OK", "OK", {304, 300, 50, 14});
  cancel_ = Add(K::Button, "?Cancel", "Cancel", {358, 300, 50, 14});
  apply_ = Add(K::Button, "?Apply", "Appl&y", {412, 300, 50, 14});
  DeclareTips();
}

// The text shown when the pointer rests on a control; a line break where the tip breaks its line.
void OptionsWindow::DeclareTips() {
  const char* const kNew = "Create new entry";
  const char* const kEdit = "Edit the currently selected entry";
  const std::pair<const char*, const char*> tips[] = {
      {"?Option3:Radio1", "Tick here if you have a permanent connection"},
      {"?gConnectionType:Radio2", "Tick here if you dial-up to the Internet"},
      {"?DupOptions:DUN_OutSideLine",
       "If you need to dial a zero to get an outside line enter \"0,\" in here (without the "
       "quotes)"},
      {"?DupOptions:DUN_UserName", "Your dial-up login (user) name"},
      {"?DupOptions:DUN_Password", "Your dial-up password"},
      {"?DupOptions:DUN_Timeout",
       "If no activity has occurred for this length of time \nthe connection will close (use 0 "
       "to disable this \nfeature)"},
      {"?DupOptions:SendAllowImmediate",
       "Allows emails received by the SMTP Server that \ngo into the Outbox to be send "
       "immediately."},
      {"?NewDunEntry", "Create a new dial up networking entry"},
      {"?DUNSettings", "Edit the settings for this dial up entry"},
      {"?UseSelectedEntryDefaults",
       "Press here to copy the default telephone number \netc. from the Dial-Up entry you chose "
       "above"},
      {"?ScheduleNew", kNew},
      {"?ScheduleProperties", "Edit currently selected entry"},
      {"?ScheduleDelete", "Delete currently selected entry"},
      {"?CollectsNew", kNew},
      {"?CollectsProperties", kEdit},
      {"?CollectsDelete", "Delete the currently selected entry"},
      {"?SendType:Radio1:2",
       "Emails will be sent directly to the recipients (using \nMX records). Recommended if you "
       "have a \npermanent connection."},
      {"?SendType:Radio1:3",
       "Sends all your outgoing email to another email \nserver. Recommended for Dial-Up "
       "connections, \nas it is quicker."},
      {"?DupOptions:DNSAlwaysAddDefaults",
       "Uses the TCP/IP default DNS servers settings \non this machine servers each time emails "
       "are \nsent using Direct MX sending."},
      {"?DupOptions:SendRelayServer",
       "Put the hostname or IP address of the SMTP \nServer you want the outgoing email to be "
       "sent \nto here"},
      {"?DupOptions:SendRelayPort", "Port number (usually 25)"},
      {"?DNSUp", "Move selected entry up the list"},
      {"?DNSDown", "Move selected entry down the list"},
      {"?DNSNew", kNew},
      {"?DNSProperties", kEdit},
      {"?DNSDelete", "Delete the currenly selected entry"},
      {"?AddDefaultDNSServers",
       "Adds the DNS Default Servers that are \nconfigured for this machine. If you are using "
       "\ndial-up, it's better to press this button when you \nare connected."},
      {"?DomNew", kNew},
      {"?DomProperties", "Edit the properties of the selected entry"},
      {"?DomDelete", "Delete the selected entry"},
      {"?LookUp1", "Enter an email address to lookup here"},
  };
  for (const auto& [use, tip] : tips)
    if (const int f = Feq(use)) SetTip(f, tip);
}

void OptionsWindow::DeclareInfo(int tab) {
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  Add(K::String, "?APPNAME", b.APPNAME.Str(), {16, 44, 300, 12}, tab);
  Add(K::String, "?VERSION", "", {16, 58, 300, 10}, tab);
  const int g = Add(K::Group, "?GroupInfo", " Tools Options Information ", {12, 76, 440, 78}, tab);
  Add(K::Prompt, "?InfoText1",
      "This window allows you to change your settings for this Devev Udizev. These settings "
      "include how the Devev Udizev is connected to the Internet, where to collect email from, "
      "how to send email and which Domains, Mailboxes and Aliases to administer.",
      {20, 88, 424, 30}, g);
  Add(K::Prompt, "?InfoText2",
      "Once you have made your changes please press either the OK or the Apply button. If you "
      "want to exit this window without saving your changes please press the Cancel button.",
      {20, 120, 424, 30}, g);
  const int logo = Add(K::Image, "?LogoCompany", "", {16, 164, 40, 40}, tab);
  SetPicture(logo, b.LOGOCOMPANY.Str());
  DeclareContacts(tab, 66, 166);
}

void OptionsWindow::DeclareConnection(int tab) {
  core::OptionsRecord& d = D();
  Add(K::Prompt, "?ConnectionPrompt", "This computer:", {16, 44, 60, 10}, tab);
  const int type = Add(K::Option, "?DupOptions:ConnectionType", "", {76, 40, 370, 26}, tab);
  Add(K::Radio, "?Option3:Radio1", " is Permanently &Connectioned to the Internet",
      {80, 43, 180, 10}, type);
  Add(K::Radio, "?gConnectionType:Radio2", " uses Dial &Up to Access the Internet",
      {80, 54, 180, 10}, type);
  Bind(type, &d.ConnectionType);

  const int dialup = Add(K::Group, "?GROUPDIALUP", " Dial Up ", {12, 70, 214, 48}, tab);
  Add(K::Prompt, "?DunPrompt", "Ch&oose a Dial Up:", {18, 82, 70, 10}, dialup);
  Add(K::DropList, "?ComboDunEntries", "", {88, 81, 132, 12}, dialup);
  Add(K::Button, "?NewDunEntry", "N&ew...", {18, 99, 40, 14}, dialup);
  Add(K::Button, "?DUNSettings", "&Settings...", {62, 99, 46, 14}, dialup);
  Add(K::Button, "?UseSelectedEntryDefaults", "Use Selected Entry De&faults", {112, 99, 108, 14},
      dialup);
  const int login = Add(K::Group, "?GroupLogin", " Login Details ", {232, 70, 222, 110}, tab);
  DeclareDialUpLogin(
      login, {236, 82, 74, 10}, 76,
      {"&Outside Line:", "Num&ber to Dial:", "User Na&me:", "Passwo&rd:", "Domain:"});
  // The domain shows 15 characters, its note beside it.
  const int domain = Feq("?DupOptions:DUN_Domain");
  Modify(domain, [](rt::Control& c) { c.pos.w = 64; });
  const rt::Rect at = Get(domain).pos;
  Add(K::Prompt, "?DomainNote", "(normally blank)", {at.x + 68, at.y + 1, 70, 10}, login);
  Bind(Add(K::Check, "?DupOptions:DUN_PostmasterGetsErrors",
           " Send an Email to the Postmaster on Dial-Up Errors", {12, 184, 220, 10}, tab),
       &d.DUN_PostmasterGetsErrors);

  // A permanent connection has no dial-up group: its group takes that place.
  const int perm = Add(K::Group, "?GROUPPERM", " Permanent Connection Advanced Options ",
                       {12, 70, 214, 80}, tab);
  const int interval = Add(K::Group, "?GROUPINTERVAL", "", {16, 80, 206, 30}, perm);
  Add(K::Prompt, "?IntervalHowOften",
      "&How often should email be sent and collected:", {20, 82, 198, 10}, interval);
  Add(K::Prompt, "?IntervalPrompt", "every", {20, 96, 24, 10}, interval);
  const int spin =
      Add(K::Spin, "?DupOptions:PermanentConnectionInterval", "", {46, 95, 50, 12}, interval);
  SetRange(spin, 0, 0, 60);
  Bind(spin, &d.PermanentConnectionInterval);
  Add(K::Prompt, "?SecondsPrompt", "seconds", {100, 96, 34, 10}, interval);
  minutes_ = Add(K::String, "?MINUTES", "", {136, 96, 80, 10}, interval);
  Bind(Add(K::Check, "?DupOptions:PermanentSchedule",
           " &Don't Use the Above Interval, Use the Schedule", {18, 117, 200, 10}, perm),
       &d.PermanentSchedule);
  Bind(Add(K::Check, "?DupOptions:SendAllowImmediate", " &Send Immediately (recommended)",
           {18, 132, 200, 10}, perm),
       &d.SendAllowImmediate);

  const int schedule = Add(K::Group, "?GROUPSCHEDULE", " Schedule ", {12, 198, 442, 90}, tab);
  const int stype = Add(K::Option, "?DupOptions:ScheduleType", "", {18, 208, 120, 24}, schedule);
  Add(K::Radio, "?Option1:Radio1", " &No Automatic Schedule", {20, 210, 110, 10}, stype);
  Add(K::Radio, "?Option1:Radio2", " &Automatic Schedule", {20, 221, 110, 10}, stype);
  Bind(stype, &d.ScheduleType);
  const int times = Add(K::Group, "?GROUPSCHEDULETIMES", "", {140, 206, 310, 78}, schedule);
  schedule_ = AddList(SharedList::Schedule, {144, 210, 130, 70}, times);
  ListButtons({"?ScheduleNew", "?ScheduleProperties", "?ScheduleDelete"}, {280, 210, 0, 0}, times);
  Add(K::Prompt, "?ScheduleHow",
      "Use the New button to add a new time, or select an item and press the Properties button "
      "to edit a time",
      {336, 210, 110, 60}, times);
}

void OptionsWindow::DeclareSend(int tab) {
  core::OptionsRecord& d = D();
  const int type = Add(K::Option, "?DupOptions:SendType", "", {12, 40, 220, 38}, tab);
  Add(K::Radio, "?SendType:Radio1", " Do&n't Send Emails", {16, 42, 200, 10}, type);
  Add(K::Radio, "?SendType:Radio1:2", " Use Direct (M&X) method for Sending Emails",
      {16, 53, 210, 10}, type);
  Add(K::Radio, "?SendType:Radio1:3", " Use &Relay method for Sending Emails", {16, 64, 200, 10},
      type);
  Bind(type, &d.SendType);
  const int pm = Add(K::Group, "?GroupPostmaster", " Send Errors &From (Postmaster address) ",
                     {236, 40, 218, 68}, tab);
  Add(K::Prompt, "?PMEmailPrompt", "&Email Address:", {242, 52, 56, 10}, pm);
  Bind(Add(K::Entry, "?DupOptions:PostMasterEmail", "", {300, 51, 148, 12}, pm),
       &d.PostMasterEmail);
  Add(K::Prompt, "?PMEmailExample", "e.g. postmaster@yourcompany.com", {300, 64, 148, 10}, pm);
  Add(K::Prompt, "?PMNamePrompt", "De&scription:", {242, 78, 56, 10}, pm);
  Bind(Add(K::Entry, "?DupOptions:PostMasterName", "", {300, 77, 148, 12}, pm), &d.PostMasterName);
  Add(K::Prompt, "?PMNameExample", "e.g. Postmaster at YourCompany", {300, 90, 148, 10}, pm);

  // Tabs inside the tab: the settings of each way of sending.
  const int sheet = Add(K::Sheet, "?SheetSendSettings", "", {12, 110, 442, 178}, tab);
  const int mx = Add(K::Tab, "?TabMXSettings", " MX Settings", {}, sheet);
  const int relay = Add(K::Tab, "?TabRelaySettings", " Relay Settings", {}, sheet);
  const int advanced = Add(K::Tab, "?TabAdvancedSettings", " Advanced Settings", {}, sheet);

  Add(K::Prompt, "?MXPrompt",
      "MX Sending requires details about your DNS Server configuration:", {20, 128, 420, 10}, mx);
  Add(K::Prompt, "?DNSHow",
      "Use the New button to add a new DNS entry, or select an item and press the Properties "
      "button to edit an entry",
      {20, 140, 420, 18}, mx);
  dns_ = AddList(SharedList::DNS, {20, 160, 150, 86}, mx);
  DeclareDNSButtons(mx, {176, 160, 50, 14});
  Add(K::Button, "?AddDefaultDNSServers", "&Add Default DNS Servers", {20, 252, 100, 14}, mx);
  Bind(Add(K::Check, "?DupOptions:DNSAlwaysAddDefaults", " A&lways Add Default DNS Servers",
           {126, 254, 150, 10}, mx),
       &d.DNSAlwaysAddDefaults);
  const int mx_adv =
      Add(K::Group, "?GroupMXAdvanced", " Advanced MX Sending Options", {232, 160, 220, 40}, mx);
  Bind(Add(K::Check, "?DupOptions:SendMXuseRelayServerOnFailSometimes",
           " &If MX Fails Pass Email onto Relay Server (Intelligently)", {236, 171, 214, 10},
           mx_adv),
       &d.SendMXUseRelayServerOnFailSometimes);
  Bind(Add(K::Check, "?DupOptions:SendMXuseRelayServerOnFailAlways",
           " If &MX Fails Pass Email onto Relay Server (Always)", {236, 184, 214, 10}, mx_adv),
       &d.SendMXUseRelayServerOnFailAlways);
  Add(K::Prompt, "?MXExplained",
      "When sending directly, the DNS servers are asked where each email is to be sent (the "
      "mail exchangers of its domain). The Configuration Wizard helps you set them. Enter them "
      "as IP numbers, e.g. 192.168.0.1.",
      {236, 206, 212, 40}, mx);

  Add(K::Prompt, "?RelayServerPrompt", "SMTP Ser&ver:", {20, 129, 50, 10}, relay);
  Bind(Add(K::Entry, "?DupOptions:SendRelayServer", "", {72, 128, 170, 12}, relay),
       &d.SendRelayServer);
  Add(K::Prompt, "?RelayPortPrompt", "Por&t:", {250, 129, 20, 10}, relay);
  Bind(Add(K::Entry, "?DupOptions:SendRelayPort", "", {272, 128, 40, 12}, relay), &d.SendRelayPort);
  Add(K::Prompt, "?RelayPortNote", "(Try 25)", {316, 129, 40, 10}, relay);
  const int relay_adv = Add(K::Group, "?GroupRelayAdvanced", " Advanced Relay Sending Options",
                            {18, 146, 428, 136}, relay);
  const int auth = Add(K::Group, "?GroupAuth", " Optional SMTP Server Authentication ",
                       {24, 158, 416, 56}, relay_adv);
  Add(K::Prompt, "?AuthNote",
      "Normally you don't need a login and password to send to a SMTP, but some relay servers "
      "do require it. (Default = leave blank).",
      {30, 168, 404, 18}, auth);
  Add(K::Prompt, "?RelayLoginPrompt", "Relay Server &Login:", {30, 191, 76, 10}, auth);
  Bind(Add(K::Entry, "?DupOptions:SendRelayLogin", "", {106, 190, 110, 12}, auth),
       &d.SendRelayLogin);
  Add(K::Prompt, "?RelayPasswordPrompt", "Relay Server &Password:", {222, 191, 90, 10}, auth);
  const int password =
      Add(K::Entry, "?DupOptions:SendRelayPassword", "", {314, 190, 110, 12}, auth);
  Bind(password, &d.SendRelayPassword);
  Modify(password, [](rt::Control& c) { c.password = true; });
  Bind(Add(K::Check, "?DupOptions:SendRelayEmailsDontSplit", " &Don't Split Outgoing Emails",
           {26, 222, 140, 10}, relay_adv),
       &d.SendRelayEmailsDontSplit);
  Add(K::Prompt, "?DontSplitNote",
      "(If you turn this option on, be sure to empty the outbox before changing to MX sending.)",
      {170, 220, 270, 18}, relay_adv);
  Bind(Add(K::Check, "?DupOptions:SendRelayPOPBeforeSMTP", " Use P&OP Before SMTP",
           {26, 246, 110, 10}, relay_adv),
       &d.SendRelayPOPBeforeSMTP);
  Add(K::Prompt, "?POPServerPrompt", "POP Server:", {140, 246, 44, 10}, relay_adv);
  Bind(
      Add(K::Entry, "?DupOptions:SendRelayPOPBeforeSMTPServer", "", {186, 245, 150, 12}, relay_adv),
      &d.SendRelayPOPBeforeSMTPServer);

  const int errors = Add(K::Group, "?GroupErrors", " Extra Errors Options (Optional)",
                         {18, 128, 428, 74}, advanced);
  Add(K::Prompt, "?ErrorsNote",
      "Emails that can't be sent will be returned back to the original sender. However if you "
      "wish for these emails also to be sent to other people use these options:",
      {24, 138, 416, 18}, errors);
  Bind(
      Add(K::Check, "?DupOptions:SMTPSendErrorsToPostmaster",
          " Copy all errors to the &postmaster and the orginal sender", {24, 160, 300, 10}, errors),
      &d.SMTPSendErrorsToPostmaster);
  Bind(Add(K::Check, "?DupOptions:SMTPSendErrorsToEmailAddress",
           " Copy errors to this e&mail address and the original sender", {24, 173, 240, 10},
           errors),
       &d.SMTPSendErrorsToEmailAddress);
  Bind(Add(K::Entry, "?DupOptions:SMTPErrorsToThisEmailAddress", "", {268, 172, 170, 12}, errors),
       &d.SMTPErrorsToThisEmailAddress);
  Add(K::Prompt, "?ThreadsPrompt", "Max Sending &Threads:", {20, 211, 92, 10}, advanced);
  const int threads = Add(K::Spin, "?DupOptions:SendMaxThreads", "", {114, 210, 40, 12}, advanced);
  // Only 1 to 5 can be typed, but the engine takes up to 20, so Options.xml may hold more: a
  // saved count outside the range is shown as it is and kept until the administrator types one.
  SetRange(threads, 1, 5);
  Bind(threads, &d.SendMaxThreads);
  Add(K::Prompt, "?HeloPrompt", "Hel&o:", {20, 229, 92, 10}, advanced);
  Bind(Add(K::Entry, "?DupOptions:SendHelo", "", {114, 228, 150, 12}, advanced), &d.SendHelo);
  Add(K::Prompt, "?HeloNote",
      "Your domain (e.g. example.com) or leave it blank to use the From Address' Domain "
      "(recommended)",
      {114, 244, 326, 18}, advanced);
}

void OptionsWindow::DeclareCollect(int tab) {
  const int type =
      Add(K::Option, "?DupOptions:CollectType", " Receiving Email Options", {12, 40, 442, 40}, tab);
  Add(K::Radio, "?CollectType:Radio1", " Do&n't Collect Emails", {20, 52, 200, 10}, type);
  Add(K::Radio, "?CollectType:Radio2", " &Collect Emails from Another Server", {20, 64, 200, 10},
      type);
  Bind(type, &D().CollectType);
  const int group =
      Add(K::Group, "?GROUPPOPSERVERSETTINGS", " POP Server Settings ", {12, 86, 442, 200}, tab);
  Add(K::Prompt, "?CollectsNote",
      "Use the New button to add a new POP Server, or select an item and press the Properties "
      "button to edit an entry",
      {20, 98, 420, 18}, group);
  collects_ = AddList(SharedList::Collects, {20, 120, 340, 160}, group);
  ListButtons({"?CollectsNew", "?CollectsProperties", "?CollectsDelete"}, {368, 120, 0, 0}, group);
}

void OptionsWindow::DeclareDomains(int tab) {
  const int g = Add(K::Group, "?GroupDomains", " Do&mains ", {12, 40, 442, 246}, tab);
  DeclareDomainList(g, 20, 54);
}

void OptionsWindow::DeclareMailBoxes(int tab) {
  const int g = Add(K::Group, "?GroupMailBoxes", " &MailBoxes ", {12, 40, 442, 246}, tab);
  DeclareMailBoxList(g, 20, 54, "?MailBoxesProperties",
                     "* Deletes && Renames are Saved immediately.");
}

void OptionsWindow::DeclareAliases(int tab) {
  const int g = Add(K::Group, "?GroupAliases", " Al&iases ", {12, 40, 442, 246}, tab);
  aliases_ = AddList(SharedList::Aliases, {20, 54, 300, 160}, g);
  ListButtons({"?AliasesNew", "?AliasesProperties", "?AliasesDelete"}, {328, 54, 0, 0}, g,
              {&al_new_, &al_edit_, &al_delete_});
  SetPicture(Add(K::Image, "?ImageAliases", "", {396, 54, 32, 32}, g), "~z_Alias.ico");
  Add(K::Prompt, "?AliasesText1",
      "Aliases are pseudo email addresses that map to a mailbox. Each mailbox may have many "
      "aliases.",
      {328, 110, 120, 48}, g);
  Add(K::Prompt, "?AliasesText2",
      "For example: john@example.com and john@example.net to john; *@example.com catches every "
      "other address of the domain.",
      {328, 160, 120, 48}, g);
  Add(K::Prompt, "?AliasesNote", "Note: You must have at least one postmaster alias.",
      {328, 208, 120, 18}, g);
  Add(K::Prompt, "?AliasesHow",
      "To add a new alias, please press the New button, or select an item from the list to edit "
      "it",
      {20, 220, 300, 18}, g);
  alias_warning_ = Add(K::String, "?ALIASESWARNING", "", {20, 244, 420, 10}, g);
}

void OptionsWindow::DeclareIP(int tab) {
  core::OptionsRecord& d = D();
  ip_sheet_ = Add(K::Sheet, "?SheetIPFilter", "", {12, 40, 300, 200}, tab);
  tab_smtp_filter_ = Add(K::Tab, "?TabSMTPFilter", " SMTP Server IP Address Filter", {}, ip_sheet_);
  const int pop = Add(K::Tab, "?TabPOPFilter", " POP Server IP Address Filter", {}, ip_sheet_);
  const int s = tab_smtp_filter_;
  Bind(Add(K::Check, "?DupOptions:IPRulesSMTPDefault", " By Defa&ult Set Access to Incoming Only",
           {18, 58, 176, 10}, s),
       &d.IPRulesSMTPDefault);
  Add(K::Prompt, "?Recommended", "(Strongly recommended)", {196, 58, 106, 10}, s);
  Bind(Add(K::Check, "?DupOptions:IpAutoBlock",
           " Use &Automatic IP Blocking (helps block random address spam)", {18, 70, 288, 10}, s),
       &d.IPAutoBlock);
  Bind(Add(K::Check, "?DupOptions:SMTPAuth", " Allow SMTP &Authentication", {18, 82, 200, 10}, s),
       &d.SMTPAuth);
  Add(K::Prompt, "?SMTPFilterText",
      "The IP Filter for the SMTP Server will prevent unauthorised people from sending emails "
      "(or spam) through your email server. This is also known as turning off relaying (i.e. "
      "you prevent others from relaying their emails via this server).",
      {18, 94, 288, 38}, s);
  Add(K::Prompt, "?SMTPExceptions", "E&xceptions List:", {18, 134, 80, 10}, s);
  smtp_rules_ = AddList(SharedList::SMTPRules, {18, 146, 224, 88}, s);
  Add(K::Button, "?SMTPIPNew", "Ne&w", {248, 146, 58, 14}, s);
  Add(K::Button, "?SMTPIPProperties", "&Edit", {248, 164, 58, 14}, s);
  Add(K::Button, "?ButtonDeleteAutoBlocks", "Del Auto Blocks", {248, 182, 58, 14}, s);
  Add(K::Button, "?SMTPIPDelete", "&Delete", {248, 200, 58, 14}, s);
  Bind(Add(K::Check, "?DupOptions:IPRulesPOPDefault", " By Defa&ult Set Access to Blocked",
           {18, 58, 200, 10}, pop),
       &d.IPRulesPOPDefault);
  Add(K::Prompt, "?POPExceptions", "E&xceptions List:", {18, 72, 80, 10}, pop);
  pop_rules_ = AddList(SharedList::POPRules, {18, 84, 224, 110}, pop);
  Add(K::Prompt, "?POPFilterText",
      "The IP Filter for the POP Server will prevent unauthorised computers from being able to "
      "connect to this server. This is a less serious issue as email accounts have a password.",
      {18, 198, 288, 38}, pop);
  ListButtons({"?POPIPNew", "?POPIPProperties", "?POPIPDelete"}, {248, 84, 58, 0}, pop);
  // How the filter works, under both filters' tabs.
  Add(K::Prompt, "?IPText2",
      "This process is setup as follows: You set a default behaviour (normally to disallow all "
      "IP addresses) and then you specify exceptions to the default (ie you allow IP addresses "
      "- for instance the computers in your office)",
      {14, 244, 296, 40}, tab);

  Add(K::Prompt, "?IPText1",
      "An IP Address filter is used to protect your email system by disallowing other "
      "computers access to your emails, whilst on the Internet.",
      {318, 42, 136, 46}, tab);
  const int common =
      Add(K::Group, "?GroupCommon", " Commonly Allowed Settings ", {316, 90, 138, 142}, tab);
  Add(K::Prompt, "?Common1", "127.0.0.1 to 127.255.255.255 used for mail sent to and from this machine.",
      {320, 100, 130, 30}, common);
  Add(K::Prompt, "?Common2",
      "192.168.0.0 to 192.168.255.255 common address for a LAN. (office or home internal "
      "network).",
      {320, 132, 130, 30}, common);
  Add(K::Prompt, "?Common3",
      "10.0.0.0 to 10.255.255.255 common address range for WANs. (larger internal networks).",
      {320, 164, 130, 30}, common);
  Add(K::Prompt, "?CommonOwn",
      "You can add your own list of IP addresses that you trust should this become necessary.",
      {320, 196, 130, 30}, common);
  our_ip_list_ = Add(K::Prompt, "?OURIPLIST", "", {318, 236, 136, 48}, tab);
}

void OptionsWindow::DeclareExtra(int tab) {
  core::OptionsRecord& d = D();
  const int sheet = Add(K::Sheet, "?Sheet4", "", {12, 40, 442, 246}, tab);
  const int lookup = Add(K::Tab, "?TabLookupTest", " Lookup Test ", {}, sheet);
  const int advanced = Add(K::Tab, "?TabAdvanced", " Advanced ", {}, sheet);
  const int g =
      Add(K::Group, "?GroupLookup", " Test Email Address Lookup ", {18, 58, 430, 222}, lookup);
  Add(K::Prompt, "?LookUpPrompt", "Look &Up:", {24, 71, 36, 10}, g);
  Add(K::Entry, "?LookUp1", "", {62, 70, 200, 12}, g);
  Add(K::Button, "?Lookup", "&Lookup", {268, 69, 50, 14}, g);
  Add(K::Button, "?Lookup2", "Lookup 2", {322, 69, 50, 14}, g);
  Add(K::Prompt, "?LookupNote",
      "Performs a lookup on the email address to see which mailbox the email address will end "
      "up in.",
      {24, 88, 418, 10}, g);
  const int feedback = Add(K::Text, "?Feedback", "", {24, 102, 418, 172}, g);
  Modify(feedback, [](rt::Control& c) { c.readonly = true; });

  Add(K::Prompt, "?AdvancedNote",
      "These are advanced options - all the default values work fine so you don't have to "
      "change anything here unless you want to.",
      {18, 58, 430, 18}, advanced);
  const int opts =
      Add(K::Group, "?GroupAdvanced", " Advanced Options ", {18, 78, 210, 106}, advanced);
  struct Check {
    const char* use;
    const char* text;
    int32_t* field;
  };
  const Check checks[] = {
      {"?DupOptions:ExtraDontHideOnStartUp", " &Don't Hide On Start Up", &d.ExtraDontHideOnStartUp},
      {"?DupOptions:TipsDisabled", " Disable &Tip of the Day", &d.TipsDisabled},
      {"?DupOptions:logsshowdetailedlogs", " E&xtra Detail in Logs", &d.LogsShowDetailedLogs},
      {"?DupOptions:ExtraLogToDebugView", " &Log To Debug View", &d.ExtraLogToDebugView},
      {"?GPFFlag", " &Send GPFs via Email to Support", &d.GPFSENDEMAIL},
      {"?DupOptions:VirusNoWarning", " No '&Virus Suspected' Warnings", &d.VirusNoWarning}};
  int y = 90;
  for (const Check& c : checks) {
    Bind(Add(K::Check, c.use, c.text, {24, y, 200, 10}, opts), c.field);
    y += 13;
    // The crash report by mail needs a debug build: said under its box.
    if (c.field == &d.GPFSENDEMAIL) {
      Add(K::Prompt, "?GPFFlagNote", "(Requires a Debug Version)", {36, y - 2, 180, 10}, opts);
      y += 9;
    }
  }
  const int gpf = Add(K::Group, "?GroupGPF", " GPF Test ", {236, 78, 212, 106}, advanced);
  Add(K::Button, "?ButtonGPF", "GPF Now", {242, 90, 50, 14}, gpf);
  Add(K::Prompt, "?GPFWarning",
      "Warning. This will crash this application. And any unsaved settings will be lost.",
      {242, 108, 200, 28}, gpf);
  Add(K::Prompt, "?GPFNote", "Please don't report this GPF (We know it works).",
      {242, 140, 200, 28}, gpf);
  const int server =
      Add(K::Group, "?GroupServer", " SMTP Server Advanced Options ", {18, 188, 430, 94}, advanced);
  Add(K::Prompt, "?SMTPIPPrompt", "SMTP Server IP:", {24, 201, 60, 10}, server);
  smtp_ip_ = Add(K::DropCombo, "?SMTPIPList", "", {86, 200, 100, 12}, server);
  Bind(smtp_ip_, &d.SMTPSERVERIP);
  Add(K::Prompt, "?SMTPPortPrompt", "SMTP Port:", {196, 201, 44, 10}, server);
  const int smtp_port = Add(K::Spin, "?DupOptions:SMTPServerPort", "", {242, 200, 50, 12}, server);
  // A port typed outside 7 to 32767 is refused before it reaches the options.
  SetRange(smtp_port, 7, 32767);
  Bind(smtp_port, &d.SMTPServerPort);
  Add(K::Prompt, "?SMTPPortNote", "(25 is the default)", {296, 201, 80, 10}, server);
  Add(K::Prompt, "?POPIPPrompt", "POP Server IP:", {24, 218, 60, 10}, server);
  pop_ip_ = Add(K::DropCombo, "?POPIPList", "", {86, 217, 100, 12}, server);
  Bind(pop_ip_, &d.POPSERVERIP);
  Add(K::Prompt, "?POPPortPrompt", "POP Port:", {196, 218, 44, 10}, server);
  const int pop_port = Add(K::Spin, "?DupOptions:POPServerPort", "", {242, 217, 50, 12}, server);
  SetRange(pop_port, 7, 32767);
  Bind(pop_port, &d.POPServerPort);
  Add(K::Prompt, "?POPPortNote", "(110 is the default)", {296, 218, 80, 10}, server);
  Add(K::Prompt, "?ServerIPNote",
      "Leave this as blank or All IPs or 0.0.0.0 to run the SMTP Server on all IP Addresses on "
      "this machine.",
      {24, 234, 418, 18}, server);
  Add(K::Prompt, "?ServerIPNote2",
      "Any changes to these settings will only take place next time this application is "
      "started.",
      {24, 254, 418, 18}, server);
}

}  // namespace ui
