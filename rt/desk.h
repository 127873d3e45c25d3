// The console's sessions (desks): what each may see and use, and what goes when its operator
// or the session itself goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rt/thread.h"

namespace rt {

// ---- desks: what each console session may see and use ----
// Each console session is a desk (numbered from 1). A guard (the operator login) decides what a
// desk shows: while it is locked, only the windows and boxes of its own login; every other
// window goes on working unseen. Without a guard every desk is open.
class DeskGuard {
 public:
  virtual ~DeskGuard() = default;
  // Whether the desk shows and takes everything (the tray, the clipboard, every window).
  virtual bool Open(int desk) = 0;
  // Whether the desk may see and use what `thread` shows.
  virtual bool Shows(int desk, ThreadNo thread) = 0;
  // The desk asks what to show (a locked one gets its login window).
  virtual void Polled(int desk) {}
  // The desk's operator did something.
  virtual void Touched(int desk) {}
  // The desk's operator logs off; false when nobody was logged in there.
  virtual bool LogOff(int desk) { return false; }
  // The console session is gone.
  virtual void Ended(int desk) {}
  // Who is logged in at the desk, as the console names them ("": nobody, or no login needed).
  virtual std::string Operator(int desk) { return ""; }
  // Whether that operator logged in there (false for a desk that was open before logins were
  // needed and was let on as the supervisor it was).
  virtual bool SignedIn(int desk) { return !Operator(desk).empty(); }
  // Milliseconds until the open desk locks by itself (idle); -1: not by itself.
  virtual int64_t LocksInMs(int desk) { return -1; }
};
// Installs the guard (nullptr: every desk open).
void SetDeskGuard(std::shared_ptr<DeskGuard> guard);
bool DeskOpen(int desk);
bool DeskShows(int desk, ThreadNo thread);
// Whether `desk` may see and use a window or prompt of `owner` (its desk; 0: the program's)
// on `thread`: only its own desk sees what a desk's action opened.
bool DeskSees(int desk, int owner, ThreadNo thread);
void DeskPolled(int desk);
void DeskTouched(int desk);
bool DeskLogOff(int desk);
bool DeskSignedIn(int desk);
// The desk's console session is gone: its boxes are declined, now and later, and its windows
// close (as DeskLeft), then the guard is told.
void DeskEnded(int desk);
// The desk's operator has gone (logged off, or locked out by the idle time) while the desk stays:
// the boxes their actions raised are declined and the windows they opened close, each by its
// ordinary close path on its own thread, so that the next operator at the desk finds none of
// them and nothing goes ahead that the operator did not confirm. Returns when those windows
// have closed (or, for one that does not close, after kDeskCloseWaitMs).
void DeskLeft(int desk);
constexpr int64_t kDeskCloseWaitMs = 5000;
std::string DeskOperator(int desk);
int64_t DeskLocksInMs(int desk);
// The address a desk's console session came from (the console notes it when it opens one).
void NoteDeskAddress(int desk, std::string address);
// "console session N from ADDRESS": how logs name a desk.
std::string DeskName(int desk);

// The window registry's part of a desk's end (rt/window.cpp): marks the windows `desk`'s
// operator opened as dismissed and posts each its close (Window::Dismiss); their ids, none when
// the calling thread runs one of them (it could not close while this thread waits for it).
std::vector<int> DismissDeskWindows(int desk);
// Waits until the windows are closed (at most kDeskCloseWaitMs).
void WaitClosed(const std::vector<int>& ids, int desk);

}  // namespace rt
