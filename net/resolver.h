// Name look-ups: blocking ones, and asynchronous ones on a small pool of worker threads whose
// results the reactor picks up (it is woken for each).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace net {

// Resolves a host name to its first IPv4 address (network byte order). Returns 0 or a Windows
// Sockets number: 11001 unknown name, 11002 try again, 11004 no IPv4 address. 0.0.0.0 and
// 255.255.255.255 are no usable destination and also give 11004.
using ResolveFunction = std::function<int32_t(const std::string& name, uint32_t& addr)>;

// Tests put a stand-in resolver here; nullptr restores the system's (getaddrinfo).
void SetResolveFunction(ResolveFunction f);
// A blocking look-up with the current resolver. Never call it holding the process lock.
int32_t ResolveName(const std::string& name, uint32_t& addr);
// The host name of an address (network byte order), "" when it has none.
std::string ReverseLookup(uint32_t addr);

struct LookupResult {
  int32_t handle = 0;
  int32_t error = 0;  // Windows Sockets number, 0 = found
  uint32_t addr = 0;
};

// Starts an asynchronous look-up and returns its handle (never 0). `done` is called from a
// worker thread when the result is ready (the reactor's wake-up); the result then waits for
// TakeLookupResult.
int32_t StartLookup(const std::string& name);
// Forgets a look-up: its result, when it comes, is dropped.
void CancelLookup(int32_t handle);
// The next finished look-up that was not cancelled; false when none.
bool TakeLookupResult(LookupResult& r);
// Who is woken when a result is ready (the reactor); nullptr = nobody.
void SetLookupWaker(std::function<void()> wake);

}  // namespace net
