// The real syncs of this process, as the disk sees them: the test executable that links
// sync_probe.cpp defines fsync and fdatasync, passing each to the C library's, and records while
// a SyncRecording exists what each call synced. A hook that runs beside the sync cannot show
// that the sync itself happens; this can.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace core_test {

struct SyncSeen {
  bool folder = false;
  std::string path;  // the name the descriptor had at the sync
  ino_t inode = 0;
  std::vector<std::string> names;  // a folder's entries at the sync
};

class SyncRecording {
 public:
  SyncRecording();
  ~SyncRecording();
  SyncRecording(const SyncRecording&) = delete;
  SyncRecording& operator=(const SyncRecording&) = delete;
  // The syncs recorded so far, in order.
  std::vector<SyncSeen> Seen() const;
};

// Empty when `file` (a file in its final place) was synced under another name, so before it was
// renamed into place, and its folder was synced after that while holding the name; otherwise
// what is missing.
std::string SyncedThenRenamedThenFolderSynced(const std::vector<SyncSeen>& seen,
                                              const std::string& file);

}  // namespace core_test
