// The main window and the files it saves while it runs: the SMTP rules edited by hand while the
// server adds auto-block rows, and the row logs saved on the timer without a stop.
#include <fstream>
#include <string>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "server/ip_rules.h"
#include "server/server_log.h"
#include "server/window/tests/main_window_fixture.h"

namespace main_test {
namespace {

std::string Rule(const char* from, const char* to, const char* kind) {
  return std::string("<item>\r\n  <allowstr>") + kind + "</allowstr>\r\n  <startipstr>" + from +
         "</startipstr>\r\n  <endipstr>" + to + "</endipstr>\r\n</item>\r\n";
}

std::string Rules(const std::string& items) {
  return "<?xml version=\"1.0\"?>\r\n<queue>\r\n" + items + "</queue>\r\n";
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The administrator adds rules to the file while the server blocks callers: a re-read and the
// save at the end keep both; a save with nothing new leaves the file as it is.
TEST_F(MainWindowTest, SMTPRulesEditedWhileRunningKeepTheAutoBlocksAndTheEdits) {
  const std::string path = data_ / "IpRulesSMTP.xml";
  WriteAll(path, Rules(Rule("10.0.0.0", "10.255.255.255", "Blocked")));
  ASSERT_TRUE(StartMain());
  server::RecordAutoBlock("192.0.2.9");
  WriteAll(path, Rules(Rule("10.0.0.0", "10.255.255.255", "Blocked") +
                       Rule("127.0.0.1", "127.0.0.1", "Allow Relaying")));
  core::GlobalEmailCommon().SetReReadXML(1);
  Tick();
  std::string saved = rt_test::ReadAll(path);
  EXPECT_TRUE(Has(saved, "<startipstr>127.0.0.1</startipstr>")) << saved;
  EXPECT_TRUE(Has(saved, "<startipstr>192.0.2.9</startipstr>")) << saved;
  EXPECT_EQ(server::GetSMTPRuleKind("127.0.0.1"), server::kSMTPAllowRelaying);

  // Edited again by hand with nothing new in memory: the save at the end leaves it alone.
  const std::string edited = saved + "<!-- by hand -->\r\n";
  WriteAll(path, edited);
  EXPECT_EQ(server::SaveSMTPRulesMerged(), 0);
  EXPECT_EQ(rt_test::ReadAll(path), edited);

  // A new block and another edit: the file's rows with the block merged in.
  server::RecordAutoBlock("198.51.100.7");
  WriteAll(path, Rules(Rule("10.0.0.0", "10.255.255.255", "Blocked") +
                       Rule("127.0.0.2", "127.0.0.2", "Allow Relaying")));
  EXPECT_EQ(server::SaveSMTPRulesMerged(), 0);
  saved = rt_test::ReadAll(path);
  EXPECT_TRUE(Has(saved, "<startipstr>127.0.0.2</startipstr>")) << saved;
  EXPECT_TRUE(Has(saved, "<startipstr>198.51.100.7</startipstr>")) << saved;
  EXPECT_FALSE(Has(saved, "<startipstr>127.0.0.1</startipstr>")) << "the edit holds";
  EXPECT_FALSE(Has(saved, "<startipstr>192.0.2.9</startipstr>")) << "saved before, then removed";

  // A file left damaged is never saved over.
  server::RecordAutoBlock("203.0.113.5");
  const std::string damaged = Rules(Rule("10.0.0.0", "10.255.255.255", "Blocked")).substr(0, 60);
  WriteAll(path, damaged);
  EXPECT_EQ(server::SaveSMTPRulesMerged(), xmlstore::kErrNotWellFormed);
  EXPECT_EQ(rt_test::ReadAll(path), damaged);
}

// The SMTP server log reaches its file without a stop, once it has had unsaved rows for the
// delay, and not before.
TEST_F(MainWindowTest, TheServerLogIsSavedOnTheTimerAfterAChange) {
  ASSERT_TRUE(StartMain());
  const std::string path = data_ / "Logs/LogSMTPServer.xml";
  server::AddSMTPServerLog("a row of this test", core::ESLOG_Info, "", "", "", 0);
  Tick();
  EXPECT_FALSE(Has(rt_test::ReadAll(path), "a row of this test"));
  Tick(int(server::MainWindow::kLogSaveDelayMs / 1000) - 1);
  EXPECT_FALSE(Has(rt_test::ReadAll(path), "a row of this test"));
  Tick();
  EXPECT_TRUE(Has(rt_test::ReadAll(path), "a row of this test"));
}

// A save of the client log that a send run's end asked for is made at the next tick.
TEST_F(MainWindowTest, AClientLogSaveAskedForIsMadeAtTheNextTick) {
  ASSERT_TRUE(StartMain());
  const std::string path = data_ / "Logs/LogSMTPClient.xml";
  {
    core::GlobalLock g;
    core::xmlLogSMTPClient._AddRecord(
        {int32_t(1), int32_t(1), int32_t(0), int32_t(core::ESLOG_Info), "a run's last row"});
  }
  core::AskClientLogSave();
  Tick();
  EXPECT_TRUE(Has(rt_test::ReadAll(path), "a run's last row"));
  EXPECT_FALSE(core::TakeClientLogSaveAsk());
}

// A misspelt element of a settings file is named in the server log once; a re-read of the
// unchanged files is not a new start.
TEST_F(MainWindowTest, UnknownElementsReachTheServerLogAndAReReadIsNoStart) {
  WriteAll(data_ / "IpRulesSMTP.xml",
           Rules("<item>\r\n  <allowstr>Blocked</allowstr>\r\n  <startipsrt>10.0.0.1</startipsrt>"
                 "\r\n</item>\r\n"));
  ASSERT_TRUE(StartMain());
  core::GlobalEmailCommon().SetReReadXML(1);
  Tick();
  Tick(int(server::MainWindow::kLogSaveDelayMs / 1000) + 1);
  const std::string log = rt_test::ReadAll(data_ / "Logs/LogSMTPServer.xml");
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Application Started"), 1u) << log;
  EXPECT_EQ(count("IpRulesSMTP.xml line 5: unknown element &lt;startipsrt&gt;, ignored"), 1u)
      << log;
}

}  // namespace
}  // namespace main_test
