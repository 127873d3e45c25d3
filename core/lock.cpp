#include "core/lock.h"

#include "core/notice.h"

namespace core {

ESCriticalSection GlobalCriticalSection;

#if MS_LOCKCHECK
void ESCriticalSection::Wait(int number, const std::source_location& where) {
  rt::ProcessLock().Wait(number, where);
#else
void ESCriticalSection::Wait(int number) {
  rt::ProcessLock().Wait(number);
#endif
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
