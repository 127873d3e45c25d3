// The collector's runs: the accounts one after another, the decisions per message, the errors
// and the end of the run.
#include "server/collect/pop_collect.h"

#include "core/brand.h"
#include "core/disk_reserve.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "net/errors.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/thread.h"
#include "server/server_log.h"

namespace server {

namespace {

std::string KB(int64_t bytes) {
  return std::to_string(core::BytesToKB(bytes));
}

// "Ddd, d Mmm yyyy, hh:mm:ss": the mail date with a comma after the year and no zone.
std::string LastCollectStamp() {
  const rt::Stamp now = rt::Now();
  std::string s = rt::MailDate(now.date, now.time, "");
  s.pop_back();
  s.insert(s.rfind(' '), ",");
  return s;
}

}  // namespace

POPClient::POPClient() {
  SUPPRESSERRORMSG = 1;
}

POPClient::~POPClient() = default;

void POPClient::Log(std::string_view text) {
  AddPOPClientLogLine(text);
}

void POPClient::Status(std::string_view text) {
  if (hooks.status) hooks.status(text);
}

void POPClient::StartCollect() {
  if (collecting_) return;
  if (hooks.transfer) hooks.transfer();
  core::EmailCommon& common = core::GlobalEmailCommon();
  common._Wait();
  common.E_GracefulCloseCollecting = 0;
  common._Release();
  bool run = false;
  {
    core::GlobalLock g;
    run = core::GlobalOptions.CollectType == core::kCollectOn && core::qPOPCollects.Records() > 0;
  }
  if (!run) {
    common.ManageDialUp(core::ES_DUN_COLLECT_DONE, -1, -1, -1);
    return;
  }
  common.ManageDialUp(core::ES_DUN_COLLECT_BUSY, -1, -1, -1);
  {
    core::GlobalLock g;
    INACTIVETIMEOUT = core::GlobalOptions.COLLECTIDLETIMEOUT * 100;
    for (core::POPCollectRecord& r : core::qPOPCollects.Rows()) r.CDONE = 0;
  }
  collecting_ = true;
  J_COUNTDOWNLOADEDMESSAGES = J_COUNTSKIPMESSAGES = J_COUNTERRORS = 0;
  TOTALMESSAGESCOUNT = TOTALBYTESRECEIVED = 0;
  CollectNextAccount();
}

void POPClient::CollectNextAccount() {
  if (!collecting_) return;
  if (OPENFLAG != 0 || ASYNCOPENBUSY != 0) Abort();
  inAccount_ = false;
  bool found = false;
  {
    core::GlobalLock g;
    for (const core::POPCollectRecord& r : core::qPOPCollects.Rows()) {
      if (r.CDONE != 0 || r.CDISABLED != 0) continue;
      found = true;
      SERVER = r.CSERVER.Str();
      PORT = uint16_t(r.CPORT > 0 && r.CPORT <= 65535 ? r.CPORT : 110);
      USER = r.CUSER.Str();
      PASSWORD = r.CPASSWORD.Str();
      J_COLLECTMAXKB = r.CMAXKB;
      // The bytes are counted as they come, whatever LIST said: past the limit a message is
      // let go and left on the server as too big.
      OPTIONSSKIPTOOBIG = 1;
      // A large message waits in a file of the data folder, not in memory; what is kept in
      // memory is what the recipient search reads of a header, and a little more.
      OPTIONSSPOOLFOLDER = core::DataFile("");
      OPTIONSSPOOLKEEP = int64_t(kMaxHeaderRead) + (64 << 10);
      OPTIONSMAXMESSAGEBYTES =
          J_COLLECTMAXKB > 0 ? int64_t(J_COLLECTMAXKB) * 1024 : mailclient::kPop3DefaultMaxMessage;
      leaveCopy_ = r.LEAVECOPY != 0;
      // Without copies left on the server the list still serves: a message stored whose DELE
      // was not committed (the connection ended before QUIT) is deleted next time, not fetched.
      OPTIONSDELETE = leaveCopy_ ? 0 : 1;
      OPTIONSUSEDONEBEFOREQ = 1;
      OPTIONSDELETEAFTERHOURS = leaveCopy_ ? r.DELETEAFTERHOURS : 0;
      OPTIONSUIDLONEONLY = J_COLLECTMAXKB == 0 && r.OPTIMIZE1 != 0 ? 1 : 0;
      J_OPTIMIZE2 = r.OPTIMIZE2;
      J_NORULES = r.CNORULES;
      J_NORULESSENDTO = r.CNORULESSENDTO.Str();
      J_TRYUSESECONDDELIVEREDTO = r.TRYUSESECONDDELIVEREDTO;
      J_IGNOREDELIVEREDTO = r.IGNOREDELIVEREDTO;
      J_FIRSTUSEDELIVEREDTO = r.FIRSTUSEDELIVEREDTO;
      OPTIONSDONTSAVEATTACHMENTS = OPTIONSDONTSAVEEMBEDS = OPTIONSONLYPROCESSHEADER = 1;
      OPTIONSNEWBATCHEVERYXMESSAGES = r.CUSEBATCH ? r.CBATCHSIZE : 0;
      OPTIONSNEWBATCHEVERYXBYTES = r.CUSEBATCH ? r.CBATCHBYTES : 0;
      accountServer_ = SERVER;
      accountUser_ = USER;
      accountPort_ = PORT;
      break;
    }
  }
  if (!found) return EndOfRun();
  Log("About to download emails from " + SERVER + " : " + USER + " ...");
  if (J_NORULES && !rt::Trim(J_NORULESSENDTO).empty())
    Log("This email account will not use the usual rules, rather email will be delivered to " +
        J_NORULESSENDTO);
  J_TOTALBYTESSAVED = 0;
  serverIP_.clear();
  inAccount_ = true;
  GetMail(mailclient::NET_EMAILDOWNLOAD);
}

void POPClient::EndOfRun() {
  collecting_ = false;
  J_ALLCOLLECTSTOTALBYTES += TOTALBYTESRECEIVED;
  J_ALLCOLLECTSTOTALSAVED += J_TOTALBYTESSAVED;
  if (J_OPTIMIZE2)
    Log("End of Collect. " + KB(TOTALBYTESRECEIVED - J_TOTALBYTESSAVED) + "KB/" +
        KB(TOTALBYTESRECEIVED) +
        "KB (All collects: " + KB(J_ALLCOLLECTSTOTALBYTES - J_ALLCOLLECTSTOTALSAVED) + "KB/" +
        KB(J_ALLCOLLECTSTOTALBYTES) + "KB)");
  else
    Log("End of Collect. " + KB(TOTALBYTESRECEIVED) +
        "KB (All collects: " + KB(J_ALLCOLLECTSTOTALBYTES) + "KB)");
  std::string text = "Last collect - " + LastCollectStamp();
  if (J_COUNTERRORS > 0) text += " with ERRORS";
  text += " (" + std::to_string(J_COUNTDOWNLOADEDMESSAGES);
  if (leaveCopy_) text += " of " + std::to_string(TOTALMESSAGESCOUNT);
  text += " emails";
  if (J_COUNTSKIPMESSAGES > 0) text += ", " + std::to_string(J_COUNTSKIPMESSAGES) + " too big";
  text += ")";
  {
    core::GlobalLock g;
    core::GlobalInfo.LASTCOLLECT = text;
  }
  Status(text);
  Log(text);
  Log("------------------");
  AddSummaryLine(text);
  core::SaveInfo();
  if (hooks.progress) hooks.progress(0, false);
  NotifySendManager(CollectEvent::AllDone);
  core::GlobalEmailCommon().ManageDialUp(core::ES_DUN_COLLECT_DONE, -1, -1, -1);
  if (hooks.runEnded) hooks.runEnded();
}

void POPClient::GetMail(int32_t p_Command) {
  Status("Collecting from " + SERVER + " ...");
  lastHeardMs_ = rt::GetClock().MonoMs();
  J_FIRSTTIME = 1;
  std::string why;
  if (!ReadDoneBefore(why)) {
    ERROR = -1;
    WINSOCKERROR = SSLERROR = 0;
    return ErrorTrap(why, "POPClient.GetMail");
  }
  NetEmailReceive::GetMail(p_Command);
}

void POPClient::LoggedIn() {
  bool post = false;
  {
    core::GlobalLock g;
    post = core::GlobalOptions.SendRelayPOPBeforeSMTP == 1 &&
           rt::EqualNoCase(rt::Trim(core::GlobalOptions.SendRelayPOPBeforeSMTPServer.View()),
                           rt::Trim(SERVER));
  }
  if (post) NotifySendManager(CollectEvent::POPBeforeSMTPDone);
  Log("Downloading list of emails (this can take several moments if you have a lot of incoming "
      "emails)");
  NetEmailReceive::LoggedIn();
}

void POPClient::Process() {
  if (PACKET.PACKETTYPE == net::NET_SimpleDataPacket ||
      PACKET.PACKETTYPE == net::NET_SimpleOpenDone) {
    lastHeardMs_ = rt::GetClock().MonoMs();
    if (hooks.transfer) hooks.transfer();
    if (serverIP_.empty()) serverIP_ = std::string(PACKET.FROMIP.View());
  }
  NetEmailReceive::Process();
}

void POPClient::Send() {
  lastHeardMs_ = rt::GetClock().MonoMs();
  if (hooks.transfer) hooks.transfer();
  NetEmailReceive::Send();
}

void POPClient::TakeEvent(int32_t event, int64_t param) {
  if (event == rt::EVENT_Timer && collecting_) {
    CalcProgress();
    if (hooks.progress) hooks.progress(PROGRESS1000, true);
  } else if (event == ES_Event_TryCollectFromNext) {
    CollectNextAccount();
  } else if (_INITALISED != 0 && event != 0 &&
             event == _CONNECTION.NOTIFYEVENT + net::kNotifyWorkDone) {
    return StoresDone();
  }
  NetEmailReceive::TakeEvent(event, param);
}

void POPClient::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  NetEmailReceive::ErrorTrap(errorStr, functionName);
  // One failure may be reported more than once (an error, then the close it leads to).
  if (!inAccount_) return;
  inAccount_ = false;
  MarkAccountDone();
  if (net::NetCouldNotConnect(ERROR) || net::NetCouldNotConnect(WINSOCKERROR))
    Log("Could not connect to mail server to collect emails.");
  else
    Log("Error collecting emails [" + std::to_string(ERROR) + " : " +
        std::string(rt::Clip(errorStr)) + "]");
  ++J_COUNTERRORS;
  // The copies of the message the session waited for are still being written: the account's
  // next session (this run's or a later one's) must find it remembered, so the run goes on once
  // they are on disk (StoresDone).
  if (StoreUnderWay())
    nextAfterStore_ = true;
  else
    rt::Post(rt::Current(), ES_Event_TryCollectFromNext);
}

