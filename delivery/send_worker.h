// The delivery worker: sends one outbox message. It loads the stored file, finds the recipient
// domain's exchangers (MXLookup) or takes the relay, drives the SMTP client through the servers
// in turn, classifies every failure, writes the SMTP client log, and reports its result exactly
// once through the run's link. It lives on its own thread, driven by the events it posts to
// itself and by its connection's packets.
//
// The data sent is the message without the stored file's envelope; the envelope gives the
// sender and the recipients, and only its own lines (before "DATA") count as envelope: a
// "RCPT TO:" inside the message's header adds no recipient.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/options.h"
#include "delivery/dns_cache.h"
#include "delivery/send_run.h"
#include "mailclient/email_send.h"

namespace delivery {

class MXLookup;
enum class MXResult : int32_t;

// ERROR values of the worker.
enum : int32_t {
  ES_ErrorDNSMXError = -2000,         // no server for the domain: temporary
  ES_ErrorSentTypeEqualsOne = -2001,  // sending is off: kept, never reported
  ES_ErrorDNSNoDomain = -2002,        // no recipient domain: final
  // The stored message file could not be read (E_FileErrorcStr says how): temporary, for a file
  // that cannot be read now (a scanner holding it, no memory) is kept, not given up unreported.
  ES_ErrorMessageFile = -2007,
  // The exchanger is this server: final for that exchanger (the next is tried), and for the
  // message when no other exchanger says otherwise (unlike a failed open, tried again).
  ES_ErrorConnectedToSelf = -2053,
};

// The send queue record of the worker.
struct EmailSendDataQueueType : mailclient::Net_EmailDataQType {
  std::string Extra_FromName;
  uint8_t Extra_SystemMessage = 0;
  int32_t Extra_Date = 0;
  int32_t Extra_Time = 0;
  std::string mx_Domain;
};

// The envelope of a stored message file: its "MAIL FROM:" value and its "RCPT TO:" values, read
// only from the lines before the "DATA" line.
struct StoredEnvelope {
  std::string from;                // as written, "<a@b>"; empty when there is none
  std::vector<std::string> rcpts;  // as written, "<x@y>"
};
StoredEnvelope ReadStoredEnvelope(std::string_view text);
// The text after the first "@" of an address, without a leading "<" and a trailing ">".
std::string AddressDomain(std::string_view address);
// Whether a domain whose look-up gave no server goes to the relay ("use the relay on failure,
// always"): never after a final answer (null MX, no such domain), which no server can change.
bool RelayAfterLookup(MXResult how, int32_t relay_always);

class EmailSendWorker : public mailclient::NetEmailSend {
 public:
  EmailSendWorker();
  ~EmailSendWorker() override;

  // ---- fields ----
  int32_t CurrentServerIndex = 0;
  mxDataType mxData;
  int32_t E_Logging = 0;
  int32_t E_Index = 0;
  int32_t E_EmailID = 0;
  std::string E_FileName;
  int64_t E_EmailSize = 0, E_EmailSizeKB = 0;
  std::string E_EmailFrom, E_EmailTo, E_DomainName;
  int32_t E_WorstError = 0;
  std::string E_WorstErrorcStr, E_WorstErrorcServer;
  std::string E_LogServer, E_LogServerIP;
  int32_t E_EmailLoaded = 0, E_EmailPartiallyParsed = 0, E_EmailFullyParsed = 0;
  std::string E_FileErrorcStr;
  int32_t E_CacheLogsShowDetailedLogs = 0;
  int32_t E_ManagerPosted = 0;
  int32_t E_MXFailed_TryingRelay = 0;
  int32_t E_ConnectionClosedState = 0;
  // The slot's message and the retry data the worker reports.
  SlotMessage slot_;
  WorkerReport result_;

  // ---- NetSimple / NetEmailSend ----
  void Process() override;
  void Send() override;
  void TakeEvent(int32_t event, int64_t param = 0) override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  void ConnectionClosed() override;
  void MessageSent() override;
  void _DeleteAllMessagesInDataQueue() override {}  // the worker empties its queue itself
  void CalcProgress() override;
  void AfterBuildFromWhole() override;
  void _mxOpenRequest() override;
  std::unique_ptr<mailclient::Net_EmailDataQType> NewDataRecord() override;

  // ---- appended ----
  // Set-up for one slot: options, the message, the lookup object of the same window (may be
  // null for relay-only tests).
  virtual void Init(const WorkerStart& start, MXLookup* lookup);
  // The base's Init (the library's set-up by mode) stays in view beside this one.
  using mailclient::NetEmailSend::Init;
  virtual void E_Log(std::string_view text, int32_t kind, std::string_view from = {},
                     std::string_view to = {}, int32_t email_id = -1, std::string_view server = {},
                     std::string_view server_ip = {});
  virtual void E_OnceConnected();
  virtual void E_AuthDE() {}
  virtual void E_SendMail();
  // Reads a whole file into `out`: its size, or a negative code with E_FileErrorcStr set.
  virtual int64_t E_FileRead(const std::string& file, std::string& out);
  virtual void E_MasterErrorTrap(std::string_view errorStr, std::string_view functionName,
                                 int32_t action);
  // Writes the warning or report `which` (a kind below) to the undelivered message's sender and
  // to the copies' recipients the options name; nothing for a message with the null sender.
  virtual void E_MasterErrorTrapSendWarning(int32_t which);
  virtual int32_t E_LoadFromFile();
  virtual void E_GetCurrentDomain();
  virtual void E_UseRelaySettings();
  virtual void E_LogSave();
  virtual void E_Event50();

  // True once the worker's window should close (the result was posted).
  bool Done() const { return E_ManagerPosted != 0; }
  // The report of a worker whose window closes before it posted (exactly once in all).
  void Destruct();
  // Takes the slot's message out of the outbox (row and file) and says so in the report.
  void RemoveFromOutbox();

  // Kinds for E_MasterErrorTrapSendWarning.
  enum : int32_t { kWarning1 = 1, kWarning2 = 2, kFinalAfterTime = 3, kFinalError = 4 };

 protected:
  // Posts to the worker's own thread.
  void PostSelf(int32_t event) const;
  // Looks up `domain` (the lookup posts Event_WorkerSend when done).
  virtual void StartLookup();
  core::OptionsRecord opt_;
  std::shared_ptr<SendRunLink> link_;
  MXLookup* lookup_ = nullptr;
  rt::ThreadNo thread_ = 0;

 private:
  void Touch();
  bool NextServer();
  bool AppendRelay();
  friend struct WorstErrorProbe;  // the failure rules' table test
  void RecordWorstError(std::string_view errorStr);
  bool TemporaryError() const;
  // Hours since the message entered the outbox.
  int64_t AgeHours() const;
  bool IsSelf(std::string_view ip) const;
  int32_t last_outgoing_ = 0;
  bool next_pending_ = false;    // Event_WorkerTryNextServer is on its way
  bool session_failed_ = false;  // the last failure was of the connection, not of the message
  bool destructed_ = false;
};

}  // namespace delivery
