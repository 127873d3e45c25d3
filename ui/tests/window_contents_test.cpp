// What the options window, the wizard and the property dialogs show: every label, caption, static
// text, tip and picture of their layouts is in the window's model, from which the console draws
// them. One table per window; a failure names each item that is missing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config_records.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"
#include "ui/property_dialogs.h"
#include "ui/tools_options.h"
#include "ui/wizard.h"

namespace {

enum class What {
  Text,       // a control's caption or value, a column header or a choice, exactly
  Within,     // part of a control's caption or value
  Tip,        // the tip of the control named
  Picture,    // the picture of the control named
  ColumnTip,  // the tip of a column header of the list named
};

struct Item {
  What what;
  const char* use;  // the control, for tips and pictures; "" for texts
  std::string text;
};

Item T(std::string text) {
  return {What::Text, "", std::move(text)};
}
Item In(std::string text) {
  return {What::Within, "", std::move(text)};
}
Item Tip(const char* use, std::string text) {
  return {What::Tip, use, std::move(text)};
}
Item Pic(const char* use, std::string picture) {
  return {What::Picture, use, std::move(picture)};
}
Item ColTip(const char* use, std::string text) {
  return {What::ColumnTip, use, std::move(text)};
}

bool Found(const rt::WindowInfo& w, const Item& item) {
  for (const rt::Control& c : w.controls) {
    switch (item.what) {
      case What::Text:
        if (c.text == item.text || c.value == item.text) return true;
        for (const rt::ListColumn& col : c.columns)
          if (col.header == item.text) return true;
        for (const std::string& choice : c.items)
          if (choice == item.text) return true;
        break;
      case What::Within:
        if (c.text.find(item.text) != std::string::npos ||
            c.value.find(item.text) != std::string::npos)
          return true;
        break;
      case What::Tip:
        if (c.use == item.use) return c.tip == item.text;
        break;
      case What::Picture:
        if (c.use == item.use) return c.picture == item.text;
        break;
      case What::ColumnTip:
        if (c.use != item.use) break;
        for (const rt::ListColumn& col : c.columns)
          if (col.tip == item.text) return true;
        return false;
    }
  }
  return false;
}

// The items of `items` the window lacks, one a line.
std::string Missing(const rt::WindowInfo& w, const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items)
    if (!Found(w, item)) out += std::string(item.use) + " \"" + item.text + "\"\n";
  return out;
}

// A property dialog, run on a thread of its own as its caller runs it, until its items show
// (some are set by its first events); the items it still lacks then.
template <class F>
std::string MissingInDialog(const std::string& procedure, F run, const std::vector<Item>& items) {
  const rt::ThreadNo t = rt::Start(run);
  int id = 0;
  std::string missing = "the dialog did not open";
  rt_test::Eventually([&] {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.procedure == procedure) {
        id = w.id;
        missing = Missing(w, items);
      }
    return id != 0 && missing.empty();
  });
  if (id) rt::InputToWindow(id, 0, rt::EVENT_CloseWindow, "", false);
  rt::Join(t, 5000);
  return missing;
}

const char* const kNewEntry = "Create new entry";

