// The POP3 client against Dovecot's POP3 server, started by the test on a loopback port with
// its own configuration, user file and maildir.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "mailclient/email_receive.h"
#include "net/tests/net_test_util.h"
#include "net/tests/owner_thread.h"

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

uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool Answers(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

class Pop3Peers : public nettest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    if (!fs::exists("/usr/sbin/dovecot")) GTEST_SKIP() << "dovecot-pop3d is not installed";
    dir = ::testing::TempDir() + "pop3_peer_" + std::to_string(::getpid());
    fs::remove_all(dir);
    maildir = dir + "/home/alice/Maildir";
    for (const char* d : {"/cur", "/new", "/tmp"}) fs::create_directories(maildir + d);
    port = FreePort();
    // Dovecot will not serve mail as root: the mail user is then "nobody".
    const bool root = ::getuid() == 0;
    mailUid = root ? 65534 : int(::getuid());
    mailGid = root ? 65534 : int(::getgid());
    std::ofstream(dir + "/passwd") << "alice:{PLAIN}pw\n";
    std::ofstream(dir + "/dovecot.conf")
        << "base_dir = " << dir << "/run\nstate_dir = " << dir << "/state\n"
        << "log_path = " << dir << "/log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
        << "disable_plaintext_auth = no\nauth_mechanisms = plain\nfirst_valid_uid = 0\n"
        << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir
        << "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=" << mailUid << " gid=" << mailGid
        << " home=" << dir << "/home/%u\n}\n"
        << "mail_location = maildir:~/Maildir\npop3_uidl_format = %08Xu%08Xv\n"
        << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
        << port << "\n  }\n}\n";
    thread.Add(&client);
    thread.Run([&] { client.Init(net::NET_SimpleClient); });
  }
  void TearDown() override {
    thread.Run([&] { client.Kill(); });
    thread.Remove(&client);
    if (dovecot) {
      ::kill(dovecot->Pid(), SIGTERM);  // the master stops its own processes
      dovecot->Wait(10000);
      dovecot.reset();
    }
    if (!dir.empty()) fs::remove_all(dir);
    LayerTest::TearDown();
  }
  void Start() {
    if (::getuid() == 0)
      for (const auto& e : fs::recursive_directory_iterator(dir + "/home"))
        if (::chown(e.path().c_str(), uid_t(mailUid), gid_t(mailGid)) != 0) FAIL();
    if (::getuid() == 0 && ::chown((dir + "/home").c_str(), uid_t(mailUid), gid_t(mailGid)) != 0)
      FAIL();
    dovecot = std::make_unique<nettest::Child>(
        std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", dir + "/dovecot.conf"});
    for (int i = 0; i < 200 && !Answers(port); ++i) ::usleep(50000);
    ASSERT_TRUE(Answers(port)) << "dovecot did not start";
  }
  void Put(const std::string& name, const std::string& text) {
    std::ofstream(maildir + "/new/" + name, std::ios::binary) << text;
  }
  size_t InMaildir() {
    size_t n = 0;
    for (const char* d : {"/cur", "/new"})
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(maildir + d)) ++n;
    return n;
  }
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
  std::unique_ptr<nettest::Child> dovecot;
  std::string dir, maildir;
  uint16_t port = 0;
  int mailUid = 0, mailGid = 0;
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
