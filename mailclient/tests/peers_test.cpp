// The SMTP client against real servers over loopback: aiosmtpd records each message's envelope
// and exact content; Postfix's smtp-sink takes many messages on one connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "mailclient/email_send.h"
#include "net/errors.h"
#include "net/tests/net_test_util.h"

namespace mailclient {
namespace {

class PeerClient : public NetEmailSend {
 public:
  PeerClient() { SUPPRESSERRORMSG = 1; }
  void ErrorTrap(std::string_view text, std::string_view fn) override {
    errors.push_back(std::string(text));
    codes.push_back(ERROR);
    NetEmailSend::ErrorTrap(text, fn);
  }
  void MessageSent() override { ++sent; }
  void Open(std::string_view server, uint16_t port) override {
    ++opens;
    NetEmailSend::Open(server, port);
  }
  // Like the delivery worker: the envelope replaces what the header said, when given.
  void AfterBuildFromWhole() override {
    if (envelopeTo.empty()) return;
    FROM = envelopeFrom;
    TOLIST = envelopeTo;
    CCLIST.clear();
    BCCLIST.clear();
  }
  std::string envelopeFrom, envelopeTo;
  std::vector<std::string> errors;
  std::vector<int32_t> codes;  // ERROR of each
  int sent = 0;
  int opens = 0;
};

struct Message {
  std::string data;      // given to SendMail(1)
  std::string from, to;  // envelope set in AfterBuildFromWhole ("" = from the header)
  std::string wantFrom, wantRcpt, wantContent;
};

class EmailSendPeers : public nettest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    thread.Add(&client);
    thread.Run([&] { client.Init(net::NET_SimpleClient); });
  }
  void TearDown() override {
    thread.Run([&] { client.Kill(); });
    thread.Remove(&client);
    peer.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
    LayerTest::TearDown();
  }
  // Starts a peer script of tests/peers with its arguments; returns its port, 0 when it did not
  // start.
  uint16_t StartPeer(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     nettest::SourceDir() + "/mailclient/tests/peers/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    peer = std::make_unique<nettest::Child>(argv);
    std::string line;
    if (!peer->ReadLine(line) || !line.starts_with("port ")) return 0;
    return uint16_t(std::stoi(line.substr(5)));
  }
  // aiosmtpd, AUTH LOGIN required with `auth`.
  uint16_t StartAiosmtpd(bool auth) {
    folder = ::testing::TempDir() + "mailclient_peer_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    if (auth) return StartPeer("aiosmtpd_peer.py", {folder, "--auth"});
    return StartPeer("aiosmtpd_peer.py", {folder});
  }
  // Queues the messages for 127.0.0.1:port and waits until each was accepted or failed.
  void SendAll(uint16_t port, const std::vector<Message>& messages, int64_t ms = 60000) {
    Send(
        port,
        [&] {
          for (const Message& m : messages) {
            client.envelopeFrom = m.from;
            client.envelopeTo = m.to;
            client.WHOLEMESSAGE = m.data;
            client.WHOLEMESSAGELEN = int64_t(m.data.size());
            client.SendMail(1);
          }
        },
        ms);
  }
  // Runs `queue` on the client's thread with SERVER:PORT set to 127.0.0.1:port, then waits
  // until every queued message was accepted or failed.
  void Send(uint16_t port, const std::function<void()>& queue, int64_t ms = 60000) {
    thread.Run([&] {
      client.SERVER = "127.0.0.1";
      client.PORT = port;
      queue();
    });
    // Done when the queue is empty and the connection has ended (QUIT, or an abort).
    ASSERT_TRUE(thread.WaitFor(
        [&] {
          return client.QueuedMessages() == 0 && client.OPENFLAG == 0 && client.ASYNCOPENBUSY == 0;
        },
        ms));
  }

  nettest::OwnerThread thread{"smtp client", 60000};
  PeerClient client;
  std::unique_ptr<nettest::Child> peer;
  std::string folder;
};

// What a receiver gets of `data`: every line end CR LF, and the data ending with one.
std::string OnTheWire(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      out += "\r\n";
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else if (data[i] == '\n') {
      out += "\r\n";
    } else {
      out += data[i];
    }
  }
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

