// NetEmailSend: set-up, the queue, SendMail and the error protocol. The dialogue's states are
// in email_send_dialogue.cpp.
#include "mailclient/email_send.h"

#include <new>

#include "mailclient/address_list.h"
#include "mailclient/deadline.h"
#include "mailclient/header_field.h"
#include "mailclient/netsimple_transport.h"
#include "net/errors.h"
#include "net/text.h"
#include "rt/clock.h"
#include "rt/fixed.h"

namespace mailclient {

using net::Cat;

namespace {

bool IsBlank(std::string_view s) {
  return rt::Trim(s).empty();
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The used part of a message string.
std::string_view Used(const std::string& s, int64_t len) {
  if (len < 0) len = 0;
  return std::string_view(s).substr(0, size_t(len));
}

}  // namespace

NetEmailSend::NetEmailSend() : own_(std::make_unique<NetSimpleTransport>(*this)) {}

NetEmailSend::~NetEmailSend() = default;

SmtpTransport& NetEmailSend::T() {
  return transport_ ? *transport_ : *own_;
}

void NetEmailSend::SetTransport(SmtpTransport* t) {
  transport_ = t;
}

void NetEmailSend::Init(int32_t p_Mode) {
  if (_SERVERDESC_SET == 0) {
    _SERVERDESC_SET = 1;
    _WHAT = 1;
    _SERVERDESC = "Email (SMTP)";
    if (IsBlank(XMAILER)) XMAILER = "Wirelace Email 3.90s";
    if (PORT == 0) PORT = 25;
  }
  if (_INITED == 0) {  // stays 0: these are set on every call, a derived class sets its own after
    PORT = 25;
    OPTIONSMIMETEXTCHARSET = "us-ascii";
    OPTIONSMIMETEXTTRANSFERENCODING = "7bit";
    OPTIONSMIMEHTMLCHARSET = "us-ascii";
    OPTIONSMIMEHTMLTRANSFERENCODING = "quoted-printable";
    OPTIONSATTACHMENTCONTENTTYPE = "application/x-unknown";
  }
  _DATAQUEUE = std::make_unique<Net_EmailDataQueue>();
  DATAQUEUE = _DATAQUEUE.get();
  NetSimple::Init(p_Mode);
  ASYNCOPENUSE = 1;
  ASYNCOPENTIMEOUT = 1200;
  INACTIVETIMEOUT = 9000;
}

void NetEmailSend::Open(std::string_view p_Server, uint16_t p_Port) {
  _MESSAGESSENTONCURRENTCONNECTION = 0;
  replies_.Clear();
  // The connect and the greeting together.
  deadlineMs_ = DeadlineAfter(OPTIONSCOMMANDTIMEOUT);
  T().Open(p_Server, p_Port);
}

void NetEmailSend::Close() {
  T().Close();
  Dropped();
}

void NetEmailSend::Abort() {
  T().Abort();
  Dropped();
}

void NetEmailSend::Dropped() {
  replies_.Clear();
  _MESSAGESSENTONCURRENTCONNECTION = 0;
  _STATE = NET_ES_NOTCONNECTED;
  ++epoch_;
}

void NetEmailSend::Kill() {
  NetSimple::Kill();
  _DeleteAllMessagesInDataQueue();
  if (_DATAQUEUE) {
    _DATAQUEUE->clear();
    if (DATAQUEUE == _DATAQUEUE.get()) DATAQUEUE = nullptr;
    _DATAQUEUE.reset();
  }
  _FreeMessageMemory();
}

void NetEmailSend::SetRequiredMessageSize(int64_t p_WholeSize, int64_t p_TextSize,
                                          int64_t p_HTMLSize) {
  ERROR = WINSOCKERROR = SSLERROR = 0;
  if (p_WholeSize < 0 || p_TextSize < 0 || p_HTMLSize < 0) {
    ERROR = net::NETERR_InvalidStringSize;
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
    ErrorTrap("Invalid String Size (less than zero) passed to function",
              "NetEmailSend.SetRequiredMEssageSize");
    return;
  }
  WHOLEMESSAGELEN = p_WholeSize;
  MESSAGETEXTLEN = p_TextSize;
  MESSAGEHTMLLEN = p_HTMLSize;
  auto size = [](std::string& s, int64_t n) {
    s.resize(size_t(n));
    if (s.capacity() - s.size() > 262140) s.shrink_to_fit();
  };
  try {
    size(WHOLEMESSAGE, p_WholeSize);
    size(MESSAGETEXT, p_TextSize);
    size(MESSAGEHTML, p_HTMLSize);
  } catch (const std::exception&) {  // bad_alloc, or a size past max_size
    ERROR = net::NETERR_NoMemory;
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
    ErrorTrap(Cat("Unable to allocate memory required for sending ", _SERVERDESC, "."),
              "NetEmailSend.SetRequiredMessageSize");
  }
}

void NetEmailSend::_FreeMessageMemory() {
  for (std::string* s : {&MESSAGETEXT, &MESSAGEHTML, &WHOLEMESSAGE}) {
    s->clear();
    s->shrink_to_fit();
  }
}

std::unique_ptr<Net_EmailDataQType> NetEmailSend::NewDataRecord() {
  return std::make_unique<Net_EmailDataQType>();
}

void NetEmailSend::SendMail(int32_t p_Mode) {
  ERROR = WINSOCKERROR = SSLERROR = 0;
  _SSLDONTCONNECTONOPEN = 0;
  if (SECUREEMAILSTARTTLS == 1) {
    SSL = 1;
    _SSLDONTCONNECTONOPEN = 1;
  }
  auto wrong_call = [&](int32_t error, std::string text) {
    building_.reset();
    ERROR = error;
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
    ErrorTrap(text, "NetEmailSend.SendMail");
  };
  // A line break in a value that goes into a command would add commands of its own.
  if (HasLineBreak(HELO) || HasLineBreak(AUTHUSER) || HasLineBreak(AUTHPASSWORD))
    return wrong_call(net::NETERR_BadParameters,
                      "A line break is not allowed in HELO, AUTHUSER or AUTHPASSWORD.");
  building_ = NewDataRecord();
  Net_EmailDataQType& rec = *building_;
  if (p_Mode == 2) {
    if (IsBlank(TOLIST) && IsBlank(CCLIST) && IsBlank(BCCLIST))
      return wrong_call(-37, Cat("No To, CC or BCC field specified when sending ", _SERVERDESC));
    if (IsBlank(FROM))
      return wrong_call(-37, Cat("No From Field specified when sending ", _SERVERDESC));
    if (_BuildWholeMessage() != 0) {
      building_.reset();
      return;
    }
    rec.WHOLEMESSAGE = std::string(Used(WHOLEMESSAGE, WHOLEMESSAGELEN));
    rec.WHOLEMESSAGELEN = int64_t(rec.WHOLEMESSAGE.size());
    rec.REPLYTO = REPLYTO;
    rec.ORGANIZATION = ORGANIZATION;
    rec.DELIVERYRECEIPTTO = DELIVERYRECEIPTTO;
    rec.DISPOSITIONNOTIFICATIONTO = DISPOSITIONNOTIFICATIONTO;
    rec.NEWSGROUP = NEWSGROUP;
    rec.SUBJECT = SUBJECT;
    rec.EXTRAHEADER = EXTRAHEADER;
    rec.MESSAGETEXT = std::string(Used(MESSAGETEXT, MESSAGETEXTLEN));
    rec.MESSAGETEXTLEN = int64_t(rec.MESSAGETEXT.size());
    if (MESSAGEHTMLLEN > 0) rec.MESSAGEHTML = std::string(Used(MESSAGEHTML, MESSAGEHTMLLEN));
    rec.MESSAGEHTMLLEN = int64_t(rec.MESSAGEHTML.size());
    rec.ATTACHMENTLIST = ATTACHMENTLIST;
    rec.EMBEDLIST = EMBEDLIST;
  } else if (p_Mode == 1) {
    rec.WHOLEMESSAGE = std::string(Used(WHOLEMESSAGE, WHOLEMESSAGELEN));
    rec.WHOLEMESSAGELEN = int64_t(rec.WHOLEMESSAGE.size());
    BuildFromWhole();
    if (!building_) return;  // a derived AfterBuildFromWhole gave up on the message
  } else {
    return wrong_call(net::NETERR_BadParameters, "Incorrect Mode parameter passed to function.");
  }
  rec.TOLIST = TOLIST;
  rec.CCLIST = CCLIST;
  rec.BCCLIST = BCCLIST;
  rec.FROM = FROM;
  rec.NEWSGROUP = NEWSGROUP;

  if (IsBlank(HELO)) {
    std::string name, address;
    _SplitAddressList(FROM, 1, name, address);
    const size_t at = address.find('@');
    if (at != std::string::npos) {
      HELO = address.substr(at + 1);
      if (!HELO.empty() && HELO.back() == '>') HELO.pop_back();
    }
    if (IsBlank(HELO)) HELO = "helo_is_blank";
  }

  if (!DATAQUEUE) {
    building_.reset();
    ERROR = net::NETERR_QueueAccess;
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
    ErrorTrap(Cat("Could not add ", _SERVERDESC, " to the queue"), "NetEmailSend.SendMail");
    return;
  }
  DATAQUEUE->push_back(std::move(building_));

  if (!T().IsOpen()) {
    _TryOpen();
  } else if (_STATE == NET_ES_NOTCONNECTED) {
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_CONNECTIONLOST;
    ErrorTrap("Illegal State. NET:ES_NOTCONNECTED in section of SendMail.",
              "NetEmailSend.SendMail");
  } else if (_STATE == NET_ES_CONNECTEDANDIDLE) {
    _STATE = NET_ES_HELOSENT;
    SendCommand("RSET");
  }
  // Any other state: the message waits for the one in progress.
}

void NetEmailSend::BuildFromWhole() {
  TOLIST = _GetHeaderField("To:");
  CCLIST = _GetHeaderField("CC:");
  BCCLIST = _GetHeaderField("Bcc:");
  FROM = _GetHeaderField("From:");
  NEWSGROUP = _GetHeaderField("Newsgroups:");
  // A stored message file begins with its envelope; the data sent starts after it.
  if (building_)
    building_->WHOLEMESSAGEDATASTART =
        int64_t(StoredEnvelopeLength(Used(WHOLEMESSAGE, WHOLEMESSAGELEN)));
  AfterBuildFromWhole();
}

Net_EmailDataQType* NetEmailSend::RecordBuffer() {
  if (building_) return building_.get();
  if (DATAQUEUE && !DATAQUEUE->empty()) return DATAQUEUE->front().get();
  return nullptr;
}

void NetEmailSend::MessageSent() {}
void NetEmailSend::CalcProgress() {}
void NetEmailSend::AfterBuildFromWhole() {}
void NetEmailSend::AfterBuildWholeMessage() {}
void NetEmailSend::_mxOpenRequest() {}

void NetEmailSend::_DeleteAllMessagesInDataQueue() {
  if (DATAQUEUE) DATAQUEUE->clear();
}

int32_t NetEmailSend::_SplitAddressList(std::string_view p_List, int32_t p_N, std::string& p_Name,
                                        std::string& p_Address) {
  if (SplitAddressEntry(p_List, p_N, p_Name, p_Address) == AddressEntry::Found) return 1;
  p_Name.clear();
  p_Address.clear();
  return 0;
}

std::string NetEmailSend::_GetHeaderField(std::string_view p_Name, int32_t p_Occurrence) {
  return GetHeaderField(Used(WHOLEMESSAGE, WHOLEMESSAGELEN), p_Name, p_Occurrence);
}

void NetEmailSend::_NormalizeFileList(std::string& p_List) {
  p_List = NormalizeFileList(p_List);
}

void NetEmailSend::_StuffDots() {
  std::string out;
  stuffer_.Feed(PACKET.Data(), out);
  PACKET.SetData(out);
}

void NetEmailSend::_TryOpen() {
  if (T().IsOpening()) {
    Log("The connection is currently being opened asynchronously, we will just wait for it to "
        "work or fail.",
        Cat("NetEmailSend._TryOpen (", _SERVERDESC, ")"), 0);
    return;
  }
  if (_MX == 1) {
    _mxOpenRequest();
    return;
  }
  Open(rt::Clip(SERVER), PORT);
  if (ASYNCOPENUSE == 0) {
    if (!T().IsOpen()) {
      ERROR = net::NETERR_CouldNotOpen;
      WINSOCKERROR = SSLERROR = 0;
      _STATE = NET_ES_NOTCONNECTED;
    } else {
      _STATE = NET_ES_GREETING;
    }
  }
}

void NetEmailSend::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  const bool refused = ERROR == net::WSAECONNREFUSED ||
                       (ERROR == net::NETERR_OpenFailed && WINSOCKERROR == net::WSAECONNREFUSED);
  const std::string text =
      refused ? Cat("Could not open a connection to the remote ", _SERVERDESC, " Server")
              : std::string(rt::Clip(errorStr));
  NetSimple::ErrorTrap(text, functionName);
  if (_AFTERERRORACTION == NET_ES_ACTION_CONNECTIONLOST) {
    if (_MX == 1) {
      if (T().IsOpen() || T().IsOpening()) Abort();
      _mxOpenRequest();
      return;  // the action fields are left as they are
    }
    _DeleteAllMessagesInDataQueue();
    if (T().IsOpen() || T().IsOpening()) Abort();
    _STATE = NET_ES_NOTCONNECTED;
  }
  _AFTERERRORSAVEDACTION = _AFTERERRORACTION;
  _ERRORSTATUS = 0;
  _AFTERERRORACTION = 0;
}

void NetEmailSend::ConnectionClosed() {
  _MESSAGESSENTONCURRENTCONNECTION = 0;
  replies_.Clear();
  if (_STATE == NET_ES_NOTCONNECTED) return;  // after QUIT: nothing to report
  _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_CONNECTIONLOST;
  ErrorTrap(Cat("The remote ", _SERVERDESC,
                " server closed the connection or a dial-up connection closed"),
            "NetEmailSend.ConnectionClosed");
  _STATE = NET_ES_NOTCONNECTED;
}

}  // namespace mailclient
