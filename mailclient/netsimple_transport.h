// A client's own NetSimple connection as the transport its dialogue talks over.
#pragma once

#include "mailclient/smtp_transport.h"
#include "net/netsimple.h"

namespace mailclient {

class NetSimpleTransport : public SmtpTransport {
 public:
  explicit NetSimpleTransport(net::NetSimple& o) : o_(o) {}
  void Open(std::string_view server, uint16_t port) override { o_.NetSimple::Open(server, port); }
  void Send(std::string_view bytes) override {
    o_.PACKET.SetData(bytes);
    o_.Send();  // virtual: a derived class sees every packet
  }
  void Close() override { o_.NetSimple::Close(); }
  void Abort() override { o_.NetSimple::Abort(); }
  void SwitchToTls() override { o_._SSLSwitchToSSL(); }
  bool IsOpen() const override { return o_.OPENFLAG != 0; }
  bool IsOpening() const override { return o_.ASYNCOPENBUSY != 0; }

 private:
  net::NetSimple& o_;
};

}  // namespace mailclient
