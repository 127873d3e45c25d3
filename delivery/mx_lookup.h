// MXLookup: the program's own DNS client. Each delivery worker owns one, on the worker's thread.
//
// Lookup(domain) first asks the DNS cache; on a miss it sends an MX query (recursion desired)
// to the configured DNS servers in order, each over UDP and then over TCP, until one gives a
// usable answer. Every record of that answer goes into the cache and the exchangers are read
// back from it into the worker's mxData. A domain without MX records is reached at its own
// address (RFC 5321 5.1): the same server is then asked for its A records.
//
// Whatever the outcome, the look-up ends by posting Event_WorkerSend to its own thread, exactly
// once per Lookup; J_Result then says how it ended. The worker passes every event of its thread
// to TakeEvent, including its window's EVENT_Timer ticks, which drive the answer time-out
// (J_TimerPeriod hundredths a tick).
//
// An answer is taken only from the server and port asked, with the identification (random for
// each query, as is the UDP source port) and the question sent; anything else on the UDP port
// is logged and dropped while the real answer is still awaited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/stores.h"
#include "delivery/dns_cache.h"
#include "delivery/send_run.h"  // Event_WorkerSend, posted when a look-up has ended
#include "net/netsimple.h"

namespace delivery {

// Lookup's return values.
enum : int32_t { TRQ_DNS_RequestAsync = 1, TRQ_DNS_RequestInCache = 2 };

// ERROR values of the look-up. The last two are final for the message: the worker reports and
// deletes it at once instead of retrying (-2003 and -2004 only move on to the next server).
enum : int32_t {
  ES_ErrorDNSNoData = -2003,
  ES_ErrorDNSTimeout = -2004,
  ES_ErrorDNSNullMX = -2005,        // the domain publishes a null MX: it takes no mail
  ES_ErrorDNSNoSuchDomain = -2006,  // NXDOMAIN, or neither MX nor address records
  // Every DNS server failed earlier in this look-up: none is opened again.
  ES_ErrorDNSServersFailedBefore = 6191,
};

// How the last look-up ended (J_Result).
enum class MXResult : int32_t {
  Pending = 0,
  Found = 1,          // mxData holds at least one server
  ServersFailed = 2,  // no server gave a usable answer: temporary (the worker's -2000)
  NullMX = 3,         // final, ES_ErrorDNSNullMX
  NoSuchDomain = 4,   // final, ES_ErrorDNSNoSuchDomain
};

// Writes one row of the SMTP client log (text, kind ESLOG_*, message id); the owner adds its
// slot number and blank server columns.
using MXLogFn = std::function<void(std::string_view text, int32_t kind, int32_t emailId)>;

class MXLookup : public net::NetSimple {
 public:
  MXLookup();
  ~MXLookup() override;

  std::string J_DNSServer;  // the server being asked (dotted IPv4 for UDP)
  uint16_t J_Port = 53;
  std::string ProtocolStr;  // "UDP" or "TCP"
  std::string J_Query;      // the query as sent (TCP: with its 2-byte length)
  int32_t J_ID = 0;         // local number of the query (the cache's key of its answer)
  uint16_t J_WireID = 0;    // identification on the wire, random
  int32_t J_QType = 15;     // 15 MX, 1 A (the implicit-MX fallback)
  int32_t E_EmailID = 0;
  std::string J_CurrentDomain;
  int32_t J_DidDNSConnect = 0;
  int32_t J_NoneConnected = 0;
  int32_t J_Timer = 1500;  // answer time-out, hundredths
  int32_t J_TimerCount = 0;
  int32_t J_TimerOn = 0;
  int32_t J_TimerPeriod = 100;  // hundredths added per EVENT_Timer tick
  int32_t J_ExpectedLength = 0;
  int32_t J_Length = 0;
  int32_t J_DNSBusy = 0;
  int64_t J_LastTransfer = 0;  // monotonic ms of the last open or data event
  int32_t E_Logging = 1;
  std::string ReplyString;                  // the answer: 2-byte length, then the DNS message
  rt::Queue<ES_qDNSCacheType> qOurDNSData;  // records of the answer being handled
  MXResult J_Result = MXResult::Pending;

  // `mx` is the worker's list to fill; `log` may be empty (no rows written).
  virtual void Init(mxDataType& mx, MXQuireXMLCache& cache, core::QuireXMLDNSServers& servers,
                    MXLogFn log);
  // The base's Init (the library's set-up by mode) stays in view beside this one.
  using net::NetSimple::Init;
  // TRQ_DNS_RequestInCache or TRQ_DNS_RequestAsync; Event_WorkerSend follows in both cases.
  virtual int32_t Lookup(std::string_view domain, int32_t emailId);
  virtual void E_Log(std::string_view text, int32_t kind);

  void Process() override;
  void Send() override;
  void TakeEvent(int32_t event, int64_t param = 0) override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  void ConnectionClosed() override;
  void Kill() override;

 protected:
  virtual void _QueryDNSServer();
  virtual int32_t _Open();
  virtual void _OnceConnected();
  virtual void _ProcessAnswer();
  virtual void _Done();

 private:
  void SetTransport(int32_t udp);
  void BuildQuery();
  void Finish(MXResult result);
  bool ReceiveUdp();
  bool ReceiveTcp();
  void StopConnection();
  void AskForAddress();
  void FillFromAddresses();
  void Fail(int32_t error, std::string_view text, std::string_view fn);
  mxDataType* mx_ = nullptr;
  MXQuireXMLCache* cache_ = nullptr;
  core::QuireXMLDNSServers* servers_ = nullptr;
  MXLogFn log_;
  int32_t udp_ = 1;
  int32_t trapDepth_ = 0;
  bool finished_ = true;
};

}  // namespace delivery
