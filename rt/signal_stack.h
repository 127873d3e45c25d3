// A signal stack of the calling thread's own, so that a fault handler still runs when the
// thread's stack is used up (an overflow) and the crash reporter can report it. Every thread of
// the program takes one, whoever starts it: Start does it for its threads; a thread started
// otherwise (the reactor, the console's request threads, helpers that wait for a child) holds a
// SignalStackScope for its whole procedure.
#pragma once

namespace rt {

// Gives the calling thread its signal stack; a thread that has one keeps it.
void GiveSignalStack();
// Takes the calling thread's signal stack back (nothing when it has none).
void TakeBackSignalStack();
// True while the signal stack given here is the calling thread's signal stack.
bool HasSignalStack();

class SignalStackScope {
 public:
  SignalStackScope() { GiveSignalStack(); }
  ~SignalStackScope() { TakeBackSignalStack(); }
  SignalStackScope(const SignalStackScope&) = delete;
  SignalStackScope& operator=(const SignalStackScope&) = delete;
};

}  // namespace rt
