// The SMTP server object: its port, its connection rows, and the packets of the reactor.
#include "server/smtp/smtp_server.h"

#include <algorithm>
#include <cassert>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "net/options.h"
#include "net/send_lane.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "server/ip_rules.h"
#include "server/send_window.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/smtp_lane.h"
#include "server/smtp/smtp_log.h"
#include "server/smtp/smtp_replies.h"
#include "server/smtp/smtp_store.h"
#include "server/statistics.h"

namespace server {

void SMTPConnectionQueue::ResetTransaction() {
  QRCPT.clear();
  DATA.clear();
  data_scan.Reset();
  DATA.shrink_to_fit();
  FROM.clear();
  GOTFROM = 0;
  TOCOUNT = 0;
  EXTERNALADDRESSQUEUECOUNT = 0;
  data_bytes = 0;
  oversize = false;
  dropped_why.clear();
  responses.Free();
  spool.reset();
  std::string().swap(head);
}

void SMTPConnectionQueue::DropMessageKeepTail(std::string_view more) {
  constexpr size_t kTail = 4;  // the end marker's bytes before the last: its seam
  std::string tail = DATA.substr(DATA.size() - std::min(DATA.size(), kTail));
  tail.append(more.substr(more.size() - std::min(more.size(), kTail)));
  std::string().swap(DATA);
  DATA = tail.substr(tail.size() - std::min(tail.size(), kTail));
  spool.reset();
  std::string().swap(head);
  oversize = true;
}

SMTPServer::SMTPServer(SMTPServerHost* host) : host_(host ? host : &noHost_) {
  SUPPRESSERRORMSG = 1;
  DONTERRORTRAPINSENDIFCONNECTIONCLOSED = 1;
}

SMTPServer::~SMTPServer() {
  if (pool_) pool_.reset();
}

int32_t SMTPServer::Start() {
  std::string address;
  int32_t port = 0, idle = 0;
  {
    core::GlobalLock lock;
    address = std::string(core::GlobalOptions.SMTPSERVERIP.View());
    port = core::GlobalOptions.SMTPServerPort;
    idle = core::GlobalOptions.SMTPSERVERIDLETIMEOUT;
  }
  const std::string a = rt::Lower(rt::Trim(address));
  if (a == "all ips" || a == "0.0.0.0" || a == "0") address.clear();
  INACTIVETIMEOUT = idle > 0 ? idle * 100 : 0;
  return Start(address, uint16_t(port));
}

int32_t SMTPServer::Start(std::string_view address, uint16_t port) {
  if (_INITALISED == 0) Init(net::NET_SimplrIzavud);
  _CONNECTION.MAXSERVERCONNECTIONS = max_connections;
  _CONNECTION.max_connections_per_address = max_connections_per_address;
  _CONNECTION.slots_for_new_addresses = max_connections / kShareForNewAddresses;
  if (!pool_ && store_threads > 0) pool_ = std::make_unique<SMTPStorePool>(store_threads);
  Open(address, port);
  // Replies are written after the process lock is left.
  if (ERROR == 0) SendOutsideLock(true);
  return ERROR;
}

void SMTPServer::Kill() {
  {
    rt::RecursiveGuard lock(*state_);
    killing_ = true;  // no I/O thread starts another store
  }
  // Stores in flight finish first: a message handed to the store threads is either on disk or
  // never acknowledged. Not under the lock: the store threads take it.
  if (pool_) pool_->Drain();
  {
    rt::RecursiveGuard lock(*state_);
    while (!rows_.empty()) RemoveSMTPConnection(rows_.begin()->first);
    closing_.Clear();
  }
  pool_.reset();
  SaveStatistics(true);
  NetSimple::Kill();
  RunHostCalls();
}

void SMTPServer::TakeEvent(int32_t event, int64_t param) {
  {
    rt::RecursiveGuard lock(*state_);
    ++eventDepth_;
    if (_INITALISED != 0 && event != 0 && event == _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone) {
      if (pool_) {
        while (std::unique_ptr<SMTPStoreJob> job = pool_->TakeDone()) StoreDone(*job, true);
      }
      if (connectionsChanged_.exchange(false)) ShowConnections();
    } else {
      NetSimple::TakeEvent(event, param);
    }
    --eventDepth_;
  }
  RunHostCalls();
}

void SMTPServer::HostCall(std::function<void()> call) {
  // The host's windows and schedule belong to the server's thread; an I/O thread never calls it.
  assert(OnOwnerThread());
  {
    rt::RecursiveGuard lock(*state_);
    if (eventDepth_ > 0 || !hostCalls_.empty()) {
      hostCalls_.push_back(std::move(call));
      return;
    }
  }
  call();
}

void SMTPServer::RunHostCalls() {
  for (;;) {
    std::vector<std::function<void()>> calls;
    {
      rt::RecursiveGuard lock(*state_);
      if (eventDepth_ > 0 || hostCalls_.empty()) return;
      calls.swap(hostCalls_);
    }
    for (std::function<void()>& call : calls) call();
  }
}

std::map<int32_t, SMTPConnectionQueue> SMTPServer::Connections() const {
  rt::RecursiveGuard lock(*state_);
  return rows_;
}

int32_t SMTPServer::StoresRunning() const {
  rt::RecursiveGuard lock(*state_);
  return storesRunning_;
}

void SMTPServer::Process() {
  J_LastTransfer = rt::ClockTime();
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
    case net::NET_SimpleDue:
      Due();
      break;
    case net::NET_SimpleSendDone:
      if (auto it = rows_.find(PACKET.SOCKID); it != rows_.end() && it->second.draining) {
        it->second.draining = false;
        Consume(PACKET.SOCKID);
      }
      break;
    default:
      break;
  }
  NetSimple::Process();
}

