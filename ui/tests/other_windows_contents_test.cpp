// Every tool window as the console receives it: its title, texts, controls, tips and pictures,
// one row of a table per window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/brand.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/tests/window_items.h"
#include "rt/thread.h"
#include "ui/check_server.h"
#include "ui/dns_queue.h"
#include "ui/email_client_wizard.h"
#include "ui/help_about.h"
#include "ui/secondary_settings.h"
#include "ui/tests/window_driver.h"
#include "ui/tool_windows.h"
#include "ui/virus_check.h"
#include "ui/wirelace_stats.h"

namespace {

using rt_test::WindowItems;

struct Case {
  const char* procedure;
  std::function<std::unique_ptr<ui::ToolWindow>()> make;
  WindowItems want;
};

WindowItems StatsItems() {
  WindowItems w{"Wirelace Stats Window",
                {" Wirelace DLL Queue Statistics ",
                 "size",
                 "bytes",
                 "hs",
                 "&Refresh",
                 "Close",
                 "qAutoNetID",
                 "qAutoNotify",
                 "qAutoLocalServices",
                 "qAutoNetServices",
                 "qAutoInMsg",
                 "qAutoOrderInfo",
                 "qAutoListeningSockets",
                 "qAutoSendingSockets",
                 "qAutoOutgoingPacketsList",
                 "qAutoOutgoingPacketsData",
                 "qAutoReceivedPacketsList",
                 "qAutoReceivedPacketsBase",
                 "qAutoNetRemote",
                 "qAutoLocalIPs",
                 "Auto Packets Dup / Received",
                 "Auto Packets Resent / Sent",
                 "Auto Outgoing not sent yet",
                 "qSimpleClientSockets",
                 "qSimplrIzavudListeningPorts",
                 "qSimplrIzavudConnections",
                 "qSimpleOutData",
                 "qSimpleOutList",
                 "qSimpleInData",
                 "All Bytes Sent",
                 "All Bytes Received",
                 "Virtual Size (Memory)"},
                {"?WIRELACESTATS", "?SPIN", "?UpdateHS", "?Refresh", "?Close"},
                {},
                {}};
  for (const ui::StatsField& f : ui::WirelaceStatsFields()) w.uses.push_back(f.use);
  return w;
}

class ToolWindowContentsTest : public core_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    rt::Attach("test");
    saved_ = core::GlobalBrand().INFO;
    // Every line of the maker's contacts shows.
    core::Brand::Info& b = core::GlobalBrand().INFO;
    b.URLCOMPANY = "www.example.org";
    b.URLPRODUCT = "www.example.org/mail";
    b.EMAILSUPPORT = "support@example.org";
    b.TEL = "+1 555 0100";
    b.FAX = "+1 555 0101";
  }
  void TearDown() override {
    core::GlobalBrand().INFO = saved_;
    rt::Detach();
    StoreTest::TearDown();
  }
  core::Brand::Info saved_;
};

