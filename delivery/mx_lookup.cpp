#include "delivery/mx_lookup.h"

#include <sys/random.h>

#include <random>

#include "core/lock.h"
#include "core/options.h"
#include "core/status_records.h"
#include "delivery/dns_message.h"
#include "net/errors.h"
#include "net/text.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/fixed.h"

namespace delivery {

namespace {

// A fresh identification from the kernel's generator; the steady clock mixed into a seeded one
// only when that fails.
uint16_t RandomId() {
  uint16_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == ssize_t(sizeof v)) return v;
  static thread_local std::mt19937 gen(std::random_device{}());
  return uint16_t(gen());
}

std::string Be16(size_t n) {
  return {char((n >> 8) & 0xFF), char(n & 0xFF)};
}

}  // namespace

MXLookup::MXLookup() {
  J_Port = 53;
  SUPPRESSERRORMSG = 1;
  E_Logging = 1;
}

MXLookup::~MXLookup() = default;

void MXLookup::Init(mxDataType& mx, MXQuireXMLCache& cache, core::QuireXMLDNSServers& servers,
                    MXLogFn log) {
  mx_ = &mx;
  cache_ = &cache;
  servers_ = &servers;
  log_ = std::move(log);
  NetSimple::Init(net::NET_SimpleClient);
}

void MXLookup::E_Log(std::string_view text, int32_t kind) {
  if (E_Logging == 1 && log_) log_(text, kind, E_EmailID);
}

int32_t MXLookup::Lookup(std::string_view domain, int32_t emailId) {
  // Whatever an earlier look-up of this object still had open is dropped first.
  J_TimerOn = 0;
  J_DNSBusy = 0;
  StopConnection();
  J_CurrentDomain = std::string(rt::Clip(domain));
  E_EmailID = emailId;
  J_Result = MXResult::Pending;
  J_QType = DNS_TypeMX;
  finished_ = false;
  mx_->Domain = J_CurrentDomain;
  mx_->dnsDone = 0;
  const int32_t found = cache_->Lookup(J_CurrentDomain, emailId, *mx_);
  if (found != MXCache_Nothing) {
    E_Log("+++ Data found in Cache.", core::ESLOG_TextOnly);
    Finish(found == MXCache_Found ? MXResult::Found : MXResult::NullMX);
    return TRQ_DNS_RequestInCache;
  }
  E_Log("+++ Data not found in Cache.", core::ESLOG_TextOnly);
  _QueryDNSServer();
  return TRQ_DNS_RequestAsync;
}

void MXLookup::SetTransport(int32_t udp) {
  udp_ = udp;
  ProtocolStr = udp == 1 ? "UDP" : "TCP";
}

void MXLookup::_QueryDNSServer() {
  int32_t udp = 1;
  J_DNSServer = servers_->GetFirstDNSServer(udp);
  SetTransport(udp);
  int32_t timeout = 15, open_timeout = 1000;
  {
    core::GlobalLock g;
    timeout = core::GlobalOptions.DNSTimeOut;
    open_timeout = core::GlobalOptions.SendAsyncOpenTimeout;
  }
  ASYNCOPENUSE = 1;
  ASYNCOPENTIMEOUT = open_timeout;
  INACTIVETIMEOUT = timeout * 200;
  J_Timer = timeout * 100;
  J_DidDNSConnect = 0;
  if (J_DNSServer.empty()) {
    E_Log(
        "Warning. Previous Error while connecting to DNS server will cause the DNS open bit to "
        "be bipassed for lookup [" +
            J_CurrentDomain + "]",
        core::ESLOG_TextOnly);
    ERROR = ES_ErrorDNSServersFailedBefore;
    ErrorTrap("Bipass opening connection to DNS as it failed before", "MXLookup._QueryDNSServer");
    return;
  }
  J_NoneConnected = 1;
  _Open();
}

void MXLookup::BuildQuery() {
  J_ID = cache_->GetNextDNSID();
  J_WireID = RandomId();
  J_Query = DnsQuery(J_CurrentDomain, J_WireID, J_QType, udp_ == 0);
}

