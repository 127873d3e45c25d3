// The dial-up layer: the registered objects and the dial each holds, over the backend.
//
// Every entry point takes the process lock for its bookkeeping; a dial is started and a link
// ended with the lock released, so a slow backend never holds up the other threads. A dial's
// handle is stored before the backend starts it: a progress report, which takes the lock, always
// finds it.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "net/callback.h"
#include "net/dialup/dun.h"
#include "net/dialup/dun_backend.h"
#include "net/peer_hooks.h"
#include "net/text.h"
#include "net/trace.h"
#include "rt/lock.h"
#include "rt/thread.h"

namespace net {

std::shared_ptr<DUNBackend> MakePppdBackend();

namespace {

constexpr std::string_view kPlaceholderPassword = "****************";

struct ObjectRow {
  int32_t THREAD = 0;
  int32_t EVENT = 0;
  int32_t BUSYHANDLE = 0;
  std::string BUSYENTRYNAME;
  int32_t LASTSTATENOTINCONQ = 0;
  int32_t LASTERRORNOTINCONQ = 0;
  Net_DUNLastErrorGroup ERRORGROUP;
  int32_t HUNGUP1 = 0;

  // The held dial is let go.
  void Release() {
    BUSYHANDLE = HUNGUP1 = LASTSTATENOTINCONQ = LASTERRORNOTINCONQ = 0;
    BUSYENTRYNAME.clear();
  }
};

// All under the process lock.
struct Layer {
  std::vector<ObjectRow> objects;  // qLocalDUNObjects
  int32_t dials = 0;               // dials the library holds
  bool loaded = false;
  bool failed = false;  // sticky for the process (until another backend is installed)
  int32_t lastConnected = 0;
  std::shared_ptr<DUNBackend> backend;
  bool hooks = false;
};

Layer& L() {
  static Layer* l = new Layer;  // used by the callback thread until the process ends
  return *l;
}

void LowerDials() {
  if (L().dials > 0) --L().dials;
}

ObjectRow* Row(int32_t thread, int32_t event) {
  for (ObjectRow& r : L().objects)
    if (r.THREAD == thread && r.EVENT == event) return &r;
  return nullptr;
}

// The backend, loaded; null (and -46 for the caller) when the service is missing.
DUNBackend* Loaded() {
  return RASRunTimeLoadProcedures() == 0 ? L().backend.get() : nullptr;
}

// Hangs up after the layer's own bookkeeping, outside its lock where the caller holds none (the
// backend's hang-up does not block, so a caller inside the lock, as CloseAll, is safe too).
int32_t BackendHangUp(const std::shared_ptr<DUNBackend>& backend, int32_t handle,
                      std::string_view fn) {
  if (!backend || handle == 0) return 0;
  const int32_t r = backend->HangUp(handle);
  if (r != 0)
    NetLog(NET_LogError, fn, "Error calling DUNHangUp. Result [", r, "] = ", NetDUNErrorText(r));
  return r;
}

void InstallHooks() {
  if (L().hooks) return;
  L().hooks = true;
  SetDialUpHooks({NetDUNCheckConnections,
                  [] {
                    // CloseAll: every held dial is hung up and let go.
                    std::vector<int32_t> handles;
                    std::shared_ptr<DUNBackend> backend;
                    {
                      rt::LockGuard lock(60);
                      backend = L().backend;
                      for (ObjectRow& r : L().objects) {
                        if (r.BUSYHANDLE != 0 && r.HUNGUP1 == 0) handles.push_back(r.BUSYHANDLE);
                        if (r.BUSYHANDLE != 0) LowerDials();
                        r.Release();
                      }
                    }
                    for (int32_t h : handles) BackendHangUp(backend, h, "CloseAll");
                  },
                  [] {
                    rt::LockGuard lock(60);
                    L().loaded = false;
                  }});
}

void FillStatus(Net_DUNConnectionsQType& row, const DUNStatus& s) {
  row.STATE = s.state;
  row.ERROR = s.error;
  row.STATESTR = NetDUNStateText(s.state);
  row.ERRORSTR = NetDUNErrorText(s.error);
  row.TYPE = s.deviceType;
  row.NAME = s.deviceName;
}

}  // namespace

void NetDUNSetBackend(std::shared_ptr<DUNBackend> backend) {
  // The backend replaced ends after the lock is left: its end waits for its watcher threads.
  std::shared_ptr<DUNBackend> old;
  {
    rt::LockGuard lock(60);
    old = std::exchange(L().backend, std::move(backend));
    L().loaded = L().failed = false;
  }
}

void NetDUNResetForTest() {
  rt::LockGuard lock(60);
  L().objects.clear();
  L().dials = 0;
  L().lastConnected = 0;
  L().loaded = L().failed = false;
}

int32_t RASRunTimeLoadProcedures() {
  rt::LockGuard lock(60);
  Layer& l = L();
  if (l.failed) return NETERR_DUNNotLoaded;
  if (l.loaded) return 0;
  NetLogDetail(NET_LogInfo, "RASRunTimeLoadProcedures",
               "About to Run-time Load the DialUp DLL Windows Procedures");
  if (!l.backend) l.backend = MakePppdBackend();
  if (!l.backend->Load()) {
    NetLogDetail(NET_LogInfo, "RASRunTimeLoadProcedures",
                 "Error. Could not load Dial-Up Networking (pppd). DUN will be disabled.");
    l.failed = true;
    return NETERR_DUNNotLoaded;
  }
  l.loaded = true;
  NetLogDetail(NET_LogInfo, "RASRunTimeLoadProcedures", "All done.");
  return 0;
}

int32_t NetDUNObjectManager(int32_t action, int32_t thread, int32_t event) {
  constexpr std::string_view fn = "NetDUNObjectManager";
  std::shared_ptr<DUNBackend> backend;
  int32_t hangup = 0;
  {
    rt::LockGuard lock(60);
    if (!Loaded()) {
      NetLog(NET_LogError, fn,
             "Error. Could not load Windows Dial-Up Function. You may to install them on this PC");
      return NETERR_DUNNotLoaded;
    }
    Layer& l = L();
    backend = l.backend;
    if (action == 1) {
      NetLogDetail(NET_LogInfo, fn, "Adding new object to queue. Thread = ", thread,
                   " Event = ", event);
      ObjectRow r;
      r.THREAD = thread;
      r.EVENT = event;
      l.objects.push_back(r);
      InstallHooks();
      if (!NetActive()) {
        if (const int32_t e = LoadCallBackWindow(); e != 0)
          NetLog(NET_LogError, "NetSimpleConnectOpen", "Error. LoadCallBackWindow returned ", e);
      }
    } else if (action == 2) {
      NetLogDetail(NET_LogInfo, fn, "Deleting object from queue. Thread = ", thread,
                   " Event = ", event);
      auto it = std::find_if(l.objects.begin(), l.objects.end(), [&](const ObjectRow& r) {
        return r.THREAD == thread && r.EVENT == event;
      });
      if (it != l.objects.end()) {
        if (it->BUSYHANDLE != 0) {
          if (it->HUNGUP1 == 0) hangup = it->BUSYHANDLE;
          LowerDials();
        }
        l.objects.erase(it);
      }
    } else {
      NetLog(NET_LogError, fn, "Error. Unknown action = ", action, " Thread = ", thread,
             " Event = ", event);
    }
    NetLogDetail(NET_LogInfo, fn, "records (qLocalDUNObjects) = ", l.objects.size());
  }
  BackendHangUp(backend, hangup, fn);
  return 0;
}

int32_t NetDUNDialRAS(std::string_view entry, std::string_view phone, std::string_view user,
                      std::string_view password, std::string_view domain, int32_t thread,
                      int32_t event, int32_t& handle) {
  constexpr std::string_view fn = "NetDUNDialRAS";
  handle = 0;
  DUNDialParams p;
  p.entry = rt::Clip(entry);
  p.phone = rt::Clip(phone);
  p.user = rt::Clip(user);
  p.password = rt::Clip(password);
  p.domain = std::string(rt::Clip(domain)).substr(0, 15);
  std::shared_ptr<DUNBackend> backend;
  int32_t h = 0;
  {
    rt::LockGuard lock(60);
    if (!Loaded()) return NETERR_DUNNotLoaded;
    ObjectRow* r = Row(thread, event);
    if (!r) {
      NetLog(NET_LogError, fn,
             "Error. The DLL queue does not contain this objects Thread & Event.");
      return NETERR_DUNNotRegistered;
    }
    if (r->BUSYHANDLE != 0) {
      NetLog(NET_LogError, fn, "Error. This DUN Object is still busy with another connection");
      return NETERR_DUNBusy;
    }
    NetLogDetail(NET_LogInfo, fn, "About to Try and Dial DUN Entry Name = [", p.entry,
                 "] Phone Number = [", p.phone, "] User = [", p.user, "] Domain = [", p.domain,
                 "]");
    backend = L().backend;
    h = backend->NewHandle();
    r->BUSYHANDLE = h;
    r->BUSYENTRYNAME = p.entry;
    r->HUNGUP1 = r->LASTSTATENOTINCONQ = r->LASTERRORNOTINCONQ = 0;
    ++L().dials;
  }
  const int32_t result = backend->Dial(h, p, DUNOurRasDialFunc1);
  if (result != 0) {
    {
      // The row goes back to how it was; a progress report of the failed start found it
      // holding the handle and is forgotten with it.
      rt::LockGuard lock(60);
      if (ObjectRow* r = Row(thread, event); r && r->BUSYHANDLE == h) {
        r->Release();
        LowerDials();
      }
    }
    BackendHangUp(backend, h, fn);
    NetLogDetail(NET_LogInfo, fn, "Call to dial failed.");
  } else {
    handle = h;
    NetLogDetail(NET_LogInfo, fn, "Updated qLocalDUNObjects. Handle = ", h);
  }
  NetLogDetail(NET_LogInfo, fn, "Result = ", result, " Handle = ", handle);
  return result;
}

void DUNOurRasDialFunc1(int32_t handle, int32_t state, int32_t error) {
  constexpr std::string_view fn = "DUNOurRasDialFunc1";
  std::shared_ptr<DUNBackend> backend;
  {
    rt::LockGuard lock(60);
    if (!L().loaded) return;
    backend = L().backend;
    ObjectRow* found = nullptr;
    for (ObjectRow& r : L().objects)
      if (r.BUSYHANDLE == handle && handle != 0) found = &r;
    if (found) {
      found->LASTSTATENOTINCONQ = state;
      found->LASTERRORNOTINCONQ = error;
      if (error != 0) {
        found->ERRORGROUP.LASTSTATESTR = NetDUNStateText(state);
        found->ERRORGROUP.LASTERRORSTR = NetDUNErrorText(error);
        found->ERRORGROUP.LASTSTATE = state;
        found->ERRORGROUP.LASTERROR = error;
        found->HUNGUP1 = 1;
        rt::Post(found->THREAD, found->EVENT + 1);
      } else {
        rt::Post(found->THREAD, found->EVENT);
      }
    } else {
      NetLog(NET_LogInfo, fn,
             "Warning. Handle not found in qLocalDUNObjects Queue. May be due to HangUp already "
             "being called. records (qLocalDUNObjects) = ",
             L().objects.size());
    }
  }
  if (error != 0) {
    const int32_t r = backend->HangUp(handle);
    NetLogDetail(NET_LogInfo, fn,
                 "Warning. DUN Connection Failed. HangUp issued. Result of Hangup [", r,
                 "] = ", NetDUNErrorText(r));
  }
}

int32_t NetDUNGetConnections(Net_DUNConnectionsQueue& list) {
  constexpr std::string_view fn = "NetDUNGetConnections";
  rt::LockGuard lock(60);
  list.Free();
  DUNBackend* b = Loaded();
  if (!b) return NETERR_DUNNotLoaded;
  std::vector<DUNConnection> conns;
  const int32_t result = b->ListConnections(conns);
  if (result == 0) {
    for (const DUNConnection& c : conns) {
      list.ClearBuffer();
      list.rec = Net_DUNConnectionsQType{};
      list.rec.ENTRYNAME = c.entry;
      list.rec.HANDLE = c.handle;
      list.rec.SIZE = 412;
      list.Add();
    }
  } else {
    conns.clear();
    NetLog(NET_LogError, fn, "Error looking up status on current connections. Error = ", result,
           NetDUNErrorText(result));
  }
  for (ObjectRow& r : L().objects) {
    if (r.BUSYHANDLE == 0) continue;
    if (std::any_of(conns.begin(), conns.end(),
                    [&](const DUNConnection& c) { return c.handle == r.BUSYHANDLE; }))
      continue;
    list.rec = Net_DUNConnectionsQType{};
    list.rec.ENTRYNAME = r.BUSYENTRYNAME;
    list.rec.HANDLE = r.BUSYHANDLE;
    list.rec.STATE = r.LASTSTATENOTINCONQ;
    list.rec.ERROR = r.LASTERRORNOTINCONQ;
    list.rec.STATESTR = NetDUNStateText(r.LASTSTATENOTINCONQ);
    list.rec.ERRORSTR = NetDUNErrorText(r.LASTERRORNOTINCONQ);
    list.rec.WIRELACEONLYDATA = 1;
    list.Add();
    if (r.HUNGUP1 != 0) {
      // Its failed dial was hung up and reported: listed this once more, then let go.
      NetLogDetail(NET_LogInfo, fn,
                   "Attention. Connection has already been HungUp. Will Remove BusyHandle.");
      r.Release();
      LowerDials();
    }
  }
  return result;
}

int32_t NetDUNGetConnectionStatus(Net_DUNConnectionsQueue& list) {
  rt::LockGuard lock(60);
  DUNBackend* b = Loaded();
  if (!b) return NETERR_DUNNotLoaded;
  int32_t result = 0;
  for (size_t i = 1; i <= list.Records(); ++i) {
    list.Get(i);
    if (list.rec.WIRELACEONLYDATA == 1) continue;
    DUNStatus s;
    result = b->ConnectStatus(list.rec.HANDLE, s);
    if (result != 0) continue;
    FillStatus(list.rec, s);
    if (s.state == DUN_StateConnected) {
      list.rec.IP.Clear();
      list.rec.SERVERIP.Clear();
      std::string ip, server;
      if (b->Projection(list.rec.HANDLE, ip, server) == 0) {
        list.rec.IP = ip;
        list.rec.SERVERIP = server;
      }
    }
    list.Put();
  }
  return result;
}

int32_t NetDUNHangUp(int32_t handle) {
  constexpr std::string_view fn = "NetDUNHangUp";
  std::shared_ptr<DUNBackend> backend;
  {
    rt::LockGuard lock(60);
    if (!Loaded()) return NETERR_DUNNotLoaded;
    backend = L().backend;
    NetLogDetail(NET_LogInfo, fn, "Hanging up DUN. Handle = ", handle);
    if (L().dials > 0) {
      for (ObjectRow& r : L().objects) {
        if (r.BUSYHANDLE != handle || handle == 0) continue;
        r.Release();
        LowerDials();
      }
    }
  }
  return BackendHangUp(backend, handle, fn);
}

void NetDUNGetLastError(int32_t thread, int32_t event, Net_DUNLastErrorGroup& group) {
  rt::LockGuard lock(60);
  group = Net_DUNLastErrorGroup{};
  if (const ObjectRow* r = Row(thread, event)) {
    group = r->ERRORGROUP;
  } else {
    NetLog(NET_LogError, "NetDUNGetLastError", "Error. Item not found in qLocalDUNObjects!");
    group.LASTSTATESTR = "Error. Item not found in qLocalDUNObjects";
    group.LASTERRORSTR = "Error. Item not found in qLocalDUNObjects";
    group.LASTSTATE = group.LASTERROR = 5000;
  }
  NetLogDetail(NET_LogInfo, "NetDUNGetLastError", " State [", group.LASTSTATE,
               "] = ", group.LASTSTATESTR.View(), ". Err [", group.LASTERROR,
               "] = ", group.LASTERRORSTR.View());
}

void NetDUNCheckConnections() {
  rt::LockGuard lock(60);
  Layer& l = L();
  if (l.objects.empty() || !l.loaded) return;
  Net_DUNConnectionsQueue list;
  NetDUNGetConnections(list);
  if (list.Records() > 0) NetDUNGetConnectionStatus(list);
  int32_t connected = 0;
  bool noticed = false;
  for (const Net_DUNConnectionsQType& c : list.Rows()) {
    const bool up = c.STATE == DUN_StateConnected;
    connected += up;
    const bool failed = c.ERROR != 0 && c.ERROR != DUN_ErrPending;
    if (l.dials <= 0 || !(up || failed)) continue;
    for (ObjectRow& r : l.objects) {
      if (r.BUSYHANDLE != c.HANDLE || c.HANDLE == 0) continue;
      if (up) {
        NetAutoSendBroadCast(3, 1);
        rt::Post(r.THREAD, r.EVENT);
        noticed = true;
      } else {
        r.ERRORGROUP.LASTSTATESTR = c.STATESTR.View();
        r.ERRORGROUP.LASTERRORSTR = c.ERRORSTR.View();
        r.ERRORGROUP.LASTSTATE = c.STATE;
        r.ERRORGROUP.LASTERROR = c.ERROR;
        rt::Post(r.THREAD, r.EVENT + 1);
        if (r.HUNGUP1 == 0) l.backend->HangUp(c.HANDLE);  // non-blocking by contract
      }
      r.Release();
      LowerDials();
    }
  }
  if (connected != l.lastConnected && !noticed) {
    for (const ObjectRow& r : l.objects) {
      NetAutoSendBroadCast(3, 1);
      rt::Post(r.THREAD, r.EVENT);
    }
  }
  l.lastConnected = connected;
}

int32_t NetDUNGetDUNs(Net_DUNEntriesQueue& list) {
  constexpr std::string_view fn = "NetDUNGetDUNs";
  rt::LockGuard lock(60);
  list.Free();
  DUNBackend* b = Loaded();
  if (!b) return NETERR_DUNNotLoaded;
  NetLogDetail(NET_LogInfo, fn, "Listing all Phone Book entries");
  std::vector<std::string> names;
  if (const int32_t r = b->ListEntries(names); r != 0) {
    NetLog(NET_LogError, fn,
           "Error reading getting list of DUN entries. RASEnumEntries returned = ", r,
           " which means = ", NetDUNErrorText(r));
    return r;
  }
  for (const std::string& n : names) {
    list.rec = Net_DUNEntriesQType{};
    list.rec.ENTRYNAME = n;
    list.rec.SIZE = 264;
    list.Add();
  }
  list.Sort([](const Net_DUNEntriesQType& a, const Net_DUNEntriesQType& b) {
    return Compare(a.ENTRYNAME, b.ENTRYNAME) < 0;
  });
  for (size_t i = 1; i <= list.Records(); ++i) {
    list.Get(i);
    const std::string name = list.rec.ENTRYNAME.Str();
    DUNEntryInfo info;
    if (const int32_t r = b->EntryDialParams(name, info); r != 0) {
      NetLog(NET_LogError, fn,
             "Error reading getting user details. RASGetEntryDialParams returned = ", r,
             " which means = ", NetDUNErrorText(r));
      return r;
    }
    list.rec.PHONENUMBER.Clear();
    list.rec.PASSWORD = info.password == kPlaceholderPassword ? "" : info.password;
    list.rec.USERNAME = info.user;
    list.rec.DOMAIN = info.domain;
    list.Put();
    if (const int32_t r = b->EntryProperties(name, info); r != 0) {
      NetLog(NET_LogError, fn,
             "Error getting entry properties. RASGetEntryProperties returned = ", r,
             " which means = ", NetDUNErrorText(r));
      continue;
    }
    list.rec.COUNTRYCODE = info.countryCode;
    list.rec.AREACODE = info.areaCode;
    list.rec.LOCALPHONENUMBER = info.localNumber;
    list.Put();
  }
  return 0;
}

int32_t NetDUNGetDevices(Net_DUNDevicesQueue& list) {
  rt::LockGuard lock(60);
  list.Free();
  DUNBackend* b = Loaded();
  if (!b) return NETERR_DUNNotLoaded;
  NetLogDetail(NET_LogInfo, "NetDUNGetDevices", "Getting a list of DUN devices");
  std::vector<DUNDevice> devices;
  const int32_t r = b->ListDevices(devices);
  if (r != 0) return r;
  for (const DUNDevice& d : devices) {
    list.rec.DEVICETYPE = d.type;
    list.rec.DEVICENAME = d.name;
    list.Add();
  }
  list.Sort([](const Net_DUNDevicesQType& a, const Net_DUNDevicesQType& b) {
    return Compare(a.DEVICENAME, b.DEVICENAME) < 0;
  });
  return 0;
}

namespace {

// An entry operation: the detail line under the lock, the backend's call after it.
template <class F>
int32_t EntryOperation(std::string_view fn, const std::string& trace, F call) {
  std::shared_ptr<DUNBackend> backend;
  {
    rt::LockGuard lock(60);
    if (!Loaded()) return NETERR_DUNNotLoaded;
    backend = L().backend;
    NetLogDetail(NET_LogInfo, fn, trace);
  }
  return call(*backend);
}

}  // namespace

int32_t NetDUNAddDUN() {
  return EntryOperation("NetDUNAddDUN", "Adding phone book",
                        [](DUNBackend& b) { return b.CreateEntry(); });
}

int32_t NetDUNChangeDUN(std::string_view entry) {
  const std::string e(rt::Clip(entry));
  return EntryOperation("NetDUNChangeDUN", Cat("Editing phone book entry = ", e),
                        [&](DUNBackend& b) { return b.EditEntry(e); });
}

int32_t NetDUNDeletingDUN(std::string_view entry) {
  const std::string e(rt::Clip(entry));
  return EntryOperation("NetDUNDeletingDUN", Cat("Deleting phone book entry = ", e),
                        [&](DUNBackend& b) { return b.DeleteEntry(e); });
}

int32_t NetDUNRenameDUN(std::string_view from, std::string_view to) {
  const std::string f(rt::Clip(from)), t(rt::Clip(to));
  return EntryOperation("NetDUNRenameDUN", Cat("Renaming Phone Book entry = ", f, " to ", t),
                        [&](DUNBackend& b) {
                          const int32_t v = b.ValidateEntryName(t);
                          return v != 0 ? v : b.RenameEntry(f, t);
                        });
}

}  // namespace net