void SMTPServer::Send() {
  J_LastTransfer = rt::ClockTime();
  NetSimple::Send();
}

void SMTPServer::Log(std::string_view text, int32_t kind, const SMTPConnectionQueue& r) {
  SMTPLog(text, kind, r.FROMIP, r.FROM, r.last_recipient, r.SOCKID);
}

void SMTPServer::Reply(SMTPConnectionQueue& r, std::string_view text) {
  std::string bytes(text);
  bytes += "\r\n";
  // One write per reply; only the usage report can pass one packet.
  for (size_t at = 0; at < bytes.size(); at += net::Net_MaxBinData) {
    PACKET.TOIP = r.FROMIP;
    PACKET.ONSOCKET = r.SOCKET;
    PACKET.SOCKID = r.SOCKID;
    PACKET.SetData(std::string_view(bytes).substr(at, net::Net_MaxBinData));
    Send();
  }
}

void SMTPServer::Refuse(int32_t socket, int32_t sockid, const std::string& ip,
                        std::string_view reply) {
  SMTPConnectionQueue gone;  // no row: the reply goes out and the connection is closed
  gone.SOCKET = socket;
  gone.SOCKID = sockid;
  gone.FROMIP = ip;
  Reply(gone, reply);
  CloseRefusedConnection(socket, sockid);
}

void SMTPServer::NewConnection() {
  const std::string ip = PACKET.FROMIP.Str();
  const int32_t socket = PACKET.ONSOCKET, sockid = PACKET.SOCKID;
  SetNoDelay(socket, sockid, true);
  const int32_t kind = GetSMTPRuleKind(ip);
  if (kind == kSMTPAutoBlocked || kind == kSMTPBlocked) {
    SMTPLog(kind == kSMTPAutoBlocked ? "554 Auto Blocked IP" : "554 Blocked IP",
            core::ESLog_Warning, ip, "", "", sockid);
    Refuse(socket, sockid, ip, kind == kSMTPAutoBlocked ? ReplyAutoBlocked(ip) : ReplyBlocked(ip));
    return;
  }
  // One address may not hold every slot of the port; every loopback address is one holder, as
  // the layer counts them.
  const std::string holder = PasswordGuard::AddressKey(ip);
  int32_t same = 0;
  for (const auto& [id, row] : rows_)
    same += id != sockid && PasswordGuard::AddressKey(row.FROMIP) == holder;
  if (same >= max_connections_per_address) {
    SMTPLog("421 Too many connections from one address (" + std::to_string(same) + ")",
            core::ESLog_Warning, ip, "", "", sockid);
    Refuse(socket, sockid, ip, kReplyTooManyConnections);
    return;
  }
  auto [it, made] = rows_.try_emplace(sockid);
  SMTPConnectionQueue& r = it->second;
  if (made) {
    r.SOCKET = socket;
    r.SOCKID = sockid;
    r.FROMIP = ip;
    bool raised = false;
    {
      core::GlobalLock lock;
      const int64_t n = int64_t(rows_.size());
      if (n > core::GlobalStats.MAXSMTPCONS) core::GlobalStats.MAXSMTPCONS = n, raised = true;
      if (n > core::GlobalStats.MAXSMTPCONSWEEK)
        core::GlobalStats.MAXSMTPCONSWEEK = n, raised = true;
    }
    if (raised) SaveStatistics(false);
  }
  r.rule_kind = kind;
  r.opened_ms = rt::GetClock().MonoMs();
  // OutOfTime ends it once more than before_mail_ms has passed without a MAIL.
  if (before_mail_ms > 0) NotifyAt(socket, sockid, r.opened_ms + before_mail_ms + 1);
  r.BADCOUNT = 0;
  r.ResetTransaction();
  r.TEMPBUFFER.clear();
  r.line_scan.Reset();
  r.STATUS = SMTP_Greeted;
  int64_t count = 0;
  std::string full_name;
  {
    core::GlobalLock lock;
    count = ++core::GlobalStats.SMTPSERVERCONS;
    full_name = std::string(core::GlobalBrand().INFO.FULLNAME.View());
  }
  Reply(r, ReplyGreeting(full_name, count));
  TryHandOver(r);
}

