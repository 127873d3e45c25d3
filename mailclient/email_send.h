// NetEmailSend: the SMTP sending client. It keeps a queue of messages and sends them over one
// NetSimple client connection (or, with _MX 1, a connection per message that the derived class
// opens in _mxOpenRequest): greeting, EHLO/HELO, optional STARTTLS and AUTH LOGIN, MAIL FROM,
// one RCPT TO per recipient, DATA, the message, RSET between messages, QUIT.
//
// The object lives on one thread; its packets come through NetSimple's TakeEvent (Process,
// ConnectionClosed, ErrorTrap). Every failure is reported through the virtual ErrorTrap with
// _ERRORSTATUS and _AFTERERRORACTION set; ErrorTrap copies the action into
// _AFTERERRORSAVEDACTION, which the reporter then acts on, so a derived class may change the
// outcome before calling this class's ErrorTrap. Actions: 0 the connection is lost, 1 the
// current message is lost, 2 a wrong call (nothing further happens), 3 the whole queue is lost.
//
//   NetEmailSend mail;                     // usually a derived class
//   mail.Init(net::NET_SimpleClient);
//   mail.SERVER = "relay.example.org";  mail.PORT = 587;
//   mail.WHOLEMESSAGE = text;  mail.WHOLEMESSAGELEN = int64_t(text.size());
//   mail.SendMail(1);                      // recipients and sender from the message's header
//   ... events of the thread go to mail.TakeEvent ...
//   mail.Kill();
//
// Texts are std::string without padding: a value is "blank" when it holds nothing but blanks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/address_list.h"
#include "mailclient/dot_stuffer.h"
#include "mailclient/smtp_reply.h"
#include "mailclient/smtp_transport.h"
#include "net/netsimple.h"

namespace mailclient {

class NetSimpleTransport;

// Dialogue states (_STATE).
enum : int32_t {
  NET_ES_NOTCONNECTED = 0,       // not connected, or QUIT sent
  NET_ES_CONNECTEDANDIDLE = 72,  // connected, queue empty
  NET_ES_GREETING = 71,          // connected, greeting awaited
  NET_ES_HELOSENT = 73,          // HELO, password or RSET sent: 250 (or 235) starts a message
  NET_ES_MAILFROMSENT = 74,      // MAIL FROM sent
  NET_ES_RCPTTOSENT = 75,        // RCPT TO sent
  NET_ES_DATASENT = 76,          // DATA sent, 354 awaited
  NET_ES_MESSAGESENT = 77,       // the message and its end marker sent, 250 awaited
  NET_ES_EHLOFORAUTH = 79,       // EHLO sent before AUTH LOGIN
  NET_ES_AUTHLOGINSENT = 80,     // AUTH LOGIN sent, 334 awaited
  NET_ES_AUTHUSERSENT = 81,      // the user name sent, 334 awaited
  NET_ES_EHLOFORSTARTTLS = 84,   // EHLO sent before STARTTLS
  NET_ES_STARTTLSSENT = 85,      // STARTTLS sent, 220 awaited
  NET_ES_TLSNEGOTIATION = 86,    // switching to TLS; nothing may arrive in plain text now
};

// Actions after an error (_AFTERERRORACTION, _AFTERERRORSAVEDACTION).
enum : int32_t {
  NET_ES_ACTION_CONNECTIONLOST = 0,
  NET_ES_ACTION_MESSAGELOST = 1,
  NET_ES_ACTION_WRONGCALL = 2,
  NET_ES_ACTION_QUEUELOST = 3,
};

// Pieces the message is sent in: each piece, stuffed and with its bare line ends made CR LF,
// stays within NetSimple's 16384-byte packet.
constexpr size_t kEmailSendPiece = 4096;
// How long the client waits for the reply to the final dot before an idle notice counts.
constexpr int64_t kEmailFinalReplyWaitMs = 600000;
// Each reply must come whole within this many seconds, whatever trickles in meanwhile (RFC 5321
// 4.5.3.2 gives 5 minutes for most); the data phase gets the final reply's wait plus the
// message's size at the lowest rate.
constexpr int32_t kSmtpCommandTimeout = 300;
constexpr int64_t kSmtpMinBytesPerSecond = 1024;

// One message of the send queue. A derived class extends it and makes NewDataRecord create its
// own type, so the queue holds its records.
struct Net_EmailDataQType {
  std::string TOLIST;
  std::string CCLIST;
  std::string BCCLIST;
  std::string FROM;
  std::string REPLYTO;
  std::string ORGANIZATION;
  std::string SUBJECT;
  std::string NEWSGROUP;
  std::string DELIVERYRECEIPTTO;
  std::string DISPOSITIONNOTIFICATIONTO;
  std::string EXTRAHEADER;
  std::string MESSAGETEXT;
  int64_t MESSAGETEXTLEN = 0;
  std::string MESSAGEHTML;
  int64_t MESSAGEHTMLLEN = 0;
  std::string WHOLEMESSAGE;
  int64_t WHOLEMESSAGELEN = 0;
  std::string ATTACHMENTLIST;
  std::string EMBEDLIST;
  // Where the message starts in WHOLEMESSAGE (0-based): the bytes before it (a stored file's
  // envelope lines "MAIL FROM:", "RCPT TO:", "DATA") are never sent as data. BuildFromWhole
  // sets it; a derived class may set it in AfterBuildFromWhole.
  int64_t WHOLEMESSAGEDATASTART = 0;

