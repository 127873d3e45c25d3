#include "delivery/send_worker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "core/email_common.h"
#include "core/feedback.h"
#include "core/lock.h"
#include "core/mail_store_log.h"
#include "core/notice.h"
#include "core/outbox.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "delivery/mx_lookup.h"
#include "delivery/send_failures.h"
#include "delivery/send_log.h"
#include "net/errors.h"
#include "net/host.h"
#include "net/layer.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/safe_path.h"

namespace delivery {
namespace {

std::string Trimmed(std::string_view s) {
  return std::string(rt::Trim(s));
}

}  // namespace

StoredEnvelope ReadStoredEnvelope(std::string_view text) {
  StoredEnvelope env;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) break;  // no complete envelope line
    const std::string_view line = text.substr(at, end - at);
    at = end + 2;
    if (rt::StartsWithNoCase(line, "MAIL FROM:")) {
      if (env.from.empty()) env.from = Trimmed(line.substr(10));
    } else if (rt::StartsWithNoCase(line, "RCPT TO:")) {
      const std::string r = Trimmed(line.substr(8));
      if (!r.empty()) env.rcpts.push_back(r);
    } else {
      break;  // "DATA", or the message itself when there is no envelope
    }
  }
  return env;
}

bool RelayAfterLookup(MXResult how, int32_t relay_always) {
  return relay_always == 1 && how != MXResult::NullMX && how != MXResult::NoSuchDomain;
}

std::string AddressDomain(std::string_view address) {
  std::string a = Trimmed(address);
  if (const size_t p = a.find('@'); p != std::string::npos) a = a.substr(p + 1);
  if (!a.empty() && a.front() == '<') a.erase(0, 1);
  if (!a.empty() && a.back() == '>') a.pop_back();
  return a;
}

EmailSendWorker::EmailSendWorker() {
  SUPPRESSERRORMSG = 1;
}

EmailSendWorker::~EmailSendWorker() {
  Destruct();
}

std::unique_ptr<mailclient::Net_EmailDataQType> EmailSendWorker::NewDataRecord() {
  return std::make_unique<EmailSendDataQueueType>();
}

void EmailSendWorker::Init(const WorkerStart& start, MXLookup* lookup) {
  NetEmailSend::Init(net::NET_SimpleClient);
  {
    core::GlobalLock g;
    opt_ = core::GlobalOptions;
  }
  thread_ = rt::Current();
  link_ = start.link;
  lookup_ = lookup;
  E_Index = start.slot;
  slot_ = start.message;
  E_EmailID = slot_.EmailID;
  E_FileName = slot_.FileName;
  E_Logging = opt_.ExtraLogToDebugView;
  E_CacheLogsShowDetailedLogs = opt_.LogsShowDetailedLogs;
  LogDataBytes = opt_.LogDataBytes;
  result_.ePriority = slot_.ePriority;
  result_.eWarning1Sent = slot_.eWarning1Sent;
  result_.eWarning2Sent = slot_.eWarning2Sent;
  result_.eOnlyResendSS2000 = slot_.eOnlyResendSS2000;
  Touch();
}

void EmailSendWorker::Touch() {
  if (link_) link_->Touch(E_Index, rt::ClockTime());
}

void EmailSendWorker::PostSelf(int32_t event) const {
  rt::Post(thread_ ? thread_ : rt::Current(), event);
}

void EmailSendWorker::E_Log(std::string_view text, int32_t kind, std::string_view from,
                            std::string_view to, int32_t email_id, std::string_view server,
                            std::string_view server_ip) {
  AddSMTPClientLog(E_Index, E_CacheLogsShowDetailedLogs, text, kind, from, to,
                   email_id < 0 ? E_EmailID : email_id, server, server_ip);
}

void EmailSendWorker::E_LogSave() {
  SaveSMTPClientLogWhenDue();
}

void EmailSendWorker::Send() {
  Touch();
  NetEmailSend::Send();
}

