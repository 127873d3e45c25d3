// The service beneath the dial-up layer: phone-book entries, devices, dials, connections and
// hang-ups. The layer (dun.h) reaches the machine only through this interface; two backends sit
// side by side behind it: pppd (dun_pppd.cpp: entries are pppd peer files, a dial is a pppd
// process) and the stand-in that tests drive (dun_standin.h).
//
// Results are 0, a dial-up error number (600 to 753, texts in NetDUNErrorText) or a system
// error number. A backend never calls the progress function while holding a lock of its own,
// and none of its methods blocks: the layer calls some of them under the process lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net {

// Connection states the layer and its users compare against.
enum : int32_t {
  DUN_StateOpenPort = 0,
  DUN_StatePortOpened = 1,
  DUN_StateConnectDevice = 2,
  DUN_StateDeviceConnected = 3,
  DUN_StateAuthenticate = 5,
  DUN_StateAuthenticated = 14,
  DUN_StateConnected = 8192,
  DUN_StateDisconnected = 8193,
};

// Error numbers the backends give.
enum : int32_t {
  DUN_ErrPending = 600,
  DUN_ErrInvalidHandle = 601,
  DUN_ErrNoEntry = 623,
  DUN_ErrRemoteDisconnection = 629,
  DUN_ErrUserDisconnection = 631,
  DUN_ErrPortNotAvailable = 633,
  DUN_ErrUnknown = 635,
  DUN_ErrFromDevice = 651,
  DUN_ErrServiceStart = 711,
  DUN_ErrAuthentication = 691,
  DUN_ErrInvalidEntryName = 123,
  DUN_ErrNotSupported = 120,  // the system's entry dialogs: none on this platform
  DUN_ErrAlreadyExists = 183,
};

// A dial's progress: its handle, the state reached and the error (0 = none so far).
using DUNProgress = std::function<void(int32_t handle, int32_t state, int32_t error)>;

struct DUNEntryInfo {
  std::string user, password, domain;  // dial parameters saved for the entry
  int32_t countryCode = 0;
  std::string areaCode, localNumber;  // the entry's own number
};

struct DUNDialParams {
  std::string entry, phone, user, password, domain;  // blank: the entry's own value
};

struct DUNConnection {
  int32_t handle = 0;
  std::string entry;
};

struct DUNStatus {
  int32_t state = 0;
  int32_t error = 0;
  std::string deviceType, deviceName;
};

struct DUNDevice {
  std::string type, name;
};

class DUNBackend {
 public:
  virtual ~DUNBackend() = default;
  // Whether the service exists on this machine; the layer asks once per load.
  virtual bool Load() = 0;
  virtual int32_t ListEntries(std::vector<std::string>& names) = 0;
  virtual int32_t EntryDialParams(const std::string& entry, DUNEntryInfo& out) = 0;
  virtual int32_t EntryProperties(const std::string& entry, DUNEntryInfo& out) = 0;
  // A fresh handle for the next Dial (positive, never given out before in this process).
  virtual int32_t NewHandle() = 0;
  // Starts a dial under `handle`; its progress and outcome arrive later through `progress`.
  // A non-zero result means nothing was started.
  virtual int32_t Dial(int32_t handle, const DUNDialParams& params, DUNProgress progress) = 0;
  // Ends the connection or dial (asynchronously: the link may still be listed for a moment).
  virtual int32_t HangUp(int32_t handle) = 0;
  virtual int32_t ListConnections(std::vector<DUNConnection>& out) = 0;
  virtual int32_t ConnectStatus(int32_t handle, DUNStatus& out) = 0;
  // This machine's and the server's addresses on a connected link.
  virtual int32_t Projection(int32_t handle, std::string& ip, std::string& server_ip) = 0;
  virtual int32_t ListDevices(std::vector<DUNDevice>& out) = 0;
  virtual int32_t CreateEntry() = 0;
  virtual int32_t EditEntry(const std::string& entry) = 0;
  virtual int32_t DeleteEntry(const std::string& entry) = 0;
  virtual int32_t ValidateEntryName(const std::string& name) = 0;
  virtual int32_t RenameEntry(const std::string& from, const std::string& to) = 0;
};

// The backend the layer uses: the pppd one unless another was installed. Installing one (tests;
// nullptr goes back to pppd) makes the layer load again on its next call.
void NetDUNSetBackend(std::shared_ptr<DUNBackend> backend);

}  // namespace net
