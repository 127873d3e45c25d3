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

namespace detail {
// Levels of the process lock the calling thread holds through QuireLock, i.e. for the library
// itself rather than for its caller.
inline thread_local int library_levels = 0;
}  // namespace detail

// Holds the object's lock for a scope with the library's tags. It is the library's own bracket:
// a store's file I/O gives these levels up while it runs (see io_gap.h). A caller that needs a
// span to stay atomic across a save holds the process lock itself (rt::LockGuard).
class QuireLock {
 public:
  explicit QuireLock(QuireBase& q) : q_(q) {
    q_.Wait(kWaitTag);
    ++detail::library_levels;
  }
  ~QuireLock() {
    --detail::library_levels;
    q_.Release(kReleaseTag);
  }
  QuireLock(const QuireLock&) = delete;
  QuireLock& operator=(const QuireLock&) = delete;

 private:
  QuireBase& q_;
};

}  // namespace xmlstore