std::vector<Item> OptionsItems() {
  return {
      // The frame: tabs, buttons, the heading's pictures.
      T(" Info"),
      T(" Connection"),
      T(" Send"),
      T(" Collect "),
      T(" Domains"),
      T(" MailBoxes"),
      T(" Aliases"),
      T(" IP Address Filter "),
      T(" Extra "),
      T("&Help"),
      T("OK"),
      T("Cancel"),
      T("Appl&y"),
      Pic("?Image3", "~z_Options.ico"),
      Pic("?Image4", "~z_Options.ico"),
      // Info.
      T(" Tools Options Information "),
      T("This window allows you to change your settings for this Devev Udizev. These settings "
        "include how the Devev Udizev is connected to the Internet, where to collect email from, "
        "how to send email and which Domains, Mailboxes and Aliases to administer."),
      T("Once you have made your changes please press either the OK or the Apply button. If you "
        "want to exit this window without saving your changes please press the Cancel button."),
      T("Web:"),
      T("Email:"),
      T("Tel:"),
      T("Fax:"),
      // Connection.
      T("This computer:"),
      T(" is Permanently &Connectioned to the Internet"),
      Tip("?Option3:Radio1", "Tick here if you have a permanent connection"),
      T(" uses Dial &Up to Access the Internet"),
      Tip("?gConnectionType:Radio2", "Tick here if you dial-up to the Internet"),
      T(" Dial Up "),
      T("Ch&oose a Dial Up:"),
      T("N&ew..."),
      Tip("?NewDunEntry", "Create a new dial up networking entry"),
      T("&Settings..."),
      Tip("?DUNSettings", "Edit the settings for this dial up entry"),
      T("Use Selected Entry De&faults"),
      Tip("?UseSelectedEntryDefaults",
          "Press here to copy the default telephone number \netc. from the Dial-Up entry you "
          "chose above"),
      T(" Login Details "),
      T("&Outside Line:"),
      Tip("?DupOptions:DUN_OutSideLine",
          "If you need to dial a zero to get an outside line enter \"0,\" in here (without the "
          "quotes)"),
      T("Num&ber to Dial:"),
      T("User Na&me:"),
      Tip("?DupOptions:DUN_UserName", "Your dial-up login (user) name"),
      T("Passwo&rd:"),
      Tip("?DupOptions:DUN_Password", "Your dial-up password"),
      T("Domain:"),
      T("(normally blank)"),
      T("&Timeout (seconds):"),
      T("(e.g. 180 for 3 min)"),
      Tip("?DupOptions:DUN_Timeout",
          "If no activity has occurred for this length of time \nthe connection will close (use 0 "
          "to disable this \nfeature)"),
      T(" Send an Email to the Postmaster on Dial-Up Errors"),
      T(" Permanent Connection Advanced Options "),
      T("&How often should email be sent and collected:"),
      T("every"),
      T("seconds"),
      T(" &Don't Use the Above Interval, Use the Schedule"),
      T(" &Send Immediately (recommended)"),
      Tip("?DupOptions:SendAllowImmediate",
          "Allows emails received by the SMTP Server that \ngo into the Outbox to be send "
          "immediately."),
      T(" Schedule "),
      T(" &No Automatic Schedule"),
      T(" &Automatic Schedule"),
      T("M"),
      T("T"),
      T("W"),
      T("F"),
      T("S"),
      T("Time"),
      T("Use the New button to add a new time, or select an item and press the Properties button "
        "to edit a time"),
      T("Ne&w"),
      T("&Edit"),
      T("&Delete"),
      Tip("?ScheduleNew", kNewEntry),
      Tip("?ScheduleProperties", "Edit currently selected entry"),
      Tip("?ScheduleDelete", "Delete currently selected entry"),
      // Collect.
      T(" Receiving Email Options"),
      T(" Do&n't Collect Emails"),
      T(" &Collect Emails from Another Server"),
      T(" POP Server Settings "),
      T("Server"),
      T("UserName"),
      T("Disabled"),
      T("Max KB"),
      T("Use the New button to add a new POP Server, or select an item and press the Properties "
        "button to edit an entry"),
      Tip("?CollectsNew", kNewEntry),
      Tip("?CollectsProperties", "Edit the currently selected entry"),
      Tip("?CollectsDelete", "Delete the currently selected entry"),
      // Send.
      T(" Do&n't Send Emails"),
      T(" Use Direct (M&X) method for Sending Emails"),
      Tip("?SendType:Radio1:2",
          "Emails will be sent directly to the recipients (using \nMX records). Recommended if you "
          "have a \npermanent connection."),
      T(" Use &Relay method for Sending Emails"),
      Tip("?SendType:Radio1:3",
          "Sends all your outgoing email to another email \nserver. Recommended for Dial-Up "
          "connections, \nas it is quicker."),
      T(" Send Errors &From (Postmaster address) "),
      T("&Email Address:"),
      T("De&scription:"),
      T("e.g. Postmaster at YourCompany"),
      T(" MX Settings"),
      T(" Relay Settings"),
      T(" Advanced Settings"),
      T("MX Sending requires details about your DNS Server configuration:"),
      T(" Advanced MX Sending Options"),
      T(" &If MX Fails Pass Email onto Relay Server (Intelligently)"),
      T(" If &MX Fails Pass Email onto Relay Server (Always)"),
      T("DNS Servers"),
      T("Use the New button to add a new DNS entry, or select an item and press the Properties "
        "button to edit an entry"),
      T("&Up"),
      Tip("?DNSUp", "Move selected entry up the list"),
      T("D&own"),
      Tip("?DNSDown", "Move selected entry down the list"),
      Tip("?DNSNew", kNewEntry),
      Tip("?DNSProperties", "Edit the currently selected entry"),
      Tip("?DNSDelete", "Delete the currenly selected entry"),
      T("&Add Default DNS Servers"),
      Tip("?AddDefaultDNSServers",
          "Adds the DNS Default Servers that are \nconfigured for this machine. If you are using "
          "\ndial-up, it's better to press this button when you \nare connected."),
      T(" A&lways Add Default DNS Servers"),
      Tip("?DupOptions:DNSAlwaysAddDefaults",
          "Uses the TCP/IP default DNS servers settings \non this machine servers each time emails "
          "are \nsent using Direct MX sending."),
      T("SMTP Ser&ver:"),
      Tip("?DupOptions:SendRelayServer",
          "Put the hostname or IP address of the SMTP \nServer you want the outgoing email to be "
          "sent \nto here"),
      T("Por&t:"),
      T("(Try 25)"),
      Tip("?DupOptions:SendRelayPort", "Port number (usually 25)"),
      T(" Advanced Relay Sending Options"),
      T(" Optional SMTP Server Authentication "),
      T("Normally you don't need a login and password to send to a SMTP, but some relay servers "
        "do require it. (Default = leave blank)."),
      T("Relay Server &Login:"),
      T("Relay Server &Password:"),
      T(" &Don't Split Outgoing Emails"),
      T("(If you turn this option on, be sure to empty the outbox before changing to MX "
        "sending.)"),
      T(" Use P&OP Before SMTP"),
      T("POP Server:"),
      T(" Extra Errors Options (Optional)"),
      T("Emails that can't be sent will be returned back to the original sender. However if you "
        "wish for these emails also to be sent to other people use these options:"),
      T(" Copy all errors to the &postmaster and the orginal sender"),
      T(" Copy errors to this e&mail address and the original sender"),
      T("Max Sending &Threads:"),
      T("Hel&o:"),
      T("Your domain (e.g. example.com) or leave it blank to use the From Address' Domain "
        "(recommended)"),
      // Domains.
      T(" Do&mains "),
      T("Domain Name"),
      T("If you admister all the email address on a domain, then insert the domain(s) into this "
        "list."),
      T("If you only use a few email addresses or even one then leave this list blank."),
      T("If you are unsure, it's better to leave this blank, than to add a domain that you don't "
        "administrate because if you send email to an address in that domain it will not get to "
        "the intended person."),
      T("Use the New button to add a new Domain, or select an item and press the Properties "
        "button to edit an entry"),
      Tip("?DomNew", kNewEntry),
      Tip("?DomProperties", "Edit the properties of the selected entry"),
      Tip("?DomDelete", "Delete the selected entry"),
      Pic("?ImageDomains", "~z_Domains.ico"),
      // MailBoxes.
      T(" &MailBoxes "),
      T("Mail Box Name"),
      In("* Deletes && Renames are Saved immediately"),
      T("Use the New button to add a new Mailbox, or select an item and press the Properties "
        "button to edit an entry"),
      T("Mailboxes are the individual user accounts for this email server. They are the list of "
        "people who will be retrieving their emails from this server."),
      T("Users will use their password to retrieve their emails from this server. It is strongly "
        "suggested that the passwords have 7 or more characters using uppercase, lowercase and "
        "numbers."),
      Pic("?ImageMailBoxes", "~z_MailBox.ico"),
      // Aliases.
      T(" Al&iases "),
      T("Alias"),
      T("External Address"),
      T("To add a new alias, please press the New button, or select an item from the list to "
        "edit it"),
      T("Aliases are pseudo email addresses that map to a mailbox. Each mailbox may have many "
        "aliases."),
      T("Note: You must have at least one postmaster alias."),
      Pic("?ImageAliases", "~z_Alias.ico"),
      // IP Address Filter.
      T(" SMTP Server IP Address Filter"),
      T(" By Defa&ult Set Access to Incoming Only"),
      T("(Strongly recommended)"),
      T(" Use &Automatic IP Blocking (helps block random address spam)"),
      T(" Allow SMTP &Authentication"),
      T("The IP Filter for the SMTP Server will prevent unauthorised people from sending emails "
        "(or spam) through your email server. This is also known as turning off relaying (i.e. "
        "you prevent others from relaying their emails via this server)."),
      T("E&xceptions List:"),
      T("Allowed Status"),
      T("From IP Address"),
      T("To IP Address"),
      T("Del Auto Blocks"),
      T(" POP Server IP Address Filter"),
      T(" By Defa&ult Set Access to Blocked"),
      T("The IP Filter for the POP Server will prevent unauthorised computers from being able to "
        "connect to this server. This is a less serious issue as email accounts have a "
        "password."),
      T("An IP Address filter is used to protect your email system by disallowing other computers "
        "access to your emails, whilst on the Internet."),
      T("This process is setup as follows: You set a default behaviour (normally to disallow all "
        "IP addresses) and then you specify exceptions to the default (ie you allow IP addresses "
        "- for instance the computers in your office)"),
      T(" Commonly Allowed Settings "),
      In("127.0.0.1 to 127.255.255.255"),
      In("used for mail sent to and from this machine."),
      In("192.168.0.0 to 192.168.255.255"),
      In("common address for a LAN."),
      In("(office or home internal network)."),
      In("10.0.0.0 to 10.255.255.255"),
      In("common address range for WANs."),
      In("(larger internal networks)."),
      T("You can add your own list of IP addresses that you trust should this become necessary."),
      // Extra.
      T(" Lookup Test "),
      T(" Test Email Address Lookup "),
      T("Look &Up:"),
      Tip("?LookUp1", "Enter an email address to lookup here"),
      T("&Lookup"),
      T("Lookup 2"),
      T("Performs a lookup on the email address to see which mailbox the email address will end "
        "up in."),
      T(" Advanced "),
      T("These are advanced options - all the default values work fine so you don't have to "
        "change anything here unless you want to."),
      T(" Advanced Options "),
      T(" &Don't Hide On Start Up"),
      T(" Disable &Tip of the Day"),
      T(" E&xtra Detail in Logs"),
      T(" &Log To Debug View"),
      T(" &Send GPFs via Email to Support"),
      T("(Requires a Debug Version)"),
      T(" No '&Virus Suspected' Warnings"),
      T(" GPF Test "),
      T("GPF Now"),
      T("Warning. This will crash this application. And any unsaved settings will be lost."),
      T("Please don't report this GPF (We know it works)."),
      T(" SMTP Server Advanced Options "),
      T("SMTP Server IP:"),
      T("POP Server IP:"),
      T("SMTP Port:"),
      T("(25 is the default)"),
      T("POP Port:"),
      T("(110 is the default)"),
      T("Leave this as blank or All IPs or 0.0.0.0 to run the SMTP Server on all IP Addresses on "
        "this machine."),
      T("Any changes to these settings will only take place next time this application is "
        "started."),
  };
}

