#include "net/trace.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "net/host.h"
#include "net/state.h"
#include "rt/fixed.h"
#include "rt/lock.h"
#include "rt/mutex.h"
#include "rt/switches.h"
#include "rt/thread.h"
#include "rt/trace.h"

namespace net {
namespace {

struct StartupLines {
  rt::Mutex m{rt::LockRank::kLeaf, "the networking core's start-up lines"};
  std::vector<std::string> pending;  // not yet replayed
  std::vector<std::string> all;      // every line, for NetStartupLines
  bool bannerWritten = false;
};

StartupLines& Lines() {
  static StartupLines* l = new StartupLines;
  return *l;
}

bool Has(std::string_view sw) {
  return rt::ProgramSwitches().Has(sw, rt::SwitchMatch::Exact);
}

void WriteBanner() {
  NetOutputDebugString(NetBannerRule());
  NetOutputDebugString(Cat("[NetDLL] Using Wirelace DLL version = ", kNetDLLVersion,
                           " in application ", NetProgramPathUpper(),
                           " : Wirelace DLL Logging turned On "));
  NetOutputDebugString(Cat("[NetDLL] NetDLL Info: NetDLL:CompatableVersion = ", 12,
                           " Net:MaxBinData = ", 16384, " MaxDataPacketSize = ", 16732,
                           " MaxICanDoPacketSize =  ", 1252, " MaxAckPacketSize = ", 9060,
                           " PacketInfoLen = ", 24, " ICanDoHeaderLen = ", 68,
                           " DataHeaderLen = ", 108, " AckHeaderLen = ", 60, " AckDataLen = ", 9,
                           " MaxAcksInPackets = ", 1000, " Size(Net:PacketType) = ", 16956,
                           " Size(Net:PublicServicesQType) = ", 596,
                           " Size(Net:ServiceType) = ", 348, " Size(Net:RemoteType) = ", 148));
}

}  // namespace

NetTraceSwitches& TraceSwitches() {
  static NetTraceSwitches* s = new NetTraceSwitches;
  return *s;
}

void NetDLLLog(std::string_view text, std::string_view function, int32_t level) {
  if (!NetLogWrites(level)) return;
  std::string line;
  line.reserve(text.size() + function.size() + 32);
  line += "[NetDLL] [";
  line += std::to_string(rt::Current());
  line += "] ";
  line += rt::Clip(function);
  line += "() : ";
  line += rt::Clip(text);
  rt::TraceLine(line);
}

int32_t NetOutputDebugString(std::string_view s) {
  rt::TraceLine(s);
  return 0;
}

void NetExpandTraceSwitches() {
  if (Has("/netnolog")) return;
  std::vector<std::string> args = rt::ProgramSwitches().Args();
  const size_t before = args.size();
  auto add = [&](std::initializer_list<const char*> words) {
    for (const char* w : words) args.emplace_back(w);
  };
  if (Has("/netall")) add({"/netdebugtrace", "/netdlllogall", "/wirelacelog"});
  if (Has("/neterrors")) add({"/netdebugtrace", "/netdlllogerrors", "/wirelacelogerrors"});
  if (args.size() != before) rt::SetProgramSwitches(rt::Switches(std::move(args)));
}

int32_t NetTurnOnLogging() {
  rt::LockGuard lock(94);
  if (Has("/netnolog")) return 0;
  auto& sw = TraceSwitches();
  if (Has("/netdlllog")) sw.ordinary = 1;
  if (Has("/netdlllogerrors")) {
    sw.errorsOnly = 1;
    sw.ordinary = 0;
    sw.detailed = 0;
    NetDLLLog("======== DLL Logging : Errors only (/netdlllogerrors) option on ========",
              "NetTurnOnLogging", NET_LogError);
  }
  if (Has("/netdlllogall")) {
    sw.detailed = 1;
    NetDLLLog("Log All (/netdlllogall) option on", "NetTurnOnLogging", NET_LogError);
  }
  if (!sw.ordinary) return 0;
  std::vector<std::string> replay;
  bool banner = false;
  {
    rt::MutexGuard g(Lines().m);
    banner = !Lines().bannerWritten;
    Lines().bannerWritten = true;
    replay.swap(Lines().pending);
  }
  if (banner) WriteBanner();
  for (auto& l : replay) NetOutputDebugString("[NetDLL]  [Past Info] " + l);
  if (State().layerStarted) GetOurHostNameAndIP(0);
  return 0;
}

void NetAddStartupLine(std::string line) {
  if (line.size() > 1024) line.resize(1024);
  if (TraceSwitches().ordinary) NetOutputDebugString("[NetDLL] " + line);
  rt::MutexGuard g(Lines().m);
  Lines().all.push_back(line);
  if (!TraceSwitches().ordinary) Lines().pending.push_back(std::move(line));
}

std::vector<std::string> NetStartupLines() {
  rt::MutexGuard g(Lines().m);
  return Lines().all;
}

std::string NetBannerRule() {
  return "[NetDLL] ===== [WIRELACE] " + std::string(79, '=');
}

std::string NetProgramPathUpper() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return rt::Upper(n > 0 ? std::string_view(buf, size_t(n)) : std::string_view());
}

}  // namespace net