int64_t EmailSendWorker::E_FileRead(const std::string& file, std::string& out) {
  const int fd = rt::OpenNoLinks(file, O_RDONLY);
  if (fd < 0) {
    // An outbox folder that became something else (a file, a FIFO) is named as a store into
    // it names it.
    const std::string not_folder =
        errno == ENOTDIR ? core::NotAFolderText(rt::FolderOf(file)) : std::string();
    E_FileErrorcStr = "Error opening file - could not load data. Filename = " + file +
                      (not_folder.empty() ? "" : " (" + not_folder + ")");
    return -3;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    E_FileErrorcStr = "Could not calculate File Size or zero length file. Filename = " + file;
    return -3;
  }
  try {
    out.assign(size_t(st.st_size), '\0');
  } catch (const std::exception&) {
    ::close(fd);
    E_FileErrorcStr = "Buffer size is too small. Filename = " + file;
    return -10;
  }
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      E_FileErrorcStr = "Error - Could not read Data. Filename = " + file;
      return -4;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  if (::close(fd) != 0) {
    E_FileErrorcStr = "Error - Could not close file. Filename = " + file;
    return -8;
  }
  if (got != out.size()) {
    E_FileErrorcStr = "Error - Could not read ALL Data (only some was read). Filename = " + file;
    return -5;
  }
  return int64_t(got);
}

int32_t EmailSendWorker::E_LoadFromFile() {
  for (std::string* s :
       {&TOLIST, &CCLIST, &BCCLIST, &FROM, &SUBJECT, &REPLYTO, &ORGANIZATION, &DELIVERYRECEIPTTO,
        &DISPOSITIONNOTIFICATIONTO, &REFERENCES, &ATTACHMENTLIST, &EMBEDLIST, &EXTRAHEADER})
    s->clear();
  std::string text;
  const int64_t n = E_FileRead(E_FileName, text);
  if (n <= 0) {
    // E_FileRead's codes are its own, not the network's: the failure is the worker's, and the
    // log tells what the file did.
    ERROR = ES_ErrorMessageFile;
    E_Log("Error. The file could not be read off the disk [" + E_FileName + "]", core::ESLog_Error);
    E_Log(E_FileErrorcStr, core::ESLog_Error);
    _AFTERERRORACTION = mailclient::NET_ES_ACTION_WRONGCALL;
    ErrorTrap("File could not be read off the disk", "EmailSendWorker.E_SendMail");
    return 1;
  }
  WHOLEMESSAGE = std::move(text);
  WHOLEMESSAGELEN = n;
  E_EmailLoaded = 1;
  return 0;
}

void EmailSendWorker::E_Event50() {
  if (E_LoadFromFile() != 0) return;
  const int32_t type = opt_.SendType;
  if (type == core::kSendDirect) {
    _MX = 1;
    PostSelf(Event_WorkerLookupMX);
  } else if (type == core::kSendRelay) {
    _MX = 0;
    PostSelf(Event_WorkerSend);
  } else {
    // Sending is off (1), or a type the program does not know: the message stays where it is.
    const std::string text =
        type == core::kSendNone
            ? "Error. Sent Type = 1, but Email Send still called."
            : "Error. Sent Type = " + std::to_string(type) + " is not a sending type.";
    ERROR = ES_ErrorSentTypeEqualsOne;
    E_Log(text, core::ESLog_Error);
    _AFTERERRORACTION = mailclient::NET_ES_ACTION_WRONGCALL;
    ErrorTrap(text, "EmailSendWorker.E_Event50");
  }
}

void EmailSendWorker::E_GetCurrentDomain() {
  const std::string_view text =
      std::string_view(WHOLEMESSAGE)
          .substr(0, size_t(std::clamp<int64_t>(WHOLEMESSAGELEN, 0, int64_t(WHOLEMESSAGE.size()))));
  const StoredEnvelope env = ReadStoredEnvelope(text);
  std::string list;
  for (const std::string& r : env.rcpts) list += (list.empty() ? "" : ",") + r;
  if (list.empty()) {
    list = _GetHeaderField("TO:");
    const std::string cc = _GetHeaderField("CC:");
    if (!rt::Trim(list).empty() && !rt::Trim(cc).empty()) list += "," + cc;
  }
  std::string name, address;
  E_DomainName.clear();
  if (_SplitAddressList(list, 1, name, address) == 1 && !address.empty())
    E_DomainName = AddressDomain(address);
  E_EmailFrom = _GetHeaderField("From:");
  E_EmailTo = list.substr(0, 256);
  E_EmailPartiallyParsed = 1;
}

