// NetEmailReceive: the POP3 receiving client. One GetMail is one run against SERVER:PORT:
// greeting, USER, PASS, STAT, LIST and UIDL into EMAILSLISTQ, then per message an optional
// header look (TOP n 0), the owner's decision, RETR, optional DELE, and QUIT (or the connection
// stays open for the next run). A run may be cut into batches: QUIT, reconnect, renumber by
// UIDL, go on.
//
// The owner overrides the hooks: Decide (DECIDEACTION preset; 11 download, 130 header first,
// 132 skip, 133 stop, 134 delete without download), Done (per message with finished 0, at the
// end of the run with finished 1), LoggedIn, LoadEmailsDoneBeforeQ, SaveEmailsDoneBeforeQ.
// After Done(command, 0) DECIDEACTION (preset 11) is read again: 132 keeps the message on the
// server and out of the list fetched before (it was not stored), 133 stops the run; neither
// deletes it. 135 leaves the answer for later (the owner stores the message elsewhere): the
// session waits, sending nothing, until the owner calls OwnerDecided with 11, 132 or 133.
// Errors reach the owner through ErrorTrap.
//
// The message comes in WHOLEMESSAGE as the server sent it, without the end line and without
// the line end before it.
//
//   NetEmailReceive pop;                 // usually a derived class
//   pop.Init(net::NET_SimpleClient);
//   pop.SERVER = "pop.example.org";  pop.USER = "u";  pop.PASSWORD = "p";
//   pop.OPTIONSDELETE = 1;
//   pop.GetMail(NET_EMAILDOWNLOAD);
//   ... events of the thread go to pop.TakeEvent ...
//   pop.Kill();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/pop3_list.h"
#include "mailclient/pop3_stream.h"
#include "mailclient/smtp_transport.h"
#include "net/netsimple.h"
#include "rt/spool_file.h"

namespace mailclient {

class NetSimpleTransport;

// Commands of a run (_COMMAND).
enum : int32_t {
  NET_EMAILCOUNT = 10,     // STAT only
  NET_EMAILDOWNLOAD = 11,  // list and download
};

// Reasons of Decide and its answers (DECIDEACTION).
enum : int32_t {
  NET_DECIDE_LISTED = 120,  // only the number and size are known
  NET_DECIDE_HEADER = 121,  // the header was fetched (TOP) and parsed
  NET_DECIDE_DOWNLOAD = 11,
  NET_DECIDE_HEADERFIRST = 130,
  NET_DECIDE_SKIP = 132,
  NET_DECIDE_STOP = 133,
  NET_DECIDE_DELETEONLY = 134,
  NET_DECIDE_LATER = 135,  // after Done(command, 0) only: the owner answers with OwnerDecided
};

// Dialogue states (_STATE).
enum : int32_t {
  NET_ER_NOTCONNECTED = 0,
  NET_ER_GREETING = 151,
  NET_ER_USERSENT = 152,
  NET_ER_PASSSENT = 153,
  NET_ER_STATSENT = 154,
  NET_ER_DATASTAGE = 155,
  NET_ER_QUITSENT = 156,
  NET_ER_KEPTOPEN = 157,
  NET_ER_LISTSENT = 158,
  NET_ER_UIDLSENT = 159,
  NET_ER_UIDLONESENT = 160,
  NET_ER_BATCHQUIT = 82,
  NET_ER_RECONNECTING = 83,
};

// A message larger than this is refused (the connection closed) unless the owner sets
// OPTIONSMAXMESSAGEBYTES.
constexpr int64_t kPop3DefaultMaxMessage = int64_t(1) << 30;
// A command's reply and a message's transfer (RFC 1939 gives no bound; these follow RFC 5321
// 4.5.3.2's for SMTP).
constexpr int32_t kPop3CommandTimeout = 300;
constexpr int64_t kPop3MinBytesPerSecond = 1024;
// WHOLEMESSAGE is reserved at the listed size up to this much; past it, it grows as data comes.
constexpr int64_t kPop3MaxReserve = int64_t(16) << 20;

struct Net_EmailAttachmentQType {
  std::string NAME;
};

class NetEmailReceive : public net::NetSimple {
 public:
  NetEmailReceive();
  ~NetEmailReceive() override;

