// Internals of the mail store: message file names, directory entries, UIDLs, folder listings
// and the clean-up of temporary files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {
class DurableFile;
}

namespace core::mail_files {

// Highest message file number; past it numbering wraps to 1 (names keep their 15 characters).
constexpr int32_t kMaxFileNumber = 9999999;
// Temporary files younger than this may belong to a writer at work (milliseconds).
constexpr int64_t kTempFileAgeMs = 3600 * 1000;

// "File0000042.eml".
std::string MessageFileName(int32_t number);

// Appends the first `size` bytes of the file `fd` (read from its start, a piece at a time) to
// `out`; 0, or the error (EIO when the file is shorter).
int CopySpool(int fd, int64_t size, rt::DurableFile& out);

// A message file's directory entry as the store records it.
struct FileInfo {
  bool found = false;
  int64_t size = 0;
  int32_t date = 0;  // day number of the modification time (local)
  int32_t time = 0;  // hundredths since midnight + 1
  std::string uidl;  // 17 characters
};

// The UIDL of a file name with its date and time: for a 15-character name the last 3 digits of
// the date, the last 7 of the time and the 7 digits of the number; for other names the name
// without its last four characters fills the tail, cut (or blank-padded) to 17 characters.
std::string MakeUidl(std::string_view name, int32_t date, int32_t time);
// The UIDL of a file that cannot be found: "unknown" and a random number 1..1000000 as seven
// digits.
std::string UnknownUidl();
// Every blank of a UIDL becomes "_" (the form a rebuild records).
std::string RebuildUidl(std::string uidl);

// The directory entry of `path` (not following a final symbolic link); when it is missing:
// found false, UnknownUidl, today and now. `folder`: a descriptor of the path's folder, in which
// the name is looked up (-1: the path is walked).
FileInfo Describe(const std::string& path, int folder = -1);
FileInfo FromStat(std::string_view name, int64_t size, int64_t mtime_ms);

// Calls `work(from, to)` for shares of the indexes 0..count-1 on up to four threads at once (one
// more for every `least_share` indexes), the caller's among them; returns when all are done.
// For many independent system calls, such as one per file of a large folder.
void InShares(size_t count, size_t least_share, const std::function<void(size_t, size_t)>& work);

// The regular files of `folder` whose names end in ".eml" (in any case), sorted by name, with
// their entries. A missing folder lists nothing. `skip` (full path) leaves files out.
struct Entry {
  std::string name;
  FileInfo info;
};
std::vector<Entry> ListMessages(const std::string& folder,
                                const std::function<bool(const std::string&)>& skip = {});

// Removes the durable writer's temporary files in `folder`: all of them when `min_age_ms` is
// below 0, else those whose modification is at least that old by the process clock. Returns how
// many were removed.
int RemoveTempFiles(const std::string& folder, int64_t min_age_ms);

// Makes the folder (and its parent) with mode 0700 when missing and syncs the parent. Returns
// 0, or the errno; `made` tells whether it had to be made.
int EnsureFolder(const std::string& folder, bool& made);

// The file's name without its folder.
std::string_view BaseName(std::string_view path);

// Whether `path` names a file directly in `folder`: "<folder>/<name>", the name neither empty,
// "." nor "..", without "/".
bool IsFileIn(std::string_view path, std::string_view folder);
// Whether `path` names a message file of the store: directly in the data folder's OutBox or in
// a folder of MailBoxes. A table row naming any other place is never read, served or deleted.
bool IsStoreFile(std::string_view path);

}  // namespace core::mail_files
