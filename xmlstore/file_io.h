// The file-system layer under BinaryFile: one seam over the system calls (tests make a chosen
// call fail), the errno to Windows error number mapping of the error texts, whole-file reads and
// the temporary file that takes its target's place by one rename.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmlstore {

// Every system call the layer makes goes through here; the defaults are the POSIX calls.
struct FileOps {
  std::function<int(const char*, int, mode_t)> open;
  std::function<ssize_t(int, void*, size_t)> read;
  std::function<ssize_t(int, const void*, size_t)> write;
  std::function<int(int)> fdatasync;
  std::function<int(int)> fsync;
  std::function<int(int)> close;
  std::function<int(const char*, const char*)> rename;
  std::function<int(const char*)> unlink;
  std::function<int(int, struct stat*)> fstat;
  std::function<int(const char*, struct stat*)> stat;
};
FileOps& Ops();
// Restores the POSIX calls (tests).
void ResetOps();

// The Windows error number the texts show for an errno value ("WinAPI Error = N").
int Win32FromErrno(int err);

// The longest file name the layer accepts; longer names are refused, never cut.
inline constexpr size_t kMaxPath = 4000;
// The largest file or zip entry read into memory.
inline constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

enum class Presence { Missing, Present };
// Whether `path` exists. Anything but "no such file" counts as present, so that a file that
// cannot be reached is never taken for a missing one.
Presence Exists(const std::string& path);

// Reads the whole plain file. Returns 0 or a layer code with its text: -1 open, -15 size,
// -10 memory, -5 read.
int ReadWholeFile(const std::string& path, const std::string& name_in_text, int64_t extra,
                  std::string& bytes, std::string& text);

// The folder part of a path ("." when none).
std::string FolderOf(const std::string& path);
// fsync of the folder holding `path`; errno or 0.
int SyncFolderOf(const std::string& path);

// A temporary file that replaces its target by one rename. Created fresh (an old one is removed
// first; never through a symbolic link) with mode 0600, or the mode of the target it replaces.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();  // abandons an unfinished file
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // errno or 0.
  int Create(const std::string& temp, const std::string& target);
  // Writes everything, retrying short writes. errno or 0; `written` tells how far it got
  // (a write that makes no progress gives errno 0 with written < size).
  int Append(std::string_view data, uint64_t& written);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Steps of finishing, each returning errno or 0. After a failure call Abandon.
  int Sync();     // fdatasync
  int CloseFd();  // close
  int Publish();  // rename over the target
  // Closes (if open) and removes the temporary file.
  void Abandon();
  // Forgets the file without touching it (after Publish).
  void Release() { fd_ = -1, temp_.clear(); }
  const std::string& temp() const { return temp_; }

 private:
  int fd_ = -1;
  std::string temp_, target_;
};

// Copies `bytes` to `path` through "<path>.tmp" unless `path` exists already; errno or 0.
int WriteNewFile(const std::string& path, std::string_view bytes);

}  // namespace xmlstore