  std::string USER, PASSWORD;
  std::string SERVER;
  uint16_t PORT = 0;  // the first Init sets 110 when 0
  uint16_t _SPACER1 = 0;
  Net_EmailsListQueue* EMAILSLISTQ = nullptr;
  Net_EmailsDoneBeforeQueue* EMAILSDONEBEFOREQ = nullptr;
  int64_t TOTALMESSAGESCOUNT = 0, TOTALBYTESCOUNT = 0;
  int64_t TOTALBYTESRECEIVED = 0, TOTALBYTESTOGO = 0;
  int32_t PROGRESS1000 = 0;
  int32_t PROGRESSCONTROL = 0;
  std::string SERVERERRORDESC;
  int32_t MSGNUMBER = 0;
  int64_t BYTES = 0;
  std::string UID;
  // The current message's header fields.
  std::string TOLIST, CCLIST, FROM, SUBJECT, REPLYTO, ORGANIZATION, DELIVERYRECEIPTTO,
      DISPOSITIONNOTIFICATIONTO, SENTDATE, MESSAGEID, REFERENCES, USERFILTERCONTENT;
  std::string ATTACHMENTLIST, ATTACHMENTPATH;
  std::vector<Net_EmailAttachmentQType>* ATTACHMENTLISTQ = nullptr;
  std::string EMBEDLIST;
  std::vector<Net_EmailAttachmentQType>* EMBEDLISTQ = nullptr;
  std::string MESSAGETEXT, MESSAGEHTML, WHOLEMESSAGE;
  int64_t MESSAGETEXTLEN = 0, MESSAGEHTMLLEN = 0, WHOLEMESSAGELEN = 0;
  std::string TEXTCHARSET, HTMLCHARSET, MIMEVERSION, CONTENTTYPE, CONTENTDISPOSITION,
      CONTENTTRANSFERENCODING, MIMEALTBOUNDARY, MIMEMIXEDBOUNDARY, MIMERELBOUNDARY;
  std::string DELIVERYSTATUSORIGINALRECIPIENT, DELIVERYSTATUSFINALRECIPIENT, DELIVERYSTATUSACTION,
      DELIVERYSTATUSSTATUS, DELIVERYSTATUSREMOTEMTA, DELIVERYSTATUSDIAGNOSTICCODE,
      DELIVERYSTATUSLASTATTEMPTDATE;
  int32_t OPTIONSDELETE = 0;
  int32_t OPTIONSDELETEAFTERHOURS = 0;
  int32_t OPTIONSKEEPOPEN = 0;
  std::string OPTIONSUSERFILTER;
  int32_t OPTIONSDONTSAVEATTACHMENTS = 0, OPTIONSDONTSAVEEMBEDS = 0;
  int32_t DECIDEACTION = 0;
  int32_t OPTIONSDONTPROCESSWHOLEMESSAGE = 0, OPTIONSONLYPROCESSHEADER = 0;
  int32_t OPTIONSUSEDONEBEFOREQ = 0;
  int32_t OPTIONSINCLUDETEXTATTACHMENTSINTEXT = 0;
  int32_t OPTIONSNEWBATCHEVERYXMESSAGES = 0;
  int64_t OPTIONSNEWBATCHEVERYXBYTES = 0;
  int32_t OPTIONSUIDLONEONLY = 0;
  int32_t OPTIONSJUSTGETEMAILSLISTQ = 0;
  int32_t OPTIONSUSEPREVIOUSEMAILSLISTQ = 0;
  int64_t OPTIONSMAXMESSAGEBYTES = kPop3DefaultMaxMessage;
  // 1: a message whose bytes pass OPTIONSMAXMESSAGEBYTES (whatever its listed size said) is read
  // to its end without being kept, stays on the server, and is reported through MessageTooBig;
  // 0: the connection is closed as an error.
  int32_t OPTIONSSKIPTOOBIG = 0;
  // Not blank: a RETR's message that passes OPTIONSSPOOLKEEP bytes goes on, whole, into a
  // temporary file in this folder (SpoolFd), and WHOLEMESSAGE keeps only its first
  // OPTIONSSPOOLKEEP bytes: memory does not grow with the size of one message.
  std::string OPTIONSSPOOLFOLDER;
  int64_t OPTIONSSPOOLKEEP = int64_t(1) << 20;
  // Besides the idle limit, each command's reply must come whole within this many seconds
  // (0 = no bound), and a longer one (a message) within that plus the time its bytes so far take
  // at OPTIONSMINBYTESPERSECOND: a server that trickles bytes never goes idle, and the size it
  // lists is only a claim. A reply past it ends the run as an error.
  int32_t OPTIONSCOMMANDTIMEOUT = kPop3CommandTimeout;
  // The bytes of unique ids a UIDL reply may leave kept (each id at most kMaxPop3Uid of them):
  // past it the reply is refused and the run ends as an error.
  int64_t OPTIONSMAXUIDBYTES = int64_t(kMaxPop3UidBytes);
  int64_t OPTIONSMINBYTESPERSECOND = kPop3MinBytesPerSecond;

