#include "core/lock.h"

#include "core/notice.h"

namespace core {

ESCriticalSection GlobalCriticalSection;

void ESCriticalSection::Wait(int number) {
  rt::ProcessLock().Wait(number);
  ++counter_;
}

void ESCriticalSection::Release(int number) {
  rt::RecursiveLock& lock = rt::ProcessLock();
  if (!lock.HeldByMe()) {
    Notice("Error. Calling ESCriticalSection.Release() before calling _Wait().");
    return;
  }
  --counter_;
  lock.Release(number);
}

}  // namespace core
