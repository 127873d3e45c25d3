#include "net/options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "net/callback.h"
#include "net/errors.h"
#include "net/host.h"
#include "net/layer.h"
#include "net/peer_hooks.h"
#include "net/startup.h"
#include "net/state.h"
#include "net/text.h"
#include "net/trace.h"
#include "rt/fixed.h"
#include "rt/lock.h"

namespace net {
namespace {

struct Buffer {
  char* data;
  size_t size;
  std::string_view Text() const { return rt::Clip(std::string_view(data, size)); }
  int32_t Number() const {
    return int32_t(std::strtol(std::string(rt::Trim(Text())).c_str(), nullptr, 10));
  }
  void Put(std::string_view v) const { rt::AssignPadded(data, size, v); }
  void Put(int64_t v) const { Put(std::to_string(v)); }
  void Blank() const { Put(""); }
  void PutBytes(const void* p, size_t n) const { std::memcpy(data, p, std::min(n, size)); }
};

std::string Cut(std::string_view v, size_t n) {
  return std::string(v.substr(0, n));
}

int32_t Clamp(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Used virtual memory of the process, from /proc/self/status (VmSize, kB).
int64_t VirtualSize() {
  std::ifstream f("/proc/self/status");
  std::string key;
  int64_t kb = 0;
  while (f >> key) {
    if (key == "VmSize:") {
      f >> kb;
      return kb * 1024;
    }
    f.ignore(1 << 16, '\n');
  }
  return 0;
}

Net_DLLStatsType Stats() {
  NetState& s = State();
  Net_DLLStatsType st;
  // The bytes are measured: the packets' data as held, and the lists' own entries.
  int64_t out = 0, out_bytes = 0;
  const auto queued = [&](const std::deque<OutPacket>& q) {
    out += int64_t(q.size());
    for (const OutPacket& p : q) out_bytes += int64_t(p.BINDATA.capacity());
  };
  const auto counted = [&](Conn& c) {
    queued(c.out);
    if (c.lane) {
      int32_t items = 0;
      int64_t bytes = 0;
      LaneQueued(*c.lane, items, bytes);
      out += items;
      out_bytes += bytes;
    }
  };
  for (auto& [id, c] : s.clients) counted(c);
  for (auto& [id, c] : s.conns) counted(c);
  st.QSIMPLECLIENTSOCKETS_SIZE = Clamp(int64_t(s.clients.size()));
  st.QSIMPLECLIENTSOCKETS_BYTES =
      Clamp(int64_t(s.clients.size()) * int64_t(sizeof(s.clients.begin()->second)));
  st.QSIMPLRIZAVUDLISTENINGPORTS_SIZE = Clamp(int64_t(s.ports.size()));
  st.QSIMPLRIZAVUDLISTENINGPORTS_BYTES =
      Clamp(int64_t(s.ports.size()) * int64_t(sizeof(s.ports.begin()->second)));
  st.QSIMPLRIZAVUDCONNECTIONS_SIZE = Clamp(int64_t(s.conns.size()));
  st.QSIMPLRIZAVUDCONNECTIONS_BYTES =
      Clamp(int64_t(s.conns.size()) * int64_t(sizeof(s.conns.begin()->second)));
  st.QSIMPLEOUTDATA_SIZE = Clamp(out);
  st.QSIMPLEOUTDATA_BYTES = Clamp(out_bytes);
  st.QSIMPLEOUTLIST_SIZE = Clamp(out);
  st.QSIMPLEOUTLIST_BYTES = Clamp(out * int64_t(sizeof(OutPacket)));
  st.QSIMPLEINDATA_SIZE = Clamp(int64_t(s.in.Size()));
  st.QSIMPLEINDATA_BYTES = Clamp(s.in.Bytes());
  // The counters are 64-bit; the record's LONGs stop at their largest value.
  st.ALLBYTESSENT = Clamp(s.allBytesSent + LaneBytesSent());
  st.ALLBYTESRECEIVED = Clamp(s.allBytesReceived + LaneBytesReceived());
  // In kilobytes: a process of today passes 2 GB, the most a LONG holds in bytes.
  st.ALLVIRTUALSIZE = Clamp(VirtualSize() / 1024);
  return st;
}

void ReloadCountdowns() {
  NetState& s = State();
  const int32_t general = s.recovery.GENERALTIMER > 0 ? s.recovery.GENERALTIMER : 100;
  NetAutoResetInactiveCountdown(1);
  NetAutoResetResendCountdown();
  s.mediumCountdown = s.recovery.MEDIUMTIMERINTERVAL / general + 1;
  s.longCountdown = s.recovery.LONGTIMERINTERVAL / general + 1;
}

// The machine's addresses as one text, whole addresses only, at most 255 characters.
std::string AddressList() {
  std::string list;
  for (uint32_t ip : NetHostIPs()) {
    if (list.size() > 255) break;
    if (!list.empty()) list += ' ';
    list += Dotted(ip);
  }
  return CutAddressList(list);
}

int32_t NotActive(const Buffer& v, const char* name) {
  NetLog(NET_LogError, "NetOptions", name, " : Error - DLL Not Active");
  v.Blank();
  return NETERR_NotActive;
}

int32_t ActiveRefused(const char* name) {
  NetLog(NET_LogError, "NetOptions", name,
         " : Error - DLL is active, you can't change this when the DLL is active.");
  return -2;
}

}  // namespace

int32_t NetOptions(int32_t option, char* p_Value, size_t size) {
  rt::LockGuard lock(92);
  const Buffer v{p_Value, size};
  NetState& s = State();
  NetAutoSettings& a = NetAuto();
  NetIdentity& id = NetMachineIdentity();
  const bool active = s.open != 0;
  switch (option) {
    case 10:
      if (active) return -2;
      a.netName = Cut(v.Text(), 80);
      return 0;
    case 11:
      if (!active) return NotActive(v, "NET:GETNETNAME");
      v.Put(a.netName);
      return 0;
    case 12: {
      int32_t result = 0;
      if (!active) result = GetOurHostNameAndIP(1);
      if (NetHostName().empty()) {
        NetLog(NET_LogError, "NetOptions",
               "NET:GETHOSTNAME : Error - DLL Not Active - Could not get HostName");
        v.Blank();
        return NETERR_NotActive;
      }
      v.Put(NetHostName());
      return result;
    }
    case 13: {
      if (!active) {
        if (const int32_t r = LoadCallBackWindow()) {
          NetLog(NET_LogError, "NetOptions",
                 "(NET:GETHOSTIPLIST) Error. LoadCallBackWindow returned ", r);
          return NotActive(v, "NET:GETHOSTIPLIST");
        }
      }
      const int32_t result = GetOurHostNameAndIP(1);
      v.Put(AddressList());
      return result;
    }
    case 14:
      if (active) return ActiveRefused("NET:SETDGPORT");
      a.dgPort = uint16_t(v.Number());
      return 0;
    case 15:
      v.Put(a.dgPort);
      return 0;
    case 16:
      v.Put(a.sPort);
      return 0;
    case 17:
      if (active) return ActiveRefused("NET:SETSPORT");
      a.sPort = uint16_t(v.Number());
      return 0;
    case 18:
      v.Put(a.maxInstances);
      return 0;
    case 19:
      a.maxInstances = v.Number();
      if (active)
        NetLog(NET_LogError, "NetOptions",
               "NET:SETMAXINSTANCES : Warning - DLL is active, it's better to change this before "
               "the DLL becomes active.");
      return 0;
    case 20:
      if (v.Text().empty()) TraceSwitches().ordinary = 0;
      return 0;
    case 21:
      TraceSwitches().detailed = v.Number();
      if (v.Number() != 0)
        NetDLLLog("Log All (/netdlllogall) option on", "NetOptions", NET_LogError);
      return 0;
    case 22:
      v.Put(a.backProtocol);
      return 0;
    case 23:
      // Was a message box; a box must never stop the library (it holds the lock here).
      NetLog(NET_LogError, "NetOptions", "Warning - Changing the back protocol!!!");
      NetLog(NET_LogError, "NetOptions",
             "Changing the Back Protocol is not supported in this version of the Wirelace DLL");
      a.backProtocol = v.Number();
      return 0;
    case 24:
      if (active) return ActiveRefused("NET:SETSOCKVERSION");
      id.askedVersion = v.Number();
      return 0;
    case 25:
      if (!active) return NotActive(v, "NET:GETSINSTANCE");
      v.Put(a.sInstance);
      return 0;
    case 26:
      if (!active) return NotActive(v, "NET:GETDGINSTANCE");
      v.Put(a.dgInstance);
      return 0;
    case 27:
      TraceSwitches().errorsOnly = v.Number();
      if (v.Number() != 0) {
        TraceSwitches().ordinary = 0;
        TraceSwitches().detailed = 0;
        NetDLLLog("======== DLL Logging : Errors only (/netdlllogerrors) option on ========",
                  "NetOptions", NET_LogError);
      }
      return 0;
    case 28:
      v.Put(s.recovery.INACTIVESERVICESTIMERMIN);
      return 0;
    case 29:
      s.recovery.INACTIVESERVICESTIMERMIN = v.Number();
      NetLog(NET_LogInfo, "NetOptions", "Attention. NET:SETINACTIVESERVICETIMER : Set to ",
             s.recovery.INACTIVESERVICESTIMERMIN);
      return 0;
    case 30: {
      const Net_DLLStatsType st = Stats();
      v.PutBytes(&st, sizeof st);
      return 0;
    }
    case 31:
      v.Put(kNetDLLVersion);
      return 0;
    case 32: {
      char guid[16];
      std::memcpy(guid, &id.GUID1, 4);
      std::memcpy(guid + 4, &id.GUID2, 4);
      std::memcpy(guid + 8, &id.RUNID, 4);
      std::memcpy(guid + 12, &a.sPort, 2);
      std::memcpy(guid + 14, &a.dgPort, 2);
      v.PutBytes(guid, sizeof guid);
      return 0;
    }
    case 33:
      v.Put(id.description);
      return 0;
    case 34:
      id.description = Cut(v.Text(), 80);
      NetStoreDescription(id.description);
      return 0;
    case 35:
      id.description = Cut(v.Text(), 80);
      return 0;
    case 36:
    case 37: {
      // Two LONGs in: socket and SockID. A shorter buffer is refused, not over-read.
      if (size < 8) return NETERR_InvalidStructureSize;
      int32_t socket, sockid, packets;
      int64_t bytes;
      std::memcpy(&socket, p_Value, 4);
      std::memcpy(&sockid, p_Value + 4, 4);
      NetSimpleOutgoing(socket, sockid, packets, bytes);
      std::memcpy(p_Value + 4, &packets, 4);
      if (option == 37) {
        const int32_t b = Clamp(bytes);
        std::memcpy(p_Value, &b, 4);
      }
      return 0;
    }
    case 38:
      v.Put(a.oneCharSetting);
      return 0;
    case 39:
      a.oneCharSetting = Cut(v.Text(), 1);
      return 0;
    case 40:
      a.key = Cut(v.Text(), 24);
      return 0;
    case 41:
      v.Put(s.recovery.RESEND_CLOSECONNETIONBEFORERESEND);
      return 0;
    case 42:
      s.recovery.RESEND_CLOSECONNETIONBEFORERESEND = v.Number();
      return 0;
    case 43:
      v.Put(s.recovery.RESEND_ONLYSENDIFHOSTACTIVE);
      return 0;
    case 44:
      s.recovery.RESEND_ONLYSENDIFHOSTACTIVE = v.Number();
      return 0;
    case 45: {
      if (RunTimeLoadProcedures_IPHelper() != 0) {
        v.Blank();
        NetLog(NET_LogError, "NetOptions",
               "NET:GETDNSList : Error - Could not load procedures. Needs IE 5.01 or higher.");
        return NETERR_RunTimeLoad;
      }
      std::vector<std::string> servers;
      if (!NetDnsServers(servers)) {
        NetLog(NET_LogError, "NetOptions",
               "NET:GETDNSList : Error - WinAPI call returned unexpected value");
        return 0;
      }
      std::string list;
      for (auto& sv : servers) {
        if (!list.empty()) list += ',';
        list += sv;
      }
      v.Put(list);
      NetLog(NET_LogInfo, "NetOptions", "DNS List = ", list);
      return 0;
    }
    case 47: {
      NetLog(NET_LogError, "NetOptions", "Warning. NET:SETRECOVERYOPTIONS - Use with caution!!");
      if (size < sizeof(Net_RecoveryOptionsType)) return NETERR_InvalidStructureSize;
      std::memcpy(&s.recovery, p_Value, sizeof(Net_RecoveryOptionsType));
      ReloadCountdowns();
      return 0;
    }
    case 48:
      a.listenIp = Cut(v.Text(), 128);
      NetLog(NET_LogInfo, "NetOptions", "NET:SETNETAUTOLISTENINGPORTIP - Setting IP address to ",
             a.listenIp);
      return 0;
    case 49:
      a.broadcastFlag = v.Number();
      return 0;
    case 50:
      s.serviceMode = 1;
      return 0;
    case 80:
      if (!active) return NotActive(v, "NET:DNSLOOKUP");
      v.Put(DNSblocking(std::string(v.Text())));
      return 0;
    default:
      return 0;
  }
}

int32_t NetOptions(int32_t option, std::string& p_Value) {
  return NetOptions(option, p_Value.data(), p_Value.size());
}

std::string NetGetHostName() {
  std::string v(80, ' ');
  NetOptions(12, v);
  return std::string(rt::Clip(v));
}

std::string NetGetHostIPList() {
  std::string v(1024, ' ');
  NetOptions(13, v);
  return std::string(rt::Clip(v));
}

std::string NetGetDNSList() {
  std::string v(1024, ' ');
  NetOptions(45, v);
  return std::string(rt::Clip(v));
}

Net_DLLStatsType NetGetDLLStats() {
  Net_DLLStatsType st;
  NetOptions(30, reinterpret_cast<char*>(&st), sizeof st);
  return st;
}

int32_t NetSetRecoveryOptions(const Net_RecoveryOptionsType& r) {
  Net_RecoveryOptionsType copy = r;
  return NetOptions(47, reinterpret_cast<char*>(&copy), sizeof copy);
}

Net_RecoveryOptionsType NetGetRecoveryOptions() {
  rt::LockGuard lock(92);
  return State().recovery;
}

}  // namespace net