  // Internal state.
  int32_t _STATE = NET_ER_NOTCONNECTED;
  int32_t _COMMAND = 0;
  int32_t _FIRSTFLAG = 0;
  int32_t _CURRENTMESSAGENUM = 0;
  int32_t _DOWNLOADSTAGE = 0;  // 1 LIST n, 2 UIDL n, 3 TOP n 0, 4 RETR n, 5 DELE n
  int32_t _FIRSTPACKET1 = 0;   // the status line of a multi-line reply is still to come
  std::string _SERVERDESC;
  int32_t _SERVERDESC_SET = 0;
  int32_t _OBJECTTYPE = 0;
  int32_t _ENDNOTFOUND = 0;
  int32_t _ZEROBYTEFIXDISABLE = 0;
  int32_t _MESSAGESTHISBATCH = 0;
  int64_t _BYTESTHISBATCH = 0;
  int32_t _POSITIONINNEXTBATCH = 0;
  int32_t _BATCHRESUME = 0;
  int32_t _BATCHLISTHASCHANGED = 0;
  int32_t _CALLDONEIFCONNECTIONCLOSES = 0;
  int32_t _FIRSTUIDLUPDATE = 0;
  int32_t _USELIST = 0, _USEUIDL = 0;
  int32_t _STOPPEDATMSGNUMBER = 0;
  // The parser's current part header.
  std::string _MDCONTENTTYPE, _MDCHARSET, _MDCONTENTTRANSFER, _MDCONTENTBOUNDARY,
      _MDCONTENTDISPOSITION, _MDCONTENTID, _MDFILENAME, _MDNAME;

  // NetSimple's operations this class overrides.
  void Init(int32_t p_Mode) override;
  void Open(std::string_view p_Server, uint16_t p_Port) override;
  void Close() override;
  void Abort() override;
  void Process() override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  void ConnectionClosed() override;
  void Kill() override;

