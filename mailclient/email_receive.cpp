// NetEmailReceive: set-up, the dialogue, the lists and the data stage.
#include "mailclient/email_receive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mailclient/deadline.h"
#include "mailclient/header_field.h"
#include "mailclient/netsimple_transport.h"
#include "net/errors.h"
#include "net/text.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/fixed.h"

namespace mailclient {

using net::Cat;

namespace {

bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

NetEmailReceive::NetEmailReceive() : own_(std::make_unique<NetSimpleTransport>(*this)) {}

NetEmailReceive::~NetEmailReceive() = default;

SmtpTransport& NetEmailReceive::T() {
  return transport_ ? *transport_ : *own_;
}

void NetEmailReceive::Init(int32_t p_Mode) {
  if (_SERVERDESC_SET == 0) {
    _SERVERDESC = "POP (Email)";
    _SERVERDESC_SET = 1;
    _OBJECTTYPE = 1;
    if (PORT == 0) PORT = 110;
  }
  EMAILSLISTQ = &_EMAILSLISTQ;
  EMAILSDONEBEFOREQ = &_EMAILSDONEBEFOREQ;
  ATTACHMENTLISTQ = &_ATTACHMENTLISTQ;
  EMBEDLISTQ = &_EMBEDLISTQ;
  NetSimple::Init(p_Mode);
  ASYNCOPENUSE = 1;
  ASYNCOPENTIMEOUT = 1200;
  INACTIVETIMEOUT = 9000;
  _USELIST = 1;
  _USEUIDL = 1;
}

void NetEmailReceive::Open(std::string_view p_Server, uint16_t p_Port) {
  if (T().IsOpen()) return;
  stream_.Clear();
  // The greeting's bound (the connect has its own).
  deadlineMs_ = DeadlineAfter(OPTIONSCOMMANDTIMEOUT);
  replyBytes_ = 0;
  T().Open(p_Server, p_Port);
}

void NetEmailReceive::Close() {
  T().Close();
  stream_.Clear();
  DropSpool();
  _STATE = NET_ER_NOTCONNECTED;
  ++epoch_;
  awaitingOwner_ = false;
}

void NetEmailReceive::Abort() {
  T().Abort();
  stream_.Clear();
  DropSpool();
  _STATE = NET_ER_NOTCONNECTED;
  ++epoch_;
  awaitingOwner_ = false;
}

void NetEmailReceive::Kill() {
  // A run cut off by the owner's end: what it stored is not fetched again.
  EndRunAfterError();
  NetSimple::Kill();
  _EMAILSLISTQ.clear();
  _EMAILSDONEBEFOREQ.clear();
  _ATTACHMENTLISTQ.clear();
  _EMBEDLISTQ.clear();
  _FreeMessageMemory();
  DropSpool();
  runActive_ = false;
}

void NetEmailReceive::_FreeMessageMemory() {
  std::string().swap(WHOLEMESSAGE);
  std::string().swap(MESSAGETEXT);
  std::string().swap(MESSAGEHTML);
  WHOLEMESSAGELEN = MESSAGETEXTLEN = MESSAGEHTMLLEN = 0;
}

// Hooks: nothing here.
void NetEmailReceive::Decide(int32_t) {}
void NetEmailReceive::Done(int32_t, int32_t) {}
void NetEmailReceive::_ProcessMessageComplete() {}
void NetEmailReceive::_ListDone() {}
void NetEmailReceive::_UIDLDone() {}
void NetEmailReceive::LoggedIn() {}
void NetEmailReceive::LoadEmailsDoneBeforeQ() {}
void NetEmailReceive::SaveEmailsDoneBeforeQ() {}
bool NetEmailReceive::RememberFetched(const Net_EmailsListQType&) {
  return true;
}
void NetEmailReceive::MessageTooBig(int64_t) {}

bool NetEmailReceive::RoomToSpool(int64_t) {
  return true;
}

void NetEmailReceive::NoRoomToSpool(int64_t) {}

void NetEmailReceive::_ProcessClearFields() {
  for (std::string* s : {&TOLIST,
                         &CCLIST,
                         &FROM,
                         &SUBJECT,
                         &REPLYTO,
                         &ORGANIZATION,
                         &DELIVERYRECEIPTTO,
                         &DISPOSITIONNOTIFICATIONTO,
                         &SENTDATE,
                         &MESSAGEID,
                         &REFERENCES,
                         &USERFILTERCONTENT,
                         &ATTACHMENTLIST,
                         &EMBEDLIST,
                         &TEXTCHARSET,
                         &HTMLCHARSET,
                         &MIMEVERSION,
                         &CONTENTTYPE,
                         &CONTENTDISPOSITION,
                         &CONTENTTRANSFERENCODING,
                         &MIMEALTBOUNDARY,
                         &MIMEMIXEDBOUNDARY,
                         &MIMERELBOUNDARY,
                         &DELIVERYSTATUSORIGINALRECIPIENT,
                         &DELIVERYSTATUSFINALRECIPIENT,
                         &DELIVERYSTATUSACTION,
                         &DELIVERYSTATUSSTATUS,
                         &DELIVERYSTATUSREMOTEMTA,
                         &DELIVERYSTATUSDIAGNOSTICCODE,
                         &DELIVERYSTATUSLASTATTEMPTDATE})
    s->clear();
  _ATTACHMENTLISTQ.clear();
  _EMBEDLISTQ.clear();
}

void NetEmailReceive::CalcProgress() {
  if (TOTALBYTESCOUNT > 0) {
    if (TOTALBYTESCOUNT < TOTALBYTESRECEIVED) TOTALBYTESCOUNT = TOTALBYTESRECEIVED;
    TOTALBYTESTOGO = TOTALBYTESCOUNT - TOTALBYTESRECEIVED;
    PROGRESS1000 = int32_t(TOTALBYTESRECEIVED * 1000 / TOTALBYTESCOUNT);
  } else {
    PROGRESS1000 = 0;
  }
}

void NetEmailReceive::SendCommand(std::string_view command) {
  // Commands are not pipelined: every reply is whole before the next command goes, so bytes
  // still held now came before this command and answer nothing. Taken for its reply they would
  // put every later reply one step out (a DELE answered by what a message smuggled past its end).
  if (stream_.Held() > 0) return OutOfTurn();
  deadlineMs_ = DeadlineAfter(OPTIONSCOMMANDTIMEOUT);
  replyBytes_ = 0;
  awaiting_ = true;
  T().Send(Cat(command, "\r\n"));
}

NetEmailReceive::Moved NetEmailReceive::MoveOn(size_t n) {
  const std::string_view out(pending_.data(), n);
  const size_t room = size_t(std::max<int64_t>(0, OPTIONSSPOOLKEEP - int64_t(WHOLEMESSAGE.size())));
  const bool opening = !spool_.IsOpen() && out.size() > room;
  // Every byte the spool takes is asked for first: the bytes kept so far when it opens too.
  if ((opening || spool_.IsOpen()) &&
      !RoomToSpool(int64_t(out.size()) + (opening ? int64_t(WHOLEMESSAGE.size()) : 0)))
    return Moved::NoRoom;
  int e = 0;
  if (opening) {
    // Past what is kept in memory: the message goes on in a file, from its first byte.
    e = spool_.Open(OPTIONSSPOOLFOLDER);
    if (e == 0) e = spool_.Write(WHOLEMESSAGE);
  }
  if (e == 0 && spool_.IsOpen()) e = spool_.Write(out);
  if (e != 0) {
    DropSpool();
    Fail(Cat("Could not write the message to a temporary file in ", OPTIONSSPOOLFOLDER, " (",
             std::strerror(e), "). State = ", _STATE),
         "NetEmailReceive._ProcessCopyBinData");
    return Moved::Failed;
  }
  WHOLEMESSAGE.append(out.substr(0, std::min(room, out.size())));
  moved_ += int64_t(n);
  pending_.erase(0, n);
  return Moved::Yes;
}

void NetEmailReceive::DropSpool() {
  spool_.Close();
  moved_ = 0;
  std::string().swap(pending_);
}

bool NetEmailReceive::OutOfTime() {
  if (deadlineMs_ == 0 || _STATE == NET_ER_NOTCONNECTED || _STATE == NET_ER_KEPTOPEN) return false;
  const int64_t earned =
      OPTIONSMINBYTESPERSECOND > 0 ? replyBytes_ * 1000 / OPTIONSMINBYTESPERSECOND : 0;
  if (rt::GetClock().MonoMs() < deadlineMs_ + earned) return false;
  deadlineMs_ = 0;
  ERROR = net::NETERR_IdleClosed;
  WINSOCKERROR = SSLERROR = 0;
  ErrorTrap(Cat("Time limit - the remote ", _SERVERDESC,
                " Server has not answered in the time allowed (it sends too slowly). Connection "
                "will be closed. State = ",
                _STATE),
            "NetEmailReceive.Process");
  Abort();
  return true;
}

// ---- Runs ------------------------------------------------------------------------------------

void NetEmailReceive::GetMail(int32_t p_Command) {
  if (HasLineBreak(USER) || HasLineBreak(PASSWORD)) {
    // Either would be sent as a further command.
    ERROR = net::NETERR_BadParameters;
    WINSOCKERROR = SSLERROR = 0;
    ErrorTrap("The user name or password holds a line break", "NetEmailReceive.GetMail");
    return;
  }
  if (OPTIONSUSEDONEBEFOREQ == 1) {
    _USELIST = 1;
    p_Command = NET_EMAILDOWNLOAD;
  }
  LoadEmailsDoneBeforeQ();
  _COMMAND = p_Command;
  _STOPPEDATMSGNUMBER = 0;
  TOTALBYTESCOUNT = TOTALBYTESTOGO = TOTALBYTESRECEIVED = 0;
  PROGRESS1000 = 0;
  _POSITIONINNEXTBATCH = _BATCHRESUME = _BATCHLISTHASCHANGED = 0;
  if (OPTIONSUSEPREVIOUSEMAILSLISTQ == 0) {
    _EMAILSLISTQ.clear();
  } else {
    for (auto& r : _EMAILSLISTQ) {
      if (r._TODO == 0 && (r.TODOWNLOAD == 1 || r.TODELETE == 1)) r._TODO = 1;
      r._MATCHEDBEFORE = r._RECEIVED = false;
    }
  }
  if (OPTIONSNEWBATCHEVERYXMESSAGES != 0 || OPTIONSNEWBATCHEVERYXBYTES != 0) _USEUIDL = 1;
  runActive_ = true;
  listComplete_ = false;
  ConnectOrNoop();
}

void NetEmailReceive::ConnectOrNoop() {
  _ATTACHMENTLISTQ.clear();
  _EMBEDLISTQ.clear();
  if (!T().IsOpen() && !T().IsOpening()) {
    _STATE = NET_ER_GREETING;
    Open(SERVER, PORT);
  } else if (_STATE != NET_ER_NOTCONNECTED && _STATE != NET_ER_KEPTOPEN) {
    Abort();
    _STATE = NET_ER_GREETING;
    Open(SERVER, PORT);
  } else {
    SendCommand("NOOP");
  }
}

void NetEmailReceive::Process() {
  if (awaitingOwner_) {
    // The silence is ours: no command is out. Bytes that come meanwhile answer nothing; the next
    // command finds them held and ends the session (SendCommand). A line's worth shows that,
    // so no more is kept however long the store takes and however much the server sends.
    if (PACKET.PACKETTYPE == net::NET_SimpleDataPacket && ERROR == 0 &&
        stream_.Held() < kMaxPop3Line)
      stream_.Feed(PACKET.Data().substr(0, kMaxPop3Line - stream_.Held()));
    if (PACKET.PACKETTYPE != net::NET_SimpleDataPacket || ERROR == 0) return;
  }
  if (PACKET.PACKETTYPE == net::NET_SimpleDataPacket) replyBytes_ += int64_t(PACKET.Data().size());
  if (OutOfTime()) return;
  switch (PACKET.PACKETTYPE) {
    case net::NET_SimpleIdleTimeout:
      ERROR = net::NETERR_IdleClosed;
      WINSOCKERROR = SSLERROR = 0;
      ErrorTrap(Cat("Idle Timeout - Warning connection has been idle for more than ",
                    INACTIVETIMEOUT / 100, " seconds. Connection will be closed. State = ", _STATE),
                "NetEmailReceive.Process");
      Abort();
      return;
    case net::NET_SimpleDataPacket:
      break;
    default:
      return;  // the greeting arrives as data
  }
  if (ERROR != 0) {
    Fail(Cat("Error reading data from the remote ", _SERVERDESC, " Server. State = ", _STATE),
         "NetEmailReceive.Process");
    return;
  }
  stream_.Feed(PACKET.Data());
  const uint64_t epoch = epoch_;
  // Bytes after a message's end wait while its owner stores it.
  while (epoch == epoch_ && !awaitingOwner_ && stream_.Held() > 0 && Step()) {
  }
}

void NetEmailReceive::Fail(std::string_view text, std::string_view fn) {
  ErrorTrap(text, fn);
  Close();
}

void NetEmailReceive::RaiseError(std::string_view text) {
  SERVERERRORDESC = std::string(text);
  ErrorTrap(Cat("The ", _SERVERDESC, " Server returned error = ", text),
            "NetEmailReceive._ProcessRaiseError");
  SERVERERRORDESC.clear();
  Close();
}

bool NetEmailReceive::ReadLine(std::string& line) {
  const Pop3Stream::Result r = stream_.Line(line);
  if (r == Pop3Stream::Result::Complete) return true;
  if (r == Pop3Stream::Result::TooLong)
    Fail(Cat("The remote ", _SERVERDESC, " Server sent a line longer than ", kMaxPop3Line,
             " bytes. State = ", _STATE),
         "NetEmailReceive.Process");
  return false;
}

bool NetEmailReceive::ReplyBegins() {
  // The greeting comes unasked; after QUIT, or when the session is being left, lines are let go.
  if (awaiting_ || _STATE == NET_ER_GREETING || _STATE == NET_ER_BATCHQUIT ||
      _STATE == NET_ER_RECONNECTING || _STATE == NET_ER_NOTCONNECTED) {
    awaiting_ = false;
    return true;
  }
  OutOfTurn();
  return false;
}

void NetEmailReceive::OutOfTurn() {
  Fail(Cat("The remote ", _SERVERDESC,
           " Server sent a reply to no command (it is out of step, or a message carried a false "
           "end): the session ends and nothing more is deleted. State = ",
           _STATE),
       "NetEmailReceive.Process");
}

bool NetEmailReceive::Step() {
  if (_STATE == NET_ER_LISTSENT || _STATE == NET_ER_UIDLSENT) return StepList();
  if (_STATE == NET_ER_DATASTAGE && (_DOWNLOADSTAGE == 3 || _DOWNLOADSTAGE == 4))
    return StepMessageData();
  std::string line;
  if (!ReadLine(line)) return false;
  if (!ReplyBegins()) return false;
  HandleLine(line);
  return true;
}

void NetEmailReceive::HandleLine(const std::string& line) {
  std::string text;
  const bool ok = Pop3ReplyOK(line, &text);
  switch (_STATE) {
    case NET_ER_NOTCONNECTED:
      Close();
      return;
    case NET_ER_BATCHQUIT:
    case NET_ER_RECONNECTING:
      return;  // the server closes; ConnectionClosed goes on
    default:
      break;
  }
  if (!ok) return RaiseError(text);
  switch (_STATE) {
    case NET_ER_GREETING:
      _STATE = NET_ER_USERSENT;
      SendCommand(Cat("USER ", rt::Clip(USER)));
      return;
    case NET_ER_USERSENT:
      _STATE = NET_ER_PASSSENT;
      sendingCredentials_ = true;
      SendCommand(Cat("PASS ", rt::Clip(PASSWORD)));
      sendingCredentials_ = false;
      return;
    case NET_ER_PASSSENT:
    case NET_ER_KEPTOPEN:
      if (_STATE == NET_ER_PASSSENT) {
        const uint64_t epoch = epoch_;
        LoggedIn();
        if (epoch != epoch_) return;
      }
      if (_COMMAND != NET_EMAILCOUNT && _COMMAND != NET_EMAILDOWNLOAD) {
        Fail(Cat("Illegal State. State = ", _STATE), "NetEmailReceive._ProcessDecideWhereToGo");
        return;
      }
      _STATE = NET_ER_STATSENT;
      SendCommand("STAT");
      return;
    case NET_ER_STATSENT:
      return Stat(text);
    case NET_ER_UIDLONESENT: {
      const std::string uid(Pop3Word(text, 2));
      if (!RenumberByFirstUid(_EMAILSLISTQ, uid)) {
        // The first message is not one of the list: ask for every number.
        _STATE = NET_ER_UIDLSENT;
        _FIRSTPACKET1 = 1;
        uidl_.clear();
        SendCommand("UIDL");
        return;
      }
      _UIDLDone();
      if (OPTIONSJUSTGETEMAILSLISTQ == 1) return Finish();
      return StartDataStage();
    }
    case NET_ER_DATASTAGE:
      switch (_DOWNLOADSTAGE) {
        case 1: {  // LIST n: +OK n size
          MSGNUMBER = _CURRENTMESSAGENUM;
          BYTES = std::max<int64_t>(0, Pop3Number(Pop3Word(text, 2)));
          return Decision(NET_DECIDE_LISTED);
        }
        case 2: {  // UIDL n: +OK n uid
          const std::string_view uid = Pop3Word(text, 2);
          UID = std::string(KeptUid(uid));
          uidLength_ = uid.size();
          return SendStage(3);
        }
        case 5:
          if (Net_EmailsListQType* r = Current()) {
            r->_TODO = 0;
            r->_BATCHID = 0;  // no longer on the server
            r->_DELETED = true;
          }
          return Advance(true);
        default:
          return;
      }
    case NET_ER_QUITSENT:
      PROGRESS1000 = 1000;
      Close();
      if (_CALLDONEIFCONNECTIONCLOSES == 1) CallDone(1);
      return;
    default:
      Fail(Cat("Error - no state found. State = ", _STATE), "NetEmailReceive.Process");
      return;
  }
}

void NetEmailReceive::Stat(const std::string& text) {
  if (_BATCHRESUME == 0) {
    TOTALMESSAGESCOUNT = std::max<int64_t>(0, Pop3Number(Pop3Word(text, 1)));
    TOTALBYTESCOUNT = std::max<int64_t>(0, Pop3Number(Pop3Word(text, 2)));
  }
  if (_COMMAND == NET_EMAILCOUNT) return Finish();
  if (_USELIST == 1) {
    if (Pop3Number(Pop3Word(text, 1)) <= 0) {
      if (_BATCHRESUME == 0 && OPTIONSUSEPREVIOUSEMAILSLISTQ == 0) listComplete_ = true;
      return Finish();
    }
    if (_BATCHRESUME == 0 && OPTIONSUSEPREVIOUSEMAILSLISTQ == 0) {
      _EMAILSLISTQ.clear();
      _STATE = NET_ER_LISTSENT;
      _FIRSTPACKET1 = 1;
      SendCommand("LIST");
      return;
    }
    if (OPTIONSUSEPREVIOUSEMAILSLISTQ == 1) _BATCHLISTHASCHANGED = 1;
    if (_BATCHLISTHASCHANGED == 1) {
      _FIRSTPACKET1 = 1;
      uidl_.clear();
      if (OPTIONSUIDLONEONLY == 1 && _BATCHRESUME == 1) {
        _STATE = NET_ER_UIDLONESENT;
        SendCommand("UIDL 1");
      } else {
        _STATE = NET_ER_UIDLSENT;
        SendCommand("UIDL");
      }
      return;
    }
    return StartDataStage();
  }
  if (_COMMAND == NET_EMAILDOWNLOAD) return StartDataStage();
  Finish();
}

// LIST and UIDL: a status line, then one line per message up to ".".
void NetEmailReceive::BeginListing() {
  listLines_ = 0;
  uidBytes_ = 0;
  std::vector<std::pair<int32_t, std::string>>().swap(uidl_);
  std::vector<std::pair<int32_t, size_t>>().swap(byNumber_);
  byNumberMade_ = false;
}

size_t NetEmailReceive::RecordByNumber(int64_t n) {
  const size_t guess = size_t(n - 1);
  ++listVisits_;
  if (guess < _EMAILSLISTQ.size() && _EMAILSLISTQ[guess]._BATCHID == n) return guess;
  if (!byNumberMade_) {
    byNumberMade_ = true;
    byNumber_.reserve(_EMAILSLISTQ.size());
    for (size_t i = 0; i < _EMAILSLISTQ.size(); ++i)
      byNumber_.emplace_back(_EMAILSLISTQ[i]._BATCHID, i);
    std::sort(byNumber_.begin(), byNumber_.end());
    listVisits_ += _EMAILSLISTQ.size();
  }
  const auto it = std::lower_bound(byNumber_.begin(), byNumber_.end(),
                                   std::pair<int32_t, size_t>(int32_t(n), 0),
                                   [&](const auto& a, const auto& b) {
                                     ++listVisits_;
                                     return a < b;
                                   });
  return it != byNumber_.end() && it->first == n ? it->second : SIZE_MAX;
}

bool NetEmailReceive::StepList() {
  std::string line;
  if (!ReadLine(line)) return false;
  if (_FIRSTPACKET1 == 1) {
    if (!ReplyBegins()) return false;
    _FIRSTPACKET1 = 0;
    std::string text;
    if (!Pop3ReplyOK(line, &text)) {
      RaiseError(text);
      return false;
    }
    BeginListing();
    return true;
  }
  const bool resumed = _BATCHRESUME == 1 || OPTIONSUSEPREVIOUSEMAILSLISTQ == 1;
  if (line != ".") {
    const int64_t n = Pop3Number(Pop3Word(line, 1));
    const std::string_view second = Pop3Word(line, 2);
    if (n <= 0 || n > INT32_MAX) return true;  // not a message line
    if (++listLines_ > kMaxPop3ListRecords) {
      Fail(Cat("The remote ", _SERVERDESC, " Server listed more than ", kMaxPop3ListRecords,
               " messages"),
           "NetEmailReceive.Process");
      return false;
    }
    if (_STATE == NET_ER_LISTSENT) {
      Net_EmailsListQType rec;
      rec.ID = rec._BATCHID = int32_t(n);
      rec.SIZE = std::max<int64_t>(0, Pop3Number(second));
      rec._TODO = rec.TODOWNLOAD = 1;
      const rt::Stamp now = rt::Now();
      rec.DOWNLOADDATE = now.date;
      rec.DOWNLOADTIME = now.time;
      _EMAILSLISTQ.push_back(std::move(rec));
      return true;
    }
    const std::string_view uid = KeptUid(second);
    uidBytes_ += uid.size();
    if (int64_t(uidBytes_) > OPTIONSMAXUIDBYTES) {
      Fail(Cat("The remote ", _SERVERDESC, " Server's unique ids come to more than ",
               OPTIONSMAXUIDBYTES, " bytes"),
           "NetEmailReceive.Process");
      return false;
    }
    if (resumed) {
      // A cut id names no record.
      if (uid.size() == second.size()) uidl_.emplace_back(int32_t(n), std::string(uid));
    } else if (const size_t at = RecordByNumber(n); at != SIZE_MAX) {
      // The first UIDL of a run: numbers are still those of LIST, mostly in order.
      _EMAILSLISTQ[at].UID.assign(uid);
      _EMAILSLISTQ[at]._UIDLENGTH = int32_t(second.size());
    }
    return true;
  }
  // The end line.
  if (_STATE == NET_ER_LISTSENT) {
    _ListDone();
    if (_USEUIDL == 1) {
      _STATE = NET_ER_UIDLSENT;
      _FIRSTPACKET1 = 1;
      uidl_.clear();
      SendCommand("UIDL");
      return true;
    }
    if (_BATCHRESUME == 0) listComplete_ = true;
    StartDataStage();
    return true;
  }
  if (resumed) {
    RenumberByUidl(_EMAILSLISTQ, uidl_);
  } else {
    if (OPTIONSUSEDONEBEFOREQ == 1) {
      const rt::Stamp now = rt::Now();
      MatchDoneBefore(_EMAILSLISTQ, _EMAILSDONEBEFOREQ, OPTIONSDELETEAFTERHOURS, now.date,
                      now.time);
    }
    listComplete_ = true;
  }
  BeginListing();  // lets go of what the reply's lines needed
  const uint64_t epoch = epoch_;
  _UIDLDone();
  if (epoch != epoch_) return false;
  if (OPTIONSJUSTGETEMAILSLISTQ == 1)
    Finish();
  else
    StartDataStage();
  return true;
}

// ---- The data stage --------------------------------------------------------------------------

Net_EmailsListQType* NetEmailReceive::Current() {
  return current_ < _EMAILSLISTQ.size() ? &_EMAILSLISTQ[current_] : nullptr;
}

bool NetEmailReceive::GetNextToDo() {
  for (size_t i = todoFrom_; i < _EMAILSLISTQ.size(); ++i) {
    ++listVisits_;
    Net_EmailsListQType& r = _EMAILSLISTQ[i];
    if (r._TODO != 1) continue;
    if (r._BATCHID == 0 || (r.TODOWNLOAD != 1 && r.TODELETE != 1)) {
      r._TODO = 0;  // gone from the server, or nothing to do
      continue;
    }
    current_ = todoFrom_ = i;
    _CURRENTMESSAGENUM = r._BATCHID;
    MSGNUMBER = r.ID;
    BYTES = r.SIZE;
    UID = r.UID;
    uidLength_ = size_t(r._UIDLENGTH);
    return true;
  }
  todoFrom_ = _EMAILSLISTQ.size();
  current_ = SIZE_MAX;
  return false;
}

void NetEmailReceive::StartDataStage() {
  _STATE = NET_ER_DATASTAGE;
  _ProcessClearFields();
  if (_USELIST == 1) {
    // A new connection's numbers, and records the owner may have marked again: from the start.
    todoFrom_ = 0;
    if (!GetNextToDo()) return Finish();
  } else {
    _CURRENTMESSAGENUM = _POSITIONINNEXTBATCH > 0 ? _POSITIONINNEXTBATCH : 1;
    if (_CURRENTMESSAGENUM > TOTALMESSAGESCOUNT) return Finish();
  }
  _MESSAGESTHISBATCH = 0;
  _BYTESTHISBATCH = 0;
  _POSITIONINNEXTBATCH = _CURRENTMESSAGENUM;
  MessageStart();
}

void NetEmailReceive::MessageStart() {
  if (_USELIST == 1)
    Decision(NET_DECIDE_LISTED);
  else
    SendStage(1);
}

void NetEmailReceive::Decision(int32_t reason) {
  const Net_EmailsListQType* r = Current();
  DECIDEACTION =
      r && r->TODELETE == 1 && r->TODOWNLOAD != 1 ? NET_DECIDE_DELETEONLY : NET_DECIDE_DOWNLOAD;
  const uint64_t epoch = epoch_;
  Decide(reason);
  if (epoch != epoch_) return;
  switch (DECIDEACTION) {
    case NET_DECIDE_HEADERFIRST:
      if (reason == NET_DECIDE_HEADER) break;  // asked twice: the owner would loop
      return SendStage(_USELIST == 1 ? 3 : 2);
    case NET_DECIDE_DOWNLOAD:
      WHOLEMESSAGE.clear();
      WHOLEMESSAGELEN = MESSAGETEXTLEN = MESSAGEHTMLLEN = 0;
      MESSAGETEXT.clear();
      MESSAGEHTML.clear();
      return SendStage(4);
    case NET_DECIDE_SKIP:
      TOTALBYTESCOUNT -= BYTES;
      _ProcessClearFields();
      if (Net_EmailsListQType* c = Current()) c->_TODO = 0;
      return Advance(false);
    case NET_DECIDE_STOP:
      _STOPPEDATMSGNUMBER = MSGNUMBER;
      _ProcessClearFields();
      return Finish();
    case NET_DECIDE_DELETEONLY:
      _ProcessClearFields();
      WHOLEMESSAGE.clear();
      WHOLEMESSAGELEN = 0;
      TOTALBYTESCOUNT -= BYTES;
      return SendStage(5);
    default:
      break;
  }
  Fail("Illegal value for self.DecideAction", "NetEmailReceive._ProcessGetData");
}

void NetEmailReceive::SendStage(int32_t stage) {
  _DOWNLOADSTAGE = stage;
  _FIRSTPACKET1 = 1;
  _ENDNOTFOUND = 0;
  discarding_ = noRoom_ = false;
  discarded_ = 0;
  DropSpool();
  const int32_t n = _CURRENTMESSAGENUM;
  switch (stage) {
    case 1:
      SendCommand(Cat("LIST ", n));
      return;
    case 2:
      SendCommand(Cat("UIDL ", n));
      return;
    case 3:
      WHOLEMESSAGE.clear();
      WHOLEMESSAGELEN = 0;
      SendCommand(Cat("TOP ", n, " 0"));
      return;
    case 4:
      SendCommand(Cat("RETR ", n));
      return;
    case 5:
      _BATCHLISTHASCHANGED = 1;
      --_POSITIONINNEXTBATCH;  // the following messages move down by one
      SendCommand(Cat("DELE ", n));
      return;
    default:
      return;
  }
}

void NetEmailReceive::Advance(bool batchCheck) {
  _STATE = NET_ER_DATASTAGE;
  if (_USELIST == 1) {
    if (!GetNextToDo()) return Finish();
  } else {
    if (_CURRENTMESSAGENUM >= TOTALMESSAGESCOUNT) return Finish();
    ++_CURRENTMESSAGENUM;
  }
  ++_POSITIONINNEXTBATCH;
  if (batchCheck && BatchDue()) {
    _BATCHRESUME = 1;
    _STATE = NET_ER_BATCHQUIT;
    SendCommand("QUIT");
    return;
  }
  MessageStart();
}

bool NetEmailReceive::BatchDue() const {
  return (OPTIONSNEWBATCHEVERYXMESSAGES > 0 &&
          _MESSAGESTHISBATCH >= OPTIONSNEWBATCHEVERYXMESSAGES) ||
         (OPTIONSNEWBATCHEVERYXBYTES > 0 && _BYTESTHISBATCH >= OPTIONSNEWBATCHEVERYXBYTES);
}

// TOP and RETR: the status line, then the message up to its end line.
bool NetEmailReceive::StepMessageData() {
  const bool top = _DOWNLOADSTAGE == 3;
  if (_FIRSTPACKET1 == 1) {
    std::string line;
    const Pop3Stream::Result r = stream_.Line(line);
    if (r == Pop3Stream::Result::Incomplete) return false;
    if (r == Pop3Stream::Result::TooLong) {
      Fail(Cat("Too little data retured from ", _SERVERDESC, " Server. No CR found."),
           "NetEmailReceive._ProcessCopyBinData");
      return false;
    }
    if (!ReplyBegins()) return false;
    if (!Pop3ReplyOK(line)) {
      // Also for TOP, which a server need not offer: the run cannot go on without it.
      RaiseError(line.substr(0, 160));
      return false;
    }
    _FIRSTPACKET1 = 0;
    _ENDNOTFOUND = 1;
    WHOLEMESSAGE.clear();
    WHOLEMESSAGE.reserve(size_t(std::min(
        BYTES + 5, Spooling() ? std::min(OPTIONSSPOOLKEEP, kPop3MaxReserve) : kPop3MaxReserve)));
    stream_.BeginBody();
    if (BYTES == 0 && _ZEROBYTEFIXDISABLE == 0 && stream_.Held() == 0) {
      // Listed with size 0 and nothing after the status line: some servers send no more.
      _ENDNOTFOUND = 0;
    }
  }
  if (_ENDNOTFOUND == 1 && discarding_) {
    // The bytes are counted and let go as they come: a server's listed size is only a claim.
    std::string scratch;
    const Pop3Stream::Result r = stream_.Body(scratch, INT64_MAX);
    discarded_ += int64_t(scratch.size());
    if (r == Pop3Stream::Result::Incomplete) return false;
    return EndDiscard();
  }
  if (_ENDNOTFOUND == 1) {
    const int64_t limit = std::max<int64_t>(0, OPTIONSMAXMESSAGEBYTES);
    Pop3Stream::Result r;
    if (Spooling()) {
      r = stream_.Body(pending_, std::max<int64_t>(0, limit - moved_));
      // Pieces of 64 KB move on; the rest waits for the end line.
      constexpr size_t kPiece = 64 << 10;
      const size_t n = r == Pop3Stream::Result::Complete ? pending_.size()
                       : pending_.size() > kPiece        ? pending_.size() - 2
                                                         : 0;
      const Moved moved = r != Pop3Stream::Result::TooLong && n > 0 ? MoveOn(n) : Moved::Yes;
      if (moved == Moved::Failed) return false;
      if (moved == Moved::NoRoom) {
        StartDiscard(true);
        // Its end line may have come with these bytes: then nothing more is read for it.
        return r == Pop3Stream::Result::Complete ? EndDiscard() : true;
      }
    } else {
      r = stream_.Body(WHOLEMESSAGE, limit);
    }
    WHOLEMESSAGELEN = int64_t(WHOLEMESSAGE.size());
    if (r == Pop3Stream::Result::TooLong && OPTIONSSKIPTOOBIG == 1) {
      StartDiscard(false);
      return true;
    }
    if (r == Pop3Stream::Result::TooLong) {
      Fail(Cat("The remote ", _SERVERDESC, " Server sent a message larger than ", limit,
               " bytes. State = ", _STATE),
           "NetEmailReceive._ProcessCopyBinData");
      return false;
    }
    if (r == Pop3Stream::Result::Incomplete) return false;
    _ENDNOTFOUND = 0;
  }
  WHOLEMESSAGELEN = int64_t(WHOLEMESSAGE.size());
  // A message begins with its header, hardly ever with a status line: one here is taken for the
  // reply to an earlier command, come late because a surplus reply was taken for it, unless the
  // same message began with it in an earlier run too (a late reply would not come again).
  if (Pop3StatusLine(WHOLEMESSAGE) && !StatusLikeStartSeenBefore()) {
    OutOfTurn();
    return false;
  }
  if (top) {
    const uint64_t epoch = epoch_;
    if (_ProcessSplitWholeMessage() != 0) {
      if (epoch != epoch_) return false;  // a file error was reported and closed the connection
      Fail(
          "Error. Could not Split apart WholeMessage. Probably because Memory could not be "
          "allocated. Either free memory or use .OptionsDontProcessWholeMessage=1",
          "NetEmailReceive._ProcessGetData");
      return false;
    }
    Decision(NET_DECIDE_HEADER);
    return true;
  }
  const uint64_t epoch = epoch_;
  _ProcessMessageComplete();
  if (epoch != epoch_) return false;
  ReceivedMessage();
  return true;
}

void NetEmailReceive::StartDiscard(bool noRoom) {
  discarding_ = true;
  noRoom_ = noRoom;
  discarded_ = Spooling() ? moved_ + int64_t(pending_.size()) : int64_t(WHOLEMESSAGE.size());
  DropSpool();
  std::string().swap(WHOLEMESSAGE);
  WHOLEMESSAGELEN = 0;
}

bool NetEmailReceive::EndDiscard() {
  _ENDNOTFOUND = 0;
  discarding_ = false;
  const bool no_room = noRoom_;
  noRoom_ = false;
  if (Net_EmailsListQType* rec = Current()) rec->_TODO = 0;
  TOTALBYTESRECEIVED += discarded_;
  const uint64_t epoch = epoch_;
  if (no_room)
    NoRoomToSpool(discarded_);
  else
    MessageTooBig(discarded_);
  if (epoch != epoch_) return false;
  _ProcessClearFields();
  Advance(true);
  return true;
}

bool NetEmailReceive::StatusLikeStartSeenBefore() {
  constexpr size_t kKept = 32;
  constexpr size_t kLine = 200;
  const std::string_view whole(WHOLEMESSAGE);
  const StatusLikeStart start{
      Cat(SERVER, ":", PORT, " ", USER, " ", UID.empty() ? Cat("#", MSGNUMBER, " ", BYTES) : UID),
      std::string(whole.substr(0, std::min(whole.find('\n'), kLine)))};
  for (const StatusLikeStart& s : statusLike_)
    if (s.message == start.message && s.line == start.line) return true;
  if (statusLike_.size() >= kKept) statusLike_.erase(statusLike_.begin());
  statusLike_.push_back(start);
  return false;
}

void NetEmailReceive::ReceivedMessage() {
  const uint64_t epoch = epoch_;
  if (_ProcessSplitWholeMessage() != 0) {
    if (epoch != epoch_) return;  // a file error was reported and closed the connection
    Fail(
        "Error. Could not Split apart WholeMessage. Probably because Memory could not be "
        "allocated. Either free memory or use .OptionsDontProcessWholeMessage=1",
        "NetEmailReceive._ProcessReceivedMessage");
    return;
  }
  Net_EmailsListQType* r = Current();
  if (r) r->_TODO = 0;
  if (MessageBytes() > 0) {
    TOTALBYTESRECEIVED += MessageBytes();
    CalcProgress();
    ++_MESSAGESTHISBATCH;
    _BYTESTHISBATCH += MessageBytes();
  }
  // The owner may keep the message on the server (132: not stored), stop the run (133) or
  // answer later (135).
  DECIDEACTION = NET_DECIDE_DOWNLOAD;
  CallDone(0);
  DropSpool();
  if (epoch != epoch_) return;
  if (DECIDEACTION == NET_DECIDE_LATER) {
    awaitingOwner_ = true;
    deadlineMs_ = 0;
    return;
  }
  AfterVerdict(DECIDEACTION);
}

bool NetEmailReceive::OwnerDecided(int32_t verdict) {
  if (!awaitingOwner_) return false;
  awaitingOwner_ = false;
  AfterVerdict(verdict);
  return true;
}

void NetEmailReceive::MarkAwaitedReceived() {
  if (!awaitingOwner_) return;
  if (Net_EmailsListQType* r = Current()) r->_RECEIVED = true;
}

void NetEmailReceive::AfterVerdict(int32_t verdict) {
  Net_EmailsListQType* r = Current();
  _ProcessClearFields();
  if (verdict == NET_DECIDE_STOP) {
    _STOPPEDATMSGNUMBER = MSGNUMBER;
    return Finish();
  }
  if (verdict == NET_DECIDE_SKIP) return Advance(true);
  if (r) r->_RECEIVED = true;
  // Remembered before the provider hears more: a DELE is carried out at the QUIT only, and a
  // crash before it must leave the message known as fetched, not fetched again.
  if (r && OPTIONSUSEDONEBEFOREQ == 1 && listComplete_ && !r->UID.empty() && !r->UidCut()) {
    const uint64_t epoch = epoch_;
    const bool remembered = RememberFetched(*r);
    if (epoch != epoch_) return;
    if (!remembered) {
      _STOPPEDATMSGNUMBER = MSGNUMBER;
      return Finish();
    }
  }
  if (OPTIONSDELETE == 1 || (r && r->TODELETE == 1)) return SendStage(5);
  Advance(true);
}

void NetEmailReceive::Finish() {
  if (OPTIONSKEEPOPEN == 1 && (_COMMAND == NET_EMAILCOUNT || OPTIONSDELETE == 0)) {
    _STATE = NET_ER_KEPTOPEN;
    PROGRESS1000 = 1000;
    CallDone(1);
    return;
  }
  _CALLDONEIFCONNECTIONCLOSES = 1;
  _STATE = NET_ER_QUITSENT;
  SendCommand("QUIT");
}

void NetEmailReceive::SaveDoneBefore(bool quitDone) {
  if (!listComplete_ || OPTIONSJUSTGETEMAILSLISTQ == 1) return;
  listComplete_ = false;
  const rt::Stamp now = rt::Now();
  _EMAILSDONEBEFOREQ = RebuildDoneBefore(_EMAILSLISTQ, now.date, now.time, !quitDone);
  SaveEmailsDoneBeforeQ();
}

void NetEmailReceive::CallDone(int32_t finished) {
  _CALLDONEIFCONNECTIONCLOSES = 0;
  if (finished == 1) {
    runActive_ = false;
    SaveDoneBefore(_STATE !=
                   NET_ER_KEPTOPEN);  // kept open, or closed without a reply to QUIT: not known
  }
  Done(_COMMAND, finished);
}

void NetEmailReceive::EndRunAfterError() {
  awaitingOwner_ = false;
  if (!runActive_) return;
  runActive_ = false;
  // What was stored in this run is not fetched again, nor what was deleted without a QUIT.
  SaveDoneBefore(false);
}

void NetEmailReceive::ConnectionClosed() {
  stream_.Clear();
  switch (_STATE) {
    case NET_ER_BATCHQUIT:
      _STATE = NET_ER_RECONNECTING;
      ConnectOrNoop();
      return;
    case NET_ER_NOTCONNECTED:
    case NET_ER_KEPTOPEN:
      _STATE = NET_ER_KEPTOPEN;
      return;
    case NET_ER_QUITSENT:
      _STATE = NET_ER_KEPTOPEN;
      if (_CALLDONEIFCONNECTIONCLOSES == 1) CallDone(1);
      return;
    default:
      ErrorTrap(Cat("Connection to the remote ", _SERVERDESC,
                    " Server closed by Server or a dial-up connection closed."),
                "EmailReceive.ConnectionClosed");
      _STATE = NET_ER_NOTCONNECTED;
      ++epoch_;
      awaitingOwner_ = false;
      return;
  }
}

void NetEmailReceive::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  const bool refused = ERROR == net::WSAECONNREFUSED ||
                       (ERROR == net::NETERR_OpenFailed && WINSOCKERROR == net::WSAECONNREFUSED);
  const std::string text =
      refused ? Cat("Could not open a connection to the remote ", _SERVERDESC, " Server")
              : std::string(rt::Clip(errorStr));
  NetSimple::ErrorTrap(text, functionName);
  EndRunAfterError();
}

}  // namespace mailclient