// Exactly `n` bytes of lines with dots at line starts and 8-bit bytes.
std::string Lines(size_t n) {
  static const char* kLines[] = {".dot\r\n", "..two\r\n", "\xe9t\xe9 \x80\xff\r\n",
                                 "a plain line of text, long enough to move the cut\r\n", ".\r\n"};
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += kLines[i % 5];
  s.resize(n);
  return s;
}

// Exactly `n` bytes of 80-byte lines, the last one without its line end.
std::string Filler(size_t n) {
  std::string s;
  while (s.size() < n) s += std::string(78, 'b') + "\r\n";
  s.resize(n);
  if (s.back() == '\r') s.back() = 'b';
  if (s.ends_with("\r\n")) s.replace(n - 2, 2, "bb");
  return s;
}

// Random lines of every byte but CR and LF, ended by CR LF, bare LF or bare CR.
std::string RandomLines(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s;
  while (s.size() < n) {
    if (g() % 8 == 0) s += '.';
    for (size_t k = g() % 900; k > 0; --k) {
      char c = char(g() % 256);
      if (c == '\r' || c == '\n') c = 'x';
      s += c;
    }
    const uint32_t end = g() % 10;
    s += end == 0 ? "\n" : end == 1 ? "\r" : "\r\n";
  }
  return s;
}

TEST_F(EmailSendPeers, AiosmtpdReceivesEveryMessageByteExact) {
  const uint16_t port = StartAiosmtpd(false);
  ASSERT_NE(port, 0);
  std::string line;

  std::vector<Message> ms;
  auto raw = [&](std::string data) {
    ms.push_back({data, "s@x.org", "r@y.org", "s@x.org", "r@y.org", OnTheWire(data)});
  };
  raw("x");
  for (size_t n : {8191, 8192, 8193}) raw(Lines(n));
  raw(Filler(8190) + "\r\n.x\r\n");  // CR LF at 8190, "." at 8192
  raw(Filler(8191) + "\r\n.x\r\n");  // CR at 8191, LF "." at 8192
  raw("a\n.\nb\r\n.\r\nc");          // bare LF "." bare LF
  raw(RandomLines(1 << 20, 7));
  const std::string stored =
      "From: Sender <s@x.org>\r\nTo: r@y.org\r\nSubject: stored\r\n\r\nbody\r\n";
  ms.push_back({"MAIL FROM: <s@x.org>\r\nRCPT TO: <r@y.org>\r\nDATA\r\n" + stored, "", "",
                "s@x.org", "r@y.org", stored});
  const std::string notice = "From: Mailer <>\r\nTo: n@y.org\r\n\r\nauto reply\r\n";
  ms.push_back({notice, "", "", "<>", "n@y.org", notice});
  const std::string many =
      "From: s@x.org\r\nTo: \"B, A\" <a@y.org>,, b@y.org\r\nCc: c@y.org\r\nBcc: "
      "d@y.org\r\n\r\nx\r\n";
  ms.push_back({many, "", "", "s@x.org", "a@y.org,b@y.org,c@y.org,d@y.org", many});

  SendAll(port, ms);
  for (const std::string& e : thread.Get([&] { return client.errors; })) ADD_FAILURE() << e;
  EXPECT_EQ(thread.Get([&] { return client.sent; }), int(ms.size()));
  for (size_t i = 0; i < ms.size(); ++i) {
    ASSERT_TRUE(peer->ReadLine(line)) << "message " << i;
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << line.substr(0, 200);
    EXPECT_EQ(line.substr(0, t1), ms[i].wantFrom) << "message " << i;
    EXPECT_EQ(line.substr(t1 + 1, t2 - t1 - 1), ms[i].wantRcpt) << "message " << i;
    std::ifstream f(line.substr(t2 + 1), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(f), {}};
    EXPECT_EQ(content.size(), ms[i].wantContent.size()) << "message " << i;
    EXPECT_TRUE(content == ms[i].wantContent) << "message " << i;
  }
}

