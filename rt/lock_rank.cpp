#include "rt/lock_rank.h"

#include "rt/lock.h"
#include "rt/lock_io.h"

#if MS_LOCKCHECK

#include <cstdio>
#include <cstdlib>

// The sanitizers' stack printer, when the build has one.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace rt {
namespace {

struct Held {
  const void* lock;
  LockRank rank;
  const char* name;
  std::source_location where;
};

// Far more than any path nests; past it the check itself is at fault.
constexpr int kMaxHeld = 24;
thread_local Held t_held[kMaxHeld];
thread_local int t_count = 0;

// `verb` says what the thread was about to do with `name`: take it, wait for it, block on it.
[[noreturn]] void Broken(const char* why, const Held& held, const char* verb, const char* name,
                         LockRank rank, const std::source_location& where) {
  std::fprintf(stderr,
               "Lock order broken (%s): %s \"%s\" (rank %d) at %s:%u in %s\n"
               "  while holding \"%s\" (rank %d) taken at %s:%u in %s\n",
               why, verb, name, int(rank), where.file_name(), unsigned(where.line()),
               where.function_name(), held.name, int(held.rank), held.where.file_name(),
               unsigned(held.where.line()), held.where.function_name());
  for (int i = t_count - 1; i >= 0; --i)
    std::fprintf(stderr, "  held: \"%s\" taken at %s:%u\n", t_held[i].name,
                 t_held[i].where.file_name(), unsigned(t_held[i].where.line()));
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  std::fflush(stderr);
  std::abort();
}

bool Apart(LockRank r) {
  return r == LockRank::kCommitQueue;
}

// Only leaves are taken inside these.
bool LeavesInside(LockRank r) {
  return r == LockRank::kCommitQueue;
}

// The order's verdict on taking (or waiting for a waker that takes) `rank` while holding `h`;
// nullptr when allowed.
const char* Against(const Held& h, LockRank rank) {
  if (rank == LockRank::kAnyLock) return "its waker may take any lock";
  if ((rank == LockRank::kProcess && Apart(h.rank)) ||
      (Apart(rank) && h.rank == LockRank::kProcess))
    return "held apart from the process lock";
  if (h.rank >= rank)
    return h.rank >= LockRank::kLeaf ? "nothing is taken inside a leaf"
                                     : "its rank is not after the held one's";
  if (LeavesInside(h.rank) && rank < LockRank::kLeaf) return "only leaves are taken inside it";
  return nullptr;
}

// The waker span the thread is in (WakerSpan); floor kAnyLock: none.
thread_local struct {
  LockRank floor = LockRank::kAnyLock, door = LockRank::kAnyLock;
  const char* what = nullptr;
  std::source_location where;
} t_span;

bool HoldsRank(LockRank r) {
  for (int i = 0; i < t_count; ++i)
    if (t_held[i].rank == r) return true;
  return false;
}

// The reasons given for I/O under the process lock, innermost last.
constexpr int kMaxIoReasons = 8;
thread_local const char* t_io_reasons[kMaxIoReasons];
thread_local int t_io_count = 0;

}  // namespace

void LockChecked(const void* lock, LockRank rank, const char* name, bool recursive,
                 const std::source_location& where) {
  for (int i = 0; i < t_count; ++i) {
    const Held& h = t_held[i];
    if (h.lock == lock) {
      if (recursive) return;  // entered again: it cannot wait
      Broken("taken again by its holder", h, "taking", name, rank, where);
    }
  }
  for (int i = 0; i < t_count; ++i)
    if (const char* why = Against(t_held[i], rank))
      Broken(why, t_held[i], "taking", name, rank, where);
  if (rank < t_span.floor && rank != t_span.door && !HoldsRank(t_span.door)) {
    const Held span{nullptr, t_span.floor, t_span.what, t_span.where};
    Broken("its waiters may hold it", span, "taking", name, rank, where);
  }
}

WakerSpan::WakerSpan(LockRank floor, LockRank door, const char* what,
                     const std::source_location& where) {
  outer_ = Span{t_span.floor, t_span.door, t_span.what, t_span.where};
  t_span.floor = floor;
  t_span.door = door;
  t_span.what = what;
  t_span.where = where;
}

WakerSpan::~WakerSpan() {
  t_span.floor = outer_.floor;
  t_span.door = outer_.door;
  t_span.what = outer_.what;
  t_span.where = outer_.where;
}

void WaitChecked(LockRank waker, const char* what, const void* with,
                 const std::source_location& where) {
  for (int i = 0; i < t_count; ++i) {
    if (t_held[i].lock == with) continue;  // given up while the thread waits
    if (const char* why = Against(t_held[i], waker))
      Broken(why, t_held[i], "waiting for", what, waker, where);
  }
}

void LockHeld(const void* lock, LockRank rank, const char* name,
              const std::source_location& where) {
  if (t_count == kMaxHeld) {
    std::fprintf(stderr, "Lock check: more than %d locks held by one thread\n", kMaxHeld);
    std::abort();
  }
  t_held[t_count++] = Held{lock, rank, name, where};
}

void LockRetaken(const void* lock, const std::source_location& where) {
  for (int i = 0; i < t_count; ++i)
    if (t_held[i].lock == lock) t_held[i].where = where;
}

void LockLeft(const void* lock) {
  for (int i = t_count - 1; i >= 0; --i)
    if (t_held[i].lock == lock) {
      for (int j = i; j + 1 < t_count; ++j) t_held[j] = t_held[j + 1];
      --t_count;
      return;
    }
}

IoUnderLock::IoUnderLock(const char* why) {
  if (t_io_count == kMaxIoReasons) {
    std::fprintf(stderr, "Lock check: more than %d I/O exceptions nested\n", kMaxIoReasons);
    std::abort();
  }
  t_io_reasons[t_io_count++] = why;
}

IoUnderLock::~IoUnderLock() {
  --t_io_count;
}

void NoIoUnder(const void* lock, const char* what, const std::source_location& where) {
  if (t_io_count > 0) return;  // an exception the caller states
  for (int i = 0; i < t_count; ++i)
    if (t_held[i].lock == lock)
      Broken("no I/O under the process lock", t_held[i], "blocking on", what, LockRank::kLeaf,
             where);
}

void NoIoUnderProcessLock(const char* what, const std::source_location& where) {
  NoIoUnder(&ProcessLock(), what, where);
}

}  // namespace rt

#endif
