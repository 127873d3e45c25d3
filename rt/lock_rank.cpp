#include "rt/lock_rank.h"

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

[[noreturn]] void Broken(const char* why, const Held& held, const char* name, LockRank rank,
                         const std::source_location& where) {
  std::fprintf(stderr,
               "Lock order broken (%s): taking \"%s\" (rank %d) at %s:%u in %s\n"
               "  while holding \"%s\" (rank %d) taken at %s:%u in %s\n",
               why, name, int(rank), where.file_name(), unsigned(where.line()),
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

}  // namespace

void LockChecked(const void* lock, LockRank rank, const char* name, bool recursive,
                 const std::source_location& where) {
  for (int i = 0; i < t_count; ++i) {
    const Held& h = t_held[i];
    if (h.lock == lock) {
      if (recursive) return;  // entered again: it cannot wait
      Broken("taken again by its holder", h, name, rank, where);
    }
  }
  for (int i = 0; i < t_count; ++i) {
    const Held& h = t_held[i];
    if ((rank == LockRank::kProcess && Apart(h.rank)) ||
        (Apart(rank) && h.rank == LockRank::kProcess))
      Broken("held apart from the process lock", h, name, rank, where);
    if (h.rank >= rank)
      Broken(h.rank >= LockRank::kLeaf ? "nothing is taken inside a leaf"
                                       : "its rank is not after the held one's",
             h, name, rank, where);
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

void LockLeft(const void* lock) {
  for (int i = t_count - 1; i >= 0; --i)
    if (t_held[i].lock == lock) {
      for (int j = i; j + 1 < t_count; ++j) t_held[j] = t_held[j + 1];
      --t_count;
      return;
    }
}

void NoIoUnder(const void* lock, const char* what, const std::source_location& where) {
  for (int i = 0; i < t_count; ++i)
    if (t_held[i].lock == lock)
      Broken("no I/O under the process lock", t_held[i], what, LockRank::kLeaf, where);
}

}  // namespace rt

#endif
