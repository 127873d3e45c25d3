// The SMTP server: one listening NetSimple that takes mail from mail clients and peer servers,
// resolves every recipient at once and stores each message durably into the local mailboxes
// and the outbox before it says "250".
//
// The object lives on its owner's thread (the main window's), fed by the reactor through
// TakeEvent. Storing a message (fsync of every copy) runs on a few store threads so that one
// client's message never holds up the others; the reply follows when every copy is on disk.
// After the greeting a connection's commands are answered on its I/O thread (smtp_lane.h),
// which reads the socket itself: a command and its reply then cross no other thread. So the
// rows, the packet and the counters are shared, under the server's own lock (state_): the
// owner's thread holds it for each of its events, an I/O thread for each turn of commands.
// It is taken before the process lock, never inside it. The host is called on the owner's
// thread only, once that lock is left.
//
//   SMTPServer smtp(&host);
//   smtp.Start();                       // listens on SMTPSERVERIP:SMTPServerPort
//   ... smtp.TakeEvent(ev.number, ev.param) for every event of the thread ...
//   smtp.Kill();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk_reserve.h"
#include "core/find_types.h"
#include "net/netsimple.h"
#include "rt/record.h"
#include "server/closing_set.h"
#include "server/password_guard.h"
#include "server/smtp/smtp_admin.h"
#include "server/smtp/smtp_session.h"
#include "server/smtp/stub_recipients.h"

namespace server {

class SMTPStorePool;
struct SMTPStoreJob;

// What the server needs of the program around it (the main window and the scheduler). Every
// call comes on the server's thread; the defaults do nothing.
class SMTPServerHost {
 public:
  virtual ~SMTPServerHost() = default;
  // The connections label: "SMTP Server Connections: n / m".
  virtual void SetConnectionsText(std::string_view text) {}
  // A message was stored: the display may show new counts.
  virtual void RefreshDisplay() {}
  // The scheduler's ResetSchedule (1 = ES:MAINLYSEND: an outbox copy was stored).
  virtual void ResetSchedule(int32_t what) {}
  // Auto-responses for the mailboxes of a stored message (the collection's AfterDelivery);
  // `message` is the message as stored (its header tells automatic and list mail). Called once
  // the message is on disk and its reply has gone to the client, never for a recipient alone
  // nor for a message that could not be stored.
  virtual void AfterDelivery(std::string_view sender,
                             rt::Queue<core::AutoResponseQueueType>& responses,
                             std::string_view message) {}
  // An administrative command was accepted (the reply is already on its way).
  virtual void AdminAction(AdminWord word) {}
};

constexpr int32_t ES_MAINLYSEND = 1;

class SMTPServer : public net::NetSimple {
 public:
  explicit SMTPServer(SMTPServerHost* host = nullptr);
  ~SMTPServer() override;

  // Time of day (hundredths) of the last packet handled or reply sent.
  int32_t J_LastTransfer = 0;