int32_t MXLookup::_Open() {
  // Each try is a new query: a new local number, identification and (UDP) port, framed for
  // the transport it goes over.
  BuildQuery();
  if (J_Query.empty()) {
    E_Log("Error! DNS Query Domain is not a valid name [" + J_CurrentDomain + "]",
          core::ESLog_Error);
    Finish(MXResult::NoSuchDomain);
    return 0;
  }
  const std::string where = "[" + ProtocolStr + " " + J_DNSServer + ":" + std::to_string(J_Port) +
                            "] to lookup [" + J_CurrentDomain + "]";
  ++trapDepth_;  // the open's own error reports only record; the outcome is judged below
  if (udp_ == 1) {
    _CONNECTION.MODE = net::NET_SimplrIzavud;
    _CONNECTION.UDPMODE = 1;
    for (int i = 0; i < 7; ++i) {
      Open("", 0);
      if (ERROR == 0) break;
    }
  } else {
    _CONNECTION.MODE = net::NET_SimpleClient;
    _CONNECTION.UDPMODE = 0;
    Open(J_DNSServer, J_Port);
  }
  --trapDepth_;
  J_LastTransfer = rt::GetClock().MonoMs();
  if (ERROR != 0) {
    E_Log((udp_ == 1 ? "Could not create a listening UDP Port to talk to DNS Server "
                     : "Could not open connection to DNS Server ") +
              where,
          core::ESLOG_Info);
    ErrorTrap(udp_ == 1 ? "Could not create a listening UDP Port" : "Could not open connection",
              "MXLookup._Open");
    return 0;
  }
  if (udp_ == 1) _OnceConnected();
  return 0;
}

void MXLookup::_OnceConnected() {
  DONTERRORTRAPINSENDIFCONNECTIONCLOSED = 1;
  J_DidDNSConnect = 1;
  if (udp_ == 1 && !net::ParseDotted(J_DNSServer)) {
    // The answer is matched by its sender's address: a name cannot be asked over UDP.
    ERROR = 0;
    ErrorTrap("The DNS server is not a dotted address", "MXLookup._OnceConnected");
    return;
  }
  PACKET.Clear(true);
  if (udp_ == 1) {
    PACKET.TOIP = J_DNSServer;
    PACKET.UDPTOPORT = J_Port;
  }
  PACKET.SetData(J_Query);
  ++trapDepth_;
  Send();
  --trapDepth_;
  if (ERROR != 0) {
    ErrorTrap("Could not send data to DNS Server", "MXLookup._OnceConnected");
    return;
  }
  J_TimerOn = 1;
  J_TimerCount = 0;
  J_DNSBusy = 1;
  J_Length = 0;
  J_ExpectedLength = 0;
  ReplyString.clear();
}

void MXLookup::Send() {
  J_LastTransfer = rt::GetClock().MonoMs();
  NetSimple::Send();
}

// The answer belongs to the query: our identification, a response, and (when the server kept
// the question) the one question we asked.
static bool Matches(std::string_view msg, uint16_t id, std::string_view domain, int32_t qtype) {
  DnsHeader h;
  if (!DnsReadHeader(msg, h) || h.id != id || h.qr != 1) return false;
  if (h.qdCount == 0) return h.tc == 1 || h.rcode != 0;
  if (h.qdCount != 1) return false;
  size_t p = kDnsHeaderSize;
  std::string name, error;
  if (!DnsReadName(msg, p, name, error) || p + 4 > msg.size()) return false;
  const int32_t type = (uint8_t(msg[p]) << 8) | uint8_t(msg[p + 1]);
  const int32_t cls = (uint8_t(msg[p + 2]) << 8) | uint8_t(msg[p + 3]);
  return DnsSameName(name, domain) && type == qtype && cls == DNS_ClassIN;
}