size_t POPClient::AccountRow() {
  size_t pos = 0;
  for (const core::POPCollectRecord& r : core::qPOPCollects.Rows()) {
    ++pos;
    if (r.CDONE == 0 && r.CSERVER == accountServer_ && r.CUSER == accountUser_ &&
        uint16_t(r.CPORT > 0 && r.CPORT <= 65535 ? r.CPORT : 110) == accountPort_)
      return pos;
  }
  return 0;
}

void POPClient::MarkAccountDone() {
  core::GlobalLock g;
  if (const size_t pos = AccountRow())
    static_cast<core::POPCollectRecord*>(core::qPOPCollects.Row(pos))->CDONE = 1;
}

void POPClient::Decide(int32_t p_Reason) {
  using namespace mailclient;
  if (OPTIONSUSEDONEBEFOREQ == 1 && DECIDEACTION == NET_DECIDE_DELETEONLY) return;
  if (core::GlobalEmailCommon().E_GracefulCloseCollecting == 1) {
    Log("Doing a gracefully close down...");
    DECIDEACTION = NET_DECIDE_STOP;
    return NetEmailReceive::Decide(p_Reason);
  }
  if (p_Reason == NET_DECIDE_LISTED) {
    J_SKIPTHISMESSAGE = 0;
    if (J_COLLECTMAXKB > 0 && BYTES > int64_t(J_COLLECTMAXKB) * 1024) {
      DECIDEACTION = NET_DECIDE_HEADERFIRST;
      ++J_COUNTSKIPMESSAGES;
      J_SKIPTHISMESSAGE = 1;
    } else {
      DECIDEACTION = J_OPTIMIZE2 ? NET_DECIDE_HEADERFIRST : NET_DECIDE_DOWNLOAD;
    }
    if (J_FIRSTTIME) {
      Log("There are " + std::to_string(TOTALMESSAGESCOUNT) + " messages (" + KB(TOTALBYTESCOUNT) +
          " KB). Downloading...");
      J_FIRSTTIME = 0;
    }
    if (leaveCopy_ && UidLength() > kMaxRememberedUid) {
      // Fetched, it would be fetched again at every run.
      Log("Warning. Email " + std::to_string(MSGNUMBER) + " of " +
          std::to_string(TOTALMESSAGESCOUNT) + " not collected: its unique id is " +
          std::to_string(UidLength()) + " characters long, more than the " +
          std::to_string(kMaxRememberedUid) + " that can be remembered");
      if (J_SKIPTHISMESSAGE) --J_COUNTSKIPMESSAGES;
      J_SKIPTHISMESSAGE = 0;
      DECIDEACTION = NET_DECIDE_SKIP;
    }
    // One copy of its listed size must fit above the reserve before it is fetched (every copy
    // is counted once they are planned; its spool asks again as it grows).
    if (!J_SKIPTHISMESSAGE && DECIDEACTION != NET_DECIDE_SKIP && !core::RoomForCopies(1, BYTES)) {
      LogNoRoom(NofM() + " (" + KB(BYTES) + "KB)", "its copy");
      DECIDEACTION = NET_DECIDE_SKIP;
    }
  } else if (p_Reason == NET_DECIDE_HEADER && J_SKIPTHISMESSAGE) {
    // Left on the server, and not counted as fetched: collected once the limit allows it.
    Log("Warning. Email too large. (" + KB(BYTES) + "KB) From: " + FROM + " Subject: " + SUBJECT +
        " To: " + TOLIST);
    DECIDEACTION = NET_DECIDE_SKIP;
  } else if (p_Reason == NET_DECIDE_HEADER && J_OPTIMIZE2) {
    int32_t reject = 0, type = 0, done = 0;
    rt::Queue<core::FindQueueType> result;
    rt::Queue<core::AutoResponseQueueType> responses;
    const std::string address = FindRecipientsInHeaders(reject, type, done, result, responses);
    if (reject == 0 && result.Records() > 0) {
      DECIDEACTION = NET_DECIDE_DOWNLOAD;
    } else {
      // Nowhere to put it: it stays on the server (not deleted unread).
      Status("Collected " + std::to_string(MSGNUMBER) + " of " +
             std::to_string(TOTALMESSAGESCOUNT));
      J_TOTALBYTESSAVED += BYTES - WHOLEMESSAGELEN;
      TOTALBYTESRECEIVED += BYTES;
      CalcProgress();
      const std::string sizes = " (" + KB(WHOLEMESSAGELEN) + "KB\\" + KB(BYTES) + "KB)  for [" +
                                address + "] from [" + FROM + "]";
      if (reject)
        Log("Rejected email " + std::to_string(MSGNUMBER) + " of " +
            std::to_string(TOTALMESSAGESCOUNT) + sizes + " to [" + TOLIST + "] cc [" + CCLIST +
            "]");
      else
        Log("Warning. Received email " + std::to_string(MSGNUMBER) + " of " +
            std::to_string(TOTALMESSAGESCOUNT) + sizes + " that could not be stored anywhere.");
      DECIDEACTION = NET_DECIDE_SKIP;
    }
  }
  NetEmailReceive::Decide(p_Reason);
}