void SMTPServer::IdleTimeout() {
  const int32_t socket = PACKET.ONSOCKET, sockid = PACKET.SOCKID;
  if (closing_.Has(sockid)) return;  // its close is under way, bounded by the layer
  auto it = rows_.find(sockid);
  if (it == rows_.end()) {
    SMTPLog("Error looking up Socket Queue information. Data should have been in Queue (2).",
            core::ESLog_Error, PACKET.FROMIP.View(), "", "", sockid);
  } else if (it->second.storing) {
    return;  // the client waits for our reply, not the other way round
  } else {
    int32_t idle = 0;
    {
      core::GlobalLock lock;
      idle = core::GlobalOptions.SMTPSERVERIDLETIMEOUT;
    }
    Log("Connection idle for " + std::to_string(idle) + " seconds - will be closed.",
        core::ESLog_Warning, it->second);
    RemoveSMTPConnection(sockid);
  }
  AbortServerConnection(socket, sockid);
}

void SMTPServer::Data() {
  const int32_t sockid = PACKET.SOCKID;
  auto it = rows_.find(sockid);
  if (it == rows_.end() && closing_.Has(sockid)) return;  // the peer's words after our close
  if (it == rows_.end()) {
    SMTPLog("Blocked connection being aborted, as data is pending on the connection",
            core::ESLog_Warning, PACKET.FROMIP.View(), "", "", sockid);
    AbortServerConnection(PACKET.ONSOCKET, sockid);
    return;
  }
  if (OutOfTime(it->second)) return;
  it->second.TEMPBUFFER.append(PACKET.Data());
  Consume(sockid);
}

void SMTPServer::Due() {
  auto it = rows_.find(PACKET.SOCKID);
  if (it == rows_.end() || it->second.mailed) return;
  OutOfTime(it->second);
}

bool SMTPServer::OutOfTime(SMTPConnectionQueue& r) {
  if (r.storing) return false;  // the client waits for us
  const int64_t now = rt::GetClock().MonoMs();
  const int64_t deadline = int64_t(INACTIVETIMEOUT) * 10 * session_idle_limits;  // ms
  std::string_view reply;
  if (deadline > 0 && now - r.opened_ms > deadline) {
    Log("Session lasted longer than " + std::to_string(deadline / 1000) +
            " seconds - will be closed.",
        core::ESLog_Warning, r);
    reply = kReplySessionTooLong;
  } else if (!r.mailed && before_mail_ms > 0 && now - r.opened_ms > before_mail_ms) {
    Log("No MAIL command within " + std::to_string(before_mail_ms / 1000) +
            " seconds of the connection - will be closed.",
        core::ESLog_Warning, r);
    reply = kReplyNoMailInTime;
  } else if (r.STATUS == SMTP_Data && now - r.data_ms > 60000 &&
             r.data_bytes * 1000 < min_data_bytes_per_second * (now - r.data_ms)) {
    Log("Message data arriving at " + std::to_string(r.data_bytes * 1000 / (now - r.data_ms)) +
            " bytes a second - will be closed.",
        core::ESLog_Warning, r);
    reply = kReplyDataTooSlow;
  } else {
    return false;
  }
  Reply(r, reply);
  CloseRow(r.SOCKID, false);
  return true;
}