void MXLookup::Process() {
  switch (PACKET.PACKETTYPE) {
    case net::NET_SimpleOpenDone:
      J_LastTransfer = rt::GetClock().MonoMs();
      _OnceConnected();
      return;
    case net::NET_SimpleDataPacket:
      break;
    default:
      return;  // the idle notice among them: the answer timer decides
  }
  J_LastTransfer = rt::GetClock().MonoMs();
  if (J_DNSBusy != 1) {
    StopConnection();
    ERROR = net::NETERR_CorruptPacket;
    ErrorTrap("Received data, but did not ask for it", "DNS.Process");
    return;
  }
  if (PACKET.BINDATALEN <= 0) return;
  if (udp_ == 1)
    ReceiveUdp();
  else
    ReceiveTcp();
}

bool MXLookup::ReceiveUdp() {
  const std::string_view data = PACKET.Data();
  const std::string from = PACKET.FROMIP.Str();
  if (from != J_DNSServer || PACKET.UDPFROMPORT != J_Port) {
    E_Log("Warning. DNS answer from an unexpected sender [" + from + ":" +
              std::to_string(PACKET.UDPFROMPORT) + "] was dropped.",
          core::ESLog_Warning);
    return false;
  }
  if (data.size() < 13) {
    E_Log("Error - UDP DNS returned a packet that was too short.", core::ESLog_Error);
    return false;
  }
  if (!Matches(data, J_WireID, J_CurrentDomain, J_QType)) {
    E_Log("Warning. DNS answer that does not match the query for [" + J_CurrentDomain +
              "] was dropped.",
          core::ESLog_Warning);
    return false;
  }
  ReplyString = Be16(data.size()) + std::string(data);
  J_Length = int32_t(data.size());
  StopConnection();
  _ProcessAnswer();
  return true;
}

bool MXLookup::ReceiveTcp() {
  const std::string_view data = PACKET.Data();
  const size_t room = 2 + kDnsMaxMessage - ReplyString.size();
  ReplyString.append(data.substr(0, std::min(room, data.size())));
  if (J_ExpectedLength == 0 && ReplyString.size() >= 2) {
    J_ExpectedLength = (uint8_t(ReplyString[0]) << 8) | uint8_t(ReplyString[1]);
    if (J_ExpectedLength == 0) {
      ERROR = 0;
      ErrorTrap("Packet of length 0 received", "DNS.ProcessAnswer");
      return false;
    }
  }
  if (J_ExpectedLength == 0 || ReplyString.size() < size_t(2 + J_ExpectedLength)) return false;
  ReplyString.resize(size_t(2 + J_ExpectedLength));
  J_Length = J_ExpectedLength;
  if (!Matches(std::string_view(ReplyString).substr(2), J_WireID, J_CurrentDomain, J_QType)) {
    ERROR = 0;
    ErrorTrap("The DNS answer does not match the query", "DNS.ProcessAnswer");
    return false;
  }
  StopConnection();
  _ProcessAnswer();
  return true;
}

void MXLookup::ConnectionClosed() {
  // A TCP server that hangs up before its whole answer has failed: no need to wait for the
  // answer timer.
  if (J_DNSBusy != 1 || udp_ == 1) return;
  ERROR = net::NETERR_ConnectionGone;
  ErrorTrap("The DNS server closed the connection before its answer", "DNS.ConnectionClosed");
}

