// The POP3 server's packets: new connections, idle time-outs, received lines and drained send
// queues; the connection rows and the replies.
#include "server/pop3/pop_server.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <memory>
#include <string>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/stores.h"
#include "net/layer.h"
#include "net/options.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "server/pop3/ip_rules_pop.h"
#include "server/pop3/pop_lane.h"
#include "server/pop3/pop_log.h"
#include "server/pop3/pop_transfer.h"
#include "server/pop3/pop_work.h"
#include "server/send_window.h"
#include "server/statistics.h"

namespace server {

namespace {

// The first line of `rest` without its CR LF; `whole` tells whether its LF has come.
std::string_view FirstLine(std::string_view rest, bool& whole) {
  const size_t nl = rest.find('\n');
  whole = nl != std::string_view::npos;
  std::string_view line = rest.substr(0, nl);
  if (whole && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

POPConnectionQType::POPConnectionQType() = default;
POPConnectionQType::~POPConnectionQType() = default;

// The replies of a row the server's thread answers: sent through the layer (whose lane, if
// any, writes them), a fetch queued on the I/O thread or pumped here.
class POPServer::RowReplies : public PopReplies {
 public:
  RowReplies(POPServer& server, Row& row) : server_(server), row_(row) {}
  const PopSite& Site() override { return server_.Site(); }
  void Send(std::string_view bytes) override { server_.SendTo(row_, bytes); }
  PopNext Fetch(std::unique_ptr<PopRetrSource> source) override {
    return server_.Fetch(row_, std::move(source));
  }
  PopNext Abort(std::string_view why) override {
    server_.Log(row_, why);
    server_.CloseRow(row_.SOCKID, true);
    return PopNext::Gone;
  }

 private:
  POPServer& server_;
  Row& row_;
};

POPServer::POPServer() = default;

POPServer::~POPServer() {
  DropJobs();
  queue_.clear();  // every session ends without deleting anything
}

void POPServer::Open(std::string_view p_Server, uint16_t p_Port) {
  _CONNECTION.MAXSERVERCONNECTIONS = max_connections;
  _CONNECTION.max_connections_per_address = max_connections_per_address;
  _CONNECTION.slots_for_new_addresses = max_connections / kShareForNewAddresses;
  if (!pool_) pool_ = std::make_unique<PopWorkPool>(std::max<int32_t>(work_threads, 0));
  NetSimple::Open(p_Server, p_Port);
  if (ERROR == 0 && send_on_io_threads) SendOnIoThreads(true);
}

void POPServer::TakeEvent(int32_t event, int64_t param) {
  if (_INITALISED != 0 && event != 0 && event == _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone) {
    if (pool_) TakeDoneJobs();
    return;
  }
  NetSimple::TakeEvent(event, param);
}

void POPServer::TakeDoneJobs() {
  // A QUIT whose marked files are gone, their folder synced, is answered before its rows go:
  // the deletions stand whatever becomes of the rows (the rebuild makes the table from the
  // files). The rows go one mailbox a turn, each turn after the events that came meanwhile (a
  // QUIT of another session, a finished job), and a login takes every pending turn first, so
  // no later session sees them.
  while (std::unique_ptr<PopJob> job = pool_->TakeDone()) {
    if (job->kind == PopJob::Kind::Expunge && job->removed) {
      AnswerQuit(*job);
      rows_.push_back(std::move(job));
    } else {
      JobDone(*job);
    }
  }
  if (rows_.empty()) return;
  RowsTurn();
  if (!rows_.empty())
    rt::Post(_CONNECTION.NOTIFYTHREAD, _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone);
}

void POPServer::RowsTurn() {
  std::vector<std::unique_ptr<PopJob>> one;
  one.push_back(std::move(rows_.front()));
  rows_.pop_front();
  ExpungeRows(one);
  JobDone(*one.front());
}

void POPServer::PendingRows() {
  while (!rows_.empty()) RowsTurn();
}

POPServer::Next POPServer::StartJob(Row& row, std::unique_ptr<PopJob> job) {
  job->sockid = row.SOCKID;
  row.working = true;
  if (!pool_) pool_ = std::make_unique<PopWorkPool>(std::max<int32_t>(work_threads, 0));
  pool_->Submit(std::move(job), _CONNECTION.NOTIFYTHREAD,
                _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone);
  return Next::Wait;
}

void POPServer::JobDone(PopJob& job) {
  // A row whose connection went meanwhile is gone; the job's own parts (a view) end here.
  if (Row* row = Find(job.sockid)) row->working = false;
  switch (job.kind) {
    case PopJob::Kind::Sizes:
      SizesDone(job);
      break;
    case PopJob::Kind::Expunge:
      ExpungeDone(job);
      break;
    case PopJob::Kind::Check:
      CheckDone(job);
      break;
  }
}

void POPServer::DropJobs() {
  if (!pool_) return;
  pool_->Drain();
  // A QUIT whose files are gone has its rows removed too; the client gets no reply (or had it).
  std::vector<std::unique_ptr<PopJob>> done;
  while (std::unique_ptr<PopJob> job = pool_->TakeDone()) done.push_back(std::move(job));
  for (std::unique_ptr<PopJob>& job : rows_) done.push_back(std::move(job));
  rows_.clear();
  ExpungeRows(done);
}

void POPServer::ExpungeRows(const std::vector<std::unique_ptr<PopJob>>& jobs) {
  std::vector<PopJob*> quits;
  std::vector<core::MailDrop*> drops;
  for (const std::unique_ptr<PopJob>& job : jobs) {
    if (job->kind != PopJob::Kind::Expunge || !job->removed) continue;
    quits.push_back(job.get());
    drops.push_back(&job->drop);
  }
  if (drops.empty()) return;
  const std::vector<int32_t> deleted = core::GlobalMailStore().ExpungeMarkedRows(drops);
  for (size_t i = 0; i < quits.size(); ++i) quits[i]->deleted = deleted[i];
}

void POPServer::Process() {
  switch (PACKET.PACKETTYPE) {
    case net::NET_SimpleNewConnection:
      NewConnection();
      break;
    case net::NET_SimpleIdleTimeout:
      IdleTimeout();
      break;
    case net::NET_SimpleDataPacket:
      Data();
      break;
    case net::NET_SimpleSendDone:
      SendDone();
      break;
    case net::NET_SimpleDue:
      Due();
      break;
    default:
      break;
  }
  NetSimple::Process();
}

void POPServer::Send() {
  J_LastTransfer = rt::ClockTime();
  NetSimple::Send();
}

void POPServer::NewConnection() {
  const int32_t sockid = PACKET.SOCKID;
  const int32_t socket = PACKET.ONSOCKET;
  const std::string address = PACKET.FROMIP.Str();
  if (CheckPOPAddress(address) != 0) {
    AbortServerConnection(socket, sockid);
    return;
  }
  // One address may not hold every slot of the port; every loopback address is one holder, as
  // the layer counts them.
  const std::string holder = PasswordGuard::AddressKey(address);
  int32_t same = 0;
  for (const auto& [id, r] : queue_)
    same += id != sockid && PasswordGuard::AddressKey(r->ADDRESS) == holder;
  if (same >= max_connections_per_address) {
    POPLog("[" + std::to_string(sockid) + "] Warning: " + std::to_string(same) +
           " connections from " + address + " already. Closing the new one.");
    Row gone;
    gone.SOCKID = sockid;
    gone.ONSOCKET = socket;
    gone.ADDRESS = address;
    Reply(gone, "-ERR [SYS/TEMP] Too many connections from your address");
    closing_.Add(sockid);
    CloseRefusedConnection(socket, sockid);
    return;
  }
  std::shared_ptr<Row>& slot = queue_[sockid];
  slot = std::make_shared<Row>();  // NewPOPConnection; a row left for this SockID is replaced
  Row& row = *slot;
  row.SOCKID = sockid;
  row.ONSOCKET = socket;
  row.ADDRESS = address;
  row.opened_ms = rt::GetClock().MonoMs();
  if (max_session_ms > 0) row.ends_ms = row.opened_ms + max_session_ms;
  ArmLoginDeadline(row);
  bool save_stats = false;
  int64_t count = 0;
  {
    core::GlobalLock lock;
    const int64_t rows = int64_t(queue_.size());
    if (rows > core::GlobalStats.MAXPOPCONS) core::GlobalStats.MAXPOPCONS = rows, save_stats = true;
    if (rows > core::GlobalStats.MAXPOPCONSWEEK)
      core::GlobalStats.MAXPOPCONSWEEK = rows, save_stats = true;
    count = ++core::GlobalStats.POPSERVERCONS;
  }
  // At most one save a second: a burst of connections would otherwise write and sync the file
  // once per connection before greeting it.
  if (save_stats) SaveStatistics(false);
  GetServerConnections(0);
  // Replies are whole lines written at once; without this, a reply that follows a short one
  // waits for the peer's delayed acknowledgement.
  SetNoDelay(socket, sockid, true);
  Reply(row, "+OK " + std::string(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View())) +
                 " POP Server Ready [" + std::to_string(count) + "]");
}

void POPServer::IdleTimeout() {
  const int32_t sockid = PACKET.SOCKID;
  const int32_t socket = PACKET.ONSOCKET;
  const std::string address = PACKET.FROMIP.Str();
  const std::string where =
      " Connection from " + address + " to this POP3 Server. On SockID = " + std::to_string(sockid);
  if (closing_.Has(sockid)) return;  // its close is under way, bounded by the layer
  if (queue_.erase(sockid) != 0)
    POPLog("[" + std::to_string(sockid) + "] Connection Idle. Closing it." + where);
  else
    POPLog("[" + std::to_string(sockid) +
           "] Error looking up Socket Queue information. Data should have been in Queue (2)." +
           where);
  AbortServerConnection(socket, sockid);
}

void POPServer::Data() {
  J_LastTransfer = rt::ClockTime();
  const int32_t sockid = PACKET.SOCKID;
  Row* row = Find(sockid);
  if (!row && closing_.Has(sockid)) return;  // the peer's words after our close
  if (!row) {
    POPLog("[" + std::to_string(sockid) +
           "] Error looking up Socket Queue information. Queue item should have been added. "
           "Connection from " +
           PACKET.FROMIP.Str() + " to this POP3 Server. On SockID = " + std::to_string(sockid));
    AbortServerConnection(PACKET.ONSOCKET, sockid);
    return;
  }
  // A row handed over gets data only once its connection is given back: the lane's reader let
  // go of the session before, and the bytes its I/O thread did not take come first.
  assert(row->HeldBy(PopHolder::Server) && "data of a session the lane still holds");
  if (OutOfTime(*row)) return;
  row->TEMPBUFFER.append(PACKET.Data());
  if (row->Pending().size() > kPOPMaxPending) {
    // Commands keep coming while an earlier reply is still being sent.
    Log(*row, "Error. Buffer too small to hold data in transit (B)");
    CloseRow(sockid, true);
    return;
  }
  if (!row->TRANSFER && !row->draining && !row->working) HandleLines(*row);
}

bool POPServer::OutOfTime(Row& row) {
  const int64_t now = rt::GetClock().MonoMs();
  std::string_view reply, why;
  if (!row.SERVERUSERPASSOKAY && !row.working && before_login_ms > 0 &&
      now - row.opened_ms > before_login_ms) {
    reply = "-ERR No login within the time allowed, closing connection";
    why = "No login within the time allowed. Closing it.";
  } else if (row.ends_ms > 0 && now >= row.ends_ms && !row.working) {
    reply = "-ERR Session time limit reached, closing connection";
    why = "Session time limit reached. Closing it.";
  } else {
    return false;
  }
  Reply(row, reply);
  Log(row, why);
  // Nothing marked is deleted: only QUIT deletes.
  CloseRow(row.SOCKID, false);
  return true;
}

void POPServer::Due() {
  Row* row = Find(PACKET.SOCKID);
  // A session the lane holds has logged in (and its fields are the lane's meanwhile).
  if (!row || !row->HeldBy(PopHolder::Server) || row->SERVERUSERPASSOKAY) return;
  if (OutOfTime(*row)) return;
  // Its login's file work runs (the deadline waits for it): looked at again a second later.
  if (row->working) NotifyAt(row->ONSOCKET, row->SOCKID, rt::GetClock().MonoMs() + 1000);
}

void POPServer::ArmLoginDeadline(const Row& row) {
  // OutOfTime ends it once more than before_login_ms has passed.
  if (before_login_ms > 0) NotifyAt(row.ONSOCKET, row.SOCKID, row.opened_ms + before_login_ms + 1);
}

void POPServer::SendDone() {
  Row* row = Find(PACKET.SOCKID);
  if (!row || row->working) return;  // the job's end goes on with the session
  if (row->TRANSFER) {
    if (Pump(*row) != Next::Go) return;
  } else if (row->draining) {
    row->draining = false;
  } else {
    return;
  }
  HandleLines(*row);
}

POPServer::Next POPServer::AwaitDrain(Row& row, int64_t window) {
  switch (CheckSendWindow(*this, row.ONSOCKET, row.SOCKID, window)) {
    case SendWindow::Open:
      return Next::Go;
    case SendWindow::Full:
      return Next::Wait;
    case SendWindow::Gone:
      break;
  }
  CloseRow(row.SOCKID, true);
  return Next::Gone;
}

void POPServer::HandleLines(Row& row) {
  const int32_t sockid = row.SOCKID;
  size_t at = row.taken;
  Next next = Next::Go;
  while (next == Next::Go) {
    const size_t nl = row.line_scan.Find(row.TEMPBUFFER, "\n", at);
    if (nl == std::string::npos) break;
    std::string_view line(row.TEMPBUFFER.data() + at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kPOPMaxLine) break;
    // A client that sends commands without reading the replies leaves them in the buffer,
    // where kPOPMaxPending bounds them.
    // QUIT waits until every reply before it has been written: a fetch still queued reads
    // its file only then, and QUIT may delete that file.
    const bool quit = PopCommandWord(line) == "QUIT";
    if (stopping_ && !quit) {
      EndForStop(row);
      return;
    }
    next = AwaitDrain(row, quit ? 1 : kPOPSendWindow);
    if (next == Next::Wait) row.draining = true;
    if (next != Next::Go) break;
    if (TryHandOver(row, at)) return;
    at = nl + 1;
    if (at < row.TEMPBUFFER.size())
      rt::Trace("POP3 Server", "[" + std::to_string(sockid) + "] more lines pipelined");
    // The line is copied: a reply may not change the buffer, but a command may end the row.
    next = Command(row, std::string(line));
  }
  if (next == Next::Gone) return;
  if (next == Next::Go && stopping_) {
    EndForStop(row);  // waits for no further command
    return;
  }
  if (next == Next::Go && TryHandOver(row, at)) return;
  row.taken = at;
  rt::LetGoOfFront(row.TEMPBUFFER, row.taken, row.line_scan);
  const size_t nl = row.line_scan.Find(row.TEMPBUFFER, "\n", row.taken);
  const size_t partial = (nl == std::string::npos ? row.TEMPBUFFER.size() : nl) - row.taken;
  if (partial > kPOPMaxLine) {
    Log(row, "Error. Buffer too small to hold data in transit (A)");
    CloseRow(sockid, true);
  }
}

POPServer::Next POPServer::Command(Row& row, std::string_view line) {
  const size_t blank = line.find(' ');
  const std::string word = rt::Upper(line.substr(0, blank));
  const std::string_view arg = blank == std::string_view::npos ? "" : line.substr(blank + 1);
  if (word == "USER") return User(row, arg);
  if (word == "PASS") return Pass(row, arg);
  if (word == "QUIT") return Quit(row);
  RowReplies out(*this, row);
  return row.Command(out, line);
}

bool POPServer::TryHandOver(Row& row, size_t at) {
  if (!send_on_io_threads || stopping_ || !row.SERVERUSERPASSOKAY || !row.HeldBy(PopHolder::Server) ||
      row.TRANSFER || row.draining || row.working)
    return false;
  // A line past the limit, or a command only this thread answers, stays here.
  const std::string_view rest = std::string_view(row.TEMPBUFFER).substr(at);
  bool whole = false;
  const std::string_view line = FirstLine(rest, whole);
  if (line.size() > kPOPMaxLine || (whole && !row.Answers(line))) return false;
  Site();
  // From here the session is the lane's until its reader lets go of it.
  auto reader = std::make_shared<PopLaneReader>(queue_.at(row.SOCKID), site_);
  row.PassTo(PopHolder::Lane);
  if (HandOver(row.ONSOCKET, row.SOCKID, std::move(reader), rest) != 0) {
    row.PassTo(PopHolder::Server);
    return false;
  }
  row.TEMPBUFFER.clear();
  row.line_scan.Reset();
  row.taken = 0;
  return true;
}

const PopSite& POPServer::Site() {
  if (!site_) {
    auto site = std::make_shared<PopSite>();
    site->implementation = std::string(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View()));
    site->host = net::NetGetHostName();
    site->host_addresses = net::NetGetHostIPList();
    site->thread = rt::Current();
    site_ = std::move(site);
  }
  return *site_;
}

void POPServer::ConnectionClosed() {
  const int32_t sockid = PACKET.SOCKID;
  Row* row = Find(sockid);
  if (!row) return;  // ended by the server (QUIT, a refusal, an abort)
  // The layer took the reads back (the lane's reader let go of the session) before it told.
  assert(row->HeldBy(PopHolder::Server) && "a close told while the lane holds the session");
  POPLog("Client Closing the connection. Address = " + row->ADDRESS +
         " On SockID = " + std::to_string(sockid));
  POPLog("------------------");
  // A QUIT waiting for the replies ahead of it to be written was sent all the same: its
  // deletions are carried out without a reply (none of those replies will be written now).
  if (row->draining && !row->working && row->SERVERUSERPASSOKAY && row->DROP.MarkedCount() > 0) {
    bool whole = false;
    const std::string_view line = FirstLine(row->Pending(), whole);
    if (whole && line.size() <= kPOPMaxLine && PopCommandWord(line) == "QUIT") Quit(*row);
  }
  queue_.erase(sockid);
}

void POPServer::GetServerConnections(int32_t p_ClearOnly) {
  NetSimple::GetServerConnections(p_ClearOnly);
  if (p_ClearOnly != 0 || !QSERVERCONNECTIONS) return;
  closing_.KeepListed(*QSERVERCONNECTIONS);
  // The object's own count is raised only after this call for a new connection: the text is
  // compared whole, so that the next call shows the raised count.
  std::string text = "POP3 Server Connections: " + std::to_string(QSERVERCONNECTIONS->Records()) +
                     " / " + std::to_string(SERVERCONNECTIONSCOUNT);
  if (text == last_shown_) return;
  last_shown_ = text;
  if (OnConnectionsText) OnConnectionsText(last_shown_);
}

void POPServer::Kill() {
  DropJobs();
  queue_.clear();
  closing_.Clear();
  SaveStatistics(true);
  NetSimple::Kill();
}

void POPServer::EndWaitingSessions() {
  stopping_ = true;
  std::vector<int32_t> ids;
  for (const auto& [sockid, row] : queue_) ids.push_back(sockid);
  for (const int32_t sockid : ids) {
    Row* row = Find(sockid);
    if (!row) continue;
    // A session answered on its I/O thread is this thread's again once the reader's turn is
    // over; what it had not answered goes, what it queued (a message being sent) goes on.
    if (row->HeldBy(PopHolder::Lane)) TakeBack(row->ONSOCKET, sockid);
    assert(row->HeldBy(PopHolder::Server) && "a session taken back is the server's");
    // Closed when its work is done: a message being sent, a job, or replies still being written
    // (draining) with the commands behind them, a QUIT among them, read once they are out.
    if (row->TRANSFER || row->working || row->draining) continue;
    EndForStop(*row);
  }
}

void POPServer::EndForStop(Row& row) {
  const int32_t sockid = row.SOCKID;
  const int32_t socket = row.ONSOCKET;
  Reply(row, "-ERR Server shutting down, closing connection");
  Log(row, "The server is stopping. Closing it.");
  queue_.erase(sockid);  // releases the maildrop: nothing is deleted
  closing_.Add(sockid);
  CloseRefusedConnection(socket, sockid);
}

POPConnectionQType* POPServer::Find(int32_t sockid) {
  const auto it = queue_.find(sockid);
  return it == queue_.end() ? nullptr : it->second.get();
}

void POPServer::CloseRow(int32_t sockid, bool abort) {
  const auto it = queue_.find(sockid);
  if (it == queue_.end()) return;
  const int32_t socket = it->second->ONSOCKET;
  queue_.erase(it);  // releases the maildrop: nothing is deleted
  if (abort) {
    AbortServerConnection(socket, sockid);
  } else {
    closing_.Add(sockid);
    ClosrIzavudConnection(socket, sockid);
  }
}

bool POPServer::SendTo(const Row& row, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); at += net::Net_MaxBinData) {
    PACKET.TOIP = row.ADDRESS;
    PACKET.ONSOCKET = row.ONSOCKET;
    PACKET.SOCKID = row.SOCKID;
    PACKET.SetData(bytes.substr(at, net::Net_MaxBinData));
    Send();
    if (ERROR != 0) return false;
  }
  return true;
}

void POPServer::Reply(const Row& row, std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  SendTo(row, bytes);
}

void POPServer::Log(const Row& row, std::string_view text) {
  POPLog("[" + std::to_string(row.SOCKID) + "] " + std::string(text));
}

}  // namespace server
