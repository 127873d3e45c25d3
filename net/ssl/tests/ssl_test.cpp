// TLS over the layer's sockets against real peers: Python's ssl module (peers/peer.py) and
// openssl s_server, with certificates made for the test (peers/certs.py).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "net/errors.h"
#include "net/ssl/ssl.h"
#include "net/tests/net_test_util.h"
#include "rt/dll.h"

namespace {

using SslLayer = nettest::LayerTest;
using nettest::Hosted;
using nettest::Peer;
using nettest::Recorder;
using nettest::Seen;

const std::string& CertDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/ms-ssl-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    nettest::Child maker({"/usr/bin/python3", nettest::SourceDir() + "/net/ssl/tests/peers/certs.py", d});
    std::string line;
    EXPECT_TRUE(maker.ReadLine(line, 60000));
    EXPECT_EQ(line, "ok");
    return std::string(d);
  }();
  return dir;
}
std::string Pem(const std::string& base) {
  return CertDir() + "/" + base + ".pem";
}
std::string Key(const std::string& base) {
  return CertDir() + "/" + base + ".key";
}

// The bytes peer.py's "exchange" and "sendbg" send.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
  return s;
}

// Replies to every data packet with the same bytes on the same connection.
void Echo(Recorder& r) {
  if (r.PACKET.PACKETTYPE != net::NET_SimpleDataPacket) return;
  if (r._CONNECTION.MODE == net::NET_SimplrIzavud) r.PACKET.TOIP = r.PACKET.FROMIP.Str();
  r.Send();
}

struct ClientTls {
  std::string ca = Pem("ca");
  int32_t dontVerifyCa = 0;
  int32_t dontVerifyName = 0;
  int32_t later = 0;  // switch with STARTTLS
  std::string cert, key;
};

// Opens an SSL client connection from `h` to host:port.
void OpenTls(Hosted& h, const std::string& host, uint16_t port, const ClientTls& t) {
  h.thread.Run([&] {
    Recorder& r = h.r;
    r.SSL = 1;
    r.SSLMETHOD = net::NET_SSLv23;
    r._SSLDONTCONNECTONOPEN = t.later;
    r.SSLCERTIFICATEOPTIONS.CAROOTFILE = t.ca;
    r.SSLCERTIFICATEOPTIONS.DONTVERIFYREMOTECERTIFICATEWITHCAROOT = t.dontVerifyCa;
    r.SSLCERTIFICATEOPTIONS.DONTVERIFYREMOTECERTIFICATECOMMONNAME = t.dontVerifyName;
    r.SSLCERTIFICATEOPTIONS.CERTIFICATEFILE = t.cert;
    r.SSLCERTIFICATEOPTIONS.PRIVATEKEYFILE = t.key;
    r.Open(host, port);
  });
}

// Opens an SSL listening port on `h` with the server certificate; returns its port.
uint16_t ListenTls(Hosted& h, const std::string& cert = "server") {
  return h.Listen("127.0.0.1", 0, [&](Recorder& r) {
    r.SSL = 1;
    r.SSLCERTIFICATEOPTIONS.CERTIFICATEFILE = Pem(cert);
    r.SSLCERTIFICATEOPTIONS.PRIVATEKEYFILE = Key(cert);
  });
}

bool Opened(Recorder& r) {
  return r.WaitFor([](const std::vector<Seen>& s) {
    for (const Seen& e : s)
      if (e.what == "error" || (e.what == "process" && e.type == net::NET_SimpleOpenDone))
        return true;
    return false;
  });
}

Seen LastError(Recorder& r) {
  const std::vector<Seen> events = r.Events();
  for (auto e = events.rbegin(); e != events.rend(); ++e)
    if (e->what == "error") return *e;
  return {};
}

