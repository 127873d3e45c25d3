#include "rt/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstring>

namespace rt {

namespace {

// Room for the crash reporter's handler, which walks the stack and writes its record there.
constexpr size_t kSignalStackBytes = 128 * 1024;

thread_local void* t_stack = nullptr;

}  // namespace

void GiveSignalStack() {
  if (t_stack) return;
  void* p = ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = p;
  ss.ss_size = kSignalStackBytes;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(p, kSignalStackBytes);
    return;
  }
  t_stack = p;
}

void TakeBackSignalStack() {
  if (!t_stack) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_flags = SS_DISABLE;
  if (::sigaltstack(&ss, nullptr) != 0) return;
  ::munmap(t_stack, kSignalStackBytes);
  t_stack = nullptr;
}

bool HasSignalStack() {
  stack_t ss;
  return t_stack && ::sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE) &&
         ss.ss_sp == t_stack;
}

}  // namespace rt