void MXLookup::_ProcessAnswer() {
  J_TimerOn = 0;
  J_DNSBusy = 0;
  if (J_Length == 0) {
    ERROR = 0;
    ErrorTrap("Packet of length 0 received", "DNS.ProcessAnswer");
    return;
  }
  const auto seconds = int32_t(rt::SecondsSince2000(rt::Today(), rt::ClockTime()));
  DnsHeader h;
  std::string error;
  const DnsParse r = DnsParseAnswer(std::string_view(ReplyString).substr(2, size_t(J_Length)),
                                    seconds, J_ID, qOurDNSData, h, error);
  if (r != DnsParse::Ok) {
    ERROR = r == DnsParse::Truncated ? net::NETERR_CorruptPacket : 0;
    if (r == DnsParse::BadName) E_Log(error, core::ESLog_Error);
    ErrorTrap(error, "DNS.ProcessAnswer");
    return;
  }
  const std::string server = "DNS Server (" + ProtocolStr + " " + J_DNSServer + ")";
  for (const ES_qDNSCacheType& rec : qOurDNSData.Rows()) {
    if (rec.Question == 1 || rec.Class != DNS_ClassIN) continue;
    if (rec.Type == DNS_TypeMX)
      E_Log(server + " returned MX [" + rec.MX_Exchange.Str() + "] for " + rec.DomainName.Str(),
            core::ESLOG_TextOnly);
    else if (rec.Type != DNS_TypeA && rec.Type != DNS_TypeNS && rec.Type != DNS_TypeCNAME &&
             rec.Type != DNS_TypeSOA)
      E_Log("Error! DNS - no code for reply class = " + std::to_string(rec.Type),
            core::ESLOG_TextOnly);
  }
  if (h.rcode == DNS_RcodeNXDomain) {
    E_Log(server + " says that " + J_CurrentDomain + " does not exist.", core::ESLog_Warning);
    Finish(MXResult::NoSuchDomain);
    return;
  }
  if (h.rcode != DNS_RcodeOK) {
    ERROR = ES_ErrorDNSNoData;
    ErrorTrap(server + " answered with response code " + std::to_string(h.rcode),
              "DNS.ProcessAnswer");
    return;
  }
  _Done();
}

void MXLookup::_Done() {
  cache_->AddToCache(qOurDNSData);
  if (J_QType == DNS_TypeA) {
    FillFromAddresses();
    return;
  }
  const int32_t found = cache_->Lookup(J_CurrentDomain, E_EmailID, *mx_);
  if (found == MXCache_Found) {
    J_TimerOn = 0;
    E_Log("Stored and Found DNS data for " + J_CurrentDomain, core::ESLOG_TextOnly);
    Finish(MXResult::Found);
  } else if (found == MXCache_NullMX) {
    E_Log("DNS Server (" + ProtocolStr + " " + J_DNSServer + ") says that " + J_CurrentDomain +
              " accepts no mail (null MX).",
          core::ESLog_Warning);
    Finish(MXResult::NullMX);
  } else {
    AskForAddress();
  }
}

// No MX records: the domain itself is the exchanger (RFC 5321 5.1), at its A records.
void MXLookup::AskForAddress() {
  E_Log("+++ No MX records for " + J_CurrentDomain + ". Asking the same server for its address.",
        core::ESLOG_TextOnly);
  J_QType = DNS_TypeA;
  _Open();
}

void MXLookup::FillFromAddresses() {
  // The names that stand for the domain: itself and where the answer's CNAME records lead.
  std::vector<std::string> names{J_CurrentDomain};
  for (size_t hop = 0; hop < 8; ++hop) {
    const auto& rows = qOurDNSData.Rows();
    auto next = std::find_if(rows.begin(), rows.end(), [&](const ES_qDNSCacheType& r) {
      return r.Answer == 1 && r.Type == DNS_TypeCNAME &&
             DnsSameName(r.DomainName.View(), names.back());
    });
    if (next == rows.end()) break;
    names.push_back(next->CNAME.Str());
  }
  mx_->ServerCount = 0;
  for (const ES_qDNSCacheType& r : qOurDNSData.Rows()) {
    if (r.Answer != 1 || r.Type != DNS_TypeA || r.Class != DNS_ClassIN) continue;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return DnsSameName(r.DomainName.View(), n); }))
      continue;
    if (mx_->ServerCount >= TRQ_DNS_MaxMXServers) break;
    const int n = ++mx_->ServerCount;
    mx_->ServerAt(n) = J_CurrentDomain;
    mx_->ServerIPAt(n) = r.A_IPStr.View();
    mx_->ServerStatusAt(n) = 0;
  }
  if (mx_->ServerCount > 0) {
    E_Log("Stored and Found DNS data for " + J_CurrentDomain, core::ESLOG_TextOnly);
    Finish(MXResult::Found);
    return;
  }
  E_Log("DNS Server (" + ProtocolStr + " " + J_DNSServer +
            ") has neither MX nor address records for " + J_CurrentDomain,
        core::ESLog_Warning);
  Finish(MXResult::NoSuchDomain);
}