std::vector<Item> WizardItems() {
  const char* const kRules = "0 = Allowed, 1 = Disallowed";
  return {
      T("&Help"),
      T("<< &Back"),
      Tip("?BackButton", "Go back to previous screen"),
      T("Ne&xt >>"),
      Tip("?NextButton", "Proceed to next screen"),
      T("Finish"),
      Tip("?FinishButton", "Save Options"),
      T("Cancel"),
      Tip("?Cancel", "Cancel Wizard (without saving)"),
      // The pages with their headings.
      T(" Setup Wizard"),
      T("Configuration Wizard"),
      T(" Introduction"),
      T("Introduction - What is an Devev Udizev?"),
      T(" Connection "),
      T("Internet Access"),
      T("Dial-Up Configuration"),
      T(" Schedule "),
      T("Schedule"),
      T("Schedule Configuration"),
      T(" Postmaster "),
      T("Postmaster"),
      T(" Sending "),
      T("Sending Emails"),
      T(" Sending"),
      T("Sending Configuration"),
      T(" Collect "),
      T("Collecting Email"),
      T("Collecting Emails"),
      T(" Domains"),
      T("Domain Configuration"),
      T(" MailBoxes"),
      T("Mail Box Configuration"),
      T(" Aliases"),
      T("Alias Configuration"),
      T(" IP Address Filter"),
      T("Privacy Configuration"),
      T(" Save "),
      T("Ready to Save"),
      // 1, 2.
      T("Web:"),
      T("Email:"),
      T("Tel:"),
      T("Fax:"),
      T("Press the Next button to continue."),
      Pic("?TrayIcon", "~DevevUdizevXP.ico"),
      T("&Documentation..."),
      // 3, 4: the connection and dial-up.
      T(" I have a &permanent connection"),
      T(" I &dial-up to get Internet access"),
      T(" Dial Up"),
      T("Ch&oose a Dial Up Entry:"),
      T("N&ew..."),
      T("&Settings..."),
      T(" Login Details "),
      T("Use Selected Entry De&faults"),
      T("&Number to Dial:"),
      T("User N&ame:"),
      T("Passwo&rd:"),
      T("Domain (normally blank):"),
      T("&Timeout (seconds):"),
      T("(e.g. 180 for 3 min)"),
      // 5, 6: the schedule.
      T("Would you like to use the automatic dial-up schedule?"),
      T(" &No "),
      T(" Yes, use the &automatic schedule"),
      T("M"),
      T("T"),
      T("W"),
      T("F"),
      T("S"),
      T("Time"),
      T("Ne&w"),
      T("&Edit"),
      T("&Delete"),
      // 7: the postmaster.
      T("&Postmaster Emails Address:"),
      T("Postmaster &Description:"),
      T("e.g. Postmaster at YourCompany"),
      // 8, 9: sending.
      T(" Do&n't Send Outgoing Emails (not recommended)"),
      T(" Use &Direct (MX) method for Sending Emails"),
      T(" Use &Relay method for Sending Emails"),
      T(" Relay Emails via this Server"),
      T("SMTP Ser&ver:"),
      T("Por&t:"),
      T("(Try 25)"),
      T(" Optional SMTP Server Authentication "),
      T("Relay Server Login:"),
      T("Relay Server Password:"),
      T(" DNS &Server Details (for Direct Email Sending)"),
      T("DNS Servers"),
      T("&Up"),
      T("D&own"),
      T("&Add Default DNS Servers"),
      T(" Always Add Default DNS Servers"),
      // 10, 11: collecting.
      T(" &Don't collect emails"),
      T(" &Collect emails from another server"),
      T("Server"),
      T("UserName"),
      T("Disabled"),
      T("Max KB"),
      // 12 to 14: the domains, mailboxes and aliases.
      T("Domain Name"),
      T("Mail Box Name"),
      In("* Deletes && Renames are saved immediately"),
      T("Alias"),
      T("External Address"),
      T("Note: You must have at least one postmaster alias."),
      // 15: the IP filters.
      T(" SMTP Server IP Address Filter"),
      T(" POP Server IP Address Filter"),
      T(" By Defa&ult Set Access to Incoming Only"),
      T("(Strongly recommended)"),
      T(" Use Automatic IP Blocking (helps block random address spam)"),
      T(" Allow SMTP &Authentication"),
      T(" By Defa&ult Set Access to Blocked"),
      T("Allowed Status"),
      ColTip("?SMTPIPqList", kRules),
      ColTip("?POPIPqList", kRules),
      T("From IP Address"),
      T("To IP Address"),
      In("127.0.0.1 to 127.255.255.255"),
      In("192.168.0.0 to 192.168.255.255"),
      In("10.0.0.0 to 10.255.255.255"),
      // 16.
      In("Press the Save button to save this configuration."),
  };
}