  // Appended.
  virtual void GetMail(int32_t p_Command);
  virtual void Decide(int32_t p_Reason);
  virtual void Done(int32_t p_Command, int32_t p_Finished);
  virtual void _FreeMessageMemory();
  virtual void CalcProgress();
  // The message parser (email_parse.cpp): header fields, text, HTML, attachments and
  // embedded parts saved under ATTACHMENTPATH, delivery-status fields, uuencoded files.
  // 0 = done, 1 = a file error closed the connection (it was reported).
  virtual int32_t _ProcessSplitWholeMessage();
  // Positions are offsets into WHOLEMESSAGE, `end` excluded. The walkers return 1 to stop.
  virtual void _ProcessPartHeader(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessTextPart(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessHTMLPart(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessAttachmentPart(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessAlternative(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessMixed(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessRelated(size_t p_Start, size_t p_End);
  virtual int32_t _ProcessDeliveryStatus(size_t p_Start, size_t p_End);
  // The text after `name` (found at a line start without regard to case; an optional blank
  // after a ";" of the name) up to the next CR LF, trimmed; "" when not found.
  virtual std::string _GetFieldValue(std::string_view p_Text, std::string_view p_Name);
  // With unfold, TAB becomes a blank and CR LF goes; then RFC 2047 words are decoded.
  virtual std::string _CleanHeaderValue(std::string_view p_Value, int32_t p_Unfold);
  // Extracts the uuencoded files of a range; where the first begins, npos when none does.
  // 1 in `stop` when a file error closed the connection.
  virtual size_t _ProcessUUDecode(size_t p_Start, size_t p_End, int32_t& stop);
  virtual std::string _CleanFileName(std::string_view p_Name);
  virtual void _ProcessMessageComplete();
  virtual void _ListDone();
  virtual void _UIDLDone();
  virtual void LoggedIn();
  virtual void LoadEmailsDoneBeforeQ();
  virtual void SaveEmailsDoneBeforeQ();
  // A message the owner kept (stored whole) with the list fetched before in use, before its
  // DELE is sent or the next message is asked for: the owner writes `r` (its id and listed size)
  // through to its list, so that a crash before the run's end neither stores it again nor
  // leaves it unremembered after its DELE. Only a record with its whole id comes here (one
  // without cannot be recognised). False: it could not be remembered; the message stays on the
  // server and the run stops (the run's end still saves it in the list).
  virtual bool RememberFetched(const Net_EmailsListQType& r);
  // With OPTIONSSKIPTOOBIG: the current message came with `p_Bytes` bytes, more than
  // OPTIONSMAXMESSAGEBYTES; none of them was kept, and the run goes on with the next message.
  virtual void MessageTooBig(int64_t p_Bytes);
  // Spooling: whether `p_Bytes` more bytes of the current message may be written to its spool
  // (asked before each write; the owner keeps its file system's reserve). When not, the message
  // is read to its end without being kept, stays on the server, and is reported through
  // NoRoomToSpool with its bytes; the run goes on with the next message.
  virtual bool RoomToSpool(int64_t p_Bytes);
  virtual void NoRoomToSpool(int64_t p_Bytes);

  // True while the bytes being sent carry the password: a derived Send that logs data must not
  // log them.
  bool SendingCredentials() const { return sendingCredentials_; }
  // The transport the dialogue talks over; nullptr = this object's own NetSimple connection.
  void SetTransport(SmtpTransport* t) { transport_ = t; }
  // A run is under way (GetMail was called, its Done(command, 1) or error has not come).
  bool RunActive() const { return runActive_; }
  // While Done(command, 0) runs: the file that holds the whole message (from its first byte)
  // when it was spooled, else -1 (WHOLEMESSAGE holds it whole); and the message's size either
  // way.
  int SpoolFd() const { return spool_.Fd(); }
  int64_t MessageBytes() const { return spool_.IsOpen() ? spool_.Size() : WHOLEMESSAGELEN; }
  // Done(command, 0) answered NET_DECIDE_LATER and OwnerDecided has not come: the session waits
  // for the owner, and nothing is sent to the server. Ended by an error or a close.
  bool AwaitingOwner() const { return awaitingOwner_; }
  // The server's bytes received and not yet answered.
  size_t BytesHeld() const { return stream_.Held(); }
  // The owner's late answer to Done(command, 0); false when the session no longer waits for it
  // (it ended meanwhile: nothing more is done for the message).
  bool OwnerDecided(int32_t verdict);
  // While Done(command, 0) runs: the spooled message's file passes to the caller (SpoolFd() is
  // -1 afterwards).
  rt::SpoolFile TakeSpool() { return std::move(spool_); }
  // The current message's unique id's length as the server sent it; UID keeps at most
  // kMaxPop3Uid bytes of it.
  size_t UidLength() const { return uidLength_; }
  // List records visited so far by the lookups of UIDL lines and the search for the next
  // message to do: a test bounds a run's work by it.
  uint64_t ListRecordsVisited() const { return listVisits_; }

 protected:
  void SendCommand(std::string_view command);
  void _ProcessClearFields();
  // While AwaitingOwner: the message waited for counts as received, for the list fetched before
  // that the run's end saves (the owner has it whole, and ends before it could answer).
  void MarkAwaitedReceived();
  // Writes one decoded file of the message to `path` (ATTACHMENTPATH joined with its name);
  // 0 = written or not created (reported, the parse goes on), 1 = an open or write failure
  // (reported, the connection closed). `fn` names the caller in the reports. A test or fuzz
  // entry may keep the bytes instead.
  virtual int32_t _SaveAttachedFile(const std::string& p_Path, const std::string& p_Name,
                                    std::string_view p_Bytes, std::string_view p_Fn);

 private:
  SmtpTransport& T();
  // Handles what the stream holds; false when it needs more bytes.
  bool Step();
  // Parser helpers (email_parse.cpp).
  std::string_view Whole() const;
  int32_t WalkLevel(int32_t level, std::string_view boundary, size_t start, size_t end, int depth);
  int32_t DispatchPart(int32_t level, size_t start, size_t end, int depth);
  std::string DecodeBody(size_t start, size_t end, std::string_view encoding) const;
  // Lists a file under a name unique in both lists ("Copy (n) " before it); the path to write
  // it to, "" when it is not to be saved (or too many files came).
  std::string ListFile(bool embedded, std::string& name);
  // The next status or list line; false when it has not come whole (or is too long: closed).
  bool ReadLine(std::string& line);
  void HandleLine(const std::string& line);
  bool StepList();
  bool StepMessageData();
  void Stat(const std::string& text);
  void StartDataStage();
  void MessageStart();
  void Decision(int32_t reason);
  void Advance(bool batchCheck);
  void SendStage(int32_t stage);
  void ReceivedMessage();
  // What follows the owner's verdict on a received message.
  void AfterVerdict(int32_t verdict);
  void Finish();
  void CallDone(int32_t finished);
  void ConnectOrNoop();
  bool BatchDue() const;
  Net_EmailsListQType* Current();
  bool GetNextToDo();
  void RaiseError(std::string_view text);
  void Fail(std::string_view text, std::string_view fn);
  void EndRunAfterError();
  void SaveDoneBefore(bool quitDone);
  // Ends the run when the reply awaited is past its deadline; true when it did.
  bool OutOfTime();

  std::unique_ptr<NetSimpleTransport> own_;  // the object's own connection
  SmtpTransport* transport_ = nullptr;
  Net_EmailsListQueue _EMAILSLISTQ;
  Net_EmailsDoneBeforeQueue _EMAILSDONEBEFOREQ;
  std::vector<Net_EmailAttachmentQType> _ATTACHMENTLISTQ, _EMBEDLISTQ;
  Pop3Stream stream_;
  std::vector<std::pair<int32_t, std::string>> uidl_;  // a UIDL reply after a reconnect
  size_t current_ = SIZE_MAX;                          // index of the current list record
  // The first UIDL of a run: (number, index) of every record in order, made at the first line
  // whose number is not at its place in the list (a provider need not list in order). Sorted,
  // not hashed: the numbers are the provider's to choose.
  std::vector<std::pair<int32_t, size_t>> byNumber_;
  bool byNumberMade_ = false;
  // The index of the first record with number `n` (the first UIDL of a run), SIZE_MAX if none.
  size_t RecordByNumber(int64_t n);
  size_t listLines_ = 0;  // message lines of the LIST or UIDL reply being read
  size_t uidBytes_ = 0;   // bytes of unique ids the UIDL reply being read left kept
  // No record before this index has _TODO 1: the data stage of a connection goes through the
  // list once, not from its start for every message.
  size_t todoFrom_ = 0;
  size_t uidLength_ = 0;
  uint64_t listVisits_ = 0;
  // Starts reading a LIST or UIDL reply.
  void BeginListing();
  uint64_t epoch_ = 0;  // counts closes and aborts
  bool awaitingOwner_ = false;
  bool runActive_ = false;
  bool listComplete_ = false;  // this run's LIST and UIDL came whole
  bool sendingCredentials_ = false;
  int64_t deadlineMs_ = 0;  // monotonic ms by which the awaited reply must be whole; 0 = none
  // A command was sent whose reply has not begun. A reply that begins without one is not where
  // it should be (bytes a message smuggled past its end, a server out of step): the session
  // ends before it is taken for the answer to anything.
  bool awaiting_ = false;
  // False (the session failed) when a reply begins now without a command awaiting it.
  bool ReplyBegins();
  // Ends the session: bytes came that no command asked for, or a reply out of its place.
  void OutOfTurn();
  // A message whose first line reads as a status line is taken for a reply come late, the
  // first time; when the same message (same account, same unique id or number and size) gives
  // the same first line in a later run, the line is the message's own. The last few such
  // starts are kept, in memory only.
  struct StatusLikeStart {
    std::string message, line;
  };
  std::vector<StatusLikeStart> statusLike_;
  // Whether the current message's first line (a status line) came the same in an earlier run;
  // if not, it is noted for the next one.
  bool StatusLikeStartSeenBefore();
  int64_t replyBytes_ = 0;   // bytes of the awaited reply so far: each buys time at the least rate
  bool discarding_ = false;  // reading a message past its bound to its end, keeping nothing
  bool noRoom_ = false;      // ... because its spool found no room (else: it is too big)
  int64_t discarded_ = 0;    // its bytes so far
  // The current message's bytes from here on are read to its end and let go.
  void StartDiscard(bool noRoom);
  // The discarded message's end came: reported, and the run goes on; false when the owner's
  // report ended the session.
  bool EndDiscard();
  // Spooling (OPTIONSSPOOLFOLDER): the body's bytes not yet moved on (the last two wait, for
  // the line end that the end line takes off), the bytes moved on to WHOLEMESSAGE and the spool,
  // and the spool (open once the message does not fit in WHOLEMESSAGE).
  std::string pending_;
  int64_t moved_ = 0;
  rt::SpoolFile spool_;
  bool Spooling() const { return !OPTIONSSPOOLFOLDER.empty() && _DOWNLOADSTAGE == 4; }
  // Moves the first `n` bytes of pending_ on. Failed: the spool could not be written (the run
  // has ended with the error); NoRoom: the owner has no room for them (nothing was written).
  enum class Moved : uint8_t { Yes, NoRoom, Failed };
  Moved MoveOn(size_t n);
  void DropSpool();
  int32_t partsSeen_ = 0;  // parts of the message being parsed (bounded)
  int32_t filesSeen_ = 0;  // files listed for it (bounded)
};

}  // namespace mailclient
