// A QUIT is all or nothing for the client that got its "+OK": the POP3 server runs in a child
// process (this test program, re-run with a filter), sessions on several mailboxes mark some
// messages and QUIT at once, and the child is killed with SIGKILL at a random moment among the
// QUITs. No message that was not marked may be gone; none that was marked in a session whose
// QUIT was answered "+OK" may be left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/pop3/tests/pop_test_host.h"
#include "server/tests/child_server.h"

namespace {

constexpr const char* kChildEnv = "POP_KILL_TEST_CHILD";
const char* const kBoxes[] = {"alpha", "beta", "gamma", "delta"};
constexpr int kEach = 20;  // messages per mailbox

class PopKill : public poptest::PopHost {};

std::string Token(const std::string& box, int n) {
  return "token-" + box + "-" + std::to_string(n);
}

// The child: the mailboxes with their messages and a server; tells the parent where, then waits
// to be killed.
TEST_F(PopKill, ServerChild) {
  if (!std::getenv(kChildEnv)) GTEST_SKIP() << "run by PopKill.QuitIsAllOrNothingForItsReply";
  for (const std::string box : kBoxes) {
    SetPassword(box, "pw");
    for (int n = 1; n <= kEach; ++n)
      Store(box, "Subject: " + Token(box, n) + "\r\n\r\n" + std::string(2000, 'q'));
  }
  servertest::AnnounceAndWait(dir_, port_);
  dir_.clear();
}

TEST_F(PopKill, QuitIsAllOrNothingForItsReply) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  std::mt19937 random(20261212);
  int answered = 0, cut = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    servertest::ChildServer child;
    ASSERT_TRUE(child.Start("PopKill.ServerChild", kChildEnv));
    std::vector<std::unique_ptr<poptest::PopClient>> clients;
    std::vector<std::set<std::string>> marked(std::size(kBoxes));
    for (size_t b = 0; b < std::size(kBoxes); ++b) {
      clients.push_back(std::make_unique<poptest::PopClient>(child.port));
      ASSERT_TRUE(clients[b]->Login(kBoxes[b], "pw"));
      // Messages are numbered in the order they were stored.
      for (int n = 1; n <= kEach; ++n) {
        if (random() % 2 == 0) continue;
        ASSERT_EQ(clients[b]->Cmd("DELE " + std::to_string(n)), "+OK");
        marked[b].insert(Token(kBoxes[b], n));
      }
    }
    for (auto& c : clients) c->Send("QUIT\r\n");
    // The kill comes at once, or once the first few sessions had their replies while the others
    // may be anywhere in their QUITs.
    const size_t wait_for = round % 3;
    std::vector<std::string> replies(std::size(kBoxes));
    for (size_t b = 0; b < wait_for; ++b) replies[b] = clients[b]->Line();
    if (wait_for == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    child.Kill();
    for (size_t b = 0; b < std::size(kBoxes); ++b) {
      if (b >= wait_for) replies[b] = clients[b]->Line();
      const bool ok = replies[b] == "+OK";
      (ok ? answered : cut) += 1;
      const std::string folder = child.dir + "/MailBoxes/" + kBoxes[b];
      std::set<std::string> left;
      for (const std::string& name : core_test::FolderNames(folder)) {
        if (!name.ends_with(".eml")) continue;
        const std::string text = core_test::ReadFile(folder + "/" + name);
        const size_t at = text.find("Subject: token-");
        ASSERT_NE(at, std::string::npos) << name;
        left.insert(text.substr(at + 9, text.find("\r\n", at) - at - 9));
      }
      for (int n = 1; n <= kEach; ++n) {
        const std::string token = Token(kBoxes[b], n);
        if (!marked[b].contains(token)) {
          EXPECT_TRUE(left.contains(token)) << token << " was not marked but is gone";
        } else if (ok) {
          EXPECT_FALSE(left.contains(token)) << token << " is back after the +OK to QUIT";
        }
      }
    }
    core_test::RemoveTree(child.dir);
  }
  EXPECT_GT(answered, 0) << "no QUIT was answered before the kill";
  std::printf("QUITs answered before the kill: %d, cut off: %d\n", answered, cut);
}

}  // namespace
