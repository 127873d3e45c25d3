// Test host of the POP3 server: a data folder with its stores, mailboxes and messages; the
// server on a runtime thread of its own listening on 127.0.0.1 (an ephemeral port); a blocking
// line client; and child processes (Python, fetchmail, curl) bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/tests/mail_store_fixture.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/owner_thread.h"
#include "server/pop3/pop_server.h"
#include "server/tests/loopback_client.h"

namespace poptest {

// Bound of every wait for the server or a peer.
constexpr int64_t kWaitMs = 15000;

// The mail-store fixture's data folder (mailboxes " outbox", "alpha", "beta") and a POP3 server
// on an ephemeral loopback port.
class PopHost : public core_test::MailStoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Called on the server's thread before it opens its port.
  virtual void ConfigureServer(server::POPServer&) {}

  // Sets a mailbox's password, adding the mailbox when it is not there.
  void SetPassword(const std::string& mailbox, const std::string& password);
  // Writes message files File0000001.eml, ... with exactly these bytes into a mailbox's folder
  // and rebuilds the store from the folders (as at start-up).
  void WriteFiles(const std::string& mailbox, const std::vector<std::string>& files);
  // The message files of a mailbox, sorted.
  std::vector<std::string> Files(const std::string& mailbox) const;
  // Runs `f` on the server's thread.
  void OnServer(const std::function<void(server::POPServer&)>& f);
  // Runs `f` on the server's thread after every event the server has taken.
  void AfterEachEvent(const std::function<void(server::POPServer&)>& f);
  size_t ServerConnections();
  // Waits (at most `ms`) until `count` lines of the POP3 log contain `needle`.
  bool WaitLog(const std::string& needle, size_t count = 1, int64_t ms = kWaitMs);
  std::vector<std::string> Log();

  uint16_t port_ = 0;
  // A test's manual clock: kept until the server's thread and the reactor have ended.
  nettest::FixtureClock clocks_;

 private:
  std::vector<std::string> log_;  // POP3 log lines, under log_mutex_
  std::mutex log_mutex_;
  std::condition_variable log_cv_;
  std::unique_ptr<nettest::OwnerThread> thread_;
  std::unique_ptr<server::POPServer> server_;
};

// A blocking client on loopback; every read is bounded by kWaitMs.
class PopClient : public servertest::LoopbackSocket {
 public:
  using LoopbackSocket::LoopbackSocket;
  // One line without its CR LF; "<closed>" at the end of the stream, "<timeout>" after kWaitMs.
  std::string Line();
  // Sends the command and CR LF, returns the reply line.
  std::string Cmd(const std::string& command);
  // Reads up to and including the "." line ("\r\n.\r\n", or ".\r\n" right at the start);
  // the raw bytes, or what came before the stream ended.
  std::string Multi();
  // What has come, at most `most` bytes (waits for at least one); "" at the end or time-out.
  std::string Some(size_t most);
  // True when the server closes the connection (reads to the end, bounded).
  bool WaitClosed();
  // Logs in; true when PASS was answered "+OK".
  bool Login(const std::string& user, const std::string& password);

 private:
  bool Fill();  // reads more into buf_; false at the end or on time-out
  std::string buf_;
  bool timed_out_ = false;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it had to be killed
  std::string out, err;
};
// Runs a program with `input` on its standard input, killed after `ms`.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                     int64_t ms = kWaitMs);

}  // namespace poptest
