#include "net/events.h"

#include <cassert>
#include <vector>

#include "net/trace.h"
#include "rt/lock.h"

namespace net {
namespace {

struct Entry {
  int32_t BASEEVENT = 0;
  int32_t FREECOUNTER = 0;  // 0 while in use; else the free count when it was freed
};

struct Blocks {
  std::vector<Entry> list;
  int32_t last = 0;
  bool wrapped = false;
  int32_t freeCounter = 0;
};

Blocks& B() {
  static Blocks* b = new Blocks;
  return *b;
}

Entry* Find(int32_t base) {
  for (Entry& e : B().list)
    if (e.BASEEVENT == base) return &e;
  return nullptr;
}

// The block freed longest ago, taken again; nullptr when none is free.
Entry* TakeOldestFree() {
  Entry* best = nullptr;
  for (Entry& e : B().list)
    if (e.FREECOUNTER > 0 && (!best || e.FREECOUNTER < best->FREECOUNTER)) best = &e;
  if (best) best->FREECOUNTER = 0;
  return best;
}

}  // namespace

int32_t NetGetUniqueEvent() {
  rt::LockGuard lock(90);
  Blocks& b = B();
  if (b.last == 0) b.last = kFirstEventBlock;
  bool none_free = false;  // the reuse pass found nothing in this call
  auto reuse = [&]() -> int32_t {
    b.wrapped = true;
    if (Entry* e = TakeOldestFree()) {
      b.last = e->BASEEVENT;
      return e->BASEEVENT;
    }
    NetLog(NET_LogError, "NetGetUniqueEvent",
           "Warning. More events requested than we bargained for. Will give a unique event, but "
           "it's greater than ",
           kLastEventNumber, " and will get re-used more quickly.");
    none_free = true;
    return 0;
  };
  if (b.last > kLastEventNumber || b.wrapped) {
    if (const int32_t r = reuse()) return r;
  }
  for (;;) {
    if (!Find(b.last)) {
      // Numbers this far up would meet the program's own events (4400 and above).
      assert(b.last < 4400 && "event blocks exhausted");
      b.list.push_back(Entry{b.last, 0});
      return b.last;
    }
    b.last += kEventBlockStep;
    if (b.last > kLastEventNumber && !none_free) {
      if (const int32_t r = reuse()) return r;
    }
  }
}

void NetFreeUniqueEvent(int32_t base) {
  rt::LockGuard lock(91);
  Entry* e = Find(base);
  if (!e) {
    NetLog(NET_LogError, "NetFreeUniqueEvent", "Error event ", base,
           " not found in UniqueEventsQueue");
    return;
  }
  e->FREECOUNTER = ++B().freeCounter;
}

void NetResetUniqueEventsForTest() {
  rt::LockGuard lock(91);
  B() = Blocks{};
}

}  // namespace net
