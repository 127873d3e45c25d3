// NetEmailSend's dialogue: replies in, commands out, one state at a time.
#include <algorithm>
#include <limits>

#include "mailclient/address_list.h"
#include "mailclient/deadline.h"
#include "mailclient/email_send.h"
#include "net/codec/encoding.h"
#include "net/errors.h"
#include "net/text.h"
#include "net/types.h"
#include "rt/clock.h"
#include "rt/fixed.h"

namespace mailclient {

using net::Cat;

namespace {

// A value as it may stand in a command: never a line break of its own.
std::string CommandSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

// Base64 of a credential on one line (the encoder breaks lines after 76 characters).
std::string Base64Line(std::string_view s) {
  std::string b = net::NetBase64Encode(s);
  std::erase_if(b, [](char c) { return c == '\r' || c == '\n'; });
  return b;
}

}  // namespace

void NetEmailSend::SendBytes(std::string_view bytes) {
  if (!bytes.empty()) T().Send(bytes);
}

void NetEmailSend::SendCommand(std::string_view command) {
  deadlineMs_ = DeadlineAfter(OPTIONSCOMMANDTIMEOUT);
  SendBytes(Cat(command, "\r\n"));
}

bool NetEmailSend::CheckDeadline() {
  if (deadlineMs_ == 0 || _STATE == NET_ES_NOTCONNECTED || _STATE == NET_ES_CONNECTEDANDIDLE ||
      rt::GetClock().MonoMs() < deadlineMs_)
    return false;
  deadlineMs_ = 0;
  ERROR = net::NETERR_IdleClosed;
  WINSOCKERROR = SSLERROR = 0;
  MessageError(0, Cat("Time limit - the remote ", _SERVERDESC,
                      " server has not answered in the time allowed (it sends or reads too "
                      "slowly). Connection will be closed. State = ",
                      _STATE));
  return true;
}

bool NetEmailSend::AuthWanted() const {
  return !rt::Trim(AUTHUSER).empty() || !rt::Trim(AUTHPASSWORD).empty();
}

void NetEmailSend::Process() {
  if (PACKET.PACKETTYPE != net::NET_SimpleOpenDone && CheckDeadline()) return;
  switch (PACKET.PACKETTYPE) {
    case net::NET_SimpleOpenDone:
      _SendHelo();
      return;
    case net::NET_SimpleIdleTimeout:
      // The reply to the final dot may take minutes (a server scanning the content): giving
      // up early would have the message sent again although the server took it.
      if (_STATE == NET_ES_MESSAGESENT &&
          rt::GetClock().MonoMs() - finalDotMs_ < kEmailFinalReplyWaitMs)
        return;
      ERROR = net::NETERR_IdleClosed;
      WINSOCKERROR = SSLERROR = 0;
      MessageError(0, Cat("Idle Timeout - Warning connection has been idle for more than ",
                          INACTIVETIMEOUT / 100, " seconds. Connection will be closed"));
      return;
    case net::NET_SimpleDataPacket:
      break;
    default:
      return;
  }
  if (ERROR != 0) {
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_MESSAGELOST;
    ErrorTrap(Cat("Error reading data from the remote ", _SERVERDESC, " Server"),
              "NetEmailSend.Process");
    AfterError(NET_ES_ACTION_MESSAGELOST, true);
    return;
  }
  if (_STATE == NET_ES_TLSNEGOTIATION) {
    // Plain text between the 220 to STARTTLS and the end of the handshake: whoever sent it
    // could have it taken as replies that came over TLS.
    ProtocolError();
    return;
  }
  replies_.Feed(PACKET.Data());
  const uint64_t epoch = epoch_;
  SmtpReply reply;
  for (;;) {
    const SmtpReplyAssembler::Result r = replies_.Next(reply);
    if (r == SmtpReplyAssembler::Result::Incomplete) return;
    if (r == SmtpReplyAssembler::Result::TooLong) {
      replies_.Clear();
      _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_MESSAGELOST;
      ErrorTrap(Cat("Error in this Message. The remote ", _SERVERDESC,
                    " server sent a reply longer than ", kMaxSmtpReply, " bytes. State = ", _STATE,
                    ". Will try and send next email"),
                "NetEmailSend.Process");
      AfterError(NET_ES_ACTION_MESSAGELOST, false);
      return;
    }
    HandleState(reply.code, reply.text);
    // A connection given up or switched to TLS takes no more of these bytes as replies.
    if (epoch != epoch_ || !T().IsOpen()) return;
    if (_STATE == NET_ES_TLSNEGOTIATION) return;
  }
}

void NetEmailSend::HandleState(int32_t code, const std::string& text) {
  switch (_STATE) {
    case NET_ES_NOTCONNECTED:
      if (code != 221) FatalError(code, text);
      return;
    case NET_ES_GREETING:
      if (code != 220) return FatalError(code, text);
      if (SECUREEMAILSTARTTLS == 1)
        SendHello("EHLO ", NET_ES_EHLOFORSTARTTLS);
      else
        SendHello();
      return;
    case NET_ES_EHLOFORSTARTTLS:
      if (code != 250) return FatalError(code, text);
      _STATE = NET_ES_STARTTLSSENT;
      SendCommand("STARTTLS");
      return;
    case NET_ES_STARTTLSSENT:
      if (code != 220) return FatalError(code, text);
      if (replies_.Held() > 0) return ProtocolError();  // bytes sent after the 220
      _STATE = NET_ES_TLSNEGOTIATION;
      replies_.Clear();
      T().SwitchToTls();
      return;
    case NET_ES_EHLOFORAUTH:
      if (code != 250) return FatalError(code, text);
      _STATE = NET_ES_AUTHLOGINSENT;
      SendCommand("AUTH LOGIN");
      return;
    case NET_ES_AUTHLOGINSENT:
    case NET_ES_AUTHUSERSENT: {
      if (code != 334) return FatalError(code, text);
      const bool user = _STATE == NET_ES_AUTHLOGINSENT;
      _STATE = user ? NET_ES_AUTHUSERSENT : NET_ES_HELOSENT;
      sendingCredentials_ = true;
      SendCommand(Base64Line(rt::Clip(user ? AUTHUSER : AUTHPASSWORD)));
      sendingCredentials_ = false;
      return;
    }
    case NET_ES_CONNECTEDANDIDLE:
      if (QueuedMessages() == 0) return;  // nothing waits: the reply is ignored
      [[fallthrough]];
    case NET_ES_HELOSENT:
      if (code != 250 && !(code == 235 && AuthWanted())) return FatalError(code, text);
      if (QueuedMessages() == 0) {
        _STATE = NET_ES_CONNECTEDANDIDLE;
        return;
      }
      StartMessage();
      return;
    case NET_ES_MAILFROMSENT:
    case NET_ES_RCPTTOSENT:
      if (code != 250 && code != 251) return MessageError(code, text);
      NextRecipient();
      return;
    case NET_ES_DATASENT:
      if (code != 354) return MessageError(code, text);
      SendMessageData();
      return;
    case NET_ES_MESSAGESENT:
      if (code != 250) return MessageError(code, text);
      ++_MESSAGESSENTONCURRENTCONNECTION;
      MessageSent();
      NextMessageOrQuit();
      return;
    default:
      _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_MESSAGELOST;
      ErrorTrap(Cat("Error. NetEmailSend - no state found. State = ", _STATE),
                "NetEmailSend.Process");
      AfterError(NET_ES_ACTION_MESSAGELOST, true);
      return;
  }
}

void NetEmailSend::_SendHelo() {
  if (_STATE == NET_ES_TLSNEGOTIATION && SSL == 1)
    SendHello();
  else
    _STATE = NET_ES_GREETING;  // a new connection: the greeting comes next
}

void NetEmailSend::SendHello() {
  if (AuthWanted())
    SendHello("EHLO ", NET_ES_EHLOFORAUTH);
  else
    SendHello("HELO ", NET_ES_HELOSENT);
}

void NetEmailSend::SendHello(std::string_view verb, int32_t next) {
  _STATE = next;
  SendCommand(Cat(verb, CommandSafe(rt::Clip(HELO))));
}

void NetEmailSend::StartMessage() {
  _STATE = NET_ES_MAILFROMSENT;
  _LISTWHICH2 = 0;
  _LISTINDEX2 = 0;
  std::string name, address;
  const Net_EmailDataQType& rec = *DATAQUEUE->front();
  if (_SplitAddressList(rec.FROM, 1, name, address) == 0) {
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_MESSAGELOST;
    ErrorTrap("Invalid from address found in data queue", "NetEmailSend.Process");
    AfterError(NET_ES_ACTION_MESSAGELOST, true);
    return;
  }
  // "<>" (a blank address) is the null reverse path of notices and delivery reports.
  if (!SendableAddress(address)) return InvalidAddress();
  SendCommand(Cat("MAIL FROM: <", address, ">"));
}

void NetEmailSend::NextRecipient() {
  const Net_EmailDataQType& rec = *DATAQUEUE->front();
  while (_LISTWHICH2 <= 2) {
    // A list is split once, when its first entry is wanted; the entries are then taken in turn.
    if (_LISTINDEX2 == 0) {
      const std::string& list = _LISTWHICH2 == 0   ? rec.TOLIST
                                : _LISTWHICH2 == 1 ? rec.CCLIST
                                                   : rec.BCCLIST;
      rcptEntries_ = SplitAddressEntries(list, std::numeric_limits<size_t>::max());
    }
    if (size_t(++_LISTINDEX2) > rcptEntries_.size()) {
      ++_LISTWHICH2;
      _LISTINDEX2 = 0;
      continue;
    }
    const AddressParts& entry = rcptEntries_[size_t(_LISTINDEX2) - 1];
    if (entry.kind != AddressEntry::Found) continue;  // a blank entry
    if (entry.address.empty() || !SendableAddress(entry.address)) return InvalidAddress();
    _STATE = NET_ES_RCPTTOSENT;
    SendCommand(Cat("RCPT TO: <", entry.address, ">"));
    return;
  }
  rcptEntries_.clear();
  _STATE = NET_ES_DATASENT;
  SendCommand("DATA");
}

void NetEmailSend::InvalidAddress() {
  _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_MESSAGELOST;
  ErrorTrap("Invalid address", "NetEmailSend.Process");
  AfterError(NET_ES_ACTION_MESSAGELOST, true);
}

void NetEmailSend::SendMessageData() {
  _STATE = NET_ES_MESSAGESENT;
  const Net_EmailDataQType* rec = DATAQUEUE->front().get();
  const int64_t len = std::clamp<int64_t>(rec->WHOLEMESSAGELEN, 0, rec->WHOLEMESSAGE.size());
  const int64_t start = std::clamp<int64_t>(rec->WHOLEMESSAGEDATASTART, 0, len);
  const std::string_view data = std::string_view(rec->WHOLEMESSAGE).substr(start, len - start);
  stuffer_.Reset();
  const uint64_t epoch = epoch_;
  // A failed send reports through ErrorTrap, which may drop the connection and the queue.
  auto gone = [&] { return epoch != epoch_ || _STATE != NET_ES_MESSAGESENT || !T().IsOpen(); };
  for (size_t at = 0; at < data.size(); at += kEmailSendPiece) {
    PACKET.SetData(data.substr(at, kEmailSendPiece));
    _StuffDots();
    std::string piece(PACKET.Data());
    // The end marker goes with the last piece: sent alone, it would wait for the peer's
    // delayed acknowledgement of the piece before it.
    if (at + kEmailSendPiece >= data.size()) stuffer_.Finish(piece);
    SendBytes(piece);
    if (gone()) return;
  }
  if (data.empty()) {
    std::string end;
    stuffer_.Finish(end);
    SendBytes(end);
  }
  _MESSAGEBYTESSENT += int64_t(data.size());
  finalDotMs_ = rt::GetClock().MonoMs();
  deadlineMs_ = OPTIONSCOMMANDTIMEOUT > 0 ? finalDotMs_ + kEmailFinalReplyWaitMs : 0;
  if (deadlineMs_ != 0 && OPTIONSMINBYTESPERSECOND > 0)
    deadlineMs_ += int64_t(data.size()) * 1000 / OPTIONSMINBYTESPERSECOND;
}

void NetEmailSend::RemoveCurrentRecord() {
  if (DATAQUEUE && !DATAQUEUE->empty()) DATAQUEUE->pop_front();
}

void NetEmailSend::QuitAndClose() {
  const int32_t held = DONTERRORTRAPINSENDIFCONNECTIONCLOSED;
  DONTERRORTRAPINSENDIFCONNECTIONCLOSED = 1;
  _STATE = NET_ES_NOTCONNECTED;
  SendCommand("QUIT");
  DONTERRORTRAPINSENDIFCONNECTIONCLOSED = held;
  Close();  // at once: the 221 is not awaited
}

void NetEmailSend::NextMessageOrQuit() {
  RemoveCurrentRecord();
  const bool reconnect =
      RECONNECTAFTERXMSGS > 0 && _MESSAGESSENTONCURRENTCONNECTION >= RECONNECTAFTERXMSGS;
  if (QueuedMessages() > 0) {
    if (_MX == 1) {  // every message of a mail-exchanger delivery gets a connection of its own
      QuitAndClose();
      _mxOpenRequest();
    } else if (reconnect) {
      QuitAndClose();
      _TryOpen();
    } else {
      _STATE = NET_ES_HELOSENT;
      SendCommand("RSET");
    }
    return;
  }
  if (OPTIONSKEEPCONNECTIONOPEN == 1 && !reconnect) {
    _STATE = NET_ES_HELOSENT;  // the 250 to RSET leaves the connection idle
    SendCommand("RSET");
  } else {
    QuitAndClose();
  }
}

void NetEmailSend::FatalError(int32_t code, const std::string& text) {
  SERVERERRORNUM = code;
  SERVERERRORDESC = text;
  _ERRORSTATUS = NET_ES_ACTION_CONNECTIONLOST;
  _AFTERERRORACTION = NET_ES_ACTION_QUEUELOST;
  ErrorTrap(
      Cat("Fatal Error. The remote ", _SERVERDESC, " server sent error = ", code, " ",
          TrimReplyText(text), " State = ", _STATE, ". Will abort all messages in the DataQueue"),
      "NetEmailSend.Process");
  SERVERERRORNUM = 0;
  SERVERERRORDESC.clear();
  AfterError(NET_ES_ACTION_QUEUELOST, false);
}

void NetEmailSend::ProtocolError() {
  _ERRORSTATUS = NET_ES_ACTION_CONNECTIONLOST;
  _AFTERERRORACTION = NET_ES_ACTION_QUEUELOST;
  ErrorTrap(Cat("Fatal Error. The remote ", _SERVERDESC,
                " server sent data before the secure connection was made. State = ", _STATE,
                ". Will abort all messages in the DataQueue"),
            "NetEmailSend.Process");
  AfterError(NET_ES_ACTION_QUEUELOST, false);
}

void NetEmailSend::MessageError(int32_t code, const std::string& text) {
  SERVERERRORNUM = code;
  SERVERERRORDESC = text;
  _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_MESSAGELOST;
  ErrorTrap(Cat("Error in this Message. The remote ", _SERVERDESC, " server sent error = ", code,
                " ", TrimReplyText(text), " State = ", _STATE, ". Will try and send next email"),
            "NetEmailSend.Process");
  SERVERERRORNUM = 0;
  SERVERERRORDESC.clear();
  AfterError(NET_ES_ACTION_MESSAGELOST, false);
}

void NetEmailSend::AfterError(int32_t action, bool nextMessageOrQuit) {
  if (_MX == 1) {  // the derived class chooses the next server
    Abort();
    _mxOpenRequest();
    return;
  }
  if (_AFTERERRORSAVEDACTION != action) return;  // a derived ErrorTrap decided otherwise
  if (action == NET_ES_ACTION_QUEUELOST) {
    _DeleteAllMessagesInDataQueue();
    Abort();
  } else if (nextMessageOrQuit) {
    NextMessageOrQuit();
  } else {
    RemoveCurrentRecord();
    Abort();
    if (QueuedMessages() > 0) _TryOpen();
  }
}

}  // namespace mailclient