class WindowContentsTest : public core_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    rt::Attach("test");
  }
  void TearDown() override {
    rt::Detach();
    StoreTest::TearDown();
  }
};

TEST_F(WindowContentsTest, TheOptionsWindowShowsEveryTextTipAndPicture) {
  ui::OptionsWindow w;
  EXPECT_EQ(Missing(w.Snapshot(), OptionsItems()), "");
}

TEST_F(WindowContentsTest, TheWizardShowsEveryTextTipAndPicture) {
  ui::WizardWindow w;
  EXPECT_EQ(Missing(w.Snapshot(), WizardItems()), "");
}

// Each list the two windows share shows the same columns in both: headers, widths, alignment,
// icons and header tips, and the columns fit the list's width in each window.
TEST_F(WindowContentsTest, TheWizardAndTheOptionsWindowDrawEachListAlike) {
  rt::WindowInfo windows[2];
  {
    ui::OptionsWindow w;
    windows[0] = w.Snapshot();
  }
  {
    ui::WizardWindow w;
    windows[1] = w.Snapshot();
  }
  const auto list = [](const rt::WindowInfo& w, const std::string& use) {
    for (const rt::Control& c : w.controls)
      if (c.use == use) return c;
    ADD_FAILURE() << w.procedure << " has no list " << use;
    return rt::Control{};
  };
  const auto columns = [](const rt::Control& c) {
    std::string out;
    for (const rt::ListColumn& col : c.columns)
      out += rt::ColumnFormat(col) + " tip \"" + col.tip + "\"\n";
    return out;
  };
  const struct {
    const char* use;
    size_t columns;
  } lists[] = {{"?ScheduleQList", 8}, {"?DNSqList", 1},       {"?CollectsqList", 4},
               {"?DomainsqList", 1},  {"?MailBoxesqList", 2}, {"?AliasesqList", 3},
               {"?SMTPIPqList", 3},   {"?POPIPqList", 3}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.use);
    const rt::Control a = list(windows[0], l.use), b = list(windows[1], l.use);
    EXPECT_EQ(a.columns.size(), l.columns);
    EXPECT_EQ(columns(a), columns(b));
    for (const rt::Control& c : {a, b}) {
      int width = 0;
      for (const rt::ListColumn& col : c.columns) width += col.width;
      EXPECT_LE(width, c.pos.w) << "the columns are wider than the list";
    }
  }
  for (const char* use : {"?SMTPIPqList", "?POPIPqList"})
    for (const rt::WindowInfo& w : windows) {
      const rt::Control c = list(w, use);
      EXPECT_EQ(c.columns.empty() ? "" : c.columns[0].tip, "0 = Allowed, 1 = Disallowed")
          << w.procedure << " " << use;
    }
}