void EmailSendWorker::StartLookup() {
  if (lookup_) {
    lookup_->Lookup(E_DomainName, E_EmailID);
  } else {
    PostSelf(Event_WorkerSend);
  }
}

void EmailSendWorker::TakeEvent(int32_t event, int64_t param) {
  NetEmailSend::TakeEvent(event, param);
  if (event == Event_WorkerLookupMX) {
    E_GetCurrentDomain();
    if (rt::Trim(E_DomainName).empty()) {
      ERROR = ES_ErrorDNSNoDomain;
      E_Log("Error. Could not find a domain name to send this email to.", core::ESLog_Error);
      _AFTERERRORACTION = mailclient::NET_ES_ACTION_WRONGCALL;
      ErrorTrap("Error. Could not find a domain name to send this email to",
                "EmailSendWorker.TakeEvent");
      return;
    }
    Touch();
    StartLookup();
  } else if (event == Event_WorkerSend) {
    if (!Done()) E_SendMail();
  } else if (event == Event_WorkerTryNextServer) {
    next_pending_ = false;
    if (!Done()) _mxOpenRequest();
  } else if (event == rt::EVENT_Timer) {
    // A peer that trickles bytes, or reads ours slowly, never goes idle.
    if (!Done() && CheckDeadline()) return;
    CalcProgress();
  }
}

void EmailSendWorker::E_UseRelaySettings() {
  SERVER = rt::Clip(opt_.SendRelayServer.View());
  PORT = uint16_t(opt_.SendRelayPort);
  AUTHUSER = rt::Clip(opt_.SendRelayLogin.View());
  AUTHPASSWORD = rt::Clip(opt_.SendRelayPassword.View());
  E_LogServer = SERVER;
  E_LogServerIP.clear();
}

bool EmailSendWorker::AppendRelay() {
  if (mxData.ServerCount >= mxDataType::kSlots) {
    E_Log("Too many servers were entered into the MX list. This error should never occur",
          core::ESLog_Error);
    return false;
  }
  const std::string relay(rt::Clip(opt_.SendRelayServer.View()));
  if (relay.empty()) return false;
  ++mxData.ServerCount;
  mxData.ServerAt(mxData.ServerCount) = relay;
  mxData.ServerIPAt(mxData.ServerCount) = "";
  mxData.ServerStatusAt(mxData.ServerCount) = 0;
  E_MXFailed_TryingRelay = 1;
  return true;
}

void EmailSendWorker::E_SendMail() {
  if (_MX == 1) {
    SERVER.clear();
    PORT = 0;
    E_LogServer.clear();
    E_LogServerIP.clear();
    AUTHUSER.clear();
    AUTHPASSWORD.clear();
    // How the look-up ended decides whether the domain may work later.
    const MXResult how = lookup_ ? lookup_->J_Result : MXResult::ServersFailed;
    if (mxData.ServerCount == 0 && RelayAfterLookup(how, opt_.SendMXUseRelayServerOnFailAlways))
      AppendRelay();
    if (mxData.ServerCount == 0) {
      if (how == MXResult::NullMX) {
        ERROR = ES_ErrorDNSNullMX;
        _AFTERERRORACTION = mailclient::NET_ES_ACTION_WRONGCALL;
        ErrorTrap("The domain [" + E_DomainName + "] does not accept email (null MX).",
                  "EmailSendWorker.E_SendMail");
      } else if (how == MXResult::NoSuchDomain) {
        ERROR = ES_ErrorDNSNoSuchDomain;
        _AFTERERRORACTION = mailclient::NET_ES_ACTION_WRONGCALL;
        ErrorTrap("The domain [" + E_DomainName + "] does not exist.",
                  "EmailSendWorker.E_SendMail");
      } else {
        ERROR = ES_ErrorDNSMXError;
        _AFTERERRORACTION = mailclient::NET_ES_ACTION_WRONGCALL;
        ErrorTrap("No DNS MX entries for [" + E_DomainName + "] could be found.",
                  "EmailSendWorker.E_SendMail");
      }
      return;
    }
  } else {
    E_UseRelaySettings();
  }
  HELO = rt::Clip(opt_.SendHelo.View());
  // A blank HELO would have the client name the sender's domain: say who we are instead.
  if (HELO.empty()) HELO = net::NetHostName();
  ERROR = 0;
  Touch();
  SendMail(1);
  if (ERROR != 0) E_Log("Error. Could not connect to email server = " + SERVER, core::ESLog_Error);
}

