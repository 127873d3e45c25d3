// The data folder's reserve: free bytes its file system keeps for what must go on working when
// it fills (the settings, the logs, the tables, POP3's deletions). A message is stored only when
// every copy it makes fits above the reserve, all of them counted before the first is written.
// Every path that stores copies asks here: the SMTP server, collection, the generated messages
// (auto-responses, the postmaster's notices, delivery reports).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace core {

constexpr int64_t kDiskReserveBytes = int64_t(64) << 20;

struct DiskReserve {
  int64_t reserve = kDiskReserveBytes;
  // The free bytes of the file system of a folder (tests stand in their own); -1: unknown.
  // Empty: asked of the file system.
  std::function<int64_t(const std::string& folder)> free_bytes_of;
};

// The reserve the program's own paths use (tests may change it; any thread).
DiskReserve ProgramDiskReserve();
void SetProgramDiskReserve(DiskReserve r);

// Room counted as taken by copies that are being written: messages stored at once each see
// the free space less what the others claimed, so together they stay above the reserve too.
// Let go of when the copies are on disk (or taken back), or when the claim ends.
class RoomClaim {
 public:
  RoomClaim() = default;
  RoomClaim(RoomClaim&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
  RoomClaim& operator=(RoomClaim&& o) noexcept;
  RoomClaim(const RoomClaim&) = delete;
  RoomClaim& operator=(const RoomClaim&) = delete;
  ~RoomClaim() { Release(); }
  void Release();
  int64_t Bytes() const { return bytes_; }

 private:
  friend bool RoomForCopies(int64_t, int64_t, const DiskReserve&, RoomClaim*);
  int64_t bytes_ = 0;
};

// Whether `copies` copies of `bytes` each fit in the data folder's file system above the
// reserve and the room others claimed (true when its free space cannot be learnt, or no data
// folder is set). With `claim`, the room they take is claimed in the same step.
bool RoomForCopies(int64_t copies, int64_t bytes, const DiskReserve& r, RoomClaim* claim = nullptr);
bool RoomForCopies(int64_t copies, int64_t bytes);

// The room claimed now by copies being written (for tests).
int64_t ClaimedRoom();

// The words of the log lines that refuse a message for it ("... would take " + these).
inline constexpr const char* kBelowReserveText = "the data folder's free space below its reserve";

}  // namespace core