void POPClient::MessageTooBig(int64_t p_Bytes) {
  ++J_COUNTSKIPMESSAGES;
  Log("Warning. Email too large. (" + KB(p_Bytes) + "KB, listed as " + KB(BYTES) + "KB) Email " +
      std::to_string(MSGNUMBER) + " of " + std::to_string(TOTALMESSAGESCOUNT) +
      " stays on the server");
  NetEmailReceive::MessageTooBig(p_Bytes);
}

void POPClient::_UIDLDone() {
  // Without copies on the server, a message fetched before is still there only because its
  // DELE was not committed: delete it without fetching it again.
  if (!leaveCopy_)
    for (mailclient::Net_EmailsListQType& r : *EMAILSLISTQ)
      if (r._MATCHEDBEFORE && !r._DELETED) r.TODELETE = 1;
  NetEmailReceive::_UIDLDone();
}

std::string POPClient::FindRecipientsInHeaders(int32_t& reject, int32_t& type, int32_t& done,
                                               rt::Queue<core::FindQueueType>& result,
                                               rt::Queue<core::AutoResponseQueueType>& responses) {
  CollectRules rules;
  rules.noRules = J_NORULES;
  rules.noRulesSendTo = J_NORULESSENDTO;
  rules.tryUseSecondDeliveredTo = J_TRYUSESECONDDELIVEREDTO;
  rules.ignoreDeliveredTo = J_IGNOREDELIVEREDTO;
  rules.firstUseDeliveredTo = J_FIRSTUSEDELIVEREDTO;
  bool cut = false;
  std::string tried = server::FindRecipientsInHeaders(
      std::string_view(WHOLEMESSAGE.data(), size_t(WHOLEMESSAGELEN)), TOLIST, CCLIST, rules, reject,
      type, done, result, responses, &cut);
  if (cut)
    Log("Warning. The header of email " + std::to_string(MSGNUMBER) + " of " +
        std::to_string(TOTALMESSAGESCOUNT) + " is longer than " +
        std::to_string(kMaxHeaderRead >> 20) +
        " MB: only its first MB was read for its recipients");
  return tried;
}

bool CollectsFrom(std::string_view server) {
  core::GlobalLock g;
  if (core::GlobalOptions.CollectType != core::kCollectOn) return false;
  for (const core::POPCollectRecord& r : core::qPOPCollects.Rows())
    if (r.CDISABLED == 0 && rt::EqualNoCase(rt::Trim(r.CSERVER.View()), rt::Trim(server)))
      return true;
  return false;
}

}  // namespace server