void EmailSendWorker::AfterBuildFromWhole() {
  auto* rec = RecordBufferAs<EmailSendDataQueueType>();
  const std::string_view text = std::string_view(rec->WHOLEMESSAGE);
  const StoredEnvelope env = ReadStoredEnvelope(text);
  rec->Extra_FromName = env.from.empty() ? _GetHeaderField("FROM:") : env.from;
  rec->SUBJECT = _GetHeaderField("SUBJECT:");
  TOLIST.clear();
  CCLIST.clear();
  FROM = rec->Extra_FromName;
  std::string list;
  for (const std::string& r : env.rcpts) list += (list.empty() ? "" : ",") + r;
  if (list.empty()) {
    list = _GetHeaderField("TO:");
    const std::string cc = _GetHeaderField("CC:");
    if (!rt::Trim(list).empty() && !rt::Trim(cc).empty()) list += "," + cc;
  }
  BCCLIST = list;
  std::string name, address;
  if (_SplitAddressList(list, 1, name, address) == 1) rec->mx_Domain = AddressDomain(address);
  // The data sent starts after the envelope; its size is what the logs show.
  const int64_t start = core::GetStartOfEmail(text);
  if (start > 1) rec->WHOLEMESSAGEDATASTART = start - 1;
  E_EmailSize = int64_t(text.size()) - rec->WHOLEMESSAGEDATASTART;
  E_EmailSizeKB = core::BytesToKB(E_EmailSize);
  E_EmailFrom = FROM;
  E_EmailTo = BCCLIST.substr(0, 256);
  E_EmailFullyParsed = 1;
  NetEmailSend::AfterBuildFromWhole();
}

void EmailSendWorker::_mxOpenRequest() {
  // The client asks for the next server after every failure; when this worker has already
  // posted its own request, that event opens it.
  if (next_pending_ || Done()) return;
  CalcProgress();
  if (OPENFLAG != 0 || ASYNCOPENBUSY != 0) {
    E_Log("mxOpenRequest: Already Busy", core::ESLOG_TextOnly);
    return;
  }
  if (QueuedMessages() == 0) return;
  do {
    ++CurrentServerIndex;
  } while (CurrentServerIndex <= mxData.ServerCount &&
           mxData.ServerStatusAt(CurrentServerIndex) != 0);
  if (CurrentServerIndex > mxData.ServerCount) {
    // The procedure's name in the trap is the designed text (this is _mxOpenRequest).
    E_MasterErrorTrap("Invalid Server Index while trying to send emails",
                      "EmailSendWorker._msOpenRequest", ES_ACTION_AbortThisEmail);
    return;
  }
  if (E_MXFailed_TryingRelay == 1) {
    E_UseRelaySettings();
  } else {
    const std::string ip(rt::Clip(mxData.ServerIPAt(CurrentServerIndex).View()));
    const std::string name(rt::Clip(mxData.ServerAt(CurrentServerIndex).View()));
    SERVER = ip.empty() ? name : ip;
    E_LogServer = name;
    E_LogServerIP = ip;
    PORT = 25;
    AUTHUSER.clear();
    AUTHPASSWORD.clear();
  }
  E_Log("+++ Connecting to " + E_LogServer + " (" + E_LogServerIP + ")", core::ESLOG_TextOnly, {},
        {}, -1, E_LogServer, E_LogServerIP);
  ASYNCOPENUSE = 1;
  ASYNCOPENTIMEOUT = opt_.SendAsyncOpenTimeout;
  INACTIVETIMEOUT = opt_.SendIdleTimeout * 100;
  Touch();
  Open(SERVER, PORT);
}

