// NetSimple's own rules: what a misused object reports, how ErrorTrap composes its texts,
// certificate name fields, and the send-done notice.
#include <gtest/gtest.h>

#include <mutex>

#include "net/errors.h"
#include "net_test_util.h"
#include "rt/trace.h"

namespace {

using NetSimpleObject = nettest::LayerTest;
using nettest::OwnerThread;
using nettest::Peer;
using nettest::Recorder;
using nettest::Seen;

// The last error an object reported: other events (the server's accept of the client) may come
// after it.
Seen LastError(Recorder& r) {
  const std::vector<Seen> events = r.Events();
  for (auto e = events.rbegin(); e != events.rend(); ++e)
    if (e->what == "error") return *e;
  return {};
}

TEST_F(NetSimpleObject, MisuseIsReportedWithItsNumberAndText) {
  OwnerThread t;
  Recorder server, client, udp, fresh;
  for (Recorder* r : {&server, &client, &udp, &fresh}) t.Add(r);
  t.Run([&] {
    server.Init(net::NET_SimplrIzavud);
    server.Open("127.0.0.1", 0);
    client.Init(net::NET_SimpleClient);
    client.ASYNCOPENUSE = 0;
    client.Open("127.0.0.1", server.BoundPort());
    udp.Init(net::NET_SimplrIzavud);
    udp._CONNECTION.UDPMODE = 1;
    udp.Open("127.0.0.1", 0);
  });
  ASSERT_EQ(t.Get([&] { return client.OPENFLAG; }), 1);
  struct Case {
    const char* name;
    Recorder* obj;
    std::function<void(Recorder&)> act;
    int32_t error;
    const char* text;
  } cases[] = {
      {"open before Init", &fresh, [](Recorder& r) { r.Open("127.0.0.1", 25); },
       net::NETERR_InitNotCalled,
       "The NetSimple object's Init() method was not called before the Open() method was called"},
      {"send before Init", &fresh, [](Recorder& r) { r.Send(); }, net::NETERR_InitNotCalled,
       "The NetSimple object's Init() method was not called before the Open() method was called"},
      {"client opened twice", &client, [](Recorder& r) { r.Open("127.0.0.1", 1); },
       net::NETERR_AlreadyOpen,
       "The client connection could not be opened because the connection was already open"},
      {"server opened twice", &server, [](Recorder& r) { r.Open("127.0.0.1", 0); },
       net::NETERR_AlreadyOpen, "The Server is already listening on a Port."},
      {"16385 bytes", &client,
       [](Recorder& r) {
         r.PACKET.BINDATALEN = 16385;
         r.Send();
       },
       net::NETERR_InvalidStructureSize,
       "Trying to send too much data in self.packet.binData and self.packet.binDataLen"},
      {"0 bytes", &client,
       [](Recorder& r) {
         r.PACKET.BINDATALEN = 0;
         r.Send();
       },
       net::NETERR_InvalidStructureSize, "Data length is less than or equal to zero"},
      {"server without TOIP", &server,
       [](Recorder& r) {
         r.PACKET.SetData("x");
         r.PACKET.TOIP.clear();
         r.PACKET.ONSOCKET = 5;
         r.Send();
       },
       net::NETERR_HostNotSpecified,
       "Hostname or Socket are not set to anything. (You must set self.packet.ToIp and OnSocket)"},
      {"udp without port", &udp,
       [](Recorder& r) {
         r.PACKET.SetData("x");
         r.PACKET.TOIP = "127.0.0.1";
         r.PACKET.UDPTOPORT = 0;
         r.Send();
       },
       net::NETERR_HostNotSpecified,
       "Hostname or Port are not set to anything. (You must set self.packet.ToIp and UDPToPort)"},
  };
  for (auto& k : cases) {
    const size_t before = k.obj->Count("error");
    t.Run([&] { k.act(*k.obj); });
    ASSERT_EQ(k.obj->Count("error"), before + 1) << k.name;
    const Seen e = LastError(*k.obj);
    EXPECT_EQ(e.error, k.error) << k.name;
    EXPECT_EQ(e.text, k.text) << k.name;
  }
  // The first connection is untouched by the refused second open.
  EXPECT_EQ(t.Get([&] { return client.OPENFLAG; }), 1);
  t.Run([&] {
    client.PACKET.SetData("still open");
    client.Send();
  });
  ASSERT_TRUE(server.WaitData(10));
  // A closed client: not open.
  t.Run([&] {
    client.Close();
    client.PACKET.SetData("x");
    client.Send();
  });
  EXPECT_EQ(LastError(client).error, net::NETERR_NotOpen);
  t.Run([&] {
    for (Recorder* r : {&server, &client, &udp, &fresh}) r->Kill();
  });
  for (Recorder* r : {&server, &client, &udp, &fresh}) t.Remove(r);
}

TEST_F(NetSimpleObject, ErrorTrapComposesTheErrorStringAndTheMessageText) {
  nettest::TraceLines trace;
  net::NetSimple n;
  n.ERROR = 0;
  n.ErrorTrap("Nothing wrong  ", "NetSimple.Test");
  EXPECT_EQ(n.ERRORSTRING.Str(), "Nothing wrong.");
  n.ERROR = net::NETERR_OpenFailed;
  n.WINSOCKERROR = net::WSAECONNREFUSED;
  n.ErrorTrap("Open failed", "NetSimple.TakeEvent");
  EXPECT_EQ(n.ERRORSTRING.Str(),
            "Open failed. The error number was -53 which means Open Timeout or Failure error.");
  n.SUPPRESSERRORMSG = 1;
  n.ErrorTrap("Quiet", "NetSimple.Quiet");
  const auto lines = trace.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[Wirelace Object Error]"), std::string::npos);
  EXPECT_NE(
      lines[0].find("A network communication error has occurred.||Error = Nothing wrong.||Error "
                    "occurred in function NetSimple.Test"),
      std::string::npos);
  EXPECT_EQ(lines[0].find("The error number"), std::string::npos);
  EXPECT_NE(lines[1].find("||The error number was -53 which means Open Timeout or Failure error - "
                          "[WinSock Error = 10061 : (WSAECONNREFUSED) Connection refused."),
            std::string::npos)
      << lines[1];
}

TEST_F(NetSimpleObject, CertificateNameFieldsAreFoundByTheirExactKey) {
  const std::string subject = "/C=DE/O=Example Mail/CN=mx.example.org";
  struct Case {
    std::string name, key, value;
  } cases[] = {
      {subject, "CN", "mx.example.org"},
      {subject, "C", "DE"},
      {subject, "O", "Example Mail"},
      {subject, "cn", ""},  // keys keep their case
      {"/C=DE/O=No Common Name", "CN", ""},
      {subject + std::string(20, ' '), "CN", "mx.example.org"},  // trailing blanks go
  };
  for (auto& k : cases) EXPECT_EQ(net::CertificateField(k.name, k.key), k.value) << k.key;
  net::NetSimple n;
  n.SSLCERTIFICATEOPTIONS.REMOTECERTIFICATEISSUER = "/CN=Issuer CA/O=Trust";
  EXPECT_EQ(n.SSLGetIssuerField("CN"), "Issuer CA");
}

TEST_F(NetSimpleObject, SendDoneNoticeComesOnceTheQueueHasGoneToTheSocket) {
  Peer peer;
  nettest::Hosted host(net::NET_SimplrIzavud);
  Recorder& server = host.r;
  ASSERT_EQ(peer.Cmd("connect s " + std::to_string(host.Listen())), "connected");
  ASSERT_TRUE(server.WaitCount("process", net::NET_SimpleNewConnection, 1));
  const Seen conn = server.Events().front();
  EXPECT_EQ(host.Send("+OK\r\n", &conn), 0);
  EXPECT_EQ(host.On([&] { return server.NotifySent(conn.socket, conn.sockid); }), 0);
  ASSERT_TRUE(server.WaitCount("process", net::NET_SimpleSendDone, 1));
  EXPECT_EQ(peer.Cmd("recvn s 5"), "data " + nettest::Hex("+OK\r\n"));
  EXPECT_EQ(host.On([&] { return server.NotifySent(conn.socket, conn.sockid + 1); }),
            net::NETERR_ConnectionGone);
}

}  // namespace