  // Limits (not options of the designed program; the defaults suit a small office).
  int64_t max_message_size = 64 << 20;  // bytes of message data; more gets 552 at the end
  // Bytes of message data all connections (and the stores under way) may hold in memory at once.
  // A DATA that would pass it is answered 452 at once; a message that would grow past it is
  // taken to its end and answered 452 then, its bytes let go meanwhile. The client tries later.
  int64_t max_message_memory = int64_t(512) << 20;
  // A message past this many bytes goes on, a line at a time, into a file of the data folder:
  // each connection holds about this much of its message at most (0 = whole messages in memory).
  int64_t spool_above = int64_t(1) << 20;
  int32_t max_connections = 500;             // accepted connections at once; more are refused
  // A tenth of max_connections is kept for addresses that hold no connection.
  static constexpr int32_t kShareForNewAddresses = 10;
  int32_t max_connections_per_address = 50;  // more from one address are refused at once
  // A session ends after this many idle limits however active it is (a client trickling bytes
  // never goes idle); 0 = never.
  int32_t session_idle_limits = 20;
  // A session that has not given its first MAIL this long after it opened ends, silent or not
  // (a client that trickles a byte now and then, or sends nothing, holds a slot without
  // sending anything; the timer's tick ends a silent one); 0 = never.
  int64_t before_mail_ms = 60 * 1000;
  // During DATA, after the first minute, the message must arrive at this average rate or the
  // connection ends (a stalled message holds memory others need).
  int64_t min_data_bytes_per_second = 512;
  int32_t max_auth_failures = 3;          // failed AUTH LOGIN exchanges before the server hangs up
  int32_t max_admin_failures = 3;         // wrong administrative lines before the server hangs up
  int32_t max_external_recipients = 200;  // external addresses per transaction
  int32_t max_recipients = 1000;          // recipients per transaction (RFC 5321 asks for 100)
  // Free bytes the data folder's file system keeps for what must go on working when it fills:
  // POP3 deleting, the stores saving, the logs. A message whose copies, all counted, would go
  // below it gets 452.
  int64_t min_free_bytes = core::kDiskReserveBytes;
  // The free bytes of the file system of a folder (tests stand in their own); -1: unknown.
  std::function<int64_t(const std::string& folder)> free_bytes_of;
  // Store threads (0 stores on the server's own thread). A thread hands each copy to the shared
  // commit and takes the next job, so a few keep the file syncs going; each costs the memory of
  // its own index connections.
  int32_t store_threads = 5;
  // Connections answered on their I/O threads after the greeting (needs store threads); AUTH,
  // ADMIN and the usage report go back to the server's thread.
  bool answer_on_io_threads = true;
  // ... while the server has at most this many connections, where each command's wait is what
  // counts; with more, the I/O threads would queue for the server's lock, and its own thread
  // takes a burst of their commands in one turn.
  static constexpr int32_t kLaneConnectionsMost = 4;

  // The host name and address list for the Received header; filled from the networking
  // options on first need when blank (tests set them before the server starts).
  std::string LOCALHOSTNAME;
  std::string LOCALIPLIST;
  // Blanks them (the networking options changed): filled again on next need.
  void ForgetLocalHost();

  // Opens the port on SMTPSERVERIP:SMTPServerPort (port 0 = any free port) with the idle
  // limit SMTPSERVERIDLETIMEOUT. Returns the net error (0 = listening).
  int32_t Start();
  int32_t Start(std::string_view address, uint16_t port);

  void Process() override;
  void Send() override;
  void ConnectionClosed() override;
  void GetServerConnections(int32_t p_ClearOnly) override;
  // Also takes the store threads' completions (the event block's fifth number).
  void TakeEvent(int32_t event, int64_t param = 0) override;
  void Kill() override;

  // The program stops: a session waiting for a command is told so (421) and closed at once;
  // one receiving or storing a message is closed so once its reply has gone. The client sends
  // again what it has not had a 250 for.
  void EndWaitingSessions();

  // A copy of the connection rows, by SockID (tests and the statistics window read them).
  std::map<int32_t, SMTPConnectionQueue> Connections() const;
  // Stores still running on the store threads.
  int32_t StoresRunning() const;
  // Bytes of message data held in memory: the connections' buffers and the stores under way.
  int64_t MessageBytesHeld() const;
  // Whether the data folder's file system has room for `bytes` more above min_free_bytes (true
  // when it cannot be asked).
  bool SpaceFor(int64_t bytes) const;
  // The reserve as this server counts it (its store jobs count every copy against it).
  core::DiskReserve Reserve() const;
  StubRecipientCheck& RecipientCheck() { return stub_; }
  // Failed AUTH LOGIN and ADMIN passwords per address; the owner shares one guard with POP3.
  PasswordGuard& Passwords() { return *guard_; }
  void SharePasswordGuard(std::shared_ptr<PasswordGuard> guard) { guard_ = std::move(guard); }

