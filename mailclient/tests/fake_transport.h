// A scripted stand-in for the SMTP client's connection, and a client that records what it
// reports: the dialogue is driven reply by reply without sockets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mailclient/email_send.h"
#include "net/types.h"

namespace mailclient::test {

class FakeTransport : public SmtpTransport {
 public:
  void Open(std::string_view server, uint16_t port) override {
    opens.push_back(std::string(server) + ":" + std::to_string(port));
    opening = true;
  }
  void Send(std::string_view bytes) override {
    sent += bytes;
    if (onSend) onSend(bytes);
  }
  void Close() override {
    ++closes;
    open = opening = false;
  }
  void Abort() override {
    ++aborts;
    open = opening = false;
  }
  void SwitchToTls() override { ++tlsSwitches; }
  bool IsOpen() const override { return open; }
  bool IsOpening() const override { return opening; }

  // What was sent since the last call.
  std::string Take() {
    std::string s;
    s.swap(sent);
    return s;
  }

  std::vector<std::string> opens;
  std::string sent;
  int closes = 0, aborts = 0, tlsSwitches = 0;
  bool open = false, opening = false;
  std::function<void(std::string_view)> onSend;
};

class Client : public NetEmailSend {
 public:
  explicit Client(FakeTransport& t) : t_(t) {
    SUPPRESSERRORMSG = 1;
    SetTransport(&t);
    Init(net::NET_SimpleClient);
    SERVER = "mx.example.net";
  }
  ~Client() override { Kill(); }

  void ErrorTrap(std::string_view text, std::string_view fn) override {
    if (beforeErrorTrap) beforeErrorTrap(*this);
    serverErrors.push_back(SERVERERRORNUM);
    errors.push_back(std::string(text));
    NetEmailSend::ErrorTrap(text, fn);
    errorStrings.push_back(ERRORSTRING.Str());
    saved.push_back(_AFTERERRORSAVEDACTION);
  }
  void MessageSent() override { ++messagesSent; }
  void _mxOpenRequest() override {
    ++mxOpens;
    if (!T().IsOpen() && !T().IsOpening()) Open("mx.example.net", 25);
  }

  // Events as the connection gives them.
  void Connected() {
    t_.open = true;
    t_.opening = false;
    Packet(net::NET_SimpleOpenDone, "");
  }
  void Reply(std::string_view bytes) {
    ERROR = 0;
    Packet(net::NET_SimpleDataPacket, bytes);
  }
  void Idle() { Packet(net::NET_SimpleIdleTimeout, ""); }
  void PeerClosed() {
    t_.open = false;
    ConnectionClosed();
  }
  void Packet(int32_t type, std::string_view bytes) {
    PACKET.Clear();
    PACKET.SetData(bytes);
    PACKET.PACKETTYPE = type;
    Process();
  }
  // Queues a complete message (mode 1).
  void Queue(std::string_view message) {
    WHOLEMESSAGE = std::string(message);
    WHOLEMESSAGELEN = int64_t(message.size());
    SendMail(1);
  }

  std::vector<std::string> errors;        // the text of each ErrorTrap
  std::vector<std::string> errorStrings;  // ERRORSTRING after each
  std::vector<int32_t> saved;             // _AFTERERRORSAVEDACTION after each
  std::vector<int32_t> serverErrors;
  std::function<void(Client&)> beforeErrorTrap;
  int messagesSent = 0;
  int mxOpens = 0;

 private:
  SmtpTransport& T() { return t_; }
  FakeTransport& t_;
};

}  // namespace mailclient::test
