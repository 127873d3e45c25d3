// Dial-up networking: the layer's entry points (dun_layer.cpp) over the backend of
// dun_backend.h, and the dial-up object NetDUN (dun_object.cpp).
//
// The layer keeps one process-wide list of registered dial-up objects and the dial each holds.
// A dial starts asynchronously; the backend reports its progress on a thread of its own, and
// every tick of the callback window's timer finishes dials that connected or failed and notices
// when the number of connected lines changes. Objects learn of all this only as events posted to
// their thread: EVENT = progress, connected, or the connected count changed; EVENT + 1 = a dial
// failed. Every entry point takes the process lock itself; none holds it while a process starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/errors.h"
#include "net/netall.h"
#include "rt/fixed.h"
#include "rt/record.h"

namespace net {

// One connection.
struct Net_DUNConnectionsQType {
  rt::Text<256> ENTRYNAME;
  rt::Text<100> STATESTR;
  rt::Text<100> ERRORSTR;
  int32_t STATE = 0;  // 8192 = connected
  int32_t ERROR = 0;
  rt::Text<32> IP;               // filled only while connected
  rt::Text<32> SERVERIP;         // likewise
  rt::Text<128> NAME;            // device name
  rt::Text<16> TYPE;             // device type
  int32_t HANDLE = 0;            // the key for hanging up
  int32_t SIZE = 0;              // 412 for a connection the service listed, 0 for a library row
  int32_t WIRELACEONLYDATA = 0;  // 1 = our own dial that the service does not list
  static const rt::RecordLayout& Layout();
};

// One phone-book entry.
struct Net_DUNEntriesQType {
  rt::Text<256> ENTRYNAME;
  rt::Text<128> PHONENUMBER;  // dialled instead of the entry's own; blank after listing
  int32_t COUNTRYCODE = 0;
  rt::Text<10> AREACODE;
  rt::Text<128> LOCALPHONENUMBER;
  rt::Text<256> USERNAME;
  rt::Text<256> PASSWORD;  // blank when the service gives only its placeholder
  rt::Text<15> DOMAIN;
  int32_t SIZE = 0;
  static const rt::RecordLayout& Layout();
};

struct Net_DUNDevicesQType {
  rt::Text<16> DEVICETYPE;
  rt::Text<128> DEVICENAME;
  static const rt::RecordLayout& Layout();
};

using Net_DUNConnectionsQueue = rt::Queue<Net_DUNConnectionsQType>;
using Net_DUNEntriesQueue = rt::Queue<Net_DUNEntriesQType>;
using Net_DUNDevicesQueue = rt::Queue<Net_DUNDevicesQType>;

// State and error of an object's last failed dial.
struct Net_DUNLastErrorGroup {
  rt::Text<100> LASTSTATESTR;
  rt::Text<100> LASTERRORSTR;
  int32_t LASTSTATE = 0;
  int32_t LASTERROR = 0;
};

// ---- the layer ----
int32_t RASRunTimeLoadProcedures();
// Action 1 registers the object (thread, event), action 2 removes it and hangs up a dial it
// still holds. 0 or -46.
int32_t NetDUNObjectManager(int32_t action, int32_t thread, int32_t event);
// Starts a dial of `entry` for the object (thread, event); blank number, user, password or
// domain leave the entry's own. `handle` gets the dial's handle (0 when nothing started).
int32_t NetDUNDialRAS(std::string_view entry, std::string_view phone, std::string_view user,
                      std::string_view password, std::string_view domain, int32_t thread,
                      int32_t event, int32_t& handle);
// The backend's progress report of a dial (any thread).
void DUNOurRasDialFunc1(int32_t handle, int32_t state, int32_t error);
int32_t NetDUNGetConnections(Net_DUNConnectionsQueue& list);
int32_t NetDUNGetConnectionStatus(Net_DUNConnectionsQueue& list);
int32_t NetDUNHangUp(int32_t handle);
void NetDUNGetLastError(int32_t thread, int32_t event, Net_DUNLastErrorGroup& group);
int32_t NetDUNGetDUNs(Net_DUNEntriesQueue& list);
int32_t NetDUNGetDevices(Net_DUNDevicesQueue& list);
int32_t NetDUNAddDUN();
int32_t NetDUNChangeDUN(std::string_view entry);
int32_t NetDUNDeletingDUN(std::string_view entry);
int32_t NetDUNRenameDUN(std::string_view from, std::string_view to);
// The connection check of every timer tick (the caller holds the process lock).
void NetDUNCheckConnections();
std::string NetDUNStateText(int32_t state);
std::string NetDUNErrorText(int32_t error);

// Tests: forgets every registered object, dial and load mark.
void NetDUNResetForTest();

// ---- the dial-up object ----
class NetDUN : public _NetAll {
 public:
  NetDUN() = default;
  ~NetDUN() override;
  NetDUN(const NetDUN&) = delete;
  NetDUN& operator=(const NetDUN&) = delete;

  Net_DUNConnectionsQueue* CONNECTIONSQ = nullptr;
  Net_DUNEntriesQueue* DUNENTRIESQ = nullptr;  // its current record is the entry acted on
  Net_DUNDevicesQueue* DEVICESQ = nullptr;
  int32_t SUPPRESSERRORMSG = 0;
  Net_DUNLastErrorGroup LASTERROR;
  rt::Text<252> CONTROLTEMPLATEINIFILE;
  int32_t _INITALISED = 0;
  int32_t _THREAD = 0;
  int32_t _EVENT = 0;

  std::string InterpretError() override;
  virtual void Init();
  virtual void Kill();
  virtual void GetConnection();
  virtual void GetDunEntries();
  virtual void GetDevices();
  // The handle of the dial started (0 when none): its outcome comes later as an event.
  virtual int32_t Dial();
  virtual void HangUp();
  virtual void TakeEvent(int32_t event);
  virtual void NewDunEntry();
  virtual void EditDunEntry();
  virtual void DeleteDunEntry();
  virtual void RenameDunEntry(std::string_view new_name);
  virtual void _RegisterEvent();
  // The number of connected lines changed, or a dial made progress. Empty here.
  virtual void ConnectionsChanged(int32_t connected);
  virtual void ErrorTrap(std::string_view errorStr, std::string_view functionName);

 protected:
  // False (ERROR -60) for an object used before Init or after Kill: it has no lists.
  bool Ready();

 private:
  // ERROR := result; ErrorTrap when it is not 0 (and `report` allows).
  void Result(int32_t result, std::string_view text, std::string_view fn, bool report = true);
  std::unique_ptr<Net_DUNConnectionsQueue> _CONNECTIONSQ;
  std::unique_ptr<Net_DUNEntriesQueue> _DUNENTRIESQ;
  std::unique_ptr<Net_DUNDevicesQueue> _DEVICESQ;
  bool killed_ = false;
};

}  // namespace net
