// The secondary server's files from this server's lists on a data folder of its own: what rows
// they hold, that they load as this server's own lists, what is refused, and the window as the
// console drives it.
#include "ui/secondary_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/lock.h"
#include "core/stores.h"
#include "core/tests/store_fixture.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"
#include "ui/tests/window_driver.h"
#include "ui/ui.h"

namespace {

using core_test::ReadFile;
using rt_test::Eventually;

struct Row {
  std::string name, password;
  int32_t icon, reject;
  bool operator==(const Row&) const = default;
};

class SecondarySettingsTest : public core_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    folder_ = ui::SecondaryFolder();
    core::GlobalLock g;
    auto box = [](const char* name, int32_t reject) {
      core::qMailBoxes.rec = core::MailBoxRecord{};
      core::qMailBoxes.rec.MAILBOXNAME = name;
      core::qMailBoxes.rec.PASSWORD = "pw";
      core::qMailBoxes.rec.REJECT = reject;
      core::qMailBoxes.Add();
    };
    box(" outbox", 0);
    box("alpha", 0);
    box("beta", 1);
    auto alias = [](const char* alias, const char* mailbox) {
      core::qAliases.rec = core::AliasRecord{};
      core::qAliases.rec.ALIAS = alias;
      core::qAliases.rec.AMAILBOXNAME = mailbox;
      core::qAliases.Add();
    };
    alias("sales", "alpha");
    alias("old@example.org", "beta");
    alias("*@example.net", "alpha");
    core::qDomains.rec.DOMAIN = "example.org";
    core::qDomains.Add();
    core::GlobalOptions.SECONDCATCHALLMAILBOXNAME = "BackUp";
    core::GlobalOptions.SECONDCATCHALLMAILBOXPASSWORD = "catch all pw";
  }

  // The secondary's files as the secondary loads them: in the form of its own lists.
  std::vector<Row> LoadMailBoxes() const {
    rt::Queue<core::MailBoxRecord> q;
    xmlstore::QuireXML store;
    core::BindMailBoxStore(store, q, folder_ + "/MailBoxes.xml");
    EXPECT_EQ(store.Load(), 0);
    std::vector<Row> out;
    for (const core::MailBoxRecord& r : q.Rows())
      out.push_back({r.MAILBOXNAME.Str(), r.PASSWORD.Str(), r.ICON, r.REJECT});
    return out;
  }
  std::vector<std::string> LoadAliases() const {
    rt::Queue<core::AliasRecord> q;
    xmlstore::QuireXML store;
    store.Init(q, folder_ + "/Aliases.xml");
    EXPECT_EQ(store.Load(), 0);
    std::vector<std::string> out;
    for (const core::AliasRecord& r : q.Rows())
      out.push_back(r.ALIAS.Str() + ">" + r.AMAILBOXNAME.Str() + r.EXTERNALADDRESS.Str());
    return out;
  }
  std::string folder_;
};

TEST_F(SecondarySettingsTest, WritesCatchAllAndDumpsterAndOneAliasPerAddress) {
  const std::string live_mailboxes = ReadFile(Path("MailBoxes.xml"));
  ui::SecondaryFiles files(folder_);
  const ui::SecondaryFiles::Result r = files.Write();
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.message, "Done - Files saved into \"" + dir_ + "/Secondary\" folder.");

  // The name is stored in lower case, in the options and their file.
  EXPECT_EQ(core::GlobalOptions.SECONDCATCHALLMAILBOXNAME.Str(), "backup");
  EXPECT_NE(ReadFile(Path("Options.xml")).find("<secondcatchallmailboxname>backup<"),
            std::string::npos);

  const std::vector<Row> boxes = LoadMailBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (Row{"backup", "catch all pw", 4, 0}));
  EXPECT_EQ(boxes[1].name, "dumpster");
  EXPECT_TRUE(std::regex_match(boxes[1].password, std::regex("Dumpster[0-9]{7,9}")))
      << boxes[1].password;
  EXPECT_EQ(boxes[1].icon, 19);
  EXPECT_EQ(boxes[1].reject, 1);
  // Mailboxes first, then aliases, in list order; the system outbox is no address; what this
  // server rejects goes to the dumpster.
  EXPECT_EQ(LoadAliases(),
            (std::vector<std::string>{"alpha>backup", "beta>dumpster", "sales>backup",
                                      "old@example.org>dumpster", "*@example.net>backup"}));
  // The files hold passwords: only this user reads them. The live lists are untouched.
  struct stat st;
  ASSERT_EQ(::stat((folder_ + "/MailBoxes.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(Path("MailBoxes.xml")), live_mailboxes);

  // A second run draws another password for the dumpster.
  EXPECT_TRUE(files.Write().done);
  EXPECT_NE(LoadMailBoxes()[1].password, boxes[1].password);
}

TEST_F(SecondarySettingsTest, DumpsterPasswordsStayInRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string p = ui::DumpsterPassword();
    ASSERT_EQ(p.substr(0, 8), "Dumpster");
    const long n = std::stol(p.substr(8));
    EXPECT_GE(n, 1000000);
    EXPECT_LE(n, 100000000);
    seen.insert(p);
  }
  EXPECT_GT(seen.size(), 190u);
}

// A name the secondary could not use is refused before anything is written or stored.
TEST_F(SecondarySettingsTest, UnusableCatchAllNamesAreRefused) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"   ", "Please enter the name of the catch-all mailbox."},
      {"two words",
       "\"two words\" cannot be a mailbox name: a name has no blanks, \"/\" or "
       "\"\\\" and does not start with \".\"."},
      {".hidden", nullptr},
      {"a/b", nullptr},
      {"DumpSter",
       "The catch-all mailbox cannot be named \"dumpster\": that is the mailbox the secondary "
       "server rejects mail with."},
  };
  for (const Case& c : cases) {
    core::GlobalOptions.SECONDCATCHALLMAILBOXNAME = c.name;
    const ui::SecondaryFiles::Result r = ui::SecondaryFiles(folder_).Write();
    EXPECT_FALSE(r.done) << c.name;
    if (c.message) {
      EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(core::GlobalOptions.SECONDCATCHALLMAILBOXNAME.Str(), rt::Clip(c.name));
    EXPECT_FALSE(std::ifstream(folder_ + "/MailBoxes.xml").good()) << c.name;
  }
}

