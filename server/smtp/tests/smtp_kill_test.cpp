// Nothing acknowledged is lost: the server runs in a child process (this test program, re-run
// with a filter), a client sends numbered messages and notes each "250", and the child is
// killed with SIGKILL at a random moment. Every acknowledged message must then be in a complete
// file of the mailbox with its row in the index, and no file may hold a partial message. The
// child's index commits are slowed down, so that a "250" sent before its row was committed
// would leave that row missing when the child dies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/table_files.h"

#include "server/smtp/tests/smtp_test_host.h"
#include "server/tests/child_server.h"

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

// One child's round: numbered messages, then SIGKILL where the last one is cut off.
struct Round {
  int messages = 0;
  int stage = 0;  // where the last message is cut off: 3 kills the child right after its "250"
  servertest::ChildServer child;
  bool served = false;  // the child started and greeted
  std::vector<std::string> acked;
};

void Dialogue(int index, Round& r) {
  if (!r.child.Start("SMTPKill.ServerChild", kChildEnv)) return;
  {
    Client c(r.child.port);
    r.served = !c.Reply().empty();
    if (!r.served) return;
    for (int i = 0; i < r.messages; ++i) {
      const std::string token = "token-" + std::to_string(index) + "-" + std::to_string(i);
      const bool last = i + 1 == r.messages;
      c.Cmd("MAIL FROM:<s@remote.example>");
      c.Cmd("RCPT TO:<alpha@example.com>");
      if (last && r.stage == 0) break;
      c.Cmd("DATA");
      c.Send("Subject: " + token + "\r\n\r\n" + std::string(20000, 'k') + "\r\n");
      if (last && r.stage == 1) break;
      c.Send(token + "\r\n.\r\n");
      if (last && r.stage == 2) break;  // killed before its reply is read
      if (c.Reply() == "250 Message received okay\r\n") r.acked.push_back(token);
      if (last) break;
    }
  }
  r.child.Kill();
}

// The rounds run four at a time, each with a child, a folder and a port of its own: most of a
// round's time is the child's start (a sanitizer build of this program) and its waits for the
// disk, which need not follow one another. More at once only slow each other's starts.
TEST_F(SMTPKill, AcknowledgedMessagesSurvive) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  std::mt19937 random(20261212);
  std::vector<Round> rounds(10);
  for (Round& r : rounds) {
    r.messages = 2 + int(random() % 12);
    r.stage = int(random() % 4);
  }
  {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < rounds.size();) Dialogue(int(i), rounds[i]);
      });
    for (std::thread& t : threads) t.join();
  }
  size_t acknowledged = 0;
  for (size_t round = 0; round < rounds.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Round& r = rounds[round];
    ASSERT_TRUE(r.served);
    const std::string box = r.child.dir + "/MailBoxes/alpha";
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
      t.SetName(r.child.dir + "/Emails.tps");
      rt::TableOptions options;
      options.create = false;
      ASSERT_EQ(t.Open(options), rt::TABLE_NoError);
      t.Set(0);
      while (t.Next() == rt::TABLE_NoError) indexed.insert(t.rec.FILENAME.Str());
    }
    for (const std::string& t : r.acked) {
      std::string file;
      for (const std::string& n : core_test::FolderNames(box))
        if (n.starts_with("File") && core_test::ReadFile(box + "/" + n).ends_with("\r\n" + t))
          file = box + "/" + n;
      EXPECT_FALSE(file.empty()) << t << " was acknowledged but is gone";
      EXPECT_TRUE(file.empty() || indexed.count(file)) << t << " was acknowledged before its row";
    }
    EXPECT_GE(files.size(), r.acked.size());
    acknowledged += r.acked.size();
  }
  for (const Round& r : rounds) core_test::RemoveTree(r.child.dir);
  EXPECT_GE(acknowledged, 30u) << "too few messages were acknowledged to show anything";
}

}  // namespace
