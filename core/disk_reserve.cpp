#include "core/disk_reserve.h"

#include <algorithm>

#include "core/brand.h"
#include "core/lock.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"

namespace core {
namespace {

rt::Mutex g_mutex{rt::LockRank::kLeaf, "the data folder's reserve"};
DiskReserve g_reserve;  // under g_mutex
int64_t g_claimed = 0;  // under g_mutex: the bytes of every live RoomClaim

}  // namespace

DiskReserve ProgramDiskReserve() {
  rt::MutexGuard g(g_mutex);
  return g_reserve;
}

void SetProgramDiskReserve(DiskReserve r) {
  rt::MutexGuard g(g_mutex);
  g_reserve = std::move(r);
}

RoomClaim& RoomClaim::operator=(RoomClaim&& o) noexcept {
  if (this != &o) {
    Release();
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}

void RoomClaim::Release() {
  if (bytes_ == 0) return;
  rt::MutexGuard g(g_mutex);
  g_claimed -= bytes_;
  bytes_ = 0;
}

int64_t ClaimedRoom() {
  rt::MutexGuard g(g_mutex);
  return g_claimed;
}

bool RoomForCopies(int64_t copies, int64_t bytes, const DiskReserve& r, RoomClaim* claim) {
  std::string folder;
  {
    GlobalLock lock;
    folder = GlobalBrand().INFO.DATAPATH;
  }
  if (folder.empty()) return true;
  int64_t free = -1;
  if (r.free_bytes_of) {
    free = r.free_bytes_of(folder);
  } else if (int64_t bytes_free = 0; rt::FreeBytesNoLinks(folder, bytes_free) == 0) {
    free = bytes_free;
  }
  if (free < 0) return true;
  copies = std::max<int64_t>(copies, 0);
  bytes = std::max<int64_t>(bytes, 0);
  rt::MutexGuard g(g_mutex);
  // Counted without overflow: a count or a size a peer chose cannot wrap it round to room.
  const int64_t room = free - r.reserve - g_claimed;
  if (room < 0) return false;
  if (copies == 0 || bytes == 0) return true;
  if (copies > room / bytes) return false;
  if (claim) {
    const int64_t taken = copies * bytes;  // at most `room`: no overflow
    if (claim->bytes_ != 0) g_claimed -= claim->bytes_;
    claim->bytes_ = taken;
    g_claimed += taken;
  }
  return true;
}

bool RoomForCopies(int64_t copies, int64_t bytes) {
  return RoomForCopies(copies, bytes, ProgramDiskReserve());
}

}  // namespace core
