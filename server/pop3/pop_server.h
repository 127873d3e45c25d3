// The POP3 server: one listening NetSimple whose connections log in to local mailboxes and
// list, fetch and delete their messages.
//
// It runs on its owner's thread (the main window's), one packet at a time: the greeting, the
// login, QUIT, idle time-outs and closes. With send_on_io_threads a logged-in session's
// transaction commands are answered on its connection's send-lane I/O thread instead
// (pop_lane.h), which reads the socket itself; QUIT and whatever that thread does not answer
// come back here with the bytes it did not take. A session sees its
// mailbox as it was at login, numbered 1..n, and holds the mailbox's maildrop lock until it
// ends: a second session on the same mailbox is refused with [IN-USE]. Deletion marks belong to
// the session; only QUIT carries them out, through the mail store, under the global lock. A
// connection that ends any other way deletes nothing.
//
// The file work of a login (the messages' wire sizes) and of a QUIT (the deletion of the marked
// files and the folder's sync) runs on worker threads; the session's further commands wait until
// it is done, so replies keep their order. A message is read and written by the connection's
// I/O thread when it has one (on the owner's thread otherwise).
//
// Messages are streamed from their files: a reply and the data that follows it share packets,
// and no more than a bounded amount waits in the send queue of a connection; the rest of the
// file is read when the queue has drained (NET_SimpleSendDone), and the client's further
// commands wait until then. Other replies keep to the same window: a client that pipelines
// commands without reading the replies finds its commands waiting, then (past kPOPMaxPending
// bytes of them) its connection aborted, so what it costs the server stays bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_store.h"
#include "net/netsimple.h"
#include "rt/resumed_find.h"
#include "server/closing_set.h"
#include "server/password_guard.h"
#include "server/pop3/pop_message_file.h"
#include "server/pop3/pop_session.h"

namespace server {

// Dialogue states (STATUS).
enum : int32_t {
  POP_STATUS_New = 0,
  POP_STATUS_User = 2001,    // after USER
  POP_STATUS_Pass = 2002,    // after PASS
  POP_STATUS_Listed = 2004,  // after STAT or LIST
};

// Commands counted against this limit end the connection (POPBadCommandLimit).
constexpr int32_t kPOPBadCommandLimit = 20;
// A command line longer than this ends the connection.
constexpr size_t kPOPMaxLine = 16384;
// Received bytes waiting for an earlier command to finish sending; beyond it the connection ends.
constexpr size_t kPOPMaxPending = 1 << 20;
// Bytes of replies a connection's send queue may hold before its commands wait for it to drain
// (a message transfer stops reading its file at the same mark).
constexpr int64_t kPOPSendWindow = 256 * 1024;

class PopTransfer;
struct PopJob;
class PopWorkPool;

// The default count of the server's worker threads (pop_work.cpp).
int32_t DefaultWorkThreads();

// One connection (a row of POPConnectionQueue): its session, and what the server's thread keeps
// for it. Shared with the I/O thread that answers its commands while it is handed over.
struct POPConnectionQType : PopSession {
  POPConnectionQType();
  ~POPConnectionQType();

  // Received bytes; those before `taken` are handled. The front is let go only once it is most
  // of the buffer, so that commands handled one at a time (while replies drain) cost time
  // linear in the bytes held, not in their square.
  std::string TEMPBUFFER;
  size_t taken = 0;
  rt::ResumedFind line_scan;  // the command line end's search in TEMPBUFFER
  std::string_view Pending() const { return std::string_view(TEMPBUFFER).substr(taken); }
  std::unique_ptr<PopTransfer> TRANSFER;  // a RETR or TOP still being sent
  bool draining = false;  // the send queue reached the window: commands wait for SendDone
  bool working = false;   // a job of the session runs on a worker: commands wait for it
};

class POPServer : public net::NetSimple {
 public:
  POPServer();
  ~POPServer() override;

  int32_t J_LastTransfer = 0;  // time of day (hundredths) of the last packet handled or sent
  // Accepted connections at once; more are refused at once. The networking core has one pool of
  // 1000 accepted connections for every port: with the SMTP server's 500 this leaves the SMTP
  // port its share however many POP3 clients come.
  int32_t max_connections = 400;
  // A tenth of max_connections is kept for addresses that hold no connection.
  static constexpr int32_t kShareForNewAddresses = 10;
  // A connection that has not logged in this long after it opened ends, silent or not (the
  // timer's tick ends a silent one), and every session ends this long after it opened however
  // busy it is (a client trickling a byte now and then never goes idle); 0 = never.
  int64_t before_login_ms = 60 * 1000;
  int64_t max_session_ms = int64_t(2) * 60 * 60 * 1000;
  int32_t max_connections_per_address = 20;  // more from one address are refused at once
  // Worker threads of the file work (0: it runs on the owner's thread): one a core, at least
  // four and at most eight, so that the QUITs of sessions that end together run side by side.
  int32_t work_threads = DefaultWorkThreads();
  // Replies are written to the sockets by the networking core's I/O threads, not by the
  // owner's thread (false: the owner's thread writes them, as every other object's).
  bool send_on_io_threads = true;

  // Listens with the connection limit above.
  void Open(std::string_view p_Server, uint16_t p_Port) override;
  // Also takes the workers' finished jobs.
  void TakeEvent(int32_t event, int64_t param = 0) override;
  void Process() override;
  void Send() override;
  void ConnectionClosed() override;
  void GetServerConnections(int32_t p_ClearOnly) override;
  void Kill() override;