  virtual ~Net_EmailDataQType() = default;
};
using Net_EmailDataQueue = std::deque<std::unique_ptr<Net_EmailDataQType>>;

class NetEmailSend : public net::NetSimple {
 public:
  NetEmailSend();
  ~NetEmailSend() override;

  // Server.
  std::string SERVER;  // host to connect to when _MX is 0
  uint16_t PORT = 0;   // Init sets 25
  uint16_t _SPACER1 = 0;
  int32_t SECUREEMAILSTARTTLS = 0;  // 1 = STARTTLS after the greeting (needs the TLS layer)
  std::string HELO;                 // EHLO/HELO name; SendMail fills it when blank

  // The message (what SendMail queues).
  std::string TOLIST, CCLIST, BCCLIST;  // entries separated by "," or ";" outside quotes
  std::string FROM;
  std::string REPLYTO, ORGANIZATION, DELIVERYRECEIPTTO, DISPOSITIONNOTIFICATIONTO, NEWSGROUP,
      SUBJECT;
  std::string REFERENCES;
  std::string ATTACHMENTLIST, EMBEDLIST;
  std::string EXTRAHEADER;
  std::string XMAILER;  // Init sets "Wirelace Email 3.90s" when blank
  std::string MESSAGETEXT, MESSAGEHTML, WHOLEMESSAGE;
  int64_t MESSAGETEXTLEN = 0, MESSAGEHTMLLEN = 0, WHOLEMESSAGELEN = 0;  // used lengths

  // Progress, for a derived class's CalcProgress.
  int32_t PROGRESS1000 = 0;
  int64_t PROGRESSBYTESTOGO = 0;
  int64_t PROGRESSBYTESMAX = 0;
  int32_t PROGRESSCONTROL = 0;  // a control number of the owner's window; 0 = none

  // The failing reply, valid only while ErrorTrap runs for a server error.
  int32_t SERVERERRORNUM = 0;
  std::string SERVERERRORDESC;

  // The queue and its options.
  Net_EmailDataQueue* DATAQUEUE = nullptr;  // Init points it at _DATAQUEUE
  int32_t RECONNECTAFTERXMSGS = 0;          // 0 = never
  int32_t OPTIONSKEEPCONNECTIONOPEN = 0;    // 1 = stay connected (idle) when the queue is empty
  std::string OPTIONSATTACHMENTCONTENTTYPE;
  std::string OPTIONSMIMETEXTCHARSET, OPTIONSMIMETEXTTRANSFERENCODING;
  int32_t OPTIONSMIMETEXTDONTENCODE = 0;
  std::string OPTIONSMIMEHTMLCHARSET, OPTIONSMIMEHTMLTRANSFERENCODING;
  int32_t OPTIONSMIMEHTMLDONTENCODE = 0;
  std::string AUTHUSER, AUTHPASSWORD;  // AUTH LOGIN when either is not blank
  // The session's deadlines (0 = no bound): a reply past its deadline ends the connection like
  // an idle limit. The owner calls CheckDeadline on its timer too, for a peer that trickles.
  int32_t OPTIONSCOMMANDTIMEOUT = kSmtpCommandTimeout;
  int64_t OPTIONSMINBYTESPERSECOND = kSmtpMinBytesPerSecond;
  std::unique_ptr<Net_EmailDataQueue> _DATAQUEUE;

