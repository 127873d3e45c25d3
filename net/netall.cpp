#include "net/netall.h"

#include "net/errors.h"
#include "net/text.h"
#include "net/trace.h"

namespace net {

void _NetCriticalSection::Init() {
  if (INITIALIZED != 0) return;
  INITIALIZED = 1;
  NETCRITICALSECTIONDATA.LOCK = &rt::ProcessLock();
}

void _NetCriticalSection::Wait(int32_t tag) {
  if (INITIALIZED != 1) Init();
  NETCRITICALSECTIONDATA.LOCK->Wait(tag);
}

void _NetCriticalSection::Release(int32_t tag) {
  if (INITIALIZED == 1) NETCRITICALSECTIONDATA.LOCK->Release(tag);
}

void _NetCriticalSection::Log(std::string_view) {}

_NetCriticalSection& NetGetCriticalSection() {
  static _NetCriticalSection* cs = [] {
    auto* c = new _NetCriticalSection;  // never destroyed: used until the last thread ends
    c->Init();
    return c;
  }();
  return *cs;
}

void _NetAll::Log(std::string_view, std::string_view, int32_t) {}

std::string _NetAll::InterpretError() {
  return InterpretErrorText(ERROR, WINSOCKERROR, SSLERROR);
}

void _NetAll::Wait(int32_t tag) {
  if (_NOCRITSECTIONPOINTER != 0) return;
  if (_NETCRITICAL == nullptr) _NETCRITICAL = &NetGetCriticalSection();
  _NETCRITICAL->Wait(tag);
}

void _NetAll::Release(int32_t tag) {
  if (_NOCRITSECTIONPOINTER != 0) return;
  if (_NETCRITICAL == nullptr) {
    Log("Error. Calling _NetAll._Release(20001) before calling Wait().", "_NetAll.Release", 1);
    return;
  }
  _NETCRITICAL->Release(tag);
}

void _NetAll::_Construct() {}

void _NetAll::_LogVersion() {
  Log(Cat("Using Wirelace (Object) version ", kNetDLLVersion, " in application ",
          NetProgramPathUpper()),
      "", 0);
  Log(Cat("Wirelace (Object) Information: Net:MaxBinData = ", 16384,
          " Size(Net:PacketType) = ", 16956, " Size(Net:PublicServicesQType) = ", 596,
          " Size(Net:ServiceType) = ", 348, " Size(Net:RemoteType) = ", 148),
      "", 0);
}

}  // namespace net
