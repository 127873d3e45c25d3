// The SMTP server's test host: a data folder with the stores and the mail store, the networking
// core started, and the server running on a thread of its own with an event loop; plus a
// blocking loopback client that reads whole replies, and helpers to run real clients.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/mail_store_fixture.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/owner_thread.h"
#include "server/smtp/smtp_log.h"
#include "server/smtp/smtp_server.h"
#include "server/tests/loopback_client.h"

namespace smtptest {

// Bound of every wait for the server or a client.
constexpr int64_t kWaitMs = 20000;

// A runtime thread that runs the server's events and functions handed to it.
struct ServerThread : nettest::OwnerThread {
  ServerThread() : OwnerThread("smtp test server", kWaitMs) {}
};

// What the server told its host.
struct HostCalls : server::SMTPServerHost {
  void SetConnectionsText(std::string_view t) override;
  void ResetSchedule(int32_t what) override;
  void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                     std::string_view message) override;
  void AdminAction(server::AdminWord word) override;
  std::vector<std::string> Calls();
  std::mutex m;
  std::vector<std::string> calls;
  // AfterDelivery is passed on to server::AfterDelivery, as the main window does.
  std::atomic<bool> answer{false};
};

// The auto-responses' writing held at its first answer until Release (at most `bound`), then
// every answer written by core::SendAutoResponse and counted. Installed as the after-delivery
// sender (server::SetAutoResponseSender), which shares it: it outlives a test's body that fails.
class HeldAnswers {
 public:
  static std::shared_ptr<HeldAnswers> Install(std::chrono::milliseconds bound);
  // Waits until the first answer is held (at most `bound`).
  bool WaitHeld(std::chrono::milliseconds bound);
  void Release();
  // Whether Release came within the bound, and the answers given so far.
  bool ReleasedInTime();
  int Given();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false, inTime_ = true;
  int given_ = 0;
};

// A blocking client on 127.0.0.1.
class Client : public servertest::LoopbackSocket {
 public:
  using LoopbackSocket::LoopbackSocket;
  // One whole reply (every line of a multi-line reply, each with its CR LF); "" on time-out
  // or close.
  std::string Reply(int64_t ms = kWaitMs);
  // Sends a line (CR LF added) and returns the reply.
  std::string Cmd(std::string_view line) {
    Send(std::string(line) + "\r\n");
    return Reply();
  }
  // True when the server closed the connection (after any bytes still unread).
  bool ClosedByServer(int64_t ms = kWaitMs);
  // True when that close was a reset, not an orderly end of the stream.
  bool WasReset() const { return reset_; }
  // The bytes received and not yet taken as replies (all of them after ClosedByServer).
  std::string Unread() { return std::exchange(buf_, {}); }

 private:
  std::string buf_;
  bool reset_ = false;
};

// Runs a program with arguments and the given standard input; returns its exit status and
// puts its standard output and error into `out`. Bounded by `ms`.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out,
               int64_t ms = 60000);

// An alias of the recipient resolution: to a mailbox, or (with `external`) to an address.
void AddAlias(const std::string& alias, const std::string& mailbox,
              const std::string& external = "");

class SMTPTest : public core_test::MailStoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the server on a free loopback port with the given store threads; `configure` sets
  // its limits before it listens.
  void StartServer(int32_t storeThreads = 2,
                   const std::function<void(server::SMTPServer&)>& configure = {});
  void StopServer();
  // Local domain and mailboxes for the dialogue: domain "example.com", mailboxes "alpha" and
  // "beta" (from the mail-store fixture), with passwords.
  void AddDomain(const std::string& domain);
  void SetPassword(const std::string& mailbox, const std::string& password);
  // The message files of a mailbox, in name order, read whole.
  std::vector<std::string> Messages(const std::string& mailbox);
  std::vector<std::string> LogTexts();
  bool Logged(std::string_view text);
  // Once the answers handed over are written (server::FinishAutoResponses): `answering`
  // mailboxes each gave one answer, held by `held` and written once to `sender`'s outbox copy.
  void ExpectOneAnswerFromEach(HeldAnswers& held, int answering, std::string_view sender);
  // Waits until the server has no connection rows and no store running.
  bool WaitIdle(int64_t ms = kWaitMs);

  HostCalls host;
  // A test's manual clock: kept until the server's thread and the reactor have ended.
  nettest::FixtureClock clocks;
  std::unique_ptr<ServerThread> thread;
  std::unique_ptr<server::SMTPServer> smtp;
  uint16_t port = 0;
  std::mutex logMutex;
  std::vector<server::SMTPLogRow> logRows;
};

// An SMTP server whose replies are kept instead of sent.
class PacketServer : public server::SMTPServer {
 public:
  using SMTPServer::SMTPServer;
  void Send() override { replies += PACKET.Data(); }
  void Connect(int32_t sockid) {
    Fill(net::NET_SimpleNewConnection, sockid);
    Process();
  }
  void Packet(int32_t sockid, std::string_view bytes) {
    Fill(net::NET_SimpleDataPacket, sockid);
    PACKET.SetData(bytes);
    Process();
  }
  void Hangup(int32_t sockid) {
    Fill(net::NET_SimpleClosedByRemote, sockid);
    ConnectionClosed();
  }
  std::string Take() {
    std::string r;
    r.swap(replies);
    return r;
  }
  std::string replies;

 private:
  void Fill(int32_t type, int32_t sockid) {
    PACKET.Clear();
    PACKET.PACKETTYPE = type;
    PACKET.ONSOCKET = 100 + sockid;
    PACKET.SOCKID = sockid;
    PACKET.FROMIP = "127.0.0.1";
  }
};

// "a\r\nb" shown with visible line ends, for failure messages.
std::string Visible(std::string_view s);

}  // namespace smtptest
