// The configuration session on a data folder of its own: the commit's checks, the files it
// writes, two windows at once, and the mailbox operations with their folders and messages.
#include "ui/config_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/tests/mail_store_fixture.h"
#include "rt/prompt.h"

namespace {

using core::DupOptions;
using core::GlobalOptions;
using core_test::ReadFile;
using ui::ConfigSession;
using Result = ConfigSession::SaveResult;

std::string UiFixture(const std::string& name) {
  return ReadFile(std::string(MS_SOURCE_DIR) + "/ui/tests/data/" + name);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class ConfigSessionTest : public core_test::MailStoreTest {
 protected:
  // Records every message the session shows; answers Yes/No boxes with `answer`.
  ConfigSession NewSession() {
    return ConfigSession([this](const std::string& text, int buttons, int) {
      shown_.push_back(text);
      return buttons & rt::BUTTON_YES ? answer_ : rt::BUTTON_OK;
    });
  }
  static void SetOutboxCount(int32_t n) {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == core::ES_SYSTEM_OUTBOX) r.MESSAGECOUNT = n;
  }
  static core::MailBoxRecord Box(const std::string& name, const std::string& password = "pw") {
    core::MailBoxRecord r;
    r.MAILBOXNAME = name;
    r.PASSWORD = password;
    r.ICON = 1;
    return r;
  }
  static core::DomainRecord Domain(const std::string& name) {
    core::DomainRecord d;
    d.DOMAIN = name;
    return d;
  }
  static core::AliasRecord Alias(const std::string& alias, const std::string& mailbox,
                                 const std::string& external = "") {
    core::AliasRecord a;
    a.ALIAS = alias;
    a.AMAILBOXNAME = mailbox;
    a.EXTERNALADDRESS = external;
    return a;
  }
  static size_t EditRow(const std::string& name) {
    for (size_t i = 1; i <= core::qEditMailBoxes.Records(); ++i)
      if (core::qEditMailBoxes.Rows()[i - 1].MAILBOXNAME == name) return i;
    return 0;
  }
  static std::vector<std::string> Names(const rt::Queue<core::MailBoxRecord>& q) {
    std::vector<std::string> out;
    for (const auto& r : q.Rows()) out.push_back(std::string(r.MAILBOXNAME.View()));
    return out;
  }
  static std::vector<std::string> Domains() {
    core::GlobalLock g;
    std::vector<std::string> out;
    for (const auto& r : core::qDomains.Rows()) out.push_back(r.DOMAIN.Str());
    return out;
  }
  std::vector<std::string> shown_;
  int answer_ = rt::BUTTON_YES;
};

// The commit's checks: postmaster address, relay without splitting to MX, splitting switched
// off with messages waiting.
TEST_F(ConfigSessionTest, ChecksRefuseOrSaveAsTheSettingsSay) {
  struct Case {
    const char* what;
    int32_t live_type, live_dont_split;  // live options
    int32_t send_type, dont_split;       // the window's
    bool dns_row;
    const char* relay;
    const char* postmaster;
    int32_t outbox;
    int answer;
    Result expect;
    const char* message;  // start of the message shown, "" for none
    int32_t stored_dont_split;
  };
  const Case cases[] = {
      {"no sending, blank postmaster", 3, 0, 1, 0, false, "", "", 0, 0, Result::Saved, "", 0},
      {"MX without DNS servers", 3, 0, 2, 0, false, "", "", 0, 0, Result::Saved, "", 0},
      {"MX with a DNS server, blank postmaster", 3, 0, 2, 0, true, "", "", 0, 0, Result::Refused,
       "Please note that the postmaster", 0},
      {"relay, blank postmaster", 3, 0, 3, 0, false, "relay.example", " ", 0, 0, Result::Refused,
       "Please note that the postmaster", 0},
      // An address that is none is refused whatever the send setting, saying what is wrong.
      {"relay, postmaster without @", 3, 0, 3, 0, false, "relay.example", "postmaster", 0, 0,
       Result::Refused, "The postmaster address \"postmaster\" has no \"@\". Please enter", 0},
      {"no sending, postmaster without @", 3, 0, 1, 0, false, "", "postmaster.example.test", 0, 0,
       Result::Refused, "The postmaster address \"postmaster.example.test\" has no \"@\".", 0},
      {"MX without DNS servers, postmaster with a blank", 3, 0, 2, 0, false, "", "pm @example.org",
       0, 0, Result::Refused, "The postmaster address \"pm @example.org\" has a blank in it.", 0},
      {"no sending, postmaster with two @", 3, 0, 1, 0, false, "", "a@b@example.org", 0, 0,
       Result::Refused, "The postmaster address \"a@b@example.org\" has more than one \"@\".", 0},
      {"no sending, postmaster without a domain", 3, 0, 1, 0, false, "", "pm@", 0, 0,
       Result::Refused, "The postmaster address \"pm@\" has no domain after the \"@\".", 0},
      {"relay, postmaster with nothing before the @", 3, 0, 3, 0, false, "relay.example",
       "@example.org", 0, 0, Result::Refused,
       "The postmaster address \"@example.org\" has nothing before the \"@\".", 0},
      {"relay unsplit to MX, messages waiting", 3, 1, 2, 1, true, "", "pm@example.org", 2, 0,
       Result::Refused, "Sorry, but you can't change from the Relaying", 1},
      {"relay unsplit to MX, empty outbox", 3, 1, 2, 1, true, "", "pm@example.org", 0, 0,
       Result::Saved, "", 0},
      {"splitting off, waiting, answered No", 3, 1, 3, 0, false, "relay.example", "pm@example.org",
       3, rt::BUTTON_NO, Result::Refused, "Warning. You have outgoing", 1},
      {"splitting off, waiting, answered Yes", 3, 1, 3, 0, false, "relay.example", "pm@example.org",
       3, rt::BUTTON_YES, Result::Saved, "Warning. You have outgoing", 0},
      {"leaving relay with an empty outbox clears the flag", 3, 1, 1, 1, false, "", "", 0, 0,
       Result::Saved, "", 0},
      // Leaving for "no sending" first must not get round the check: the flag stays while
      // messages wait, and the step to MX is then refused.
      {"relay unsplit to none, messages waiting", 3, 1, 1, 1, false, "", "", 2, 0, Result::Saved,
       "", 1},
      {"then none to MX, messages waiting", 1, 1, 2, 1, true, "", "pm@example.org", 2, 0,
       Result::Refused, "Sorry, but you can't change from the Relaying", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    answer_ = c.answer;
    GlobalOptions = {};
    GlobalOptions.SendType = c.live_type;
    GlobalOptions.SendRelayEmailsDontSplit = c.live_dont_split;
    SetOutboxCount(c.outbox);
    ConfigSession s = NewSession();
    s.LoadWorkingCopies();
    DupOptions.SendType = c.send_type;
    DupOptions.SendRelayEmailsDontSplit = c.dont_split;
    DupOptions.SendRelayServer = c.relay;
    DupOptions.PostMasterEmail = c.postmaster;
    core::qEditDNSServers.Free();
    if (c.dns_row) {
      core::qEditDNSServers.rec.DNSSERVER = "127.0.0.53";
      core::qEditDNSServers.Add();
    }
    EXPECT_EQ(s.SaveWorkingCopies(), c.expect);
    if (*c.message) {
      ASSERT_FALSE(shown_.empty());
      EXPECT_EQ(shown_.front().rfind(c.message, 0), 0u) << shown_.front();
    } else {
      EXPECT_TRUE(shown_.empty()) << shown_.front();
    }
    const int32_t want_type = c.expect == Result::Saved ? c.send_type : c.live_type;
    EXPECT_EQ(GlobalOptions.SendType, want_type);
    EXPECT_EQ(GlobalOptions.SendRelayEmailsDontSplit, c.stored_dont_split);
  }
}

// What an administrator adds in one session is saved as these files, byte for byte; nothing
// else is written.
TEST_F(ConfigSessionTest, OkWritesTheChangedFilesOnly) {
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  EXPECT_EQ(s.PutDomain(0, Domain("Example.ORG")), "");
  EXPECT_EQ(s.NewMailBox(Box("Carol", "c4rol's secret")), "");
  EXPECT_EQ(s.PutAlias(0, Alias("Info@Example.org", "carol")), "");
  DupOptions.PostMasterEmail = "postmaster@example.org";
  DupOptions.SendType = 1;
  EXPECT_EQ(s.SaveWorkingCopies(), Result::Saved);
  for (const char* f : {"Domains.xml", "MailBoxes.xml", "Aliases.xml", "Options.xml"})
    EXPECT_EQ(ReadFile(Path(f)), UiFixture(std::string("session_") + f)) << f;
  for (const char* f : {"DNSServers.xml", "IpRulesSMTP.xml", "IpRulesPOP.xml", "POPCollects.xml",
                        "ScheduleDialUp.xml"})
    EXPECT_FALSE(Exists(Path(f))) << f;
  EXPECT_TRUE(Exists(Folder("carol")));
}

// Cancel drops the working copies; what a delete committed on the way stays.
TEST_F(ConfigSessionTest, CancelKeepsOnlyWhatADeleteCommitted) {
  {
    ConfigSession s = NewSession();
    s.LoadWorkingCopies();
    s.PutDomain(0, Domain("kept.example"));
    DupOptions.SMTPServerPort = 2525;
  }
  EXPECT_FALSE(Exists(Path("Domains.xml")));
  EXPECT_TRUE(Domains().empty());
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  s.PutDomain(0, Domain("kept.example"));
  ::mkdir(Path("MailBoxes").c_str(), 0700);
  ::mkdir(Folder("beta").c_str(), 0700);
  EXPECT_EQ(s.DeleteMailBox(EditRow("beta")), "");
  EXPECT_EQ(Domains(), std::vector<std::string>{"kept.example"});
  EXPECT_NE(ReadFile(Path("Domains.xml")).find("kept.example"), std::string::npos);
  EXPECT_EQ(GlobalOptions.SMTPServerPort, 25);
}

// A mailbox added and then edited before the commit is added with the edit, once, however
// often the window commits.
TEST_F(ConfigSessionTest, NewMailBoxEditedBeforeCommitIsAddedOnce) {
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  ASSERT_EQ(s.NewMailBox(Box("dave", "first")), "");
  ASSERT_EQ(EditRow("dave"), 2u);
  EXPECT_EQ(s.EditMailBox(2, Box("dave", "second")), "");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(s.CommitMasterLists(), 0);
    s.mailboxes_changed = true;  // a flag left set must not add it again
  }
  EXPECT_EQ(Names(core::qMailBoxes),
            (std::vector<std::string>{" outbox", "alpha", "beta", "dave"}));
  EXPECT_EQ(Row("dave").PASSWORD.Str(), "second");
}

// Two windows open at once, each on its own thread: neither loses the other's changes, and the
// automatic blocks the SMTP server added meanwhile stay.
TEST_F(ConfigSessionTest, TwoWindowsKeepEachOthersChanges) {
  {
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "old.example";
    core::qDomains.Add();
    core::qIpRulesSMTP.rec = {};
    core::qIpRulesSMTP.rec.STARTIPSTR = "10.0.0.0";
    core::qIpRulesSMTP.rec.ENDIPSTR = "10.255.255.255";
    core::qIpRulesSMTP.rec.STARTIP = 0x0A000000;
    core::qIpRulesSMTP.rec.ENDIP = 0x0AFFFFFF;
    core::qIpRulesSMTP.rec.ALLOWSTR = "Allow Relaying";
    core::qIpRulesSMTP.Add();
  }
  ConfigSession a = NewSession();
  a.LoadWorkingCopies();
  // The second window (the wizard, or another console) on a thread of its own.
  std::thread other([&] {
    ConfigSession b = NewSession();
    b.LoadWorkingCopies();
    b.PutDomain(0, Domain("wizard.example"));
    core::DupOptions.PostMasterName = "Wizard's postmaster";
    core::DupOptions.SendType = 1;
    EXPECT_EQ(b.SaveWorkingCopies(), Result::Saved);
  });
  other.join();
  // The SMTP server blocks a caller meanwhile.
  {
    core::GlobalLock g;
    core::qIpRulesSMTP.rec = {};
    core::qIpRulesSMTP.rec.STARTIPSTR = core::qIpRulesSMTP.rec.ENDIPSTR = "192.0.2.7";
    core::qIpRulesSMTP.rec.STARTIP = core::qIpRulesSMTP.rec.ENDIP = 0xC0000207;
    core::qIpRulesSMTP.rec.DISALLOW = 3;
    core::qIpRulesSMTP.rec.ALLOWSTR = "Auto Blocked";
    core::qIpRulesSMTP.rec.AUTOBLOCKCOUNT = 4;
    core::qIpRulesSMTP.Add();
  }
  // This window deletes the old domain, edits the rule and changes another option.
  a.DeleteDomain(1);
  core::qEditIpRulesSMTP.Rows()[0].DISALLOW = 1;
  core::qEditIpRulesSMTP.Rows()[0].ALLOWSTR = "Incoming Only";
  a.smtp_rules_changed = true;
  DupOptions.SMTPServerPort = 2525;
  DupOptions.SendType = 1;
  EXPECT_EQ(a.SaveWorkingCopies(), Result::Saved);

  EXPECT_EQ(Domains(), std::vector<std::string>{"wizard.example"});
  EXPECT_EQ(GlobalOptions.PostMasterName.Str(), "Wizard's postmaster");
  EXPECT_EQ(GlobalOptions.SMTPServerPort, 2525);
  core::GlobalLock g;
  ASSERT_EQ(core::qIpRulesSMTP.Records(), 2u);
  bool blocked = false, edited = false;
  for (const auto& r : core::qIpRulesSMTP.Rows()) {
    blocked = blocked || (r.DISALLOW == 3 && r.STARTIPSTR == "192.0.2.7" && r.AUTOBLOCKCOUNT == 4);
    edited = edited || (r.DISALLOW == 1 && r.STARTIPSTR == "10.0.0.0");
  }
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(edited);
  EXPECT_NE(ReadFile(Path("IpRulesSMTP.xml")).find("192.0.2.7"), std::string::npos);
}

TEST_F(ConfigSessionTest, MailBoxNamesAndAliasesAreChecked) {
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  for (const char* bad : {"", "two words", "a/b", "a\\b", "a:b", "what?", "semi;colon", "x|y",
                          "=?utf-8?q?x?=", ".hidden", "Alpha"}) {
    SCOPED_TRACE(bad);
    const std::string why = s.NewMailBox(Box(bad));
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(s.NewMailBox(Box("two words")), "Please use a valid name");
  EXPECT_EQ(s.NewMailBox(Box("Alpha")), "Sorry, there is a mailbox of that name already");
  EXPECT_EQ(s.PutDomain(0, Domain("<Enter domain>")).rfind("Please enter a valid domain, such as example.com", 0), 0u);

  // The dialogs' checks say what is allowed and which field to type it again in.
  struct Refused {
    ConfigSession::Refusal got;
    const char* starts;
    const char* field;
  };
  core::DNSServerRecord dns;
  dns.DNSSERVER = "<Enter IP Address>";
  core::POPCollectRecord pop = ConfigSession::NewCollectRow();
  pop.CSERVER = "pop.example.com";
  pop.CPORT = 0;
  const Refused refused[] = {
      {s.MailBoxProblem(Box("two words"), 0), "Please use a valid name: letters", "?MailBoxName"},
      {s.MailBoxProblem(Box("alpha"), 0), "Sorry, there is a mailbox of that name already",
       "?MailBoxName"},
      {ConfigSession::AliasProblem(Alias("", "alpha"), 0),
       "Please enter a valid alias: ", "?Alias"},
      {ConfigSession::AliasProblem(Alias("sales", ""), 0),
       "Please enter a valid mailbox: ", "?ComboAliasMailBoxName"},
      // Typed as a new user might: no alias and no address.
      {ConfigSession::AliasProblem(Alias("info at example", "alpha"), 0),
       "Please enter a valid alias: ", "?Alias"},
      {ConfigSession::AliasProblem(Alias("a@b@example.org", "alpha"), 0),
       "Please enter a valid alias: ", "?Alias"},
      {ConfigSession::AliasProblem(Alias("gone", core::ES_SYSTEM_OUTBOX, "john at example"), 0),
       "Please enter the external address that mail for this alias goes to", "?ExternalAddress"},
      {ConfigSession::PostmasterProblem("postmaster at example"),
       "Please enter the postmaster's address, such as postmaster@example.org",
       "?DupOptions:PostMasterEmail"},
      {ConfigSession::PostmasterProblem("postmaster"), "Please enter the postmaster's address",
       "?DupOptions:PostMasterEmail"},
      {ConfigSession::DomainProblem(Domain("a b")), "Please enter a valid domain, such as",
       "?Domain"},
      {ConfigSession::DNSServerProblem(dns), "Please enter an IP address", "?DNSServer"},
      {ConfigSession::CollectProblem(pop), "The port must be a number from 1 to 65535", "?port"},
      {ConfigSession::IPRuleProblem(core::kRulesSMTP, "1.2.3.4", "1.2.3", 0),
       "The end address \"1.2.3\" is not an IP address", "?gmd:EndIP"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(r.got.why.rfind(r.starts, 0), 0u) << r.got.why;
    EXPECT_EQ(r.got.field, r.field) << r.got.why;
  }
  // Names, addresses and the wildcards an alias may match by pass.
  for (const char* good : {"sales", "john@example.org", "*@example.org", "#@example.org"})
    EXPECT_TRUE(ConfigSession::AliasProblem(Alias(good, "alpha"), 0).why.empty()) << good;
  for (const char* good : {"", "  ", "postmaster@example.org", " boss@mail.example.org "})
    EXPECT_TRUE(ConfigSession::PostmasterProblem(good).why.empty()) << good;
  EXPECT_TRUE(s.MailBoxProblem(Box("bravo"), 0).why.empty());
  EXPECT_TRUE(s.MailBoxProblem(Box("Alpha"), 2).why.empty());  // its own name, edited

  struct AliasCase {
    size_t row;
    core::AliasRecord rec;
    const char* warning;
  };
  const AliasCase aliases[] = {
      {0, Alias("", "alpha"), ""},  // a new blank alias is dropped without a word
      {0, Alias("x", ""), "Please enter a valid mailbox"},
      {0, Alias("gone", core::ES_SYSTEM_OUTBOX, ""),
       "Please enter the external address that mail for this alias goes to"},
      {0, Alias("Gone", core::ES_SYSTEM_OUTBOX, "gone@else.example"), ""},
      {1, Alias("", "alpha"), "Please enter a valid alias"},
      {1, Alias("gone", ""), "Please enter a valid mailbox"},
  };
  for (const AliasCase& c : aliases) EXPECT_EQ(s.PutAlias(c.row, c.rec), c.warning);
  ASSERT_EQ(core::qEditAliases.Records(), 1u);
  EXPECT_EQ(core::qEditAliases.Rows()[0].ALIAS.Str(), "gone");
}

// A rename moves the folder, and the messages follow it: the Emails rows name the new mailbox
// and files; the aliases follow too, and it is saved at once.
TEST_F(ConfigSessionTest, RenameMovesFolderMessagesAndAliases) {
  ASSERT_FALSE(Store("alpha", "Subject: one\r\n\r\nbody").file.empty());
  ASSERT_FALSE(Store("alpha", "Subject: two\r\n\r\nbody").file.empty());
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  s.PutAlias(0, Alias("sales", "Alpha"));
  EXPECT_EQ(s.EditMailBox(EditRow("alpha"), Box("Gamma", "new")), "");
  EXPECT_FALSE(Exists(Folder("alpha")));
  EXPECT_EQ(core_test::FolderNames(Folder("gamma")).size(), 2u);
  const auto rows = Rows("gamma");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(r.file.rfind(Folder("gamma") + "/", 0), 0u) << r.file;
  EXPECT_TRUE(Rows("alpha").empty());
  EXPECT_EQ(Row("gamma").PASSWORD.Str(), "new");
  EXPECT_EQ(Row("gamma").MESSAGECOUNT, 2);
  EXPECT_NE(ReadFile(Path("MailBoxes.xml")).find("<mailboxname>gamma</mailboxname>"),
            std::string::npos);
  EXPECT_NE(ReadFile(Path("Aliases.xml")).find("<amailboxname>gamma</amailboxname>"),
            std::string::npos);
  // A POP3 session of the new name sees them.
  core::MailDrop drop;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("gamma", drop), core::kMailDropOk);
  EXPECT_EQ(drop.Count(), 2);
}

// A rename by the state of the two folders: a mailbox without a folder yet is renamed and gets
// one; a new name whose folder holds messages is never renamed onto while the old one is not
// empty (or is missing, so nothing tells whose messages they are).
TEST_F(ConfigSessionTest, RenameByFolderState) {
  enum Old { kOldMissing, kOldEmpty, kOldHolds };
  enum New { kNewMissing, kNewEmpty, kNewHolds };
  struct Case {
    Old old_folder;
    New new_folder;
    bool renamed;
    size_t messages_after;  // files in the new name's folder afterwards
  };
  const Case cases[] = {
      {kOldMissing, kNewMissing, true, 0}, {kOldMissing, kNewEmpty, true, 0},
      {kOldMissing, kNewHolds, false, 1},  {kOldEmpty, kNewMissing, true, 0},
      {kOldHolds, kNewMissing, true, 1},   {kOldHolds, kNewEmpty, true, 1},
      {kOldHolds, kNewHolds, false, 1},    {kOldEmpty, kNewHolds, true, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string from = "from" + std::to_string(n), to = "to" + std::to_string(n++);
    AddMailBox(from);
    ::mkdir(Path("MailBoxes").c_str(), 0700);
    if (c.old_folder != kOldMissing) ::mkdir(Folder(from).c_str(), 0700);
    if (c.old_folder == kOldHolds) {
      ASSERT_FALSE(Store(from, "Subject: a\r\n\r\nb").file.empty());
    }
    if (c.new_folder != kNewMissing) ::mkdir(Folder(to).c_str(), 0700);
    if (c.new_folder == kNewHolds) core_test::WriteFile(Folder(to) + "/File0000001.eml", "x");
    ConfigSession s = NewSession();
    s.LoadWorkingCopies();
    const std::string why = s.EditMailBox(EditRow(from), Box(to, "new"));
    if (c.renamed) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(Row(to).PASSWORD.Str(), "new");
      EXPECT_TRUE(Row(from).MAILBOXNAME.Empty());
      EXPECT_FALSE(Exists(Folder(from)));
      EXPECT_TRUE(Exists(Folder(to)));
      EXPECT_EQ(Rows(to).size(), c.old_folder == kOldHolds ? 1u : 0u);
    } else {
      EXPECT_EQ(why, "Error(A) renaming directory from " + Folder(from) + " to " + Folder(to));
      EXPECT_EQ(Row(from).MAILBOXNAME.Str(), from);
      EXPECT_EQ(Exists(Folder(from)), c.old_folder != kOldMissing);
      EXPECT_EQ(Rows(from).size(), c.old_folder == kOldHolds ? 1u : 0u);
    }
    EXPECT_EQ(core_test::FolderNames(Folder(to)).size(), c.messages_after);
  }
}

TEST_F(ConfigSessionTest, RenameAndDeleteRefusals) {
  ::mkdir(Path("MailBoxes").c_str(), 0700);
  ::mkdir(Folder("alpha").c_str(), 0700);
  ::mkdir(Folder("beta").c_str(), 0700);
  ASSERT_FALSE(Store("beta", "Subject: kept\r\n\r\nbody").file.empty());
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  // Onto another mailbox's name: refused, nothing moves.
  EXPECT_EQ(s.EditMailBox(EditRow("alpha"), Box("beta")),
            "Sorry, there is a mailbox of that name already");
  EXPECT_TRUE(Exists(Folder("alpha")));
  // No second outbox by a rename.
  EXPECT_EQ(s.EditMailBox(EditRow("alpha"), Box(core::ES_SYSTEM_OUTBOX)),
            "Please use a valid name");
  // The outbox keeps its name; deleting it is refused.
  EXPECT_EQ(s.EditMailBox(1, Box("inbox")), "");
  EXPECT_EQ(core::qEditMailBoxes.Rows()[0].MAILBOXNAME.Str(), core::ES_SYSTEM_OUTBOX);
  EXPECT_EQ(s.DeleteMailBox(1), "Sorry, you can't delete the OutBox");
  // A mailbox that an alias uses (in other case) stays.
  s.PutAlias(0, Alias("b", "BETA"));
  EXPECT_EQ(s.DeleteMailBox(EditRow("beta")),
            "Sorry, you must first delete aliases that use this mailbox.");
  s.DeleteAlias(1);
  // One whose folder holds messages stays.
  EXPECT_EQ(s.DeleteMailBox(EditRow("beta")),
            "Error deleting directory first delete emails off disk");
  // A POP3 session holds the mailbox: no rename under it.
  core::MailDrop drop;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("beta", drop), core::kMailDropOk);
  EXPECT_EQ(s.EditMailBox(EditRow("beta"), Box("delta")),
            "Sorry, the mailbox is in use by a POP3 session; please try again when it has ended");
  core::GlobalMailStore().CloseMailDrop(drop);
  // One whose folder is gone already can be deleted.
  ::rmdir(Folder("alpha").c_str());
  EXPECT_EQ(s.DeleteMailBox(EditRow("alpha")), "");
  EXPECT_EQ(Names(core::qMailBoxes), (std::vector<std::string>{" outbox", "beta"}));
}

TEST_F(ConfigSessionTest, FirstMailBoxGetsThePostmasterAlias) {
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  ASSERT_EQ(s.NewMailBox(Box("Sales")), "");
  ASSERT_EQ(s.NewMailBox(Box("support")), "");
  EXPECT_EQ(Names(core::qEditMailBoxes),
            (std::vector<std::string>{" outbox", "support", "sales", "alpha", "beta"}));
  ASSERT_EQ(core::qEditAliases.Records(), 1u);
  EXPECT_EQ(core::qEditAliases.Rows()[0].ALIAS.Str(), "postmaster");
  EXPECT_EQ(core::qEditAliases.Rows()[0].AMAILBOXNAME.Str(), "sales");
}

// The settings safety rules hold through the window: a commit that changes nothing writes
// nothing, and a file that could not be read whole is never saved over; the failed save is
// told, not passed over.
TEST_F(ConfigSessionTest, UnchangedIsNotWrittenAndUnreadableIsNotSavedOver) {
  GlobalOptions.DUN_ENTRYNAME = "Provider";
  ConfigSession s = NewSession();
  s.LoadWorkingCopies();
  // No dial-up entry chosen (no phone book here): the configured one stays.
  EXPECT_EQ(s.SaveWorkingCopies(std::nullopt), Result::Saved);
  EXPECT_EQ(GlobalOptions.DUN_ENTRYNAME.Str(), "Provider");
  for (const char* f : {"Options.xml", "Domains.xml", "MailBoxes.xml", "Aliases.xml"})
    EXPECT_FALSE(Exists(Path(f))) << f;

  const std::string broken = "<?xml version=\"1.0\"?>\r\n<group>\r\n<data>\r\n  <sendtype>";
  core_test::WriteFile(Path("Options.xml"), broken);
  EXPECT_NE(core::xmlOptions.Load(), 0);
  s.LoadWorkingCopies();
  DupOptions.SMTPServerPort = 2525;
  DupOptions.SendType = 1;
  EXPECT_EQ(s.SaveWorkingCopies(), Result::SaveFailed);
  ASSERT_FALSE(shown_.empty());
  EXPECT_NE(shown_.back().find("Options.xml"), std::string::npos) << shown_.back();
  EXPECT_EQ(ReadFile(Path("Options.xml")), broken);
  EXPECT_EQ(GlobalOptions.SMTPServerPort, 2525);  // in use, as the message says
}

}  // namespace