TEST_F(SslLayer, ClientChecksTheServersCertificateAndName) {
  struct Case {
    const char* name;
    const char* serverCert;
    std::function<void(ClientTls&)> set;
    int32_t error;  // 0: opens
  } cases[] = {
      {"signed by the CA, names the address", "server", nullptr, 0},
      {"another name", "other", nullptr, net::NETERR_SSLCommonName},
      {"another name, name check off", "other", [](ClientTls& t) { t.dontVerifyName = 1; }, 0},
      {"self-signed", "self", nullptr, net::NETERR_SSLVerify},
      {"self-signed, CA check off", "self", [](ClientTls& t) { t.dontVerifyCa = 1; }, 0},
      {"expired", "expired", nullptr, net::NETERR_SSLVerify},
      {"not the trusted CA (system store)", "server", [](ClientTls& t) { t.ca = ".\\CARoot.pem"; },
       net::NETERR_SSLVerify},
      {"client certificate presented", "server",
       [](ClientTls& t) {
         t.cert = Pem("client");
         t.key = Key("client");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    const uint16_t port = peer.Port("listen l");
    Hosted h(net::NET_SimpleClient);
    ClientTls t;
    if (c.set) c.set(t);
    OpenTls(h, "127.0.0.1", port, t);
    ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
    const std::string tls = peer.Cmd("tls c server " + Pem(c.serverCert) + " " + Key(c.serverCert));
    ASSERT_TRUE(Opened(h.r));
    if (c.error == 0) {
      EXPECT_EQ(tls.rfind("tls TLSv1.", 0), 0u) << tls;
      EXPECT_EQ(h.r.Count("error"), 0u) << LastError(h.r).text;
      EXPECT_EQ(h.On([&] { return h.r.OPENFLAG; }), 1);
      // The certificate's details reached the object.
      EXPECT_EQ(h.On([&] { return h.r.SSLCERTIFICATEOPTIONS.REMOTECERTIFICATEHAVEDETAILS; }), 1);
      EXPECT_NE(h.On([&] { return h.r.SSLGetIssuerField("CN"); }), "");
      peer.Cmd("send c over tls\\r\\n");
      ASSERT_TRUE(h.r.WaitData(10));
      EXPECT_EQ(h.r.Data(), "over tls\r\n");
    } else {
      const Seen e = LastError(h.r);
      EXPECT_EQ(e.error, c.error) << e.text;
      EXPECT_EQ(h.On([&] { return h.r.OPENFLAG; }), 0);
      if (c.error == net::NETERR_SSLCommonName) {
        EXPECT_NE(e.text.find("(OTHER.EXAMPLE) does not match the Server name (127.0.0.1)"),
                  std::string::npos)
            << e.text;
      }
      if (c.error == net::NETERR_SSLVerify) {
        EXPECT_EQ(e.winsock, 0);
      }
    }
  }
}

TEST_F(SslLayer, BadLocalFilesAndBrokenMethodsFailTheOpen) {
  struct Case {
    const char* name;
    std::function<void(ClientTls&)> set;
    int32_t method;
    int32_t error;
  } cases[] = {
      {"CA file missing", [](ClientTls& t) { t.ca = "/nonexistent/ca.pem"; }, 0,
       net::NETERR_SSLCAFile},
      {"certificate file missing",
       [](ClientTls& t) {
         t.cert = "/nonexistent/c.pem";
         t.key = Key("client");
       },
       0, net::NETERR_SSLCertificate},
      {"key file missing",
       [](ClientTls& t) {
         t.cert = Pem("client");
         t.key = "/nonexistent/c.key";
       },
       0, net::NETERR_SSLPrivateKey},
      {"key of another certificate",
       [](ClientTls& t) {
         t.cert = Pem("client");
         t.key = Key("other");
       },
       0, net::NETERR_SSLKeyMismatch},
      {"SSLv2", nullptr, net::NET_SSLv2, net::NETERR_SSLGeneral},
      {"SSLv3", nullptr, net::NET_SSLv3, net::NETERR_SSLGeneral},
  };
  Peer peer;
  const uint16_t port = peer.Port("listen l");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hosted h(net::NET_SimpleClient);
    ClientTls t;
    if (c.set) c.set(t);
    h.thread.Run([&] {
      Recorder& r = h.r;
      r.SSL = 1;
      r.SSLMETHOD = c.method;
      r.SSLCERTIFICATEOPTIONS.CAROOTFILE = t.ca;
      r.SSLCERTIFICATEOPTIONS.CERTIFICATEFILE = t.cert;
      r.SSLCERTIFICATEOPTIONS.PRIVATEKEYFILE = t.key;
      r.Open("127.0.0.1", port);
    });
    ASSERT_TRUE(Opened(h.r));
    EXPECT_EQ(LastError(h.r).error, c.error);
    EXPECT_EQ(h.On([&] { return h.r.OPENFLAG; }), 0);
  }
}

TEST_F(SslLayer, ListeningPortServesPythonClientsFiveMegabytesEachWay) {
  Hosted server(net::NET_SimplrIzavud);
  server.r.onProcess = Echo;
  const uint16_t port = ListenTls(server);
  ASSERT_NE(port, 0);
  const size_t n = 5 * 1024 * 1024;
  const std::string want = "got " + std::to_string(n) + " " + nettest::Sha256Hex(Pattern(n));
  Peer peer;
  for (const char* name : {"a", "b"}) {
    ASSERT_EQ(peer.Cmd(std::string("connect ") + name + " " + std::to_string(port)), "connected");
    ASSERT_EQ(peer.Cmd(std::string("tls ") + name + " client " + Pem("ca") + " localhost")
                  .rfind("tls TLSv1.", 0),
              0u);
  }
  EXPECT_EQ(peer.Cmd("exchange a " + std::to_string(n), 90000), want);
  EXPECT_EQ(peer.Cmd("exchange b 1000"), "got 1000 " + nettest::Sha256Hex(Pattern(1000)));
  peer.Cmd("close a");
  EXPECT_TRUE(server.r.WaitCount("closed", net::NET_SimpleClosedByRemote, 1));
}

TEST_F(SslLayer, ClientSendsAndReceivesFiveMegabytesEachWay) {
  Peer peer;
  const uint16_t port = peer.Port("listen l");
  Hosted h(net::NET_SimpleClient);
  h.r.onProcess = Echo;
  OpenTls(h, "localhost", port, {});
  ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
  ASSERT_EQ(peer.Cmd("tls c server " + Pem("server") + " " + Key("server")).rfind("tls", 0), 0u);
  ASSERT_TRUE(Opened(h.r));
  ASSERT_EQ(h.r.Count("error"), 0u) << LastError(h.r).text;
  const size_t n = 5 * 1024 * 1024;
  EXPECT_EQ(peer.Cmd("exchange c " + std::to_string(n), 90000),
            "got " + std::to_string(n) + " " + nettest::Sha256Hex(Pattern(n)));
}

TEST_F(SslLayer, StartTlsSwitchesAPlainConnectionAndChecksTheName) {
  for (const char* cert : {"server", "other"}) {
    SCOPED_TRACE(cert);
    Peer peer;
    const uint16_t port = peer.Port("listen l");
    Hosted h(net::NET_SimpleClient);
    ClientTls t;
    t.later = 1;
    OpenTls(h, "127.0.0.1", port, t);
    ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
    ASSERT_TRUE(h.r.WaitCount("process", net::NET_SimpleOpenDone, 1));
    peer.Cmd("send c 220 ready\\r\\n");
    ASSERT_TRUE(h.r.WaitData(11));
    EXPECT_EQ(h.Send("STARTTLS\r\n"), 0);
    EXPECT_EQ(peer.Cmd("recvn c 10"), "data " + nettest::Hex("STARTTLS\r\n"));
    peer.Cmd("send c 220 go ahead\\r\\n");
    ASSERT_TRUE(h.r.WaitData(11 + 14));
    h.thread.Run([&] { h.r._SSLSwitchToSSL(); });
    EXPECT_EQ(peer.Cmd("tls c server " + Pem(cert) + " " + Key(cert)).rfind("tls", 0), 0u);
    ASSERT_TRUE(h.r.WaitFor([](const std::vector<Seen>& s) {
      size_t opens = 0;
      for (const Seen& e : s) {
        if (e.what == "error") return true;
        opens += e.what == "process" && e.type == net::NET_SimpleOpenDone;
      }
      return opens == 2;
    }));
    if (std::string(cert) == "other") {
      EXPECT_EQ(LastError(h.r).error, net::NETERR_SSLCommonName);
      continue;
    }
    ASSERT_EQ(h.r.Count("error"), 0u) << LastError(h.r).text;
    EXPECT_EQ(h.Send("EHLO over tls\r\n"), 0);
    EXPECT_EQ(peer.Cmd("recvn c 15"), "data " + nettest::Hex("EHLO over tls\r\n"));
  }
}

TEST_F(SslLayer, StallsAndGarbageEndTheHandshake) {
  Ticks();  // the deadlines are taken on the test's clock
  // A server that accepts and never answers: the open's time-out ends the handshake.
  {
    Peer peer;
    const uint16_t port = peer.Port("listen l");
    Hosted h(net::NET_SimpleClient);
    OpenTls(h, "127.0.0.1", port, {});
    ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
    ASSERT_TRUE(Ticks().Advance(13000));
    ASSERT_TRUE(Opened(h.r));
    EXPECT_EQ(LastError(h.r).error, net::NETERR_SSLClientConnect);
    EXPECT_EQ(LastError(h.r).winsock, net::WSAETIMEDOUT);
  }
  // A server that answers in plain text.
  {
    Peer peer;
    const uint16_t port = peer.Port("listen l");
    Hosted h(net::NET_SimpleClient);
    OpenTls(h, "127.0.0.1", port, {});
    ASSERT_EQ(peer.Cmd("accept c l").rfind("accepted", 0), 0u);
    peer.Cmd("send c 220 plain text greeting\\r\\n");
    ASSERT_TRUE(Opened(h.r));
    EXPECT_EQ(LastError(h.r).error, net::NETERR_SSLClientConnect);
    EXPECT_EQ(h.r.Count("process", net::NET_SimpleDataPacket), 0u);
  }
  // Clients of an SSL port that stall or send plain text: reset, and their owner told.
  Hosted server(net::NET_SimplrIzavud);
  const uint16_t port = ListenTls(server);
  Peer peer;
  ASSERT_EQ(peer.Cmd("connect garbage " + std::to_string(port)), "connected");
  ASSERT_EQ(peer.Cmd("connect staller " + std::to_string(port)), "connected");
  peer.Cmd("send garbage EHLO plain\\r\\n");
  EXPECT_TRUE(server.r.WaitCount("closed", net::NET_SimpleClosedByRemote, 1));
  const std::string end = peer.Cmd("recv garbage");
  EXPECT_TRUE(end == "reset" || end == "eof" || end.rfind("data 15", 0) == 0) << end;  // alert
  ASSERT_TRUE(Ticks().Advance(net::kSslHandshakeMs + 1000));
  EXPECT_TRUE(server.r.WaitCount("closed", net::NET_SimpleClosedByRemote, 2));
  EXPECT_EQ(server.r.Count("process", net::NET_SimpleDataPacket), 0u);
}

TEST_F(SslLayer, OpensslServerWithTheHostsName) {
  // A free port for s_server, which cannot report one it chose.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  ::close(probe);
  nettest::Child server({"/usr/bin/openssl", "s_server", "-accept",
                         "127.0.0.1:" + std::to_string(port), "-cert", Pem("server"), "-key",
                         Key("server"), "-rev", "-naccept", "1"});
  std::string line;
  ASSERT_TRUE(server.ReadLine(line));  // "ACCEPT": listening
  Hosted h(net::NET_SimpleClient);
  OpenTls(h, "localhost", port, {});
  ASSERT_TRUE(Opened(h.r));
  ASSERT_EQ(h.r.Count("error"), 0u) << LastError(h.r).text;
  EXPECT_EQ(h.On([&] { return h.r.SSLGetSubjectField("CN"); }), "localhost");
  EXPECT_EQ(h.Send("mail server\n"), 0);
  ASSERT_TRUE(h.r.WaitFor([](const std::vector<Seen>& s) {
    return nettest::DataOf(s).find("revres liam") != std::string::npos;
  }));
}

// TLS 1.2 is the lowest version, also where the system's own settings allow less: with a
// configuration that lets OpenSSL speak TLS 1.0 and 1.1 (as some machines have), a peer that
// speaks only TLS 1.1 is refused, as server and as client.
TEST_F(SslLayer, BelowTls12IsRefusedEvenWhereTheSystemAllowsIt) {
  const std::string conf = CertDir() + "/legacy.cnf";
  {
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n[ssl_sect]\n"
               "system_default = system_default_sect\n[system_default_sect]\n"
               "CipherString = DEFAULT:@SECLEVEL=0\nMinProtocol = TLSv1\n",
               f);
    std::fclose(f);
  }
  // Before the library is loaded (each test runs in a process of its own), and for the peers.
  ::setenv("OPENSSL_CONF", conf.c_str(), 1);
  struct Unset {  // also when an assertion ends the test early
    ~Unset() { ::unsetenv("OPENSSL_CONF"); }
  } unset;
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  ::close(probe);
  {
    // As client, against a server of TLS 1.1 only.
    nettest::Child server({"/usr/bin/openssl", "s_server", "-accept",
                           "127.0.0.1:" + std::to_string(port), "-cert", Pem("server"), "-key",
                           Key("server"), "-tls1_1", "-naccept", "1"});
    std::string line;
    ASSERT_TRUE(server.ReadLine(line));  // "ACCEPT": listening
    Hosted h(net::NET_SimpleClient);
    OpenTls(h, "localhost", port, {});
    ASSERT_TRUE(Opened(h.r));
    EXPECT_GT(h.r.Count("error"), 0u) << "a TLS 1.1 server was taken";
  }
  {
    // As server, for a client of TLS 1.1 only.
    Hosted srv(net::NET_SimplrIzavud);
    const uint16_t listening = ListenTls(srv);
    nettest::Child client({"/usr/bin/openssl", "s_client", "-connect",
                           "127.0.0.1:" + std::to_string(listening), "-tls1_1"});
    client.CloseInput();
    EXPECT_NE(client.Wait(), 0) << "a TLS 1.1 client was served";
  }
}

TEST_F(SslLayer, WithoutTheLibraryOnlySslOpensFailAndTheLoadIsNotRetried) {
  net::SslLibrariesForTest("libno-such-ssl.so.9", "libno-such-crypto.so.9");
  const uint64_t before = rt::LibraryLoadAttempts();
  Peer peer;
  const uint16_t port = peer.Port("listen l");
  for (int i = 0; i < 2; ++i) {
    Hosted h(net::NET_SimpleClient);
    OpenTls(h, "127.0.0.1", port, {});
    EXPECT_EQ(LastError(h.r).error, net::NETERR_SSLLoad);
    EXPECT_NE(LastError(h.r).text.find("Could not load the SSL"), std::string::npos);
  }
  EXPECT_EQ(rt::LibraryLoadAttempts() - before, 1u);
  Hosted plain(net::NET_SimpleClient);
  plain.thread.Run([&] { plain.r.Open("127.0.0.1", port); });
  EXPECT_TRUE(plain.r.WaitCount("process", net::NET_SimpleOpenDone, 1));
  net::SslLibrariesForTest("libssl.so.3", "libcrypto.so.3");
}

}  // namespace