TEST_F(EmailSendPeers, AuthLoginSucceedsAnd535LosesTheQueue) {
  const uint16_t port = StartAiosmtpd(true);
  ASSERT_NE(port, 0);
  std::string line;
  const Message m{"From: s@x.org\r\nTo: r@y.org\r\n\r\nsecret mail\r\n", "", "", "", "", ""};

  thread.Run([&] {
    client.AUTHUSER = "user";
    client.AUTHPASSWORD = "secret";
  });
  SendAll(port, {m});
  EXPECT_EQ(thread.Get([&] { return client.sent; }), 1);
  ASSERT_TRUE(peer->ReadLine(line));
  EXPECT_TRUE(line.starts_with("s@x.org\tr@y.org\t")) << line;

  thread.Run([&] { client.AUTHPASSWORD = "wrong"; });
  SendAll(port, {m, m});
  const std::vector<std::string> errors = thread.Get([&] { return client.errors; });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      errors[0].starts_with("Fatal Error. The remote Email (SMTP) server sent error = 535 "))
      << errors[0];
  EXPECT_TRUE(errors[0].ends_with(" State = 73. Will abort all messages in the DataQueue"));
  EXPECT_EQ(thread.Get([&] { return client._AFTERERRORSAVEDACTION; }), NET_ES_ACTION_QUEUELOST);
  EXPECT_EQ(thread.Get([&] { return client.sent; }), 1);
}

TEST_F(EmailSendPeers, ScriptedServersSplitRefuseAndHangUp) {
  const Message m{
      "From: s@x.org\r\nTo: a@y.org, b@y.org\r\n\r\n" + Lines(300000), "", "", "", "", ""};
  const std::string kClosed =
      "The remote Email (SMTP) server closed the connection or a dial-up connection closed";
  struct Case {
    const char* scenario;
    int sent;
    std::vector<std::string> errors;  // ErrorTrap texts
    int connections;
    std::string orError = "";  // what the first error may be instead
  };
  const Case cases[] = {
      {"bytewise", 2, {}, 1},
      {"greet421",
       0,
       {"Fatal Error. The remote Email (SMTP) server sent error = 421 busy, try later State = 71. "
        "Will abort all messages in the DataQueue"},
       1},
      {"rcpt550",
       1,
       {"Error in this Message. The remote Email (SMTP) server sent error = 550 no such user "
        "State = 75. Will try and send next email"},
       2},
      // Whichever the client notices first: the close, or its data refused.
      {"closedata", 0, {kClosed}, 1, "Error sending data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const uint16_t port = StartPeer("scripted_peer.py", {c.scenario});
    ASSERT_NE(port, 0);
    thread.Run([&] {
      client.sent = client.opens = 0;
      client.errors.clear();
    });
    SendAll(port, {m, m});
    EXPECT_EQ(thread.Get([&] { return client.sent; }), c.sent);
    EXPECT_EQ(thread.Get([&] { return client.opens; }), c.connections);
    const std::vector<std::string> errors = thread.Get([&] { return client.errors; });
    ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors[0]);
    for (size_t i = 0; i < errors.size(); ++i) {
      const bool alternative = i == 0 && errors[i] == c.orError;
      if (!alternative) {
        EXPECT_EQ(errors[i], c.errors[i]);
      }
    }
    std::string line;
    for (int i = 0; i < c.connections; ++i) ASSERT_TRUE(peer->ReadLine(line));
    if (c.scenario == std::string("bytewise")) {
      EXPECT_EQ(line,
                "done HELO x.org|MAIL FROM: <s@x.org>|RCPT TO: <a@y.org>|RCPT TO: <b@y.org>|"
                "DATA|RSET|MAIL FROM: <s@x.org>|RCPT TO: <a@y.org>|RCPT TO: <b@y.org>|DATA|QUIT");
    }
    peer.reset();
  }
}

