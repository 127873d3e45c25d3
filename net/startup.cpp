#include "net/startup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

#include "net/callback.h"
#include "net/errors.h"
#include "net/host.h"
#include "net/registry.h"
#include "net/state.h"
#include "net/trace.h"
#include "rt/date.h"
#include "rt/lock.h"
#include "rt/lock_io.h"
#include "rt/switches.h"
#include "rt/thread.h"

namespace net {
namespace {

struct SystemInfo {
  std::string name, version, build;
};

SystemInfo& Info() {
  static SystemInfo* i = new SystemInfo;
  return *i;
}

std::string OsReleaseValue(const std::string& key) {
  std::ifstream f("/etc/os-release");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

std::string UpTime() {
  std::ifstream f("/proc/uptime");
  double seconds = 0;
  f >> seconds;
  const int64_t m = int64_t(seconds) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lldd %lldh %02lldm", (long long)(m / 1440),
                (long long)(m / 60 % 24), (long long)(m % 60));
  return buf;
}

std::string SystemLine(const char* head) {
  const SystemInfo& i = Info();
  return Cat(head, i.name, "] WindowsVersion = [", i.version, "] WindowsBuildNumber = [", i.build,
             "] GetVersion = ", 0,
             " SystemRoot = / RegOwner =  RegOrganization = ", " Up_Time = ", UpTime());
}

void ReadSystemInfo() {
  SystemInfo& i = Info();
  i.name = OsReleaseValue("PRETTY_NAME");
  i.version = OsReleaseValue("VERSION_ID");
  utsname u{};
  if (::uname(&u) == 0) i.build = u.release;
  NetAddStartupLine(SystemLine(" Windows Information.  WindowsName = ["));
}

std::string Description() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_gecos && *pw->pw_gecos) {
    std::string g = pw->pw_gecos;
    g = g.substr(0, g.find(','));
    if (!g.empty()) return g.substr(0, 80);
  }
  return "<no description>";
}

std::string Bytes(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

int32_t Int(const std::string& b, size_t at) {
  int32_t v = 0;
  if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
  return v;
}

void ReadIdentity() {
  NetIdentity& id = NetMachineIdentity();
  uint8_t found = 0;
  std::string guid = NetGetRegValue(HKEY_CURRENT_USER, kIdentityKey, "GUID", REG_BINARY, found);
  if (!found || guid.size() < 8) {
    NetAddStartupLine(
        " DLLStartUp() : Having to create a new GUID for this machine. This GUID "
        "will be stored in the registry.");
    const int64_t days = rt::Today() - rt::DateFromYmd(1999, 12, 31);
    const int64_t g1 = rt::ClockTime() / 100 + 100000 * days;
    id.GUID1 = int32_t(uint32_t(g1));  // wraps after 2058; it is only an identity
    id.GUID2 = int32_t(std::random_device{}());
    NetPutRegValue(HKEY_CURRENT_USER, REG_BINARY, kIdentityKey, "GUID",
                   Bytes(id.GUID1) + Bytes(id.GUID2));
    guid = NetGetRegValue(HKEY_CURRENT_USER, kIdentityKey, "GUID", REG_BINARY, found);
    NetAddStartupLine(found && Int(guid, 0) == id.GUID1 && Int(guid, 4) == id.GUID2
                          ? " DLLStartUp() : GUID stored in Registry."
                          : " DLLStartUp() : Error. Could not store GUID in the registry.");
  } else {
    id.GUID1 = Int(guid, 0);
    id.GUID2 = Int(guid, 4);
  }
  id.description = NetGetRegValue(HKEY_CURRENT_USER, kIdentityKey, "Description", REG_SZ, found);
  if (!found) {
    id.description = Description();
    NetStoreDescription(id.description);
  }
  const std::string run =
      NetGetRegValue(HKEY_CURRENT_USER, kIdentityKey, "RUNID", REG_BINARY, found);
  id.RUNID = (found ? Int(run, 0) : 0) + 1;
  NetPutRegValue(HKEY_CURRENT_USER, REG_BINARY, kIdentityKey, "RUNID", Bytes(id.RUNID));
  const std::string back =
      NetGetRegValue(HKEY_CURRENT_USER, kIdentityKey, "RUNID", REG_BINARY, found);
  if (!found || Int(back, 0) != id.RUNID) {
    NetAddStartupLine(
        " DLLStartUp() : Error. Could not write to the registry "
        "(HKEY_CURRENT_USER\\Software\\Orvendale\\Wirelace\\GUID). Some Wirelace "
        "objects may not work correctly.");
    id.registryWritable = false;
  }
  NetAddStartupLine(Cat(" NetDLL Info: GUID = ", id.GUID1, " ", id.GUID2, " RunID = ", id.RUNID,
                        " Description = ", id.description));
}

// Descriptors 0 to 2 stay taken, so that no socket of the layer is ever number 0, which the
// records read as "no socket".
void KeepLowDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int n = ::open("/dev/null", O_RDWR);
    if (n >= 0 && n != fd) ::close(n);
  }
}