bool EmailSendWorker::IsSelf(std::string_view ip) const {
  // Ourselves is one of this process's listening ports: an exchanger on any address of this
  // machine (all of 127.0.0.0/8 among them) where our SMTP server listens on every address.
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(ip).c_str(), &a) != 1) return false;
  return net::NetIsOwnListener(a.s_addr, PORT);
}

void EmailSendWorker::E_OnceConnected() {
  _STATE = mailclient::NET_ES_GREETING;
}

void EmailSendWorker::Process() {
  const int32_t type = PACKET.PACKETTYPE;
  if (type == net::NET_SimpleOpenDone) {
    Touch();
    if (IsSelf(rt::Clip(PACKET.FROMIP.View()))) {
      E_Log("Connected to " + std::string(rt::Clip(PACKET.FROMIP.View())) +
                " (That's us). Will abort this connection. Invalid MX Record.",
            core::ESLog_Error);
      Abort();
      PACKET.PACKETTYPE = net::NET_SimpleOpenFailed;
      _AFTERERRORACTION = mailclient::NET_ES_ACTION_MESSAGELOST;
      ERROR = ES_ErrorConnectedToSelf;
      ErrorTrap("Connected to ourself (127.0.0.1) and had to abort", "EmailSendWorker.Process");
      return;
    }
    // Each command waits for its reply: a short last write (the message's tail with its dot)
    // must not wait for the exchanger's delayed acknowledgement of the write before it.
    SetNoDelay(0, 0, true);
  } else if (type == net::NET_SimpleDataPacket) {
    Touch();
  }
  // The completion of a switch to TLS is an open too: it goes on with EHLO, not a greeting.
  if (_MX == 1 && type == net::NET_SimpleOpenDone && _STATE != mailclient::NET_ES_TLSNEGOTIATION)
    E_OnceConnected();
  else
    NetEmailSend::Process();
}

void EmailSendWorker::MessageSent() {
  E_Log("Email Sent (" + std::to_string(E_EmailSizeKB) + "KB)", core::ESLOG_OK, E_EmailFrom,
        E_EmailTo, -1, E_LogServer, E_LogServerIP);
  result_.StatusWorker = ES_STATUS_Done;
  RemoveFromOutbox();
  if (link_) link_->Report(E_Index, result_);
  E_ManagerPosted = 1;
  PostSelf(rt::EVENT_CloseWindow);
}

// The message is done with (sent, or given up): its outbox row and file go here, before the
// report, so that the file's removal and its folder's sync run on the workers side by side
// rather than one after another on the manager's thread.
void EmailSendWorker::RemoveFromOutbox() {
  if (!link_) return;  // no run: the caller keeps the outbox as it is
  core::xmlOutboxEmails.E_Delete(slot_.EmailID);
  result_.Removed = 1;
}

void EmailSendWorker::ConnectionClosed() {
  _MESSAGESSENTONCURRENTCONNECTION = 0;
  if (_STATE != mailclient::NET_ES_NOTCONNECTED) {
    E_Log("Remote Email server closed connection. There are " + std::to_string(QueuedMessages()) +
              " items in the DataQueue. Connection closed while sending.",
          core::ESLog_Error, {}, {}, -1, E_LogServer, E_LogServerIP);
    // The close is this try's failure: the connection gone (temporary), not the number an
    // earlier step left, nor 0 ("no failure") in what the sender is told.
    ERROR = net::NETERR_ConnectionGone;
    WINSOCKERROR = SSLERROR = 0;
  }
  E_ConnectionClosedState = 1;
  NetEmailSend::ConnectionClosed();
  E_ConnectionClosedState = 0;
}