 private:
  friend class SMTPDialogue;
  friend class SMTPLaneReader;
  friend struct SMTPServerTestProbe;  // the tests' way to the thread checks
  void NewConnection();
  // Answers a connection that gets no row with one reply, and closes it.
  void Refuse(int32_t socket, int32_t sockid, const std::string& ip, std::string_view reply);
  void IdleTimeout();
  void Data();
  // Handles the bytes of a row: lines, message data, the lines after its end. On an I/O thread
  // (`back` given) it stops at a line only the server's thread answers and sets `*back`;
  // otherwise it hands the connection to its I/O thread when it may.
  void Consume(int32_t sockid, bool* back = nullptr);
  // Bytes of a handed-over connection, on its I/O thread under state_. False: the
  // connection goes back to the server's thread, with what it has not answered in `in`.
  bool TakeOnLane(int32_t sockid, std::string& in);
  // Hands the connection's reads to its I/O thread when nothing waits on this thread.
  void TryHandOver(SMTPConnectionQueue& r);
  // A call of the host: made at once outside an event, else when the event has ended.
  void HostCall(std::function<void()> call);
  void RunHostCalls();
  // Shows the count of connections in the host's window (the server's thread).
  void ShowConnections();
  // Answers a stored message; `resume` handles the input that waited for it.
  void StoreDone(SMTPStoreJob& job, bool resume);

  void Reply(SMTPConnectionQueue& r, std::string_view text);
  void RemoveSMTPConnection(int32_t sockid);
  void CloseRow(int32_t sockid, bool abort);
  // The 421 of a stop, and the close once it has gone (no wait for the client).
  void EndForStop(SMTPConnectionQueue& r);
  void Log(std::string_view text, int32_t kind, const SMTPConnectionQueue& r);
  // The library's logging hook (text, method, level) stays in view beside our own lines.
  using net::NetSimple::Log;
  void StartStore(SMTPConnectionQueue& r);
  // Ends a connection that has outlived its deadline or sends its message too slowly; true
  // when it did.
  bool OutOfTime(SMTPConnectionQueue& r);
  // The tick at a row's deadline for its first MAIL (NET_SimpleDue): a session still without
  // one ends there with its 421, however silent.
  void Due();
  // Makes room for `need` more bytes of message data of `asking` within max_message_memory by
  // letting go of the messages of the connections that hold more than it would; false when
  // `asking` holds the most (it is the one refused).
  bool MakeRoom(int64_t need, const SMTPConnectionQueue& asking);
  void EnsureLocalHostInfo();

  SMTPServerHost* host_;
  SMTPServerHost noHost_;
  std::map<int32_t, SMTPConnectionQueue> rows_;
  ClosingSet closing_;  // the connections it closed gracefully itself; under state_
  std::unique_ptr<SMTPStorePool> pool_;
  StubRecipientCheck stub_;
  std::shared_ptr<PasswordGuard> guard_ = std::make_shared<PasswordGuard>();
  int32_t storesRunning_ = 0;
  int64_t storeBytes_ = 0;  // message bytes handed to the store threads and not yet done
  std::string shownConnections_;  // the connections text last shown
  int32_t eventDepth_ = 0;  // TakeEvent runs (the host's calls wait for its end)
  std::vector<std::function<void()>> hostCalls_;
  bool killing_ = false;  // Kill has begun: the I/O threads give their connections back
  bool stopping_ = false;  // EndWaitingSessions was called: no session waits for commands
  // Shared with the I/O threads' readers: one waiting for it when the server goes still finds it.
  std::shared_ptr<rt::RecursiveMutex> state_ = std::make_shared<rt::RecursiveMutex>(rt::LockRank::kServer, "an SMTP server's rows");
  std::atomic<bool> forgetHost_{false};  // ForgetLocalHost asked: blanked on next need
  // The connections changed on an I/O thread: the server's thread shows the count on its next
  // event (one is posted).
  std::atomic<bool> connectionsChanged_{false};
};

}  // namespace server
