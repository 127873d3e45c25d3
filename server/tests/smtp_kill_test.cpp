// Nothing acknowledged is lost: the server runs in a child process (this test program, re-run
// with a filter), a client sends numbered messages and notes each "250", and the child is
// killed with SIGKILL at a random moment. Every acknowledged message must then be in a complete
// file of the mailbox with its row in the index, and no file may hold a partial message. The
// child's index commits are slowed down, so that a "250" sent before its row was committed
// would leave that row missing when the child dies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "core/table_files.h"

#include "child_server.h"
#include "smtp_test_host.h"

namespace {

using smtptest::Client;

constexpr const char* kChildEnv = "SMTP_KILL_TEST_CHILD";

class SMTPKill : public smtptest::SMTPTest {};

// The child: a server on a fresh data folder; tells the parent where, then waits to be killed.
TEST_F(SMTPKill, ServerChild) {
  if (!std::getenv(kChildEnv)) GTEST_SKIP() << "run by SMTPKill.AcknowledgedMessagesSurvive";
  AddDomain("example.com");
  core::GlobalMailStore().SetHook([](core::MailStoreStep step, const std::string&) {
    if (step == core::MailStoreStep::Record)
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return 0;
  });
  StartServer(2);
  servertest::AnnounceAndWait(dir_, port);
  dir_.clear();
}

TEST_F(SMTPKill, AcknowledgedMessagesSurvive) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  std::mt19937 random(20261212);
  size_t acknowledged = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    servertest::ChildServer child;
    ASSERT_TRUE(child.Start("SMTPKill.ServerChild", kChildEnv));
    const std::string box = child.dir + "/MailBoxes/alpha";
    std::vector<std::string> acked;
    {
      Client c(child.port);
      ASSERT_FALSE(c.Reply().empty());
      const int messages = 2 + int(random() % 12);
      // Where the last message is cut off: 3 kills the child right after its "250".
      const int stage = int(random() % 4);
      for (int i = 0; i < messages; ++i) {
        const std::string token = "token-" + std::to_string(round) + "-" + std::to_string(i);
        const bool last = i + 1 == messages;
        c.Cmd("MAIL FROM:<s@remote.example>");
        c.Cmd("RCPT TO:<alpha@example.com>");
        if (last && stage == 0) break;
        c.Cmd("DATA");
        c.Send("Subject: " + token + "\r\n\r\n" + std::string(20000, 'k') + "\r\n");
        if (last && stage == 1) break;
        c.Send(token + "\r\n.\r\n");
        if (last && stage == 2) break;  // killed before its reply is read
        if (c.Reply() == "250 Message received okay\r\n") acked.push_back(token);
        if (last) break;
      }
      child.Kill();
    }
    // Every published file is whole, and every acknowledged token has one.
    std::vector<std::string> files;
    for (const std::string& n : core_test::FolderNames(box))
      if (n.starts_with("File") && n.ends_with(".eml"))
        files.push_back(core_test::ReadFile(box + "/" + n));
    for (const std::string& f : files) {
      const size_t at = f.rfind("\r\ntoken-");
      EXPECT_TRUE(at != std::string::npos && f.find("\r\n", at + 2) == std::string::npos &&
                  f.find(std::string(20000, 'k')) != std::string::npos)
          << "a partial message was published";
    }
    // The index as the child left it (its committed transactions; no rebuild has run).
    std::set<std::string> indexed;
    {
      core::EmailsTable t(core::EmailsKeys(), "Emails");
      t.SetName(child.dir + "/Emails.tps");
      rt::TableOptions options;
      options.create = false;
      ASSERT_EQ(t.Open(options), rt::TABLE_NoError);
      t.Set(0);
      while (t.Next() == rt::TABLE_NoError) indexed.insert(t.rec.FILENAME.Str());
    }
    for (const std::string& t : acked) {
      std::string file;
      for (const std::string& n : core_test::FolderNames(box))
        if (n.starts_with("File") && core_test::ReadFile(box + "/" + n).ends_with("\r\n" + t))
          file = box + "/" + n;
      EXPECT_FALSE(file.empty()) << t << " was acknowledged but is gone";
      EXPECT_TRUE(file.empty() || indexed.count(file)) << t << " was acknowledged before its row";
    }
    EXPECT_GE(files.size(), acked.size());
    acknowledged += acked.size();
    core_test::RemoveTree(child.dir);
  }
  EXPECT_GE(acknowledged, 30u) << "too few messages were acknowledged to show anything";
}

}  // namespace