void EmailSendWorker::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  if (PACKET.PACKETTYPE == net::NET_SimpleOpenFailed && ERROR == net::NETERR_WinSock &&
      WINSOCKERROR != 0)
    ERROR = WINSOCKERROR;
  int32_t action = ES_ACTION_AbortThisServer;
  session_failed_ = _AFTERERRORACTION == mailclient::NET_ES_ACTION_CONNECTIONLOST ||
                    _AFTERERRORACTION == mailclient::NET_ES_ACTION_QUEUELOST;
  switch (_AFTERERRORACTION) {
    case mailclient::NET_ES_ACTION_CONNECTIONLOST:
    case mailclient::NET_ES_ACTION_QUEUELOST:
      action = _MX == 1 ? ES_ACTION_AbortThisServer : ES_ACTION_AbortAllSends;
      break;
    case mailclient::NET_ES_ACTION_MESSAGELOST:
      action = ES_ACTION_AbortThisServer;
      break;
    case mailclient::NET_ES_ACTION_WRONGCALL:
      action = ES_ACTION_AbortThisEmail;
      break;
    default:
      E_Log("ErrorTrap - Unknow Error Action i nEmailSend.ErrorTrap", core::ESLog_Error);
      break;
  }
  if (!Done()) {
    const std::string e = std::to_string(ERROR);
    const std::string port = std::to_string(PORT);
    const std::string tail =
        " ErrorString = " + std::string(errorStr) + " Function = " + std::string(functionName);
    if (ConnectError(ERROR)) {
      E_Log("Could not connect to " + SERVER + ":" + port + " to send email." + " Error = " + e +
                tail,
            core::ESLog_Warning, {}, {}, -1, E_LogServer, E_LogServerIP);
    } else if (ERROR == ES_ErrorDNSMXError) {
      E_Log(std::string(errorStr) + " Error = " + e + " Function = " + std::string(functionName),
            core::ESLog_Error);
    } else if (!rt::Trim(SERVER).empty()) {
      E_Log("Error sending Email to " + SERVER + ":" + port + " Error = " + e + tail,
            core::ESLog_Error, {}, {}, -1, E_LogServer, E_LogServerIP);
    } else {
      E_Log("Error sending Email. Error = " + e + tail, core::ESLog_Error, {},
            rt::Trim(E_EmailTo).empty() ? E_DomainName : E_EmailTo);
    }
  }
  E_MasterErrorTrap(errorStr, functionName, action);
  NetEmailSend::ErrorTrap(errorStr, functionName);
}

bool EmailSendWorker::NextServer() {
  if (_MX != 1) return false;
  const std::string used(rt::Clip(SERVER));
  for (int i = 1; i <= mxData.ServerCount; ++i)
    if (rt::Clip(mxData.ServerAt(i).View()) == used ||
        rt::Clip(mxData.ServerIPAt(i).View()) == used)
      mxData.ServerStatusAt(i) = TRQ_MXStatus_ConnectionFailed;
  for (int i = 1; i <= mxData.ServerCount; ++i) {
    if (mxData.ServerStatusAt(i) == 0 && !rt::Trim(mxData.ServerAt(i).View()).empty()) {
      E_Log("+++ Found another Server : " + std::string(rt::Clip(mxData.ServerAt(i).View())) +
                " / " + std::string(rt::Clip(mxData.ServerIPAt(i).View())),
            core::ESLOG_TextOnly);
      return true;
    }
  }
  if (E_MXFailed_TryingRelay == 0) {
    bool relay = opt_.SendMXUseRelayServerOnFailAlways == 1;
    if (!relay && opt_.SendMXUseRelayServerOnFailSometimes == 1) {
      RecordWorstError({});
      relay = PermanentReply(E_WorstError) || E_ConnectionClosedState == 1;
    }
    if (relay && AppendRelay()) {
      E_Log("+++ All MX Servers failed. Will send email via Relay Server : " +
                std::string(rt::Clip(opt_.SendRelayServer.View())),
            core::ESLOG_TextOnly);
      return true;
    }
  }
  E_Log("+++ No more Servers for this email", core::ESLOG_TextOnly);
  return false;
}

