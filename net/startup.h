// The library's start-up and shut-down, and the machine identity it keeps.
//
// Start-up is an explicit call early in main() (not a static initialiser: the order of those
// across files is undefined and other stores use the lock the library lends out).
#pragma once

#include <cstdint>
#include <string>

namespace net {

struct NetIdentity {
  int32_t GUID1 = 0;              // seconds since midnight + 100000 x days since 31 December 1999
  int32_t GUID2 = 0;              // random
  int32_t RUNID = 0;              // counts the starts
  std::string description;        // 80 characters
  int32_t askedVersion = 0x0002;  // the Windows Sockets version asked for (2.0)
  bool registryWritable = true;
};
NetIdentity& NetMachineIdentity();
// Stores the description under the identity's registry key.
void NetStoreDescription(const std::string& description);

// Runs the start-up once (later calls do nothing): the trace switches, the information lines,
// the machine identity, the socket layer and the host's addresses.
void _DLLStartUpEntry();
// Runs DLLShutDown.
void _DLLShutDownEntry();
// Starts the socket layer and reads the host's addresses; 0 or -31.
int32_t DLLStartUp();
// Closes the callback window (waiting for its thread), every socket, and stops the layer.
void DLLShutDown();

// The registry key of the identity.
constexpr const char* kIdentityKey = "Software\\Orvendale\\Wirelace\\GUID";

}  // namespace net