void SMTPServer::Consume(int32_t sockid, bool* back) {
  auto it = rows_.find(sockid);
  if (it == rows_.end()) return;
  SMTPConnectionQueue& r = it->second;
  SMTPDialogue dialogue(*this, r);
  std::string& in = r.TEMPBUFFER;
  size_t pos = 0;
  while (pos < in.size() && !r.storing && !r.draining) {
    const std::string_view rest = std::string_view(in).substr(pos);
    if (r.STATUS == SMTP_Data) {
      pos += dialogue.DataBytes(rest);
      continue;
    }
    if (stopping_) break;  // no further command is taken: the session ends below
    // A line's end is looked for in the bytes no earlier packet's search looked at.
    const size_t found = r.line_scan.Find(in, "\r\n", pos);
    if (found == std::string::npos) break;
    const size_t eol = found - pos;
    if (eol > kMaxLine) break;  // refused below
    // A client that sends commands without reading the replies leaves them in the buffer,
    // where kMaxPendingWhileWaiting bounds them.
    const SendWindow window = CheckSendWindow(*this, r.SOCKET, sockid, kSendWindow);
    if (window == SendWindow::Gone) {
      RemoveSMTPConnection(sockid);
      return;
    }
    if (window == SendWindow::Full) {
      // An I/O thread gives the connection back: the server's thread waits for the drain.
      if (back)
        *back = true;
      else
        r.draining = true;
      break;
    }
    const std::string_view line = rest.substr(0, eol + 2);
    if (back && SMTPDialogue::RouteOf(r, line).thread == SMTPThread::Server) {
      *back = true;
      break;
    }
    pos += eol + 2;
    if (dialogue.Line(line) == SMTPNext::Closed) {
      CloseRow(sockid, r.closing == SMTPClose::Abort);
      return;
    }
  }
  in.erase(0, pos);
  r.line_scan.Drop(pos);
  if (stopping_ && !r.storing && r.STATUS != SMTP_Data) {
    EndForStop(r);
    return;
  }
  // A partial line past the limit, or input piling up while a message is being stored (no
  // client may send more than a few commands before the store's reply without pipelining) or
  // while the client does not read its replies.
  const size_t limit = r.storing || r.draining ? kMaxPendingWhileWaiting : kMaxLine;
  if (r.STATUS != SMTP_Data && in.size() > limit) {
    Log("Error. Buffer too small to hold data in transit (A)", core::ESLog_Error, r);
    const int32_t socket = r.SOCKET;
    RemoveSMTPConnection(sockid);
    AbortServerConnection(socket, sockid);
    return;
  }
  if (!back) TryHandOver(r);
}

bool SMTPServer::TakeOnLane(int32_t sockid, std::string& in) {
  auto it = rows_.find(sockid);
  if (killing_ || it == rows_.end()) return false;
  J_LastTransfer = rt::ClockTime();
  if (OutOfTime(it->second)) return false;
  // As Data, but the lane's bytes are emptied before any command runs: a close made by one of
  // them hands the lane's unread bytes back to the layer, which would deliver them again.
  it->second.TEMPBUFFER += in;
  in.clear();
  bool back = false;
  Consume(sockid, &back);
  it = rows_.find(sockid);
  if (it == rows_.end()) return false;  // closed by its command
  if (!back) return true;
  in = std::move(it->second.TEMPBUFFER);
  it->second.TEMPBUFFER.clear();
  it->second.line_scan.Reset();
  return false;
}

void SMTPServer::TryHandOver(SMTPConnectionQueue& r) {
  if (!answer_on_io_threads || !pool_ || killing_ || stopping_ || r.storing || r.draining) return;
  if (int32_t(rows_.size()) > kLaneConnectionsMost) return;
  if (SMTPDialogue::RouteOf(r, std::nullopt).thread == SMTPThread::Server) return;
  // Refused while the connection is handed over already, or has records waiting for this
  // thread: the next turn tries again.
  if (HandOver(r.SOCKET, r.SOCKID, std::make_shared<SMTPLaneReader>(*this, state_, r.SOCKID),
               r.TEMPBUFFER) == 0) {
    r.TEMPBUFFER.clear();
    r.line_scan.Reset();
  }
}

