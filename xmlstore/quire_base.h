// QuireBase: the root of the store classes. Every library object keeps its last result in ERROR
// and ERRORSTR, borrows the process lock and writes optional trace lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/lock.h"

namespace xmlstore {

// Tags the library passes to the lock, so lock traces name it.
inline constexpr int kWaitTag = -200;
inline constexpr int kReleaseTag = -201;

class QuireBase {
 public:
  QuireBase();
  virtual ~QuireBase() = default;
  QuireBase(const QuireBase&) = delete;
  QuireBase& operator=(const QuireBase&) = delete;

  int32_t ERROR = 0;                    // result of the last operation; 0 = success
  std::string ERRORSTR;                 // its text
  std::string APPNAME;                  // name in trace lines: "Quires"
  int32_t LOGGINGON = 0;                // 1 = Log writes trace lines
  rt::RecursiveLock* _CRITICALSECTION;  // the borrowed process lock; never null

  // Enters / leaves the borrowed lock; `n` names the caller in lock traces.
  virtual void Wait(int n);
  virtual void Release(int n);
  // With LOGGINGON: "[" APPNAME "] [" thread "] " function "() : " text.
  virtual void Log(std::string_view text, std::string_view function);

 protected:
  // Sets ERROR and ERRORSTR and returns the code.
  int SetError(int code, std::string text = {});
};

// Holds the object's lock for a scope with the library's tags.
class QuireLock {
 public:
  explicit QuireLock(QuireBase& q) : q_(q) { q_.Wait(kWaitTag); }
  ~QuireLock() { q_.Release(kReleaseTag); }
  QuireLock(const QuireLock&) = delete;
  QuireLock& operator=(const QuireLock&) = delete;

 private:
  QuireBase& q_;
};

}  // namespace xmlstore