  // Internal state.
  int32_t _WHAT = 0;        // 1 = mail
  std::string _SERVERDESC;  // "Email (SMTP)"
  int32_t _SERVERDESC_SET = 0;
  int32_t _INITED = 0;      // stays 0: Init sets the port and MIME defaults on every call
  int32_t _LISTINDEX2 = 0;  // current entry of the current recipient list
  int32_t _LISTWHICH2 = 0;  // 0 TOLIST, 1 CCLIST, 2 BCCLIST
  std::vector<AddressParts> rcptEntries_;  // the current recipient list, split once
  int32_t _SENTONTHISCONNECTION = 0;
  int32_t _STATE = NET_ES_NOTCONNECTED;
  int32_t _MESSAGESSENTONCURRENTCONNECTION = 0;
  int32_t _MX = 0;  // 1 = the derived class opens every server through _mxOpenRequest
  int64_t _MESSAGEBYTESSENT = 0;
  int32_t _GOTHOSTNAME = 0;
  std::string _HOSTNAME;
  int32_t _IDCOUNT = 0;

  // The error protocol.
  int32_t _ERRORSTATUS = 0;  // 0 connection or fatal, 1 this message, 2 wrong call
  int32_t _AFTERERRORACTION = 0;
  int32_t _AFTERERRORSAVEDACTION = 0;

  // NetSimple's operations this class overrides.
  void Init(int32_t p_Mode) override;
  void Open(std::string_view p_Server, uint16_t p_Port) override;
  void Close() override;
  void Process() override;
  // Ends the connection as an idle limit would when the reply awaited is past its deadline;
  // true when it did.
  bool CheckDeadline();
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  void ConnectionClosed() override;
  void Kill() override;
  void Abort() override;

  // Appended, in this order.
  // Sizes the three message strings (bytes); ERROR 0 on success, -42 for a negative size.
  virtual void SetRequiredMessageSize(int64_t p_WholeSize, int64_t p_TextSize, int64_t p_HTMLSize);
  virtual void _FreeMessageMemory();
  // Queues one message and starts or continues the dialogue. Mode 1: WHOLEMESSAGE is a
  // complete message (optionally after a stored file's envelope, which is not sent); its
  // recipients and sender come from its header (BuildFromWhole, AfterBuildFromWhole). Mode 2
  // builds the message from the fields (_BuildWholeMessage). Other modes: -22.
  virtual void SendMail(int32_t p_Mode);
  // The server accepted the current message (250 after the data); empty here.
  virtual void MessageSent();
  // The n-th entry (from 1) of an address list: 1 with its display name and address, 0 with both
  // blank when there is no such entry or it is blank. "<>" gives 1 with a blank address (the
  // null reverse path).
  virtual int32_t _SplitAddressList(std::string_view p_List, int32_t p_N, std::string& p_Name,
                                    std::string& p_Address);
  // The whole queue is lost, or Kill: removes every record here.
  virtual void _DeleteAllMessagesInDataQueue();
  virtual void CalcProgress();  // empty; never called by this class
  // The value of the given occurrence (1 = first) of a header field of WHOLEMESSAGE.
  virtual std::string _GetHeaderField(std::string_view p_Name, int32_t p_Occurrence = 1);
  // Called by SendMail(1) after the envelope fields were taken from WHOLEMESSAGE; the record
  // being queued is RecordBuffer(). Empty here.
  virtual void AfterBuildFromWhole();
  virtual void AfterBuildWholeMessage();  // empty
  // "folder|a|b" becomes "\"folder/a\", \"folder/b\"" (in place); other lists stay.
  virtual void _NormalizeFileList(std::string& p_List);
  // Puts PACKET's data (one piece of the message) into its SMTP form: dots stuffed at line
  // starts, bare CR and bare LF sent as CR LF; the state carries over to the next piece.
  virtual void _StuffDots();
  // With _MX 1: open a connection to the next server, or report through ErrorTrap. Empty here.
  virtual void _mxOpenRequest();
  virtual void _TryOpen();
  // An open completed (also after the switch to TLS).
  virtual void _SendHelo();