void SMTPServer::ConnectionClosed() {
  auto it = rows_.find(PACKET.SOCKID);
  if (it == rows_.end()) {
    SMTPLog("Client Closed Connection", core::ESLog_Separator, PACKET.FROMIP.View(), "", "",
            PACKET.SOCKID);
    return;
  }
  // A message let go in its data is logged at the data's end: a client that leaves before it
  // still gets its line, so that the refusal is never silent.
  if (it->second.STATUS == SMTP_Data && !it->second.dropped_why.empty())
    Log(it->second.dropped_why, core::ESLog_Warning, it->second);
  Log("Client Closed Connection", core::ESLog_Separator, it->second);
  RemoveSMTPConnection(PACKET.SOCKID);
}

void SMTPServer::RemoveSMTPConnection(int32_t sockid) {
  auto it = rows_.find(sockid);
  if (it == rows_.end()) return;
  // A store in flight keeps running; its completion finds no row and only logs.
  rows_.erase(it);
}

void SMTPServer::CloseRow(int32_t sockid, bool abort) {
  auto it = rows_.find(sockid);
  if (it == rows_.end()) return;
  const int32_t socket = it->second.SOCKET;
  RemoveSMTPConnection(sockid);
  if (abort) {
    AbortServerConnection(socket, sockid);
  } else {
    closing_.Add(sockid);  // before the close, whose list of connections still holds it
    ClosrIzavudConnection(socket, sockid);
  }
}

void SMTPServer::EndWaitingSessions() {
  rt::RecursiveGuard lock(*state_);
  stopping_ = true;
  std::vector<int32_t> waiting;
  for (const auto& [sockid, r] : rows_)
    if (!r.storing && r.STATUS != SMTP_Data) waiting.push_back(sockid);
  // A reader waiting for the lock meanwhile finds its connection taken back.
  for (const int32_t sockid : waiting) EndForStop(rows_.at(sockid));
}

void SMTPServer::EndForStop(SMTPConnectionQueue& r) {
  Log("The server is stopping - will be closed.", core::ESLog_Warning, r);
  Reply(r, kReplyShuttingDown);
  const int32_t socket = r.SOCKET, sockid = r.SOCKID;
  RemoveSMTPConnection(sockid);
  closing_.Add(sockid);  // before the close, whose list of connections still holds it
  CloseRefusedConnection(socket, sockid);
}

void SMTPServer::GetServerConnections(int32_t p_ClearOnly) {
  NetSimple::GetServerConnections(p_ClearOnly);
  if (!QSERVERCONNECTIONS || p_ClearOnly != 0) return;
  {
    // On an I/O thread too (a close answering a command there, under the lock already).
    rt::RecursiveGuard lock(*state_);
    closing_.KeepListed(*QSERVERCONNECTIONS);
  }
  if (!OnOwnerThread()) {
    // A connection closed on its I/O thread: the count is the server thread's to show.
    if (!connectionsChanged_.exchange(true))
      rt::Post(_CONNECTION.NOTIFYTHREAD, _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone);
    return;
  }
  ShowConnections();
}

void SMTPServer::ShowConnections() {
  if (!QSERVERCONNECTIONS) return;
  // Either number may change alone: the text is compared whole.
  std::string text = "SMTP Server Connections: " + std::to_string(QSERVERCONNECTIONS->Records()) +
                     " / " + std::to_string(SERVERCONNECTIONSCOUNT);
  if (text == shownConnections_) return;
  shownConnections_ = text;
  HostCall([this, text = std::move(text)] { host_->SetConnectionsText(text); });
}

void SMTPServer::ForgetLocalHost() {
  forgetHost_ = true;  // no lock: a caller may hold the process lock, taken after state_
}

void SMTPServer::EnsureLocalHostInfo() {
  if (forgetHost_.exchange(false)) {
    LOCALHOSTNAME.clear();
    LOCALIPLIST.clear();
  }
  if (!LOCALHOSTNAME.empty()) return;
  LOCALHOSTNAME = rt::Clip(net::NetGetHostName());
  LOCALIPLIST = rt::Clip(net::NetGetHostIPList());
}

}  // namespace server