TEST_F(ToolWindowContentsTest, EachToolWindowShowsWhatItLists) {
  const Case cases[] = {
      {"CheckServer",
       [] { return std::make_unique<ui::CheckServerWindow>(); },
       {"Check Devev Udizev",
        {"Check Devev Udizev", " Devev Udizev Details ",
         "Server:", "(use localhost for current machine)", "SMTP Port:", "POP3 Port:", " Results ",
         "Check &SMTP", "Check &POP3", "Check Results", "Close"},
        {"?Server", "?SMTPPort", "?POP3Port", "?ResultText", "?ButtonCheckSMTP", "?ButtonPOP3",
         "?ButtonCheckResults", "?ButtonClose"},
        {},
        {{"?Picture", ""}}}},
      {"Wizard_EmailClientSetup",
       [] { return std::make_unique<ui::EmailClientWizard>("192.0.2.1"); },
       {"Email Client Wizard for the Devev Udizev",
        {" Intro ",
         "Outlook Express",
         "Outlook",
         "Others",
         "Email Client Wizard",
         "This wizard will assist you setting up email clients so that they can send and "
         "receive emails from this Devev Udizev.",
         "Make sure you have configured this email server first. Then Configure your Email "
         "Cilent (Outlook Express, Outlook, Opera, Eudora, Netscape Mail etc.) to use the "
         "following settings.",
         "Which Email Client do you use?",
         " Outlook Express",
         " Outlook",
         " Other (e.g. Opera, Eudora, Netscape Mail and others)",
         "Then click on the Next button",
         "Please choose a mailbox from this list:",
         "This screen below is the Outlook Express Account settings window.",
         "This screen below is the Outlook E-mail Accounts settings window.",
         "Please choose a mailbox from the list:",
         "Please enter the following:",
         "Email Client Setup",
         "In your email client enter the following IP address for the email server address "
         "(sometimes this is referred to as an incoming or outgoing account):",
         "For the user name (or account name) enter:",
         "For the password enter:",
         "<< &Back",
         "&Next >>",
         "Close",
         "&Copy"},
        {"?SheetWholeLot", "?TabIntro",     "?TabOutlookExpress", "?TabOutlook",
         "?TabOther",      "?EmailClient",  "?ComboMailBoxName",  "?OEIPPROMPT",
         "?OEIP",          "?OEMAILBOX",    "?OEPASSWORD",        "?OIPPROMPT",
         "?OIP",           "?OMAILBOX",     "?OPASSWORD",         "?OTHERIPPROMPT",
         "?OTHERIP",       "?OTHERMAILBOX", "?OTHERPASSWORD",     "?BackButton",
         "?NextButton",    "?Close",        "?CopyButton"},
        {{"?ComboMailBoxName", "Choice a mailbox"}},
        {{"?OEPicture", ""}, {"?OPicture", ""}}}},
      {"VirusCheckWindow",
       [] { return std::make_unique<ui::VirusCheck>(); },
       {" Check Your Anti-Virus Software",
        {" Check Your Anti-Virus Software is Working ", "&Test", "&More Info",
         "&Diagnosis:", "Close"},
        {"?GROUPANTIVIRUS", "?PromptAntiVirus1", "?PromptAntiVirus2", "?PromptAntiVirus3",
         "?PromptAntiVirus4", "?ButtonAntiVirusTest", "?ButtonAntiVirusMoreInfo", "?Feedback",
         "?ButtonClose"},
        {},
        {}}},
      {"WirelaceStats",
       [] {
         return std::make_unique<ui::WirelaceStatsWindow>([] { return net::Net_DLLStatsType{}; });
       },
       StatsItems()},
      {"DNSQueue",
       [] { return std::make_unique<ui::DNSQueueWindow>(); },
       {"Devev Udizev - DNS - MX Info",
        {"This is the list of the cached MX records. MX records are used when you use the Direct "
         "method for sending emails.",
         "Record Count",
         "&Refresh",
         "Close",
         "SS2000",
         "ID",
         "Q",
         "AA",
         "Domain",
         "A",
         "Authority",
         "Additional",
         "Type",
         "Class",
         "TTL",
         "MX Pref",
         "MX Exchange",
         "A_IP",
         "IP",
         "NS",
         "CNAME"},
        {"?DNSLISTBOX", "?RECORDCOUNT", "?BUTTONREFRESH", "?BUTTONCLOSE"},
        {},
        {}}},
      {"SecondaryServerSettings",
       [] { return std::make_unique<ui::SecondaryServerWindow>(); },
       {"Secondary Server Settings",
        {" Secondary Mail Server Settings Creator ",
         "This window allows you to create a alias.xml and mailbox.xml for a secondary (or "
         "primary) mail server for your mailboxes.",
         "Catch All Mail Box Name:", "Catch All Mail Box Password:", "&Go", "Close"},
        {"?Name", "?Password", "?ButtonGo", "?ButtonClose"},
        {},
        {}}},
      {"HelpAbout",
       [] { return std::make_unique<ui::HelpAboutWindow>(); },
       {"About ",
        {"Wirelace 3.90s",
         "Latest version available from:", "Web:", "Email:", "Tel:", "Fax:", "OK"},
        {"?APPNAME", "?VERSION", "?COPYRIGHT", "?WIRELACE", "?LATEST", "?STRINGORVENDALE",
         "?URLORVENDALE", "?URLPRODUCT", "?EMAILINFO", "?TEL", "?FAX", "?LOGOABOUT", "?OK"},
        {},
        {{"?LOGOABOUT", ""}}}},
      {"ThreadedMessage",
       [] { return std::make_unique<ui::MessageWindow>("Sad", "It went wrong.", "Error"); },
       {"",
        {"Error", "Close"},
        {"?ImageSad", "?ImageHappy", "?OURHEADING", "?OurMessage", "?Close"},
        {},
        {{"?ImageSad", "zz_frown.ico"}, {"?ImageHappy", "zz_smile.ico"}}}},
      {"TipOfTheDay",
       [] { return std::make_unique<ui::TipOfTheDayWindow>(1); },
       {"Devev Udizev Tip of the Day",
        {"Did you know...", " Don't show tips at startup", "&Next Tip"},
        {"?Close", "?Image1", "?tip:TipOfTheDay", "?GlobalOptions:TipsDisabled", "?Next"},
        {},
        {{"?Image1", ""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    ui_test::WindowDriver w;
    w.Start(c.procedure, c.make);
    EXPECT_EQ(rt_test::MissingItems(w.Info(), c.want), std::vector<std::string>{});
    w.Stop();
  }
}

}  // namespace
