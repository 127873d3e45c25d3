// NetDUN: the dial-up object. It keeps the three lists its owner reads, dials the current entry,
// hangs up, and turns the layer's events into ConnectionsChanged and ErrorTrap on its owner's
// thread.
#include <atomic>

#include "net/dialup/dun.h"
#include "net/dialup/dun_backend.h"
#include "net/events.h"
#include "net/text.h"
#include "rt/thread.h"
#include "rt/trace.h"

namespace net {
namespace {

// A listing's failure is reported once per process, whichever object meets it.
std::atomic<bool> g_connections_reported{false};
std::atomic<bool> g_entries_reported{false};
std::atomic<bool> g_devices_reported{false};

}  // namespace

NetDUN::~NetDUN() {
  if (_INITALISED && !killed_) Kill();
}

// An object used before Init (or after Kill) has no lists: its operations do nothing but say so.
bool NetDUN::Ready() {
  if (CONNECTIONSQ && DUNENTRIESQ && DEVICESQ && !killed_) return true;
  ERROR = NETERR_InitNotCalled;
  return false;
}

void NetDUN::Result(int32_t result, std::string_view text, std::string_view fn, bool report) {
  ERROR = result;
  if (result != 0 && report) ErrorTrap(text, fn);
}

void NetDUN::Init() {
  CONTROLTEMPLATEINIFILE = ".\\netdemo.ini";
  _CONNECTIONSQ = std::make_unique<Net_DUNConnectionsQueue>();
  _DUNENTRIESQ = std::make_unique<Net_DUNEntriesQueue>();
  _DEVICESQ = std::make_unique<Net_DUNDevicesQueue>();
  CONNECTIONSQ = _CONNECTIONSQ.get();
  DUNENTRIESQ = _DUNENTRIESQ.get();
  DEVICESQ = _DEVICESQ.get();
  _RegisterEvent();
  _THREAD = USETHISTHREAD != 0 ? USETHISTHREAD : rt::Current();
  NetDUNObjectManager(1, _THREAD, _EVENT);
  killed_ = false;
}

void NetDUN::Kill() {
  if (killed_) return;
  killed_ = true;
  for (rt::QueueBase* q : {static_cast<rt::QueueBase*>(_CONNECTIONSQ.get()),
                           static_cast<rt::QueueBase*>(_DUNENTRIESQ.get()),
                           static_cast<rt::QueueBase*>(_DEVICESQ.get())})
    if (q) q->Free();
  _CONNECTIONSQ.reset();
  _DUNENTRIESQ.reset();
  _DEVICESQ.reset();
  // Cleared with them: a use after Kill finds no list rather than freed memory.
  CONNECTIONSQ = nullptr;
  DUNENTRIESQ = nullptr;
  DEVICESQ = nullptr;
  NetDUNObjectManager(2, _THREAD, _EVENT);
  if (_EVENT != 0) NetFreeUniqueEvent(_EVENT);
}

void NetDUN::_RegisterEvent() {
  Wait(61);
  if (_INITALISED == 0) {
    _EVENT = NetGetUniqueEvent();
    if (_EVENT != 0) _INITALISED = 1;
  }
  Release(61);
}

void NetDUN::GetConnection() {
  if (!Ready()) return;
  const auto step = [this](int32_t r) {
    Result(r,
           "Could not get the list of current connections. (This error will only be reported "
           "once)",
           "NetDUN.GetConnection", r != 0 && !g_connections_reported.exchange(true));
  };
  step(NetDUNGetConnections(*CONNECTIONSQ));
  if (CONNECTIONSQ->Records() > 0) step(NetDUNGetConnectionStatus(*CONNECTIONSQ));
}

void NetDUN::GetDunEntries() {
  if (!Ready()) return;
  const int32_t r = NetDUNGetDUNs(*DUNENTRIESQ);
  Result(r, "Could not get the list of Dialup Entries. (This error will only be reported once)",
         "NetDUN.GetDunEntries", r != 0 && !g_entries_reported.exchange(true));
}

void NetDUN::GetDevices() {
  if (!Ready()) return;
  const int32_t r = NetDUNGetDevices(*DEVICESQ);
  Result(r, "Could not get the list of devices. (This error will only be reported once)",
         "NetDUN.GetDevices", r != 0 && !g_devices_reported.exchange(true));
}

int32_t NetDUN::Dial() {
  if (!Ready()) return 0;
  ERROR = 0;
  const Net_DUNEntriesQType& e = DUNENTRIESQ->rec;
  int32_t handle = 0;
  Result(NetDUNDialRAS(e.ENTRYNAME.View(), e.PHONENUMBER.View(), e.USERNAME.View(),
                       e.PASSWORD.View(), e.DOMAIN.View(), _THREAD, _EVENT, handle),
         "Could not dial", "NetDUN.Dial");
  return handle;
}

void NetDUN::HangUp() {
  if (!Ready()) return;
  ERROR = 0;
  if (CONNECTIONSQ->Records() == 0) return;
  Result(NetDUNHangUp(CONNECTIONSQ->rec.HANDLE), "could not hangup dialup connection",
         "NetDUN.HangUp");
}

void NetDUN::NewDunEntry() {
  if (!Ready()) return;
  ERROR = 0;
  Result(NetDUNAddDUN(), "Could not add a new entry to the dialup entries", "NetDUN.NewDunEntry");
}

void NetDUN::EditDunEntry() {
  if (!Ready()) return;
  ERROR = 0;
  if (DUNENTRIESQ->Records() == 0) return;
  Result(NetDUNChangeDUN(DUNENTRIESQ->rec.ENTRYNAME.View()),
         "Could not edit one of the dialup entries", "NetDUN.EditDunEntry");
}

void NetDUN::DeleteDunEntry() {
  if (!Ready()) return;
  ERROR = 0;
  if (DUNENTRIESQ->Records() == 0) return;
  Result(NetDUNDeletingDUN(DUNENTRIESQ->rec.ENTRYNAME.View()),
         "Could not delete one of the dialup entries", "NetDUN.DeleteDunEntry");
}

void NetDUN::RenameDunEntry(std::string_view new_name) {
  if (!Ready()) return;
  ERROR = 0;
  if (DUNENTRIESQ->Records() == 0) return;
  Result(NetDUNRenameDUN(DUNENTRIESQ->rec.ENTRYNAME.View(), new_name),
         "Could not rename one of the dialup entries", "NetDUN.RenameDunEntry");
}

void NetDUN::TakeEvent(int32_t event) {
  if (_EVENT == 0 || killed_) return;
  if (event == _EVENT) {
    GetConnection();
    int32_t connected = 0;
    for (const Net_DUNConnectionsQType& c : CONNECTIONSQ->Rows())
      connected += c.STATE == DUN_StateConnected;
    CONNECTIONSQ->rec = Net_DUNConnectionsQType{};
    ConnectionsChanged(connected);
  } else if (event == _EVENT + 1) {
    GetConnection();
    NetDUNGetLastError(_THREAD, _EVENT, LASTERROR);
    ERROR = 0;
    ErrorTrap(Cat("Dial-up failed. ", LASTERROR.LASTSTATESTR.View(), " : ",
                  LASTERROR.LASTERRORSTR.View()),
              "NetDUN.TakeEvent");
  }
}

void NetDUN::ConnectionsChanged(int32_t) {}

void NetDUN::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  const std::string meaning = InterpretError();
  const std::string_view text = rt::Clip(errorStr);
  ERRORSTRING = ERROR == 0 ? Cat(text, ".")
                           : Cat(text, ". The error number was ", ERROR, " which means ",
                                 rt::Clip(meaning), ".");
  if (SUPPRESSERRORMSG != 0) return;
  // No message box on this platform: the text goes to the trace, "|" marking its line breaks.
  std::string box = Cat("A Wirelace DUN (Dial-up) error has occurred.||Error = ", text, ".");
  if (ERROR != 0)
    box += Cat("||The error number was ", ERROR, " which means ", rt::Clip(meaning), ".");
  box += Cat("||Error occurred in function ", rt::Clip(functionName), " (NetDUN Object)");
  rt::Trace("Wirelace Object Error", box);
}

}  // namespace net
