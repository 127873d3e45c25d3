// The main window's controls, in declaration order (which gives their field numbers): the menu
// bar, the banner, and the sheet of seven tabs with the status, tools and log pages.
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"

namespace server {

namespace {

using K = rt::ControlKind;

// Both "Don't Hang Up" check boxes show the one global.
void BindDontHangUp(rt::Window& w, int feq) {
  w.Bind(
      feq, [] { return std::string(globalDUN_DontHangUp.load() ? "1" : "0"); },
      [](const std::string& v) { globalDUN_DontHangUp = v == "1" ? 1 : 0; });
}

}  // namespace

void MainWindow::Declare() {
  Fields& f = *f_;
  const int bar = Add(K::Menubar, "?MENUBAR");
  const int file = Add(K::Menu, "?FILE", "&File", {}, bar);
  f.FILESENDTOTRAY = Add(K::Item, "?FILESENDTOTRAY", "Send To &Tray", {}, file);
  f.FILECHANGEPASSWORD = Add(K::Item, "?FILECHANGEPASSWORD", "Change &Password...", {}, file);
  Add(K::Item, "?FILESEPARATOR", "", {}, file);
  f.FILEEXIT = Add(K::Item, "?FILEEXIT", "Exit && Shutdown No&w", {}, file);
  f.FILEGRACEFULLYEXIT =
      Add(K::Item, "?FILEGRACEFULLYEXIT", "E&xit && Shutdown Gracefully", {}, file);

  const int tools = Add(K::Menu, "?TOOLS", "&Tools", {}, bar);
  f.TOOLSGO = Add(K::Item, "?TOOLSGO", "&Go", {}, tools);
  f.TOOLSHANGUP = Add(K::Item, "?TOOLSHANGUP", "&Hang Up", {}, tools);
  Add(K::Item, "?TOOLSSEPARATOR1", "", {}, tools);
  f.TOOLSSENDNOW = Add(K::Item, "?TOOLSSENDNOW", "&Send Now", {}, tools);
  f.TOOLSCOLLECTNOW = Add(K::Item, "?TOOLSCOLLECTNOW", "&Collect Now", {}, tools);
  f.TOOLSSTOPSENDING = Add(K::Item, "?TOOLSSTOPSENDING", "Stop Sending", {}, tools);
  f.TOOLSSTOPCOLLECTING = Add(K::Item, "?TOOLSSTOPCOLLECTING", "Stop Collecting", {}, tools);
  Add(K::Item, "?TOOLSSEPARATOR2", "", {}, tools);
  f.TOOLSEDITMAILBOXEMAILS =
      Add(K::Item, "?TOOLSEDITMAILBOXEMAILS", "View/Edit &MailBox Emails...", {}, tools);
  f.TOOLSEDITOUTBOXEMAILS =
      Add(K::Item, "?TOOLSEDITOUTBOXEMAILS", "View/Edit &Outbox Emails...", {}, tools);
  f.TOOLSCHECKANTIVIRUSSOFTWARE =
      Add(K::Item, "?TOOLSCHECKANTIVIRUSSOFTWARE", "Check Anti-&Virus Software...", {}, tools);
  f.TOOLSSECONDARYSERVERSETTINGSCREATOR = Add(K::Item, "?TOOLSSECONDARYSERVERSETTINGSCREATOR",
                                              "Secondary Server Settings C&reator...", {}, tools);
  const int transactions = Add(K::Menu, "?TOOLSTRANSACTIONS", "T&ransaction Logs", {}, tools);
  f.TOOLSVIEWTRANSACTIONLOGS =
      Add(K::Item, "?TOOLSVIEWTRANSACTIONLOGS", "&View Transaction Logs", {}, transactions);
  f.TOOLSHIDETRANSACTIONLOGS =
      Add(K::Item, "?TOOLSHIDETRANSACTIONLOGS", "&Hide Transaction Logs", {}, transactions);
  f.TOOLSCLEARTRANSACTIONLOGS =
      Add(K::Item, "?TOOLSCLEARTRANSACTIONLOGS", "&Clear Transaction Logs", {}, transactions);
  const int services = Add(K::Menu, "?TOOLSSERVICES", "S&ervices", {}, tools);
  f.TOOLSSERVICESINSTALLANDSTARTASSERVICE = Add(K::Item, "?TOOLSSERVICESINSTALLANDSTARTASSERVICE",
                                                "Install && &Start as Service", {}, services);
  f.TOOLSSERVICESINSTALLASSERVICE =
      Add(K::Item, "?TOOLSSERVICESINSTALLASSERVICE", "&Install as Service", {}, services);
  f.TOOLSSERVICESREMOVEASSERVICE =
      Add(K::Item, "?TOOLSSERVICESREMOVEASSERVICE", "&Remove as Service", {}, services);
  const int advanced = Add(K::Menu, "?TOOLSADVANCED", "Ad&vanced", {}, tools);
  f.TOOLSADVANCEDFORCEALLTOSENDNEXTTIME = Add(K::Item, "?TOOLSADVANCEDFORCEALLTOSENDNEXTTIME",
                                              "&Force All To Send Next Time", {}, advanced);
  f.TOOLSVIEWDNSMXLOOKUPS =
      Add(K::Item, "?TOOLSVIEWDNSMXLOOKUPS", "View DNS M&X Lookups...", {}, advanced);
  f.TOOLSWIRELACESTATISTICS =
      Add(K::Item, "?TOOLSWIRELACESTATISTICS", "Wirelace &Statistics...", {}, advanced);
  f.TOOLSADVANCEDCRITICALSECTIONTESTFAIL = Add(K::Item, "?TOOLSADVANCEDCRITICALSECTIONTESTFAIL",
                                               "Critical Section Test (Fail)", {}, advanced);
  f.TOOLSADVANCEDREREADXMLFILES = Add(K::Item, "?TOOLSADVANCEDREREADXMLFILES",
                                      "ReRead XML Files (when next idle)", {}, advanced);
  f.TOOLSADVANCEDREREADEMLFILES = Add(K::Item, "?TOOLSADVANCEDREREADEMLFILES",
                                      "ReRead EML Files (when next idle)", {}, advanced);
  const int wizards = Add(K::Menu, "?TOOLSWIZARDS", "&Wizards", {}, tools);
  f.TOOLSWIZARD = Add(K::Item, "?TOOLSWIZARD", "Configuration &Wizard...", {}, wizards);
  f.TOOLSEMAILCLIENTSETUPWIZARD =
      Add(K::Item, "?TOOLSEMAILCLIENTSETUPWIZARD", "&Email Client Setup Wizard...", {}, wizards);
  f.TOOLSWIZARDSCHECKSERVER =
      Add(K::Item, "?TOOLSWIZARDSCHECKSERVER", "&Check Server...", {}, wizards);
  Add(K::Item, "?TOOLSSEPARATOR3", "", {}, tools);
  f.TOOLSOPTIONS = Add(K::Item, "?TOOLSOPTIONS", "&Options...", {}, tools);

  const int help = Add(K::Menu, "?FILEHELP", "&Help", {}, bar);
  f.HELPHELPCONTENTS = Add(K::Item, "?HELPHELPCONTENTS", "&Help Contents", {}, help);
  const int help_wizards = Add(K::Menu, "?HELPWIZARDS", "&Wizards", {}, help);
  f.HELPWIZARD = Add(K::Item, "?HELPWIZARD", "Configuration &Wizard...", {}, help_wizards);
  f.HELPEMAILCLIENTSETUPWIZARD = Add(K::Item, "?HELPEMAILCLIENTSETUPWIZARD",
                                     "&Email Client Setup Wizard...", {}, help_wizards);
  f.HELPWIZARDSCHECKSERVER =
      Add(K::Item, "?HELPWIZARDSCHECKSERVER", "&Check Server...", {}, help_wizards);
  f.HELPSEPARATOR = Add(K::Item, "?HELPSEPARATOR", "", {}, help);
  f.HELPDEVEVUDIZEVWEBPAGE =
      Add(K::Item, "?HELPDEVEVUDIZEVWEBPAGE", "Devev Udizev &Web Page...", {}, help);
  f.HELPORVENDALEWEBPAGE = Add(K::Item, "?HELPORVENDALEWEBPAGE", "&Tarnbeck Web Page...", {}, help);
  Add(K::Item, "?HELPSEPARATOR2", "", {}, help);
  // Ticked while tip editing is on (a supervisor turns it on and off).
  f.HELPEDITTIPS = Add(K::Item, "?HELPEDITTIPS", "Edit Help &Tips", {}, help);
  f.HELPABOUT = Add(K::Item, "?HELPABOUT", "&About...", {}, help);

  // The banner.
  f.PANEL1 = Add(K::Box, "?PANEL1", "", {0, 0, 456, 30});
  f.MAINBACK = Add(K::Image, "?MAINBACK", "", {0, 0, 456, 30});
  SetVisible(f.MAINBACK, false);
  f.LOGOCOMPANY = Add(K::Image, "?LOGOCOMPANY", "", {4, 2, 80, 26});
  f.LOGOAPP = Add(K::Image, "?LOGOAPP", "", {90, 2, 26, 26});
  f.TITLENAME = Add(K::String, "?TITLENAME", "", {120, 3, 170, 12});
  f.AD = Add(K::String, "?AD", "", {120, 17, 170, 10});
  f.VERSION = Add(K::String, "?VERSION", "", {299, 20, 60, 10});
  f.URLPRODUCT = Add(K::Link, "?URLPRODUCT", "", {360, 4, 90, 10});
  f.IMAGESHUTDOWN = Add(K::Image, "?IMAGESHUTDOWN", "", {430, 8, 20, 20});
  SetPicture(f.IMAGESHUTDOWN, "~z_menu_exit.ico");
  SetTip(f.IMAGESHUTDOWN, "Exit && Shutdown Now");
  SetVisible(f.IMAGESHUTDOWN, false);

  // The sheet; its tabs stay hidden until the start-up event has loaded the store.
  f.TABWHOLELOT = Add(K::Sheet, "?TABWHOLELOT", "", {4, 34, 448, 268});
  f.TABSTATUS = Add(K::Tab, "?TABSTATUS", " Status ", {}, f.TABWHOLELOT);
  DeclareStatusTab(f.TABSTATUS);
  f.TABTOOLS = Add(K::Tab, "?TABTOOLS", " Tools ", {}, f.TABWHOLELOT);
  DeclareToolsTab(f.TABTOOLS);
  DeclareLogTabs(f.TABWHOLELOT);
  DeclareLayout();
}

void MainWindow::DeclareStatusTab(int tab) {
  Fields& f = *f_;
  f.MAILBOXESLIST2 = Add(K::List, "?MAILBOXESLIST2", "", {10, 50, 200, 150}, tab);
  Modify(f.MAILBOXESLIST2, [](rt::Control& c) {
    c.columns = {{"", 12, false, true}, {"MailBox", 100}, {"Emails", 40, true}, {"KB", 40, true}};
  });
  Add(K::Prompt, "?PROMPTSEND", "Sending:", {218, 50, 50, 10}, tab);
  // The send and collect summaries take two lines ("Last  send  - <date time>  (<counts>)").
  f.STATUSSEND = Add(K::String, "?STATUSSEND", "", {218, 60, 226, 18}, tab);
  f.PROGRESSSEND = Add(K::Progress, "?PROGRESSSEND", "", {218, 80, 226, 8}, tab);
  SetRange(f.PROGRESSSEND, 0, 1000);
  Add(K::Prompt, "?PROMPTCOLLECT", "Collecting:", {218, 92, 50, 10}, tab);
  f.STATUSCOLLECT = Add(K::String, "?STATUSCOLLECT", "", {218, 102, 226, 18}, tab);
  f.PROGRESSCOLLECT = Add(K::Progress, "?PROGRESSCOLLECT", "", {218, 122, 226, 8}, tab);
  SetRange(f.PROGRESSCOLLECT, 0, 1000);
  f.DIALUPSTATUS = Add(K::String, "?DIALUPSTATUS", "", {218, 134, 226, 10}, tab);
  f.GLOBALDUN_DONTHANGUP =
      Add(K::Check, "?GLOBALDUN_DONTHANGUP", " &Don't Hang Up This Time", {218, 146, 120, 10}, tab);
  f.TIMEOUT = Add(K::String, "?TIMEOUT", "", {340, 146, 50, 10}, tab);
  f.HANGUP1 = Add(K::Button, "?HANGUP1", "Hang &Up", {394, 144, 50, 14}, tab);
  SetVisible(f.HANGUP1, false);
  f.SMTPCONNECTIONSSTATUS = Add(K::String, "?SMTPCONNECTIONSSTATUS", "", {218, 146, 226, 10}, tab);
  f.POPCONNECTIONSSTATUS = Add(K::String, "?POPCONNECTIONSSTATUS", "", {218, 158, 226, 10}, tab);
  f.GO = Add(K::Button, "?GO", "Send && Collect", {344, 180, 100, 16}, tab);
  Modify(f.GO, [](rt::Control& c) { c.is_default = true; });
  Add(K::Prompt, "?PROMPTSUMMARY", "Transaction Summary", {10, 204, 120, 10}, tab);
  f.GLOBALLOGDATA = Add(K::Text, "?GLOBALLOGDATA", "", {10, 214, 434, 82}, tab);
  Modify(f.GLOBALLOGDATA, [](rt::Control& c) { c.readonly = true; });
  BindDontHangUp(*this, f.GLOBALDUN_DONTHANGUP);
}

void MainWindow::DeclareToolsTab(int tab) {
  Fields& f = *f_;
  f.GO2 = Add(K::Button, "?GO2", "Send && Collect", {10, 54, 110, 16}, tab);
  f.SENDNOW = Add(K::Button, "?SENDNOW", "&Send Now", {10, 76, 110, 16}, tab);
  f.COLLECTNOW = Add(K::Button, "?COLLECTNOW", "&Collect Now", {10, 98, 110, 16}, tab);
  f.DIALNOW = Add(K::Button, "?DIALNOW", "&Dial Now", {10, 120, 110, 16}, tab);
  f.HANGUP = Add(K::Button, "?HANGUP", "Hang &Up", {10, 142, 110, 16}, tab);
  // Nothing to hang up until a line is found up (the dial-up watch enables both).
  SetEnabled(f.HANGUP, false);
  SetEnabled(f.TOOLSHANGUP, false);
  f.GDUNDONTHANGUP2 =
      Add(K::Check, "?GDUNDONTHANGUP2", " &Don't Hang Up This Time", {130, 144, 120, 10}, tab);
  f.DIALUPSTATUS2 = Add(K::String, "?DIALUPSTATUS2", "", {130, 122, 300, 10}, tab);
  f.OPTIONS = Add(K::Button, "?OPTIONS", "&Options...", {10, 170, 110, 16}, tab);
  f.BUTTONHELP = Add(K::Button, "?BUTTONHELP", "&Help", {10, 192, 110, 16}, tab);
  BindDontHangUp(*this, f.GDUNDONTHANGUP2);
}

void MainWindow::DeclareLogTabs(int sheet) {
  Fields& f = *f_;
  const rt::Rect area{10, 50, 434, 246};
  // Wide enough for a date ("28 Sep 2026"), a time and each header in the console's fonts; a
  // longer text is cut (the console shows it whole under the pointer).
  auto log_columns = [](rt::Control& c) {
    c.columns = {{"Date", 60}, {"Time", 46}, {"Text", 220}, {"IP", 60}, {"From", 80}, {"To", 80}};
  };
  f.TABSEND = Add(K::Tab, "?TABSEND", " Sending Log ", {}, sheet);
  f.LISTSENDLOG = Add(K::List, "?LISTSENDLOG", "", area, f.TABSEND);
  Modify(f.LISTSENDLOG, [](rt::Control& c) {
    c.columns = {{"Date", 60}, {"Time", 46},  {"Thread", 38}, {"Text", 200}, {"From", 80},
                 {"To", 80},   {"Email", 32}, {"Server", 80}, {"IP", 60}};
  });
  f.TABCOLLECT = Add(K::Tab, "?TABCOLLECT", " Collecting Log ", {}, sheet);
  f.GLOBALPOPCLIENTLOG = Add(K::Text, "?GLOBALPOPCLIENTLOG", "", area, f.TABCOLLECT);
  f.TABDIALUP = Add(K::Tab, "?TABDIALUP", " Dial-Up Log ", {}, sheet);
  f.GLOBALDUNLOG = Add(K::Text, "?GLOBALDUNLOG", "", area, f.TABDIALUP);
  f.TABINCOMING = Add(K::Tab, "?TABINCOMING", " SMTP Server Log ", {}, sheet);
  f.GSMTPSERVERLOG = Add(K::List, "?GSMTPSERVERLOG", "", area, f.TABINCOMING);
  Modify(f.GSMTPSERVERLOG, log_columns);
  f.TABOUTGOING = Add(K::Tab, "?TABOUTGOING", " POP3 Server Log ", {}, sheet);
  f.GLOBALPOPSERVERLOG = Add(K::Text, "?GLOBALPOPSERVERLOG", "", area, f.TABOUTGOING);
  for (int text : {f.GLOBALPOPCLIENTLOG, f.GLOBALDUNLOG, f.GLOBALPOPSERVERLOG})
    Modify(text, [](rt::Control& c) { c.readonly = true; });
}

}  // namespace server
