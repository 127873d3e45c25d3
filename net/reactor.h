// The reactor: the one thread that stands for the callback window. It waits on epoll for every
// socket of the layer, hands each readiness to the handler of its table under the process
// lock, picks up finished name look-ups, and runs the timer work every GENERALTIMER
// hundredths on the process clock (rt::GetClock, so tests drive it with a manual clock).
// It never runs code of an owning object: handlers queue records and post events.
//
// Readiness is translated as the asynchronous-select model the layer was designed on expects:
// one read per notice while data remains, write notices only after a send would have blocked,
// one connect and one close notice. Connections are edge-triggered: a notice that finds the
// connection paused (its owner has not taken its last read) is remembered, and the owner's
// thread makes that read when it takes the last one. Listening ports are level-triggered.
#pragma once

#include <cstdint>
#include <functional>

#include "net/state.h"

namespace net {

// Starts the reactor thread after joining the one that ended before it. Returns its thread
// number (that of the reactor another caller started while this one waited for the join), or 0
// when it could not start (no descriptors, no thread, the old one would not end). The caller
// holds the process lock; the thread starts without it.
int32_t ReactorStart();
// Asks the reactor to run the close-down (close every socket) and end; returns at once.
void ReactorRequestClose();
// Waits until the reactor thread has ended and joins it; false when `timeout_ms` passed first.
// Any levels of the process lock the caller holds are given up while it waits.
bool ReactorJoin(int64_t timeout_ms);

// Registration of descriptors, under the process lock: a connection's reads and its peer's
// close always (unless half-open), writes while WAITINGFORFD_WRITE or a client's connect is
// under way; a port's reads unless its inbound records are over their cap.
void ArmConn(Conn& c, SockKind kind);
void ArmPort(ListeningPort& p);
// Cancels every notification of a descriptor (it stays open).
void Deselect(int fd, Selection& sel);

// Tests: told after each round of the reactor (notices handled, look-ups and tick done), so a
// test can wait for a change of the layer's tables without sleeping.
void SetReactorObserver(std::function<void()> observer);

}  // namespace net