TEST_F(WindowContentsTest, ThePropertyDialogsShowEveryTextAndPicture) {
  uint8_t result = 0;
  core::MailBoxRecord mailbox;
  mailbox.ICON = 1;
  core::AliasRecord alias;
  core::DomainRecord domain;
  core::DNSServerRecord dns;
  core::ScheduleRecord schedule;
  core::POPCollectRecord collect;
  ui::IPFilterFields rule;
  const std::vector<Item> ok_cancel = {T("OK"), T("Cancel")};
  struct Dialog {
    const char* procedure;
    std::function<void()> run;
    std::vector<Item> items;
  };
  const Dialog dialogs[] = {
      {"UpdateMailBox",
       [&] { ui::UpdateMailBox(result, mailbox); },
       {T(" MailBox Details "), T("&MailBox Name:"), T("&Password:"), T("Icon:"),
        Pic("?ImageIcon", "~z_d_blue.ico"), T(" Auto Response "), T(" Enable Auto &Response"),
        T("Important: Your auto responses may not be delivered, due to spam filtering. Also it's "
          "recommended to leave the From field blank to prevent feeding spammers with your email "
          "address, and so you don't get the bounces."),
        T("&From:"), T("&Subject:"), T(" Forwarding && Copying Options "),
        In("The following options allow you to forward or copy emails to other addresses or "
           "mailboxes. "),
        T("&Address:"), T("Address:"), T(" &Forward Only (Don't leave Copy in Mailbox)"),
        T(" Rejection Options "),
        T("The following options allow you to reject or throw away emails should users leave "
          "your company."),
        T(" Re&ject Email for this MailBox"), T(" Accept Email, then &Throw It Away")}},
      {"UpdateAlias",
       [&] { ui::UpdateAlias(result, alias); },
       {T(" Alias Details "), T("Alia&s:"), T("Maps to Mail Bo&x:"),
        T("If you select the 'Outbox' in the Map to Mail Box option above, you can enter an "
          "external email address below:"),
        T("&External Address:"), T(" Examples ")}},
      {"UpdateIPFilter",
       [&] { ui::UpdateIPFilter(result, 0, rule); },
       {T(" IP Filter Details "), T("&From this IP Address:"), T("&To this IP Address:"),
        T("Allowed Status:"), T("Allow Relaying"), T("Incoming Only"), T("Blocked"),
        T("Auto Blocked")}},
      {"UpdateDomain",
       [&] { ui::UpdateDomain(result, domain); },
       {T(" Domain Details "), T("Domain:"), T("(e.g. example.com)")}},
      {"UpdateDNS",
       [&] { ui::UpdateDNS(result, dns); },
       {T(" DNS Server "), T("DNS Server: "),
        In("Enter your DNS Servers, otherwise try one of the following:")}},
      {"UpdateSchedule",
       [&] { ui::UpdateSchedule(result, schedule); },
       {T(" Schedule "), T("&Time:"), T("(e.g 13:00)"), T(" &Monday"), T(" T&uesday"),
        T(" &Wednesday"), T(" T&hursday"), T(" &Friday"), T(" &Saturday"), T(" Su&nday"),
        Pic("?Image6", "~z_Time.ico")}},
      {"UpdateCollect",
       [&] { ui::UpdateCollect(result, collect); },
       {T(" POP Server to Collect From"),
        T(" &Disable Collecting From This Account"),
        T("POP Ser&ver:"),
        T("Por&t:"),
        T("(Try 110)"),
        T("&Username:"),
        T("&Password:"),
        T("Ma&x Message Size (KB)"),
        T("(0 for no max size)"),
        T("If you use this feature you will not receive large emails."),
        T(" Advanced "),
        T(" Download in Batches "),
        T(" Download in &Batches"),
        T("Downloading messages in Batches can be slightly slower, but because emails are "
          "downloaded and deleted in batches, you get less duplicates if the download "
          "connections is dropped."),
        T("Max Messages per Batch:"),
        T("Max Bytes per Batch:"),
        T(" Batch Optimization (Only with no Max Size)"),
        T(" Delivery "),
        T(" Don't use the normal Alias and Mailbox rules"),
        T("Instead deliver these emails to:"),
        T(" &SPAM Optimization (Downloads Headers First)"),
        T(" Try Use Second DeliveredTo Header (qMail)"),
        T(" &Ignore Delivered-To fields (qMail)"),
        T(" First Use Delivered-To (qMail)"),
        T(" Leave a Copy on the Server "),
        T(" Lea&ve a Copy of Messages on Server"),
        T("Delete After Hours:")}},
  };
  for (const Dialog& d : dialogs) {
    std::vector<Item> items = d.items;
    items.insert(items.end(), ok_cancel.begin(), ok_cancel.end());
    EXPECT_EQ(MissingInDialog(d.procedure, d.run, items), "") << d.procedure;
  }
}

}  // namespace
