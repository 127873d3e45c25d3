#include "core/disk_reserve.h"

#include "core/brand.h"
#include "core/lock.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"

namespace core {
namespace {

rt::Mutex g_mutex{rt::LockRank::kLeaf, "the data folder's reserve"};
DiskReserve g_reserve;  // under g_mutex

}  // namespace

DiskReserve ProgramDiskReserve() {
  rt::MutexGuard g(g_mutex);
  return g_reserve;
}

void SetProgramDiskReserve(DiskReserve r) {
  rt::MutexGuard g(g_mutex);
  g_reserve = std::move(r);
}

bool RoomForCopies(int64_t copies, int64_t bytes, const DiskReserve& r) {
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
  // Counted without overflow: a count or a size a peer chose cannot wrap it round to room.
  const int64_t room = free - r.reserve;
  if (room < 0) return false;
  if (copies <= 0 || bytes <= 0) return true;
  return copies <= room / bytes;
}

bool RoomForCopies(int64_t copies, int64_t bytes) {
  return RoomForCopies(copies, bytes, ProgramDiskReserve());
}

}  // namespace core