  // Not in the original slot list: hooks and helpers of this implementation.
  // Creates an empty queue record; a derived class returns its own record type.
  virtual std::unique_ptr<Net_EmailDataQType> NewDataRecord();
  // Mode 2's builder (email_build.cpp): WHOLEMESSAGE from the fields, then
  // AfterBuildWholeMessage. Returns 0 when it was built; otherwise the failure was reported
  // (a file that cannot be read, no memory) and nothing is queued.
  virtual int32_t _BuildWholeMessage();
  // The local host name of the Message-ID ("" = unknown); a random number from 1 to p_Max.
  // Tests give their own.
  virtual std::string _LocalHostName();
  virtual int32_t _Random(int32_t p_Max);
  // Takes TOLIST, CCLIST, BCCLIST, FROM and NEWSGROUP from WHOLEMESSAGE's header, sets the
  // record buffer's WHOLEMESSAGEDATASTART past a stored envelope, then AfterBuildFromWhole.
  void BuildFromWhole();

  // The record buffer: while SendMail makes a record (so during AfterBuildFromWhole) that
  // record; otherwise the first record of the queue (the message in progress), or nullptr.
  Net_EmailDataQType* RecordBuffer();
  template <class T>
  T* RecordBufferAs() {
    return static_cast<T*>(RecordBuffer());
  }
  size_t QueuedMessages() const { return DATAQUEUE ? DATAQUEUE->size() : 0; }

  // True while the bytes being sent are AUTH credentials: a derived Send that logs data must
  // not log them.
  bool SendingCredentials() const { return sendingCredentials_; }

  // The transport the dialogue talks over; nullptr = this object's own NetSimple connection.
  void SetTransport(SmtpTransport* t);

 protected:
  // Sends a command line (CR LF added) or raw bytes through the transport.
  void SendCommand(std::string_view command);
  void SendBytes(std::string_view bytes);

 private:
  void HandleState(int32_t code, const std::string& text);
  void SendHello();  // EHLO for AUTH LOGIN, else HELO
  void SendHello(std::string_view verb, int32_t next);
  void StartMessage();  // state 73 with a message: MAIL FROM
  void NextRecipient();
  void SendMessageData();
  void NextMessageOrQuit();
  void RemoveCurrentRecord();
  void QuitAndClose();
  void FatalError(int32_t code, const std::string& text);
  void MessageError(int32_t code, const std::string& text);
  void InvalidAddress();
  void ProtocolError();  // plain text while switching to TLS
  // What follows an error the dialogue reported, once ErrorTrap has left its action: with _MX 1
  // the next server; otherwise, when the action is still `action`, the queue or the message is
  // dropped (an error in Process goes on with the next message on the same connection).
  void AfterError(int32_t action, bool nextMessageOrQuit);
  void Dropped();  // the connection was closed or aborted
  bool AuthWanted() const;
  SmtpTransport& T();
  // The builder's pieces (email_build.cpp).
  int32_t BuildMessage();
  // "To:" and the first p_Max entries as "name" <address>, folded; ends with CR LF.
  std::string AddressHeader(std::string_view p_Label, std::string_view p_List, int32_t p_Max);
  std::string EncodedBody(std::string_view p_Body, int32_t p_DontEncode,
                          std::string_view p_Encoding);
  // Appends the file's base64 text; 1 when it could not be read (reported).
  int32_t AppendFile(std::string& out, const std::string& p_Path);

  std::unique_ptr<NetSimpleTransport> own_;  // the object's own connection
  SmtpTransport* transport_ = nullptr;
  std::unique_ptr<Net_EmailDataQType> building_;  // the record SendMail is making
  SmtpReplyAssembler replies_;
  DotStuffer stuffer_;
  int64_t finalDotMs_ = 0;  // monotonic time the end marker went out (state 77)
  int64_t deadlineMs_ = 0;  // monotonic ms by which the awaited reply must be whole; 0 = none
  uint64_t epoch_ = 0;      // counts closes and aborts: work of a dropped connection stops
  bool sendingCredentials_ = false;
};

}  // namespace mailclient