void MXLookup::StopConnection() {
  const int32_t error = ERROR;
  ++trapDepth_;
  if (OPENFLAG != 0 || ASYNCOPENBUSY != 0) Abort();
  --trapDepth_;
  ERROR = error;
}

void MXLookup::Finish(MXResult result) {
  J_Result = result;
  J_TimerOn = 0;
  J_DNSBusy = 0;
  StopConnection();
  if (result != MXResult::Found) mx_->ServerCount = 0;
  if (finished_) return;
  finished_ = true;
  mx_->dnsDone = 1;
  rt::Post(_CONNECTION.NOTIFYTHREAD, Event_WorkerSend);
}

void MXLookup::TakeEvent(int32_t event, int64_t param) {
  NetSimple::TakeEvent(event, param);
  if (event != rt::EVENT_Timer || J_TimerOn != 1) return;
  J_TimerCount += J_TimerPeriod;
  if (J_TimerCount < J_Timer) return;
  StopConnection();
  ERROR = ES_ErrorDNSTimeout;
  ErrorTrap(ProtocolStr + " DNS Timeout", "DNS.TakeEvent");
}

void MXLookup::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  if (trapDepth_ > 0 || finished_) {
    NetSimple::ErrorTrap(errorStr, functionName);
    return;
  }
  std::string suffix;
  // The refused or failed connect's own reason.
  if (PACKET.PACKETTYPE == net::NET_SimpleOpenFailed &&
      (ERROR == net::NETERR_WinSock || ERROR == net::NETERR_OpenFailed) && WINSOCKERROR != 0)
    suffix = " [Could not connect : " + std::to_string(WINSOCKERROR) + " " +
             net::LinuxWords(WINSOCKERROR) + "]";
  NetSimple::ErrorTrap(errorStr, functionName);
  J_TimerOn = 0;
  J_DNSBusy = 0;
  StopConnection();
  const std::string server = "(" + ProtocolStr + " " + J_DNSServer + ")";
  switch (ERROR) {
    case net::NETERR_OpenFailed:
    case net::NETERR_ConnectionGone:
      E_Log("DNS Server " + server + " not available. " + suffix, core::ESLog_Warning);
      break;
    case net::NETERR_IdleClosed:
      E_Log(
          "DNS Server " + server + " idle timeout. It did not have any data for " + J_CurrentDomain,
          core::ESLog_Warning);
      break;
    case ES_ErrorDNSNoData:
      E_Log("DNS Server " + server + " responded, but did not have any data for " + J_CurrentDomain,
            core::ESLog_Warning);
      break;
    case ES_ErrorDNSTimeout:
      E_Log("DNS Server " + server + " timeout (" + std::to_string(J_TimerCount / 100) +
                "s). It did not have any data for " + J_CurrentDomain,
            core::ESLog_Warning);
      break;
    default:
      E_Log("DNS Server Error " + server + " [Error: " + std::to_string(ERROR) + " " +
                std::string(rt::Clip(errorStr)) + "]",
            core::ESLog_Error);
  }
  int32_t udp = udp_;
  J_DNSServer = servers_->GetNextDNSServer(J_DNSServer, udp);
  SetTransport(udp);
  if (!J_DNSServer.empty()) {
    _Open();
    return;
  }
  E_Log("No more DNS Servers to try.", core::ESLog_Warning);
  E_Log("MXLookup.ErrorTrap There was no DNS Data for " + J_CurrentDomain, core::ESLOG_TextOnly);
  Finish(MXResult::ServersFailed);
}

void MXLookup::Kill() {
  J_TimerOn = 0;
  finished_ = true;
  NetSimple::Kill();
}

}  // namespace delivery
