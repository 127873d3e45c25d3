// The POP3 client against Dovecot's POP3 server, started by the test on a loopback port with
// its own configuration, user file and maildir.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "mailclient/email_receive.h"
#include "mailclient/tests/dovecot_peer.h"
#include "net/tests/net_test_util.h"
#include "net/tests/owner_thread.h"
#include "rt/tests/tool_skip.h"

namespace mailclient {
namespace {

namespace fs = std::filesystem;

class PeerClient : public NetEmailReceive {
 public:
  PeerClient() { SUPPRESSERRORMSG = 1; }
  void ErrorTrap(std::string_view text, std::string_view fn) override {
    errors.push_back(std::string(text));
    NetEmailReceive::ErrorTrap(text, fn);
  }
  void Done(int32_t, int32_t finished) override {
    if (finished == 1)
      ++runsDone;
    else
      got.push_back(WHOLEMESSAGE.substr(0, size_t(WHOLEMESSAGELEN)));
  }
  void LoadEmailsDoneBeforeQ() override { *EMAILSDONEBEFOREQ = store; }
  void SaveEmailsDoneBeforeQ() override { store = *EMAILSDONEBEFOREQ; }

  std::vector<std::string> errors, got;
  Net_EmailsDoneBeforeQueue store;
  int runsDone = 0;
};

class Pop3Peers : public nettest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    MS_SKIP_WITHOUT_TOOL(nettest::DovecotPeer::Installed(), "dovecot-pop3d");
    dovecot.Configure(::testing::TempDir() + "pop3_peer_" + std::to_string(::getpid()),
                      {{"alice", "pw"}});
    port = dovecot.Port();
    thread.Add(&client);
    thread.Run([&] { client.Init(net::NET_SimpleClient); });
  }
  void TearDown() override {
    thread.Run([&] { client.Kill(); });
    thread.Remove(&client);
    dovecot.Stop();
    LayerTest::TearDown();
  }
  void Start() { ASSERT_TRUE(dovecot.Start()) << "dovecot did not start"; }
  void Put(const std::string& name, const std::string& text) { dovecot.Put("alice", name, text); }
  size_t InMaildir() { return dovecot.InMaildir("alice"); }
  // One run; its messages.
  std::vector<std::string> Run(const std::function<void(PeerClient&)>& options) {
    const int before = thread.Get([&] { return client.runsDone; });
    thread.Run([&] {
      client.got.clear();
      client.SERVER = "127.0.0.1";
      client.PORT = port;
      client.USER = "alice";
      client.PASSWORD = "pw";
      options(client);
      client.GetMail(NET_EMAILDOWNLOAD);
    });
    EXPECT_TRUE(
        thread.WaitFor([&] { return client.runsDone > before || !client.errors.empty(); }, 60000));
    for (const auto& e : thread.Get([&] { return client.errors; })) ADD_FAILURE() << e;
    return thread.Get([&] { return client.got; });
  }

  nettest::OwnerThread thread{"pop3 client", 60000};
  PeerClient client;
  nettest::DovecotPeer dovecot;
  uint16_t port = 0;
};

// Twenty messages: dot lines, 8-bit bytes, one of 5 MB; the text each should arrive as.
std::map<std::string, std::string> Corpus() {
  std::map<std::string, std::string> m;
  for (int i = 0; i < 20; ++i) {
    std::string t = "Subject: m" + std::to_string(i) + "\r\nTo: a@b.org\r\n\r\n";
    t += ".leading dot\r\n..two\r\n.\r\n\xe9t\xe9 \x80\xff\r\nline " + std::to_string(i) + "\r\n";
    if (i == 7)
      for (int k = 0; t.size() < (5u << 20); ++k) t += std::string(76, char('a' + k % 26)) + "\r\n";
    m["m" + std::to_string(100 + i)] = t;
  }
  return m;
}

std::multiset<std::string> Expected(const std::map<std::string, std::string>& corpus) {
  std::multiset<std::string> s;
  for (const auto& [name, text] : corpus) s.insert(text.substr(0, text.size() - 2));
  return s;
}

TEST_F(Pop3Peers, DovecotDownloadWithDeleteEmptiesTheMaildir) {
  const auto corpus = Corpus();
  for (const auto& [name, text] : corpus) Put(name, text);
  Start();
  const auto got = Run([](PeerClient& c) { c.OPTIONSDELETE = 1; });
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), Expected(corpus));
  EXPECT_EQ(InMaildir(), 0u);
}

TEST_F(Pop3Peers, DovecotLeaveACopyInBatchesFetchesEachMessageOnce) {
  const auto corpus = Corpus();
  for (const auto& [name, text] : corpus) Put(name, text);
  Start();
  auto leave = [](PeerClient& c) {
    c.OPTIONSUSEDONEBEFOREQ = 1;
    c.OPTIONSNEWBATCHEVERYXMESSAGES = 3;
  };
  const auto got = Run(leave);
  EXPECT_EQ(got.size(), corpus.size());
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), Expected(corpus));
  EXPECT_TRUE(Run(leave).empty());
  EXPECT_EQ(InMaildir(), corpus.size());
}

TEST_F(Pop3Peers, DovecotWrongPasswordIsReported) {
  Put("m1", "Subject: x\r\n\r\ny\r\n");
  Start();
  thread.Run([&] {
    client.SERVER = "127.0.0.1";
    client.PORT = port;
    client.USER = "alice";
    client.PASSWORD = "wrong";
    client.GetMail(NET_EMAILDOWNLOAD);
  });
  ASSERT_TRUE(thread.WaitFor([&] { return !client.errors.empty(); }, 60000));
  const std::string e = thread.Get([&] { return client.errors[0]; });
  EXPECT_EQ(e.rfind("The POP (Email) Server returned error = ", 0), 0u) << e;
  EXPECT_EQ(InMaildir(), 1u);
}

}  // namespace
}  // namespace mailclient
