#include "rt/desk.h"

#include <map>
#include <mutex>

#include "rt/clipboard.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/window.h"

namespace rt {

void DeskLeft(int desk) {
  if (desk == 0) return;
  // Marked first: a box the windows raise from now on is declined at once; then the boxes they
  // (or the desk's other threads) wait on now are declined, so that they take the close.
  const std::vector<int> ids = DismissDeskWindows(desk);
  DeclineDeskPrompts(desk);
  WaitClosed(ids, desk);
  ClearClipboard(desk);  // what the operator copied is not the next one's
}

namespace {
struct GuardSlot {
  rt::Mutex m{rt::LockRank::kLeaf, "the desks' guard"};
  std::shared_ptr<DeskGuard> guard;
};
GuardSlot& Slot() {
  static GuardSlot* s = new GuardSlot;  // never destroyed: threads may ask at exit
  return *s;
}

std::shared_ptr<DeskGuard> Guard() {
  rt::MutexGuard g(Slot().m);
  return Slot().guard;
}
}  // namespace

void SetDeskGuard(std::shared_ptr<DeskGuard> guard) {
  {
    rt::MutexGuard g(Slot().m);
    Slot().guard = std::move(guard);
  }
  NotifyUiChange();
}

bool DeskOpen(int desk) {
  auto g = Guard();
  return !g || g->Open(desk);
}

bool DeskShows(int desk, ThreadNo thread) {
  auto g = Guard();
  return !g || g->Shows(desk, thread);
}

bool DeskSees(int desk, int owner, ThreadNo thread) {
  if (owner != 0 && owner != desk) return false;
  return DeskShows(desk, thread);
}

void DeskPolled(int desk) {
  if (auto g = Guard()) g->Polled(desk);
}

void DeskTouched(int desk) {
  if (auto g = Guard()) g->Touched(desk);
}

bool DeskLogOff(int desk) {
  auto g = Guard();
  return g && g->LogOff(desk);
}

void DeskEnded(int desk) {
  if (desk == 0) return;
  // Nobody can come back to the desk: its boxes are declined and its windows close.
  const std::vector<int> ids = DismissDeskWindows(desk);
  EndDeskPrompts(desk);
  WaitClosed(ids, desk);
  ClearClipboard(desk);
  if (auto g = Guard()) g->Ended(desk);
}

int64_t DeskLocksInMs(int desk) {
  auto g = Guard();
  return g ? g->LocksInMs(desk) : -1;
}

namespace {
struct DeskAddresses {
  rt::Mutex m{rt::LockRank::kLeaf, "the desks' addresses"};
  std::map<int, std::string> by_desk;
};
DeskAddresses& Addresses() {
  static DeskAddresses* a = new DeskAddresses;
  return *a;
}
// Desks whose address is kept: past it the lowest (oldest) numbers go.
constexpr size_t kMaxDeskAddresses = 256;
}  // namespace

void NoteDeskAddress(int desk, std::string address) {
  rt::MutexGuard g(Addresses().m);
  auto& by = Addresses().by_desk;
  by[desk] = std::move(address);
  while (by.size() > kMaxDeskAddresses) by.erase(by.begin());
}

std::string DeskName(int desk) {
  std::string address;
  {
    rt::MutexGuard g(Addresses().m);
    auto it = Addresses().by_desk.find(desk);
    if (it != Addresses().by_desk.end()) address = it->second;
  }
  return "console session " + std::to_string(desk) + (address.empty() ? "" : " from " + address);
}

std::string DeskOperator(int desk) {
  auto g = Guard();
  return g ? g->Operator(desk) : "";
}

bool DeskSignedIn(int desk) {
  auto g = Guard();
  return g && g->SignedIn(desk);
}

}  // namespace rt