void EmailSendWorker::E_MasterErrorTrap(std::string_view errorStr, std::string_view functionName,
                                        int32_t action) {
  (void)functionName;
  if (Done()) {
    PostSelf(rt::EVENT_CloseWindow);
    return;
  }
  if (action == ES_ACTION_AbortThisServer && NextServer()) {
    RecordWorstError(errorStr);
    next_pending_ = true;
    PostSelf(Event_WorkerTryNextServer);
    return;
  }
  // The time check: the next try is later, and later still after each failure.
  result_.ePriority = result_.ePriority <= 3 ? 4 : result_.ePriority + 1;
  result_.SaveChanges = 1;
  if (opt_.SendType == core::kSendDirect || opt_.ConnectionType == core::kConnectionPermanent) {
    const int64_t delay = RetryDelaySeconds(result_.ePriority - 3, RandomPercent());
    result_.eOnlyResendSS2000 =
        core::GlobalEmailCommon().CalcSecondsSince2000(rt::Today(), rt::ClockTime()) + delay;
  }
  RecordWorstError(errorStr);
  bool give_up = false;
  if (TemporaryError()) {
    const int64_t hours = AgeHours();
    if (opt_.SendTimeOutGiveUp <= hours) {
      E_MasterErrorTrapSendWarning(kFinalAfterTime);
      give_up = true;
    } else if (opt_.SENDTIMEOUTWARNING2 <= hours) {
      if (result_.eWarning2Sent != 1) {
        E_MasterErrorTrapSendWarning(kWarning2);
        result_.eWarning2Sent = 1;
        result_.SaveChanges = 1;
      }
    } else if (opt_.SENDTIMEOUTWARNING1 <= hours) {
      if (result_.eWarning1Sent != 1) {
        E_MasterErrorTrapSendWarning(kWarning1);
        result_.eWarning1Sent = 1;
        result_.SaveChanges = 1;
      }
    }
  } else if (E_WorstError != ES_ErrorSentTypeEqualsOne) {
    E_MasterErrorTrapSendWarning(kFinalError);
    give_up = true;
  }
  if (!give_up && E_WorstError == 550)
    E_Log("Email could not be sent because of relaying problems", core::ESLog_Warning);
  if (give_up) {
    E_Log("Email Discarded. Error - email could not be delivered.", core::ESLog_ErrorFinal,
          E_EmailFrom, E_EmailTo);
    result_.StatusWorker = ES_STATUS_FailedNowDelete;
  } else {
    result_.StatusWorker = ES_STATUS_Failed;
  }
  if (_MX == 0 && action == ES_ACTION_AbortAllSends) result_.AbortAllSends = 1;
  if (DATAQUEUE) DATAQUEUE->clear();
  if (result_.StatusWorker == ES_STATUS_FailedNowDelete) RemoveFromOutbox();
  if (link_) link_->Report(E_Index, result_);
  E_ManagerPosted = 1;
  E_Log("In EmailSendWorker.E_MasterErrorTrap - After Post", core::ESLOG_Info);
  E_LogSave();
  PostSelf(rt::EVENT_CloseWindow);
}

void EmailSendWorker::CalcProgress() {
  if (OPENFLAG == 0) return;
  GetOutgoingDLLPackets(2, 0, 0);
  if (last_outgoing_ != 0 && last_outgoing_ != OUTGOINGDLLPACKETSBYTES) Touch();
  last_outgoing_ = OUTGOINGDLLPACKETSBYTES;
}

void EmailSendWorker::Destruct() {
  if (destructed_) return;
  destructed_ = true;
  if (E_ManagerPosted == 0 && link_) {
    E_Log("Critical Warning. Manager has not been posted. Will do manual post.",
          core::ESLog_Warning);
    E_LogSave();
    result_.StatusWorker = ES_STATUS_Failed;
    link_->Report(E_Index, result_);
    E_ManagerPosted = 1;
  }
  // A step of the program's own, not news for the operator: the debug trace only.
  core::AppTrace("In EmailSendWorker.Destruct");
  if (QueuedMessages() > 0) {
    E_Log("Critical Warning. In EmailSendWorker.Destruct - SendDataQueue has not been disposed",
          core::ESLog_Error);
    if (DATAQUEUE) DATAQUEUE->clear();
  }
  if (link_) E_LogSave();
}

}  // namespace delivery
