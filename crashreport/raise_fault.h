// A write through a null pointer that nothing handles: the options window's "GPF Now" test of
// the crash reporter. The pointer passes through an empty asm statement, so that the optimiser
// cannot know it is null: it can neither drop the write nor turn it into a trap.
#pragma once

namespace crashreport {

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] inline void RaiseAccessViolation() {
  int* p = nullptr;
  asm volatile("" : "+r"(p));
  *static_cast<volatile int*>(p) = 1;  // fault: gpf
}

}  // namespace crashreport