// A folder that cannot take the files is reported, never written through to the live lists.
TEST_F(SecondarySettingsTest, FoldersThatCannotTakeTheFiles) {
  const std::string live = ReadFile(Path("MailBoxes.xml"));
  const std::string cannot =
      "Error creating [" + folder_ + "] - This function won't work until this folder exists.";
  core_test::WriteFile(folder_, "a file");
  EXPECT_EQ(ui::PrepareSecondaryFolder(folder_), cannot);
  EXPECT_EQ(ui::SecondaryFiles(folder_).Write().message, cannot);
  ASSERT_EQ(::unlink(folder_.c_str()), 0);

  ASSERT_EQ(::symlink(dir_.c_str(), folder_.c_str()), 0);
  EXPECT_EQ(ui::SecondaryFiles(folder_).Write().message,
            "[" + folder_ +
                "] is this server's own data folder - the secondary server's files are not "
                "written there.");
  EXPECT_EQ(ReadFile(Path("MailBoxes.xml")), live);
  ASSERT_EQ(::unlink(folder_.c_str()), 0);

  // Missing: made. A list file in the way is reported with the store's reason.
  ASSERT_EQ(ui::PrepareSecondaryFolder(folder_), "");
  ASSERT_EQ(::mkdir((folder_ + "/Aliases.xml").c_str(), 0700), 0);
  const ui::SecondaryFiles::Result r = ui::SecondaryFiles(folder_).Write();
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.message.rfind("Error saving [" + folder_ + "/Aliases.xml] - ", 0), 0u) << r.message;
}

// The window as the operator uses it: the name and password typed go into the options, Go
// writes the files, says where, opens the folder, and shows the name as stored.
// Mended: what was typed went straight into the live options (and was kept by Close); the
// folder was opened on the server. Now Go takes the typed values, Close leaves the options as
// they were, and nothing is started.
TEST_F(SecondarySettingsTest, GoTakesWhatWasTypedAndNothingIsOpened) {
  // A fake opener first on PATH would say what it was asked to open.
  const std::string bin = dir_ + "/bin", opened = dir_ + "/opened.txt";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  core_test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  const auto option_name = [] {
    core::GlobalLock g;
    return core::GlobalOptions.SECONDCATCHALLMAILBOXNAME.Str();
  };

  rt::Attach("test");
  rt::SetConsoleAttached(true);
  const int before = ui::OpenWindows();
  ui_test::WindowDriver w;
  w.Start("SecondaryServerSettings", [] { return std::make_unique<ui::SecondaryServerWindow>(); });
  EXPECT_EQ(w.C("?Name").value, "BackUp");
  EXPECT_TRUE(w.C("?Password").password);
  w.Input("?Name", rt::EVENT_Accepted, "Spare", true);
  w.Input("?Password", rt::EVENT_Accepted, "new pw", true);
  ASSERT_TRUE(Eventually([&] { return w.C("?Name").value == "Spare"; }));
  EXPECT_EQ(option_name(), "BackUp");  // typed, not taken yet
  w.Press("?ButtonGo");

  std::vector<rt::PendingPrompt> prompts;
  ASSERT_TRUE(Eventually([&] { return !(prompts = rt::PendingPrompts()).empty(); }));
  EXPECT_EQ(prompts[0].caption, "Devev Udizev");
  EXPECT_EQ(prompts[0].icon, rt::Icon::Information);
  EXPECT_EQ(prompts[0].text, "Done - Files saved into \"" + folder_ + "\" folder.");
  EXPECT_TRUE(rt::AnswerPrompt(prompts[0].id, rt::BUTTON_OK));
  EXPECT_TRUE(Eventually([&] { return w.C("?Name").value == "spare"; }));
  EXPECT_EQ(LoadMailBoxes()[0], (Row{"spare", "new pw", 4, 0}));
  EXPECT_EQ(option_name(), "spare");
  {
    core::GlobalLock g;
    EXPECT_EQ(core::GlobalOptions.SECONDCATCHALLMAILBOXPASSWORD.Str(), "new pw");
  }

  // Typed, then closed: the options keep what Go took.
  w.Input("?Name", rt::EVENT_Accepted, "Other", true);
  ASSERT_TRUE(Eventually([&] { return w.C("?Name").value == "Other"; }));
  w.Press("?ButtonClose");
  w.Stop();
  EXPECT_EQ(option_name(), "spare");
  EXPECT_EQ(ui::OpenWindows(), before);
  EXPECT_NE(::access(opened.c_str(), F_OK), 0);
  rt::SetConsoleAttached(false);
  setenv("PATH", old_path.c_str(), 1);
  rt::Detach();
}

}  // namespace