// A server that trickles its greeting never goes idle: the reply's deadline ends the session.
TEST_F(EmailSendPeers, AGreetingTrickledForeverMeetsTheCommandDeadline) {
  const uint16_t port = StartPeer("scripted_peer.py", {"trickle"});
  ASSERT_NE(port, 0);
  thread.Run([&] {
    client.OPTIONSCOMMANDTIMEOUT = 1;
    client.sent = 0;
    client.errors.clear();
  });
  SendAll(port, {{"From: s@x.org\r\nTo: a@y.org\r\n\r\nHi\r\n", "", "", "", "", ""}}, 20000);
  EXPECT_EQ(thread.Get([&] { return client.sent; }), 0);
  const std::vector<std::string> errors = thread.Get([&] { return client.errors; });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Time limit - the remote Email (SMTP) server has not answered in the "
                           "time allowed"),
            std::string::npos)
      << errors[0];
}

// The builder's six shapes (text; text and files; HTML; HTML and pictures; HTML and files; all)
// sent through the client to aiosmtpd and read back by Python's email package: the part tree,
// header values, the decoded text and HTML, each file's name and bytes.
TEST_F(EmailSendPeers, BuiltMessagesReadBackByPythonsEmailPackage) {
  const uint16_t port = StartAiosmtpd(false);
  ASSERT_NE(port, 0);
  namespace fs = std::filesystem;
  const std::string files = folder + "/files", decoded = folder + "/decoded";
  fs::create_directories(files);
  fs::create_directories(decoded);
  std::mt19937 g(11);
  struct File {
    std::string name, bytes;
  };
  std::vector<File> atts, pics = {{"pic.png", ""}, {"photo.jpeg", ""}};
  for (size_t n : {0, 1, 1025, 1026, 1027, 3078, 1 << 20})
    atts.push_back({"file" + std::to_string(n) + ".bin", std::string(n, '\0')});
  // Awkward names: blanks, separators, UTF-8 of several scripts (written raw), a line break.
  for (const char* name :
       {"a b.txt", "semi;colon,comma.txt", "r\xC3\xA9sum\xC3\xA9.pdf",
        "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xE6\x96\x87\xE4\xBB\xB6.txt", "line\nbreak.txt"})
    atts.push_back({name, std::string(10, '\0')});
  std::string att_list = files, pic_list;
  for (File& f : atts) att_list += "|" + f.name;
  for (File& f : pics) pic_list += (pic_list.empty() ? "\"" : ", \"") + files + "/" + f.name + "\"";
  for (auto* list : {&atts, &pics}) {
    for (File& f : *list) {
      if (f.bytes.empty()) f.bytes.resize(f.name == "pic.png" ? 2000 : 1026);
      if (f.name == "file0.bin") f.bytes.clear();
      for (char& c : f.bytes) c = char(g());
      std::ofstream(files + "/" + f.name, std::ios::binary) << f.bytes;
    }
  }
  const std::string text = "Plain text\nwith a bare LF\r\nand CR LF.";
  const std::string text_on_wire = "Plain text\r\nwith a bare LF\r\nand CR LF.";
  // Bytes that all need =XX, in a body longer than one encoding piece.
  std::string html = "<p>" + std::string(1026, '\xE9');
  for (int i = 0; i < 513; ++i) html += "\xD0\xB0";
  html += "</p>";
  std::string many;
  for (int i = 0; i < 200; ++i)
    many += (i ? ", " : "") + std::string("r") + std::to_string(i) + "@y.org";
  struct Shape {
    bool html, pics, atts;
    std::vector<std::string> types;
  };
  const std::vector<std::string> att(atts.size(), "application/x-unknown");
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> alt = {"multipart/alternative", "text/plain", "text/html"};
  const std::vector<std::string> rel =
      with(with({"multipart/related"}, alt), {"image/png", "image/gif"});
  const Shape shapes[] = {
      {false, false, false, {"text/plain"}},
      {false, true, true, with({"multipart/mixed", "text/plain"}, att)},  // pictures ignored
      {true, false, false, alt},
      {true, true, false, rel},
      {true, false, true, with(with({"multipart/mixed"}, alt), att)},
      {true, true, true, with(with({"multipart/mixed"}, rel), att)},
  };
  const size_t count = std::size(shapes);
  Send(port, [&] {
    for (size_t i = 0; i < count; ++i) {
      client.FROM = "\"DOMAIN\\user\" <s@x.org>";
      client.TOLIST = i + 1 == count ? many : "r@y.org";
      client.SUBJECT = "shape " + std::to_string(i) + "\r\nX-Injected: 1";
      client.MESSAGETEXT = text;
      client.MESSAGETEXTLEN = int64_t(text.size());
      client.MESSAGEHTML = shapes[i].html ? html : "";
      client.MESSAGEHTMLLEN = int64_t(client.MESSAGEHTML.size());
      client.ATTACHMENTLIST = shapes[i].atts ? att_list : "";
      client.EMBEDLIST = shapes[i].pics ? pic_list : "";
      client.SendMail(2);
    }
  });
  for (const std::string& e : thread.Get([&] { return client.errors; })) ADD_FAILURE() << e;
  ASSERT_EQ(thread.Get([&] { return client.sent; }), int(count));
  std::vector<std::string> argv = {
      "/usr/bin/python3", nettest::SourceDir() + "/mailclient/tests/peers/mime_check.py", decoded};
  for (size_t i = 0; i < count; ++i) {
    std::string line;
    ASSERT_TRUE(peer->ReadLine(line));
    argv.push_back(line.substr(line.rfind('\t') + 1));
  }
  nettest::Child check(argv);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("shape " + std::to_string(i));
    std::string line;
    ASSERT_TRUE(check.ReadLine(line, 60000));
    const nlohmann::json got = nlohmann::json::parse(line);
    const Shape& s = shapes[i];
    EXPECT_EQ(got["types"].get<std::vector<std::string>>(), s.types);
    EXPECT_EQ(got["defects"], 0);
    EXPECT_LE(got["longest"].get<int>(), 998);
    EXPECT_EQ(got["subject"], "shape " + std::to_string(i) + "  X-Injected: 1");
    EXPECT_EQ(got["from"], nlohmann::json::parse(R"([["DOMAIN\\user", "s@x.org"]])"));
    EXPECT_EQ(got["to"].size(), i + 1 == count ? 200u : 1u);
    EXPECT_EQ(got["to"].back(), (i + 1 == count ? nlohmann::json{"r199@y.org", "r199@y.org"}
                                                : nlohmann::json{"r@y.org", "r@y.org"}));
    const auto unhex = [](const std::string& h) {
      std::string out;
      for (size_t k = 0; k + 1 < h.size(); k += 2)
        out += char(std::stoi(h.substr(k, 2), nullptr, 16));
      return out;
    };
    const std::string got_text = unhex(got["text"]), got_html = unhex(got["html"]);
    EXPECT_TRUE(got_text == text_on_wire || got_text == text_on_wire + "\r\n") << got_text;
    EXPECT_EQ(got_html, s.html ? html + "\r\n" : "");
    std::vector<File> want;
    if (s.html && s.pics) want = pics;
    if (s.atts) want.insert(want.end(), atts.begin(), atts.end());
    ASSERT_EQ(got["files"].size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      const auto& f = got["files"][k];
      const bool pic = k < (s.html && s.pics ? pics.size() : 0);
      std::string name = want[k].name;  // as the message names it
      std::erase(name, '\n');
      EXPECT_EQ(unhex(f["name"]), name);
      EXPECT_EQ(f["cid"], pic ? want[k].name : "");
      EXPECT_EQ(f["disposition"], pic ? "" : "attachment");
      std::ifstream in(f["path"].get<std::string>(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(bytes == want[k].bytes) << want[k].name << ": " << bytes.size() << " bytes";
    }
  }
}

// A free TCP port on loopback (bound and let go).
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Listening(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST_F(EmailSendPeers, SmtpSinkTakes500MessagesOnOneConnection) {
  const uint16_t port = FreePort();
  std::vector<std::string> argv = {"/usr/sbin/smtp-sink"};
  if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
  argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port), "10"});
  nettest::Child sink(argv);
  const int64_t until = nettest::RealMs() + 10000;
  while (!Listening(port) && nettest::RealMs() < until) ::usleep(20000);
  ASSERT_TRUE(Listening(port));

  const Message m{"From: s@x.org\r\nTo: r@y.org\r\n\r\n" + Lines(2000), "", "", "", "", ""};
  SendAll(port, {m});  // the first connection starts the reactor's own descriptors
  // (its socket may still be closing now: it can only go away)
  const int before = nettest::CountOpenFds();
  std::vector<Message> ms(500, m);
  SendAll(port, ms, 120000);
  EXPECT_EQ(thread.Get([&] { return client.sent; }), 501);
  EXPECT_EQ(thread.Get([&] { return client.opens; }), 2);
  EXPECT_TRUE(thread.Get([&] { return client.errors; }).empty());
  // The connection closes after QUIT; then every descriptor of the run is gone.
  EXPECT_TRUE(nettest::Eventually([&] { return nettest::CountOpenFds() <= before; }))
      << nettest::CountOpenFds() << " descriptors, " << before << " before";
}

}  // namespace
}  // namespace mailclient

