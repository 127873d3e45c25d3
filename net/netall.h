// The one process-wide lock of the library and the base of its object classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/fixed.h"
#include "rt/lock.h"

namespace net {

// The library's face of the one process lock (rt::ProcessLock): the XML stores, the
// application's lock class and every networking object take it through here. Recursive per
// thread; each Wait needs its own Release. The tag only names the caller in lock traces.
class _NetCriticalSection {
 public:
  struct {
    rt::RecursiveLock* LOCK = nullptr;  // stands for the operating system's critical section
  } NETCRITICALSECTIONDATA;
  int32_t INITIALIZED = 0;
  int32_t LOGGINGON = 0;  // nothing reads it

  virtual ~_NetCriticalSection() = default;
  virtual void Wait(int32_t tag);
  virtual void Release(int32_t tag);
  virtual void Log(std::string_view text);
  void Init();
};

// The one instance: made on the first call, the same ever after, never destroyed.
_NetCriticalSection& NetGetCriticalSection();

// Abstract base of the library's object classes: error fields, logging switches, the lock.
class _NetAll {
 public:
  int32_t ERROR = 0;         // 0 or a library error number
  int32_t WINSOCKERROR = 0;  // the Windows Sockets number that went with it
  int32_t SSLERROR = 0;
  rt::Text<256> ERRORSTRING;
  int32_t LOGGINGON = 0;
  int32_t LOGGINGERRORSONLY = 0;
  int32_t USETHISTHREAD = 0;          // when not 0, the thread notifications are posted to
  int32_t _NOCRITSECTIONPOINTER = 0;  // 1 = run without locking
  _NetCriticalSection* _NETCRITICAL = nullptr;  // fetched on the first Wait

  virtual ~_NetAll() = default;
  // Object-level logging hook; `level` 0 information, 1 error. Empty in the base.
  virtual void Log(std::string_view text, std::string_view method, int32_t level);
  // The text of ERROR.
  virtual std::string InterpretError();
  virtual void Wait(int32_t tag);
  virtual void Release(int32_t tag);
  virtual void _Construct();
  virtual void _LogVersion();
  void Construct() { _Construct(); }
};

}  // namespace net
