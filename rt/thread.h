// Runtime threads with small numbers, posted events and per-window timers.
//
// Every thread the runtime knows has a number (1 = the first thread to attach, normally main)
// and one event queue. Posting never blocks and never merges two events; events keep their
// order per thread; an event for a thread that has ended is dropped. Numbers of ended threads
// are reused, lowest first, as the designed runtime did.
#pragma once

#include <cstdint>
#include <functional>
#if MS_LOCKCHECK
#include <source_location>
#endif
#include <string>
#include <thread>
#include <vector>

#include "rt/lock_rank.h"

namespace rt {

using ThreadNo = int;

// Event numbers of the runtime. Field events are below 0x100, window events from 0x200; the
// program's own events start at EVENT_User.
enum : int32_t {
  EVENT_Accepted = 0x01,
  EVENT_NewSelection = 0x02,
  EVENT_MouseDown = 0x0A,
  EVENT_MouseUp = 0x0B,
  EVENT_MouseIn = 0x0C,  // the pointer entered a control that tracks it
  EVENT_MouseOut = 0x0D,
  EVENT_MouseMove = 0x0E,
  EVENT_AlertKey = 0x10,
  EVENT_Selected = 0x101,
  EVENT_CloseWindow = 0x201,
  EVENT_CloseDown = 0x202,
  EVENT_OpenWindow = 0x203,
  EVENT_LoseFocus = 0x205,
  EVENT_GainFocus = 0x206,
  EVENT_Timer = 0x20B,
  EVENT_Moved = 0x220,
  EVENT_Sized = 0x221,
  EVENT_Iconized = 0x224,
  EVENT_User = 0x400,
  // Help asked for a control with the window's question-mark button (the library event that
  // carries the platform's help message).
  EVENT_Help = 0x500,
};

struct Event {
  int32_t number = 0;
  int32_t control = 0;  // field number for field events, 0 for window events
  int64_t param = 0;    // extra value carried by some events (timer id, a handle, ...)
  int window = 0;       // target window id on the thread; 0 = whichever window is taking events
  uint32_t input = 0;   // operator input that travels with the event (window models), 0 = none
  int desk = 0;         // the console session (desk) whose operator sent it; 0 = none
};

// The desk the calling thread acts for: that of the event it is taking when a desk caused it,
// else the thread's own (that of the thread that started it). 0: none (the program itself).
// Events posted (Post) while acting for a desk carry it on.
int CurrentDesk();
// Sets the calling thread's own desk (and the one it acts for now).
void SetCurrentDesk(int desk);

// The calling thread's number, or 0 when the runtime does not know it.
ThreadNo Current();
// Makes a thread the runtime did not start known to it (the main thread, the reactor) and
// returns its number; a thread already known keeps its number.
ThreadNo Attach(const std::string& name = "");
// Forgets the calling attached thread; its queued events are dropped.
void Detach();

// Starts `proc` on a new thread and returns its number (0 when no thread could be started).
// The stack size of the designed runtime is only a hint and is not used.
ThreadNo Start(std::function<void()> proc, const std::string& name = "");
// The same, on a system thread kept from an earlier such start where one is idle (a thread
// waits a few seconds for its next procedure before it ends): for procedures started many
// times a second that leave nothing in thread-local storage for the next one to find.
ThreadNo StartPooled(std::function<void()> proc, const std::string& name = "");

// Hooks run on every thread Start creates: at its beginning and at its end.
void SetThreadHooks(std::function<void()> on_start, std::function<void()> on_end);

// Queues an event for a thread. Returns false when the thread has ended (the event is dropped).
bool Post(ThreadNo thread, int32_t event, int32_t control = 0, int64_t param = 0, int window = 0);
inline bool PostCloseWindow(ThreadNo thread) {
  return Post(thread, EVENT_CloseWindow);
}
bool PostEvent(ThreadNo thread, const Event& ev);

// Takes the next event for `window` on the calling thread, waiting as long as needed: posted
// events first in their order, then due timers of that window. Events aimed at another window
// of the thread wait in the queue until that window takes events again.
Event NextEvent(int window = 0);
// As NextEvent, but gives up after `timeout_ms` of the clock (returns false).
bool NextEvent(Event& ev, int64_t timeout_ms, int window = 0);
// Number of events waiting for the calling thread.
size_t Pending();

// Sets the timer of a window on the calling thread, in hundredths of a second (0 stops it).
// A due timer gives one EVENT_Timer (param = window) and is then due again a period later.
void SetTimer(int window, int32_t hundredths);
int32_t GetTimer(int window);

// Allocates a window id unique in the process (never 0).
int NewWindowId();

bool IsAlive(ThreadNo thread);
std::vector<ThreadNo> LiveThreads();
std::string ThreadName(ThreadNo thread);
// Waits until a thread started by Start has ended; false when `timeout_ms` passed first. The
// thread may take any lock before it ends: the caller holds none (the test build checks it).
#if MS_LOCKCHECK
bool Join(ThreadNo thread, int64_t timeout_ms,
          const std::source_location& where = std::source_location::current());
#else
bool Join(ThreadNo thread, int64_t timeout_ms);
#endif
// Waits until `thread` (a std::thread of the caller's own, joinable) has ended. `waker` is the
// first rank of lock the thread may take before it ends: the caller may hold only locks ranked
// before it (the test build checks it); with kAnyLock, none. Every wait for a std::thread's end
// goes through here (tests/links/objects_check.py).
#if MS_LOCKCHECK
void Join(std::thread& thread, LockRank waker = LockRank::kAnyLock,
          const std::source_location& where = std::source_location::current());
#else
void Join(std::thread& thread, LockRank waker = LockRank::kAnyLock);
#endif
// Waits for every thread started by Start to end; false on time-out. As for Join.
#if MS_LOCKCHECK
bool JoinAll(int64_t timeout_ms,
             const std::source_location& where = std::source_location::current());
#else
bool JoinAll(int64_t timeout_ms);
#endif

// Wakes every waiting event loop (a clock change, a shutdown).
void WakeAll();

}  // namespace rt