namespace mailclient {
namespace {

// Postfix in a folder of its own, taking mail only after STARTTLS, with a certificate of a test
// CA for 127.0.0.1; the message arrives over TLS or not at all.
TEST_F(EmailSendPeers, StartTlsToPostfix) {
  if (::geteuid() != 0) GTEST_SKIP() << "Postfix is started as root";
  folder = ::testing::TempDir() + "mailclient_postfix_tls_" + std::to_string(::getpid());
  std::filesystem::create_directories(folder + "/certs");
  nettest::Child certs({"/usr/bin/python3", nettest::SourceDir() + "/net/ssl/tests/peers/certs.py",
                        folder + "/certs"});
  std::string line;
  ASSERT_TRUE(certs.ReadLine(line, 60000));
  const uint16_t port = FreePort();
  const std::string script = nettest::SourceDir() + "/bench/smtp/postfix_ref.sh";
  nettest::Child start({"/usr/bin/env", "TLS_CERT=" + folder + "/certs/server.pem",
                        "TLS_KEY=" + folder + "/certs/server.key", "/bin/bash", script, "start",
                        folder + "/postfix", std::to_string(port)});
  ASSERT_EQ(start.Wait(60000), 0);
  struct Stop {
    std::string script, dir;
    ~Stop() { nettest::Child({"/bin/bash", script, "stop", dir}).Wait(60000); }
  } stop{script, folder + "/postfix"};
  const int64_t until = nettest::RealMs() + 20000;
  while (!Listening(port) && nettest::RealMs() < until) ::usleep(20000);
  ASSERT_TRUE(Listening(port));

  const Message m{"From: s@x.org\r\nTo: r@bench.example\r\nSubject: tls\r\n\r\nover tls\r\n",
                  "", "", "", "", ""};
  thread.Run([&] {
    client.SECUREEMAILSTARTTLS = 1;
    client.SSLCERTIFICATEOPTIONS.CAROOTFILE = folder + "/certs/ca.pem";
  });
  SendAll(port, {m});
  for (const std::string& e : thread.Get([&] { return client.errors; })) ADD_FAILURE() << e;
  EXPECT_EQ(thread.Get([&] { return client.sent; }), 1);
  std::string content;
  const int64_t delivered_by = nettest::RealMs() + 20000;
  while (content.empty() && nettest::RealMs() < delivered_by) {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(folder + "/postfix/mail/box/new", ec)) {
      std::ifstream in(f.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (content.empty()) ::usleep(50000);
  }
  EXPECT_NE(content.find("(using TLSv1."), std::string::npos) << content;
  EXPECT_NE(content.find("\nover tls"), std::string::npos) << content;

  // Without the test CA the server is not trusted: nothing is sent, in clear or otherwise.
  thread.Run([&] {
    client.errors.clear();
    client.SSLCERTIFICATEOPTIONS.CAROOTFILE = ".\\CARoot.pem";
  });
  SendAll(port, {m});
  const std::vector<std::string> errors = thread.Get([&] { return client.errors; });
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(thread.Get([&] { return client.codes.back(); }), net::NETERR_SSLVerify) << errors[0];
  EXPECT_EQ(thread.Get([&] { return client.sent; }), 1);
}

}  // namespace
}  // namespace mailclient