  // Set by the owner (the main window): the connections text changed ("POP3 Server
  // Connections: n / m"); a QUIT deleted messages (the display shows counters).
  std::function<void(const std::string&)> OnConnectionsText;
  std::function<void()> OnMailBoxChanged;

  // The program stops: a session waiting for a command is told so ("-ERR") and closed at once;
  // one whose work is under way (a message being sent, a login's or a QUIT's file work) is
  // closed so once that work is done. A QUIT already sent is still carried out.
  void EndWaitingSessions();

  size_t Connections() const { return queue_.size(); }
  // Failed logins per address; the owner shares one guard with the SMTP server.
  PasswordGuard& LoginGuard() { return *guard_; }
  void SharePasswordGuard(std::shared_ptr<PasswordGuard> guard) { guard_ = std::move(guard); }

 private:
  using Row = POPConnectionQType;
  using Next = PopNext;
  class RowReplies;

  void NewConnection();
  void IdleTimeout();
  void Data();
  // Ends the session when its time is up (before the login, or in all); true when it did.
  bool OutOfTime(Row& row);
  // The tick at the row's login deadline (NET_SimpleDue): a session still without a login ends
  // there, however silent.
  void Due();
  // Asks the layer for that tick (at once when the deadline has passed).
  void ArmLoginDeadline(const Row& row);
  void SendDone();
  // Handles the complete lines waiting in the row's buffer, in order.
  void HandleLines(Row& row);
  Next Command(Row& row, std::string_view line);
  // Hands a logged-in session's reads to its lane's I/O thread with the buffer from `at` on,
  // when its next command (if any) is one that thread answers; true when done.
  bool TryHandOver(Row& row, size_t at);
  const PopSite& Site();

  // pop_auth.cpp
  Next User(Row& row, std::string_view arg);
  Next Pass(Row& row, std::string_view arg);
  void SizesDone(PopJob& job);
  // After a login's password: its view opened, its sizes taken (or a job started for them).
  // `waited`: the start's check of the mailbox was waited for once already.
  Next OpenView(Row& row, bool waited);
  // The reply, the log line (empty: the failed login's) and the end of the session.
  Next RefuseLogin(Row& row, std::string_view reply = "-ERR Incorrect Password",
                   std::string_view why = "");
  void CheckDone(PopJob& job);
  // The reply to a login whose sizes are all known.
  void LoggedIn(Row& row);
  // pop_commands.cpp
  Next Quit(Row& row);
  // "+OK" to the QUIT whose files the job deleted, before its rows go.
  void AnswerQuit(PopJob& job);
  void ExpungeDone(PopJob& job);
  // "+OK" to QUIT and the end of the session.
  void QuitReply(Row& row);
  // pop_transfer.cpp: a RETR or TOP queued on the I/O thread, or pumped here.
  Next Fetch(Row& row, std::unique_ptr<PopRetrSource> source);
  // Sends what it can of the row's transfer; Go when it has ended, Wait while it goes on, Gone
  // when the connection was aborted.
  Next Pump(Row& row);
  // Go while the row's send queue is below `window` bytes; at or above it asks for
  // NET_SimpleSendDone and gives Wait (Gone when the connection has gone).
  Next AwaitDrain(Row& row, int64_t window = kPOPSendWindow);

  // Hands the row's job to the workers: its commands wait until the job is done (Wait).
  Next StartJob(Row& row, std::unique_ptr<PopJob> job);
  // The finished jobs, with the rows' step of the QUITs among them.
  void TakeDoneJobs();
  // The rows' step of the oldest answered QUIT; all of them (before a login opens a mailbox).
  void RowsTurn();
  void PendingRows();
  // A finished job back on the owner's thread; the session goes on with its waiting commands.
  void JobDone(PopJob& job);
  // Waits for the jobs in flight and ends them without replies (the server stops).
  void DropJobs();
  // The rows' step of the finished QUITs among `jobs`, in one transaction (each job's
  // `deleted`).
  void ExpungeRows(const std::vector<std::unique_ptr<PopJob>>& jobs);

  // Sends bytes to the row's connection in packets of at most Net_MaxBinData; false when the
  // connection is gone.
  bool SendTo(const Row& row, std::string_view bytes);
  void Reply(const Row& row, std::string_view line);  // the line and CR LF
  // Ends the row's session (nothing is deleted) and its connection.
  void CloseRow(int32_t sockid, bool abort);
  // Tells the row's client that the server stops and closes its connection once what was
  // queued before has gone, without waiting for the client (nothing is deleted).
  void EndForStop(Row& row);
  Row* Find(int32_t sockid);
  void Log(const Row& row, std::string_view text);  // "[SockID] text"
  // The library's logging hook (text, method, level) stays in view beside our own lines.
  using net::NetSimple::Log;

  // POPConnectionQueue, by SockID. Shared: a row removed here (a stop, an idle time-out) may
  // still be in the hands of an I/O thread until the layer has taken its connection back.
  std::map<int32_t, std::shared_ptr<Row>> queue_;
  ClosingSet closing_;  // the connections it closed itself, refusals too
  std::shared_ptr<PasswordGuard> guard_ = std::make_shared<PasswordGuard>();
  PopSizeCache sizes_;
  std::unique_ptr<PopWorkPool> pool_;
  std::deque<std::unique_ptr<PopJob>> rows_;  // answered QUITs whose rows are still to go
  std::string last_shown_;                    // the connections text last shown
  std::shared_ptr<const PopSite> site_;       // looked up at its first use
  bool stopping_ = false;  // EndWaitingSessions was called: no session waits for commands
};

}  // namespace server