bool g_started = false;

}  // namespace

NetIdentity& NetMachineIdentity() {
  static NetIdentity* id = new NetIdentity;
  return *id;
}

void NetStoreDescription(const std::string& description) {
  NetPutRegValue(HKEY_CURRENT_USER, REG_SZ, kIdentityKey, "Description", description);
}

void _DLLStartUpEntry() {
  rt::LockGuard lock(1);
  // Once a run: the start is kept whole under the lock, the identity it may store with it.
  rt::IoUnderLock io("the networking core's start writes its settings once a run");
  if (g_started) return;
  g_started = true;
  NetExpandTraceSwitches();
  NetTurnOnLogging();
  ReadSystemInfo();
  ReadIdentity();
  DLLStartUp();
}

void _DLLShutDownEntry() {
  DLLShutDown();
}

int32_t DLLStartUp() {
  rt::LockGuard lock(2);
  NetState& s = State();
  KeepLowDescriptorsTaken();
  // A write to a socket the peer has reset must give an error, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  NetAddStartupLine(" DLLStartUp() : About to call WSAStartUp");
  NetAddStartupLine(" DLLStartUp() : WSA Startup Okay :  WinSock Asked Version = 2.0");
  NetAddStartupLine(" DLLStartUp() : Cool. WinSock version 2.0 supported.");
  s.winsock2 = 1;
  s.winsockVersion = 0x0002;
  s.layerStarted = 1;
  GetOurHostNameAndIP(0);
  if (NetHostIPs().empty())
    NetAddStartupLine(
        " DLLStartUp() : Error. This machine has no IP number. Wirelace wont work "
        "without an IP address.");
  return 0;
}

void DLLShutDown() {
  rt::LockGuard lock(3);
  const bool debug_trace = rt::ProgramSwitches().Has("/netdebugtrace");
  if (debug_trace)
    NetOutputDebugString(
        Cat("[NetDLL] [", rt::Current(), "] DLLShutDown(). About to try and unload NetDLL."));
  NetLogDetail(NET_LogInfo, "DLLShutDown", "About to try and unload NetDLL.");
  if (const auto& unload = GetDialUpHooks().unload) {
    if (debug_trace)
      NetOutputDebugString("[NetDLL] About to try and unload DialUp Windows Procedures.");
    unload();
    if (debug_trace) NetOutputDebugString("[NetDLL] Finished unloading DialUp Windows Procedures.");
  }
  // The callback thread closes its sockets itself; wait for it before going on.
  if (NetCloseCallBackWindow() == 0 && !NetJoinCallBackWindow(10000))
    NetLog(NET_LogError, "DLLShutDown", "Error. The callback thread did not end in time.");
  NetJoinCallBackWindow(0);
  CloseAll();
  State().layerStarted = 0;
  if (debug_trace) {
    NetOutputDebugString(SystemLine("[NetDLL] Windows Information. WindowsName = ["));
    NetOutputDebugString(Cat("[NetDLL] Unloading Wirelace DLL version = ", kNetDLLVersion,
                             " in application ", NetProgramPathUpper()));
    NetOutputDebugString("[NetDLL] Unloaded Wirelace DLL.");
    NetOutputDebugString(NetBannerRule());
  }
  g_started = false;
}

}  // namespace net
