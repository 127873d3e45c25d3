// The POP3 server's replies written by the networking core's I/O threads: pipelined fetches of
// large messages reach slow readers whole and in order, a client that leaves in the middle of a
// message leaves nothing behind for the connections after it, and the server stops cleanly
// while replies are still being written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"
#include "server/pop3/tests/pop_test_host.h"

namespace {

using poptest::PopClient;

const std::string kEnvelope = "MAIL FROM: <a@example.com>\r\nRCPT TO: <x@example.com>\r\nDATA\r\n";

// A message of about `size` bytes whose every line names its mailbox and message, some of them
// beginning with a dot.
std::string Text(const std::string& box, int n, size_t size) {
  std::string text = "Subject: " + box + " " + std::to_string(n) + "\r\n\r\n";
  for (int i = 0; text.size() < size; ++i)
    text += (i % 5 == 0 ? "." : "") + box + " message " + std::to_string(n) + " line " +
            std::to_string(i) + "\r\n";
  return text;
}

// The reply to RETR of `text`, as the wire carries it.
std::string Retrieved(const std::string& text) {
  std::string wire = "+OK\r\n";
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find("\r\n", at);
    const std::string line = text.substr(at, nl + 2 - at);
    if (line[0] == '.') wire += '.';
    wire += line;
    at = nl + 2;
  }
  return wire + ".\r\n";
}

int OpenFds() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

class Client : public PopClient {
 public:
  using PopClient::PopClient;
  // Ends the connection with a reset: nothing waiting in our buffers is read.
  void Reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
};

class PopSendThreads : public poptest::PopHost {
 protected:
  void SetUp() override {
    PopHost::SetUp();
    for (const char* box : {"alpha", "beta", "gamma"}) SetPassword(box, "pw");
  }
};

TEST_F(PopSendThreads, PipelinedFetchesOfLargeMessagesReachSlowReadersWholeAndInOrder) {
  const std::vector<std::string> boxes = {"alpha", "beta", "gamma"};
  std::vector<std::vector<std::string>> texts(boxes.size());
  for (size_t b = 0; b < boxes.size(); ++b) {
    std::vector<std::string> files;
    for (int n = 1; n <= 3; ++n) {
      texts[b].push_back(Text(boxes[b], n, 200000 + 50000 * size_t(n)));
      files.push_back(kEnvelope + texts[b].back());
    }
    WriteFiles(boxes[b], files);
  }
  // Every client sends all its commands at once and reads through a small buffer, a few
  // kilobytes at a time in turns, so every connection's replies wait to be written at once.
  std::vector<std::unique_ptr<PopClient>> clients;
  std::vector<std::string> expected(boxes.size()), got(boxes.size());
  for (size_t b = 0; b < boxes.size(); ++b) {
    clients.push_back(std::make_unique<PopClient>(port_, 4096));
    ASSERT_TRUE(clients[b]->Login(boxes[b], "pw"));
    clients[b]->Send("RETR 2\r\nNOOP\r\nRETR 1\r\nDELE 1\r\nRETR 3\r\nSTAT\r\nQUIT\r\n");
    expected[b] = Retrieved(texts[b][1]) + "+OK\r\n" + Retrieved(texts[b][0]) + "+OK\r\n" +
                  Retrieved(texts[b][2]) + "+OK ";
  }
  // Each reads until the server closes after QUIT.
  bool reading = true;
  for (int round = 0; round < 100000 && reading; ++round) {
    reading = false;
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (got[b].ends_with("<end>")) continue;
      const std::string some = clients[b]->Some(8192);
      got[b] += some.empty() ? "<end>" : some;
      reading = true;
    }
  }
  for (size_t b = 0; b < boxes.size(); ++b) {
    SCOPED_TRACE(boxes[b]);
    const std::string& g = got[b];
    size_t differ = 0;
    while (differ < g.size() && differ < expected[b].size() && g[differ] == expected[b][differ])
      ++differ;
    EXPECT_EQ(differ, expected[b].size()) << g.substr(differ, 80);
    // The rest of STAT's line, then QUIT's answer once the message is gone.
    EXPECT_TRUE(g.ends_with("\r\n+OK\r\n<end>"))
        << g.substr(g.size() - std::min<size_t>(g.size(), 40));
    EXPECT_EQ(Files(boxes[b]).size(), 2u);
  }
}

TEST_F(PopSendThreads, AClientThatLeavesInTheMiddleOfAMessageLeavesNothingForTheNextConnections) {
  const std::string big = Text("alpha", 1, 4 << 20);
  const std::string small = Text("beta", 1, 3000);
  WriteFiles("alpha", {kEnvelope + big});
  WriteFiles("beta", {kEnvelope + small});
  auto fetch_small = [&] {
    PopClient next(port_);
    ASSERT_TRUE(next.Login("beta", "pw"));
    ASSERT_EQ(next.Cmd("RETR 1"), "+OK");
    EXPECT_EQ("+OK\r\n" + next.Multi(), Retrieved(small));
    EXPECT_EQ(next.Cmd("QUIT"), "+OK");
  };
  fetch_small();  // the server's own files (its table files) are open from here on
  const int fds = OpenFds();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // The mailbox is free again once the left session is gone (until then a login gets
    // "[IN-USE]"); the small fetches below do not wait for it.
    ASSERT_TRUE(nettest::Eventually([&] { return ServerConnections() == 0; }));
    {
      Client leaving(port_, 4096);
      ASSERT_TRUE(leaving.Login("alpha", "pw"));
      leaving.Send("RETR 1\r\n");
      ASSERT_FALSE(leaving.Some(16384).empty());
      // Half the rounds reset, half close plainly with the rest of the message unread.
      if (round % 2 == 0)
        leaving.Reset();
      else
        leaving.Close();
    }
    // New connections come at once: they may be given the descriptor number the left one had.
    for (int i = 0; i < 3; ++i) fetch_small();
  }
  EXPECT_TRUE(nettest::Eventually([&] { return ServerConnections() == 0; }));
  EXPECT_EQ(Files("alpha").size(), 1u);
  // Every descriptor of the connections that went is closed again.
  EXPECT_TRUE(nettest::Eventually([&] { return OpenFds() <= fds; }));
}

TEST_F(PopSendThreads, TheServerStopsWhileRepliesAreStillBeingWritten) {
  WriteFiles("alpha", {kEnvelope + Text("alpha", 1, 8 << 20)});
  WriteFiles("beta", {kEnvelope + Text("beta", 1, 8 << 20)});
  std::vector<std::unique_ptr<Client>> clients;
  for (const char* box : {"alpha", "beta"}) {
    clients.push_back(std::make_unique<Client>(port_, 4096));
    ASSERT_TRUE(clients.back()->Login(box, "pw"));
    clients.back()->Send("RETR 1\r\nQUIT\r\n");
    ASSERT_EQ(clients.back()->Line(), "+OK");
  }
  // Neither client reads on: the server's writes wait for their sockets. It stops now.
  OnServer([](server::POPServer& s) { s.Kill(); });
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(Files("alpha").size(), 1u);
  EXPECT_EQ(Files("beta").size(), 1u);
}

}  // namespace
